/*
 * Keeps opened ICU converters for reuse, in lists by name behind one mutex. AcquireConverter takes
 * an idle one or opens a new one, and the destructor of PooledConverter hands it back. While lent,
 * a converter is in no list, so no other thread can get it.
 */
#include <mutex>
#include <unordered_map>
#include <vector>

#include "pipeline/charset_converters_internal.h"

namespace trelliq::pipeline::internal {
namespace {

// Enough idle converters per name for every worker of a run and the UI.
constexpr std::size_t kMaxIdlePerName = 16;

class ConverterPool {
 public:
  UConverterPtr Take(const std::string& icu_name) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = idle_.find(icu_name);
      if (it != idle_.end() && !it->second.empty()) {
        UConverterPtr converter = std::move(it->second.back());
        it->second.pop_back();
        return converter;
      }
    }
    // Opening happens outside the lock, so a slow open does not hold up other threads.
    UErrorCode status = U_ZERO_ERROR;
    UConverterPtr converter(ucnv_open(icu_name.c_str(), &status));
    if (U_FAILURE(status)) return nullptr;
    static constexpr UChar kQuestionMark[] = {u'?'};
    status = U_ZERO_ERROR;
    // Set only on opening: the reset in Give clears conversion state but keeps this substitution.
    ucnv_setSubstString(converter.get(), kQuestionMark, 1, &status);
    return converter;
  }

  void Give(const std::string& icu_name, UConverterPtr converter) {
    ucnv_reset(converter.get());
    std::lock_guard<std::mutex> lock(mutex_);
    auto& idle = idle_[icu_name];
    // With 16 already idle, the converter is not stored and closes when the parameter is
    // destroyed.
    if (idle.size() < kMaxIdlePerName) idle.push_back(std::move(converter));
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<UConverterPtr>> idle_;  // guarded by mutex_
};

ConverterPool& Pool() {
  static ConverterPool pool;
  return pool;
}

}  // namespace

PooledConverter::~PooledConverter() {
  // A moved-from object holds null here, so a converter is given back once.
  if (converter_) Pool().Give(icu_name_, std::move(converter_));
}

PooledConverter AcquireConverter(std::string_view icu_name) {
  std::string name(icu_name);
  UConverterPtr converter = Pool().Take(name);
  if (!converter) return {};
  return PooledConverter(std::move(name), std::move(converter));
}

}  // namespace trelliq::pipeline::internal
