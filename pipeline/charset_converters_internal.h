// Converters shared by the character-set code of this folder. ICU converters
// are not thread-safe and opening one costs a name lookup and an allocation,
// while workers are short-lived threads, so opened converters wait in one
// process-wide pool and each is used by one thread at a time.
#pragma once

#include <iconv.h>
#include <unicode/ucnv.h>

#include <memory>
#include <string>
#include <string_view>

namespace trelliq::pipeline::internal {

struct UConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using UConverterPtr = std::unique_ptr<UConverter, UConverterCloser>;

// A converter lent by the pool; it goes back, reset, when this is destroyed.
// Its substitution for unmappable characters is the code page's "?".
class PooledConverter {
 public:
  PooledConverter() = default;
  PooledConverter(std::string icu_name, UConverterPtr converter)
      : icu_name_(std::move(icu_name)), converter_(std::move(converter)) {}
  PooledConverter(PooledConverter&&) = default;
  PooledConverter& operator=(PooledConverter&&) = delete;
  ~PooledConverter();

  UConverter* get() const { return converter_.get(); }
  explicit operator bool() const { return converter_ != nullptr; }

 private:
  std::string icu_name_;
  UConverterPtr converter_;
};

// A converter for `icu_name`, empty when ICU has none by that name.
PooledConverter AcquireConverter(std::string_view icu_name);

// glibc's iconv, for the few code pages that ICU lacks.
class IconvHandle {
 public:
  IconvHandle(const char* to_code, const char* from_code)
      : handle_(iconv_open(to_code, from_code)) {}
  ~IconvHandle() {
    if (ok()) iconv_close(handle_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

}  // namespace trelliq::pipeline::internal
