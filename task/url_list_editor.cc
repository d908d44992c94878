#include "task/url_list_editor.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/fixed_text.h"
#include "base/url_helpers.h"

namespace trelliq::task {
namespace {

void CutForKind(std::string& url, UrlListKind kind) {
  StripFragment(url);
  if (kind == UrlListKind::kScopes && !url.empty()) StripTrailingSlash(url);
}

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The normalised URL, or the reason there is none.
UrlRefusal Normalise(std::string_view text, UrlListKind kind, std::string& url) {
  url.assign(text);
  if (kind == UrlListKind::kScopes) CutForKind(url, kind);
  if (!IsCrawlableUrl(url)) {
    // "http://" in front of a text with a scheme of its own would make a
    // URL of another meaning ("http://ftp://host/file").
    if (!LeadingScheme(url).empty()) {
      // An http or https text that failed the test is malformed, and a second prefix would not
      // mend it.
      const std::string scheme = AsciiLowerCopy(LeadingScheme(url));
      return scheme == "http" || scheme == "https" ? UrlRefusal::kInvalid
                                                   : UrlRefusal::kOtherScheme;
    }
    url = "http://" + url;
    if (!IsCrawlableUrl(url)) {
      // The count includes the added prefix: 505 ASCII characters become 512 and are too long.
      return Utf8CharacterCount(url) > kMaxUrlChars ? UrlRefusal::kTooLong : UrlRefusal::kInvalid;
    }
  }
  if (kind == UrlListKind::kStartUrls) CutForKind(url, kind);
  if (url.empty()) return UrlRefusal::kEmpty;
  // A longer text would be cut when the task file is read back, silently
  // turning it into another URL; refuse it instead.
  if (Utf8CharacterCount(url) > kMaxUrlChars) return UrlRefusal::kTooLong;
  return UrlRefusal::kNone;
}

}  // namespace

std::string_view LeadingScheme(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !IsAsciiAlpha(text[0])) return {};
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  const std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) {
    // "host:8080", "host:8080/path": a port, so the part before is a host.
    std::size_t digits = 0;
    while (digits < rest.size() && IsAsciiDigit(rest[digits])) ++digits;
    // The digits must run to the end or to a path, query or fragment. "mailto:12ab" stops at a
    // letter, so "mailto" still counts as a scheme.
    if (digits > 0 && (digits == rest.size() || rest[digits] == '/' || rest[digits] == '?' ||
                       rest[digits] == '#')) {
      return {};
    }
  }
  return text.substr(0, colon);
}

UrlRefusal WhyRefused(std::string_view text, UrlListKind kind) {
  std::string url;
  return Normalise(text, kind, url);
}

std::string NormaliseTypedUrl(std::string_view text, UrlListKind kind) {
  std::string url;
  if (Normalise(text, kind, url) != UrlRefusal::kNone) return {};
  return url;
}

bool ListCovers(const std::vector<std::string>& list, std::string_view url) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& entry) {
    return StartsWithIgnoringAsciiCase(entry, url);
  });
}

AddResult AddTypedUrl(std::vector<std::string>& list, std::string_view text, UrlListKind kind) {
  std::string url = NormaliseTypedUrl(text, kind);
  // Tested before ListCovers, because every entry begins with an empty text and the refusal would
  // pass for a covered URL.
  if (url.empty()) return AddResult::kInvalid;
  if (ListCovers(list, url)) return AddResult::kAlreadyCovered;
  list.push_back(std::move(url));
  return AddResult::kAdded;
}

ImportResult ImportUrlList(std::vector<std::string>& list, std::string_view file_text,
                           UrlListKind kind) {
  ImportResult result;
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::size_t pos = file_text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (pos < file_text.size()) {
    std::size_t end = file_text.find('\n', pos);
    if (end == std::string_view::npos) end = file_text.size();
    std::string_view line = file_text.substr(pos, end - pos);
    // Without a final LF this goes one past the size and ends the loop; with one, no extra blank
    // line is counted.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++result.lines_read;
    // Measured after the CR is dropped but before trimming, so surrounding blanks count towards
    // the limit.
    if (line.size() > kMaxImportLineBytes) {
      result.stopped_at_line = result.lines_read;
      result.stop = ImportStop::kTooLong;
      return result;
    }
    std::string url(TrimAny(line, " \t"));
    if (url.empty()) {
      // A blank start-URL line is skipped; a scope line of only blanks ends
      // the import, because the scope list tests it before skipping.
      if (kind == UrlListKind::kScopes && !line.empty()) {
        result.stopped_at_line = result.lines_read;
        result.stop = ImportStop::kBlankScopeLine;
        return result;
      }
      continue;
    }
    CutForKind(url, kind);
    if (!IsCrawlableUrl(url)) {
      result.stopped_at_line = result.lines_read;
      result.stop = ImportStop::kNotCrawlable;
      return result;
    }
    // Covered lines count as read but not as added. Since the list grows during the import,
    // repeats within the file are caught too.
    if (!ListCovers(list, url)) {
      list.push_back(std::move(url));
      ++result.added;
    }
  }
  return result;
}

std::string ExportUrlList(const std::vector<std::string>& list) {
  std::string text;
  for (const auto& entry : list) {
    text += entry;
    text += "\r\n";
  }
  return text;
}

}  // namespace trelliq::task
