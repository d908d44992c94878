/*
 * Turns text typed into dialog edits into numbers, and from those builds a batch of numbered URLs
 * or a task's performance settings. GenerateNumberedUrls reads its texts through ReadAtol and
 * returns a batch without touching a list; AddGeneratedUrls then merges such a batch into one. The
 * performance page makes a round trip, out through ShowPerformance and back through
 * ReadUnsignedField and a clamp. Odd or huge input raises no error: it still reads as a number,
 * and the range checks that follow decide.
 */
#include "task/dialog_rules.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <set>

#include "base/ascii.h"
#include "base/fixed_text.h"
#include "base/url_helpers.h"

namespace trelliq::task {
namespace {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view FirstChars(std::string_view text, std::size_t max_chars) {
  return text.substr(0, Utf8PrefixBytes(text, max_chars));
}

// Clamps before narrowing: 4294967295 cast to int first would turn negative and end at the low
// bound instead of the high one.
int ClampedSetting(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
  return static_cast<int>(std::clamp(value, low, high));
}

}  // namespace

std::uint32_t ReadUnsignedField(std::string_view text) {
  const std::string_view digits = TrimAny(text, " \t");
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return 0;
    // The cap keeps value * 10 + 9 far below 64 bits. The loop runs on after the cap, so a later
    // letter still makes the whole text 0.
    value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'),
                                    std::numeric_limits<std::uint32_t>::max());
  }
  return static_cast<std::uint32_t>(value);
}

std::int64_t ReadAtol(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated as a magnitude that stops one past the largest value, so
  // that the minimum of int64 is still reachable.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::uint64_t magnitude = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // The test divides instead of multiplying, so it cannot overflow. For "9223372036854775808"
    // the last step compares 922337203685477580 with (2^63 - 8) / 10, which is equal, and reaches
    // kLimit exactly; further digits leave it there.
    magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
  }
  if (negative) {
    // The minimum is returned directly because +2^63 has no int64 value that could be negated.
    return magnitude == kLimit ? std::numeric_limits<std::int64_t>::min()
                               : -static_cast<std::int64_t>(magnitude);
  }
  return magnitude >= kLimit ? std::numeric_limits<std::int64_t>::max()
                             : static_cast<std::int64_t>(magnitude);
}

GeneratedUrls GenerateNumberedUrls(std::string_view prefix, std::string_view suffix,
                                   std::string_view start_text, std::string_view end_text,
                                   std::string_view step_text) {
  start_text = FirstChars(start_text, kMaxNumberTextChars);
  const std::int64_t start = ReadAtol(start_text);
  const std::int64_t end = ReadAtol(FirstChars(end_text, kMaxNumberTextChars));
  const std::int64_t step = ReadAtol(FirstChars(step_text, kMaxNumberTextChars));
  GeneratedUrls generated;
  // The result is still kInvalidParameters here, its default. Equal start and end are refused too.
  if (start >= end || step < 1) return generated;
  // end > start, so the difference fits an unsigned 64-bit value.
  const std::uint64_t span = static_cast<std::uint64_t>(end) - static_cast<std::uint64_t>(start);
  const std::uint64_t steps = span / static_cast<std::uint64_t>(step);
  // Compared before adding 1, since a span of 2^64 - 1 with step 1 would wrap the count to 0. For
  // 1 to 10 by 4, span 9 gives 2 steps and 3 numbers: 1, 5, 9.
  if (steps >= kMaxGeneratedUrls) {
    generated.result = GenerateResult::kTooMany;
    return generated;
  }
  const std::uint64_t count = steps + 1;
  // "007" gives width 3, so 8 prints as 008 while 1000 keeps its four digits. A leading blank or
  // sign turns padding off.
  const int width = !start_text.empty() && start_text.front() == '0'
                        ? static_cast<int>(Utf8CharacterCount(start_text))
                        : 0;
  generated.urls.reserve(static_cast<std::size_t>(count));
  char number[96];
  for (std::uint64_t i = 0; i < count; ++i) {
    // Unsigned arithmetic keeps a negative start well defined; the sum lies between start and end,
    // so it fits int64 again.
    const auto n = static_cast<std::int64_t>(static_cast<std::uint64_t>(start) +
                                             i * static_cast<std::uint64_t>(step));
    // "%.0d" would write nothing for 0: without padding the format is plain.
    if (width > 0) {
      std::snprintf(number, sizeof number, "%.*" PRId64, width, n);
    } else {
      std::snprintf(number, sizeof number, "%" PRId64, n);
    }
    std::string url;
    url.reserve(prefix.size() + suffix.size() + 24);
    url.append(prefix).append(number).append(suffix);
    // One URL over the limit discards the whole batch, so callers get all of it or nothing.
    if (Utf8CharacterCount(url) > kMaxUrlChars) {
      generated.urls.clear();
      generated.result = GenerateResult::kTooLong;
      return generated;
    }
    generated.urls.push_back(std::move(url));
  }
  generated.result = GenerateResult::kGenerated;
  return generated;
}

