// CompactRecord: a UrlRecord kept in memory sized to its content. A full
// UrlRecord reserves about 7.8 KB for texts that average a few hundred
// bytes; the engine keeps staged links and run-log entries in this form and
// makes full records only where a fixed buffer or a caller needs one.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "store/url_record.h"

namespace trelliq::engine {

class CompactRecord {
 public:
  // Copies every field; with `keep_status` false the status code and
  // description are left out (read back as 0 and "").
  explicit CompactRecord(const store::UrlRecord& record, bool keep_status = true);

  // Sets every field of `record` to this record's values.
  void CopyTo(store::UrlRecord& record) const;

  std::uint32_t id() const { return id_; }
  std::uint32_t level() const { return level_; }

 private:
  static constexpr int kTextFields = 8;
  std::uint32_t id_;
  std::uint32_t status_code_;
  std::uint32_t level_;
  std::array<std::uint16_t, kTextFields> ends_;  // where each text ends in text_
  std::string text_;                             // the texts one after another
};

}  // namespace trelliq::engine
