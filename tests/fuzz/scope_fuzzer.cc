// The scope rule on any URL and scope lists: no crash, loopback hosts in any
// spelling always filtered, and a URL is inside the scope it was made from.
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/url_helpers.h"
#include "pipeline/scope_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Lines: the URL, then include scopes up to an empty line, then exclude scopes.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= input.size() && lines.size() < 16) {
    const std::size_t end = input.find('\n', start);
    lines.emplace_back(input.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  const std::string url = lines.empty() ? std::string() : lines[0];
  std::vector<std::string> includeds, excludeds;
  bool in_excludes = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) {
      in_excludes = true;
    } else {
      (in_excludes ? excludeds : includeds).push_back(lines[i]);
    }
  }
  const bool filtered = trelliq::pipeline::IsFiltered(url, includeds, excludeds);
  std::string host = trelliq::UrlHost(url);
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if ((host == "localhost" || host == "127.0.0.1") && !filtered) abort();
  if (trelliq::pipeline::IsLoopbackHost(trelliq::ConnectHost(url)) && !filtered) abort();
  if (trelliq::IsCrawlableUrl(url) && !trelliq::pipeline::ScopeMatches(url, url)) abort();
  return 0;
}
