#include "base/time_format.h"

#include <cstdio>

namespace trelliq {

std::string FormatTimestamp(std::time_t when) {
  std::tm local{};
  if (::localtime_r(&when, &local) == nullptr) return "0000-00-00 00:00:00";
  char text[64];
  std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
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
