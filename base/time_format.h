// The program's time texts.
#pragma once

#include <ctime>
#include <string>

namespace trelliq {

// Local time as "%.4d-%.2d-%.2d %.2d:%.2d:%.2d" (sorts chronologically as text).
// Each thread keeps the text of the last second it formatted, so stamping
// many records within one second formats it once; the time zone is read
// when a second is first formatted.
std::string FormatTimestamp(std::time_t when);
std::string FormatTimestamp();  // now

// end - start seconds as "%.2d:%.2d:%.2d"; hours above 23 show as 24 while
// minutes and seconds go on. A negative span shows as 00:00:00.
std::string FormatElapsed(std::time_t start, std::time_t end);

}  // namespace trelliq
