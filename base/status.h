// Status: the outcome of an operation that can fail, carried as a value.
// An ok status has no message; a failed one has a message meant for the user.
#pragma once

#include <string>
#include <utility>

namespace trelliq {

class Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message), false); }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  // Empty for an ok status.
  const std::string& message() const { return message_; }

 private:
  Status(std::string message, bool ok) : ok_(ok), message_(std::move(message)) {}
  bool ok_ = true;
  std::string message_;
};

}  // namespace trelliq