int AddGeneratedUrls(std::vector<std::string>& list, const std::vector<std::string>& generated) {
  // The entries in lower case, sorted: the entries that begin with a text
  // then start at the first one not below it.
  std::set<std::string, std::less<>> lowered;
  for (const std::string& entry : list) lowered.insert(AsciiLowerCopy(entry));
  int added = 0;
  for (const std::string& url : generated) {
    std::string key = AsciiLowerCopy(url);
    // Texts beginning with key sort together, directly from key onwards, so checking one neighbour
    // is enough. On an empty list 1 to 10 all go in, as ".../1" is tested before ".../10" exists;
    // with ".../10" already listed, ".../1" is skipped.
    const auto next = lowered.lower_bound(key);
    if (next != lowered.end() && next->starts_with(key)) continue;
    list.push_back(url);
    lowered.insert(next, std::move(key));
    ++added;
  }
  return added;
}

PerformanceTexts ShowPerformance(const TaskSettings& settings) {
  PerformanceTexts texts;
  texts.max_thread = std::to_string(settings.max_thread);
  texts.conn_timeout_seconds = std::to_string(settings.conn_timeout / 1000);
  texts.sec_max_running = std::to_string(settings.sec_max_running);
  texts.kb_max_download_speed = std::to_string(settings.kb_max_download_speed);
  texts.file_timeout = std::to_string(settings.file_timeout);
  return texts;
}

void ApplyPerformanceTexts(TaskSettings& settings, const PerformanceTexts& texts) {
  settings.max_thread = ClampedSetting(ReadUnsignedField(texts.max_thread), 1, 6);
  settings.kb_max_download_speed =
      ClampedSetting(ReadUnsignedField(texts.kb_max_download_speed), 1, 256);
  // Widened to 64 bits first, as a saturated field times 1000 would wrap in 32. "5" stores 5000;
  // an empty edit gives 0 and ends at 3000.
  settings.conn_timeout = ClampedSetting(
      std::uint64_t{ReadUnsignedField(texts.conn_timeout_seconds)} * 1000, 3000, 15000);
  settings.file_timeout = ClampedSetting(ReadUnsignedField(texts.file_timeout), 10, 180);
  settings.sec_max_running = ClampedSetting(ReadUnsignedField(texts.sec_max_running), 0, 72000);
}

// These switches are not in the task file, and ReadSettings leaves keep_file_names false, so what
// is set here does not survive a reload.
void ApplyGeneralPageSwitches(TaskSettings& settings) {
  settings.allow_image = false;
  settings.allow_audio = false;
  settings.allow_text = false;
  settings.allow_application = false;
  settings.jpeg_fallback = false;
  settings.keep_file_names = true;
}

}  // namespace trelliq::task
