// Rules of the task dialogs that every front end shares beyond the URL list
// editing of url_list_editor.h: how the dialogs read numbers typed into
// their edits, the URL batch generator, and what the properties sheet takes
// over into a task's settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "task/task_settings.h"

namespace trelliq::task {

// A number typed into a dialog's edit, read as unsigned decimal: blanks
// around the digits are allowed, a text that is anything else (a sign, a
// letter, nothing) reads as 0, and a number too large for 32 bits reads as
// the largest, so that the range checks that follow clamp it.
std::uint32_t ReadUnsignedField(std::string_view text);

// A number read the way C's atol reads it: leading white space, an optional
// sign, then digits up to the first other character; no digits give 0. A
// value beyond 64 bits saturates instead of overflowing.
std::int64_t ReadAtol(std::string_view text);

// ---- URL batch generator --------------------------------------------------

// At most this many URLs come out of one generation: a wider range would fill
// memory and the list box for minutes.
inline constexpr std::size_t kMaxGeneratedUrls = 100'000;
// The generator reads this many characters of each number edit.
inline constexpr std::size_t kMaxNumberTextChars = 64;
// The longest template the generator splits.
inline constexpr std::size_t kMaxTemplateChars = 1024;

enum class GenerateResult {
  kGenerated,
  kInvalidParameters,  // start not below end, or step below 1 (string 249)
  kTooMany,            // more than kMaxGeneratedUrls numbers
  kTooLong,            // a URL would exceed the 511 characters of a list entry
};

struct GeneratedUrls {
  GenerateResult result = GenerateResult::kInvalidParameters;
  std::vector<std::string> urls;  // only for kGenerated
};

// The URLs prefix + number + suffix for the numbers start, start + step, ...
// up to end, the three read from their texts as atol reads them (each cut to
// kMaxNumberTextChars characters). When the start text begins with "0", every
// number has at least as many digits as the start text has characters,
// padded with leading zeros. The URLs are not tested as URLs.
GeneratedUrls GenerateNumberedUrls(std::string_view prefix, std::string_view suffix,
                                   std::string_view start_text, std::string_view end_text,
                                   std::string_view step_text);

// The generator's OK: appends each generated entry, in order, unless an
// entry of `list` (including one appended just before) begins with it,
// ignoring ASCII letter case. No URL test and no cut at "#". Returns the
// number appended. Time grows as n log n, so a long list stays quick.
int AddGeneratedUrls(std::vector<std::string>& list, const std::vector<std::string>& generated);

// ---- Task properties ------------------------------------------------------

// The five edits of the performance page, as text.
struct PerformanceTexts {
  std::string max_thread;
  std::string conn_timeout_seconds;
  std::string sec_max_running;
  std::string kb_max_download_speed;
  std::string file_timeout;
};

// The settings as the page shows them: the network time-out in whole seconds
// (the remainder dropped), the others as stored.
PerformanceTexts ShowPerformance(const TaskSettings& settings);

// The page's OK: reads each edit with ReadUnsignedField and clamps it into
// the range the task file enforces (threads 1-6, speed 1-256 KB/s, network
// time-out 3-15 s stored in milliseconds, file time-out 10-180 s, running
// time 0-72000 s).
void ApplyPerformanceTexts(TaskSettings& settings, const PerformanceTexts& texts);

// The general page's OK: the download switches as the desktop app runs
// with them (no image, audio, text or application bodies kept, no JPEG
// fallback, file names kept); the referrer switch stays as it is.
void ApplyGeneralPageSwitches(TaskSettings& settings);

}  // namespace trelliq::task
