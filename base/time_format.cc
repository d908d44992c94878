#include "base/time_format.h"

#include <algorithm>
#include <cstdio>

namespace trelliq {
namespace {

// Every record a crawl files is stamped, so the same second is formatted
// many times over; each thread keeps the text of the last second it made.
struct CachedStamp {
  std::time_t second = 0;
  bool valid = false;
  char text[20] = {};
};

}  // namespace

std::string FormatTimestamp(std::time_t when) {
  thread_local CachedStamp cached;
  if (cached.valid && cached.second == when) return std::string(cached.text, 19);
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) return "0000-00-00 00:00:00";
  char text[64];
  const int length =
      std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  // Years beyond 9999 give a longer text, which the cache does not hold.
  if (length == 19) {
    std::copy(text, text + 20, cached.text);
    cached.second = when;
    cached.valid = true;
  }
  return text;
}

std::string FormatTimestamp() { return FormatTimestamp(std::time(nullptr)); }

std::string FormatElapsed(std::time_t start, std::time_t end) {
  const long long seconds = end > start ? static_cast<long long>(end - start) : 0;
  long long hours = seconds / 3600;
  if (hours > 23) hours = 24;
  char text[32];
  std::snprintf(text, sizeof text, "%.2lld:%.2lld:%.2lld", hours, (seconds % 3600) / 60,
                seconds % 60);
  return text;
}

}  // namespace trelliq
