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

}  // namespace

std::string NormaliseTypedUrl(std::string_view text, UrlListKind kind) {
  std::string url(text);
  if (kind == UrlListKind::kScopes) CutForKind(url, kind);
  if (!IsCrawlableUrl(url)) {
    url = "http://" + url;
    if (!IsCrawlableUrl(url)) return {};
  }
  if (kind == UrlListKind::kStartUrls) CutForKind(url, kind);
  // A longer text would be cut when the task file is read back, silently
  // turning it into another URL; refuse it instead.
  if (url.empty() || Utf8CharacterCount(url) > kMaxUrlChars) return {};
  return url;
}

bool ListCovers(const std::vector<std::string>& list, std::string_view url) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& entry) {
    return StartsWithIgnoringAsciiCase(entry, url);
  });
}

AddResult AddTypedUrl(std::vector<std::string>& list, std::string_view text, UrlListKind kind) {
  std::string url = NormaliseTypedUrl(text, kind);
  if (url.empty()) return AddResult::kInvalid;
  if (ListCovers(list, url)) return AddResult::kAlreadyCovered;
  list.push_back(std::move(url));
  return AddResult::kAdded;
}

ImportResult ImportUrlList(std::vector<std::string>& list, std::string_view file_text,
                           UrlListKind kind) {
  ImportResult result;
  std::size_t pos = 0;
  while (pos < file_text.size()) {
    std::size_t end = file_text.find('\n', pos);
    if (end == std::string_view::npos) end = file_text.size();
    std::string_view line = file_text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++result.lines_read;
    if (line.size() > kMaxImportLineBytes) {
      result.stopped_at_line = result.lines_read;
      return result;
    }
    std::string url(TrimAny(line, " \t"));
    if (url.empty()) {
      // A blank start-URL line is skipped; a scope line of only blanks ends
      // the import, because the scope list tests it before skipping.
      if (kind == UrlListKind::kScopes && !line.empty()) {
        result.stopped_at_line = result.lines_read;
        return result;
      }
      continue;
    }
    CutForKind(url, kind);
    if (!IsCrawlableUrl(url)) {
      result.stopped_at_line = result.lines_read;
      return result;
    }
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
