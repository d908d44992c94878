#include "base/url_helpers.h"
#include "base/ascii.h"

#include <curl/curl.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "base/fixed_text.h"
#include "base/ini_file.h"
#include "base/program_paths.h"

namespace trelliq {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

int SchemeNumber(std::string_view scheme) {
  if (EqualsIgnoringAsciiCase(scheme, "http")) return kSchemeHttp;
  if (EqualsIgnoringAsciiCase(scheme, "https")) return kSchemeHttps;
  if (EqualsIgnoringAsciiCase(scheme, "file")) return kSchemeFile;
  return kSchemeUnknown;
}

// curl's parser is the judge of well-formedness. It keeps bytes above 0x7F
// as they are, so a URL whose path or query holds UTF-8 characters passes.
// With `host` given, it receives the host as curl will connect to it:
// percent escapes decoded, numeric IPv4 forms ("127.1", "0x7f000001")
// written as four decimal numbers, an IPv6 address in brackets without its
// zone, ASCII letters in lower case.
bool CurlAccepts(std::string_view url, std::string* host = nullptr) {
  if (url.empty() || url.find('\0') != std::string_view::npos) return false;
  CurlUrl handle(curl_url());
  if (!handle) return false;
  // curl wants a terminated text; most URLs fit the stack copy.
  char buffer[1024];
  std::string long_copy;
  const char* text = buffer;
  if (url.size() < sizeof buffer) {
    std::memcpy(buffer, url.data(), url.size());
    buffer[url.size()] = '\0';
  } else {
    long_copy.assign(url);
    text = long_copy.c_str();
  }
  if (curl_url_set(handle.get(), CURLUPART_URL, text, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
  if (host == nullptr) return true;
  char* part = nullptr;
  host->clear();
  if (curl_url_get(handle.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr) {
    host->assign(part);
    for (char& c : *host) c = AsciiLower(c);
  }
  curl_free(part);
  return true;
}

// A host the crawl can ask for: an IPv6 literal (curl has judged it), or a
// name or IPv4 address made of non-empty labels; one final dot (the root)
// is allowed.
bool HasHostShape(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') return true;
  if (host.back() == '.') host.remove_suffix(1);
  std::size_t label_start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      if (i == label_start) return false;
      label_start = i + 1;
    }
  }
  return true;
}

std::string Cut(std::string_view text) {
  return std::string(text.substr(0, Utf8PrefixBytes(text, kMaxUrlChars)));
}

// The first of the given characters; a plain loop, since the library's
// find_first_of calls memchr once for every character it passes.
std::size_t FindFirst(std::string_view text, char a, char b, char c = '\0') {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == a || ch == b || (c != '\0' && ch == c)) return i;
  }
  return std::string_view::npos;
}

struct UrlSpans {
  int scheme = kSchemeUnknown;
  std::string_view host;
  int port = 0;
  std::string_view path;
  std::string_view extra;
  bool has_user_info = false;  // "user@" or "user:password@" before the host
  bool empty_port = false;     // a ":" after the host with no number behind it
};

// Takes apart the text of "scheme://authority/path?query#fragment" exactly as
// written. curl is lenient where this is not: it takes "http:/host" and
// "http:///host" as well, which no page means as an absolute URL.
bool SplitText(std::string_view url, UrlSpans& parts) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view scheme = url.substr(0, colon);
  for (char c : scheme) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!alpha && !digit && c != '+' && c != '-' && c != '.') return false;
  }
  parts.scheme = SchemeNumber(scheme);
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);

  const std::size_t authority_end = FindFirst(rest, '/', '?', '#');
  std::string_view authority = rest.substr(0, authority_end);
  const std::string_view after =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
    parts.has_user_info = true;
  }

  std::string_view host = authority;
  std::string_view port;
  bool port_colon = false;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    const std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return false;
      port = tail.substr(1);
      port_colon = true;
    }
  } else if (const std::size_t colon_at = authority.rfind(':');
             colon_at != std::string_view::npos) {
    host = authority.substr(0, colon_at);
    port = authority.substr(colon_at + 1);
    port_colon = true;
  }

  if (port.empty()) {
    parts.empty_port = port_colon;
    parts.port = parts.scheme == kSchemeHttps ? 443 : parts.scheme == kSchemeHttp ? 80 : 0;
  } else {
    int value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value < 0 || value > 65535) {
      return false;
    }
    parts.port = value;
  }

  const std::size_t extra_start = FindFirst(after, '?', '#');
  parts.host = host;
  parts.path = after.substr(0, extra_start);
  parts.extra =
      extra_start == std::string_view::npos ? std::string_view() : after.substr(extra_start);
  return true;
}

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The form nearly every resolved link has: "http://" or "https://", a host
// of letters, digits, dots and hyphens (a name or an IPv4 address), an
// optional port of 1 to 65535 written without leading zeros, then the end or
// "/", "?" or "#" and no blank or control character. curl accepts all of
// these; anything else is left to it.
bool IsPlainResolvedUrl(std::string_view url) {
  constexpr std::string_view kHttp = "http://";
  constexpr std::string_view kHttps = "https://";
  // curl refuses texts of several megabytes; stay far below its limit.
  constexpr std::size_t kLongest = 65535;
  if (url.size() > kLongest) return false;
  std::size_t i = 0;
  if (url.starts_with(kHttp)) {
    i = kHttp.size();
  } else if (url.starts_with(kHttps)) {
    i = kHttps.size();
  } else {
    return false;
  }
  if (i >= url.size() || !IsAsciiAlnum(url[i])) return false;
  while (i < url.size() && (IsAsciiAlnum(url[i]) || url[i] == '.' || url[i] == '-')) {
    if (url[i] == '.' && url[i - 1] == '.') return false;  // an empty label: left to the full check
    ++i;
  }
  if (i < url.size() && url[i] == ':') {
    const std::size_t digits = ++i;
    int port = 0;
    while (i < url.size() && url[i] >= '0' && url[i] <= '9' && i - digits < 5) {
      port = port * 10 + (url[i] - '0');
      ++i;
    }
    if (i == digits || url[digits] == '0' || port > 65535) return false;
  }
  if (i == url.size()) return true;
  if (url[i] != '/' && url[i] != '?' && url[i] != '#') return false;
  for (; i < url.size(); ++i) {
    const auto byte = static_cast<unsigned char>(url[i]);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// The cheap structural split first, so that most junk never reaches curl.
bool Split(std::string_view url, UrlSpans& parts) {
  return SplitText(url, parts) && CurlAccepts(url);
}

std::string_view LastSegment(std::string_view url) {
  std::string_view text = url.substr(0, url.find('#'));
  text = text.substr(0, text.find('?'));
  std::size_t slash = text.size();
  while (slash > 0 && text[slash - 1] != '/' && text[slash - 1] != '\\') --slash;
  return text.substr(slash);
}

std::unordered_map<std::int32_t, std::string> LoadCodes(const std::string& path) {
  std::unordered_map<std::int32_t, std::string> codes;
  const IniDocument document = IniDocument::Load(path);
  for (const auto& [key, value] : document.Section("codes")) {
    std::int32_t code = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), code);
    // Only the key spelled the way the lookup spells the code ("404", "-1")
    // matches, and the first of two equal keys wins, as in a keyed lookup.
    if (error != std::errc() || end != key.data() + key.size() || key != std::to_string(code)) {
      continue;
    }
    codes.try_emplace(code, value.substr(0, Utf8PrefixBytes(value, kMaxCodeDescriptionChars)));
  }
  return codes;
}

}  // namespace

UrlParts SplitUrl(std::string_view url) {
  UrlSpans spans;
  UrlParts parts;
  if (!Split(url, spans)) return parts;
  parts.valid = true;
  parts.scheme = spans.scheme;
  parts.host = Cut(spans.host);
  parts.port = spans.port;
  parts.path = Cut(spans.path);
  parts.extra = Cut(spans.extra);
  return parts;
}

int UrlScheme(std::string_view url) {
  UrlSpans parts;
  return Split(url, parts) ? parts.scheme : kSchemeUnknown;
}

std::string UrlHost(std::string_view url) {
  UrlSpans parts;
  return Split(url, parts) ? Cut(parts.host) : std::string();
}

int UrlPort(std::string_view url) {
  UrlSpans parts;
  return Split(url, parts) ? parts.port : 0;
}

std::string UrlPath(std::string_view url) {
  UrlSpans parts;
  return Split(url, parts) ? Cut(parts.path) : std::string();
}

std::string UrlExtra(std::string_view url) {
  UrlSpans parts;
  return Split(url, parts) ? Cut(parts.extra) : std::string();
}

void StripFragment(std::string& text) {
  const std::size_t hash = text.find('#');
  if (hash != std::string::npos) text.erase(hash);
}

void StripQuery(std::string& text) {
  const std::size_t question = text.find('?');
  if (question != std::string::npos) text.erase(question);
}

void StripTrailingSlash(std::string& text) {
  if (!text.empty() && text.back() == '/') text.pop_back();
}

std::string UrlFileName(std::string_view url, bool drop_extension) {
  std::string_view segment = LastSegment(url);
  if (drop_extension) {
    const std::size_t dot = segment.rfind('.');
    if (dot != std::string_view::npos) segment = segment.substr(0, dot);
  }
  return Cut(segment);
}

std::string UrlExtension(std::string_view url) {
  const std::string_view segment = LastSegment(url);
  const std::size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos) return std::string();
  const std::string_view extension = segment.substr(dot);
  // Six characters, not bytes: an extension may hold non-ASCII letters.
  if (Utf8PrefixBytes(extension, 7) > Utf8PrefixBytes(extension, 6)) return std::string();
  return std::string(extension);
}

bool IsCrawlableUrlThroughParser(std::string_view url) {
  UrlSpans parts;
  if (!SplitText(url, parts) || parts.host.empty()) return false;
  if (parts.scheme != kSchemeHttp && parts.scheme != kSchemeHttps) return false;
  // A port is 1 to 65535 when written; "host:" with nothing behind it is
  // what "http://" put in front of "ftp://x/" or "mailto:" gives.
  if (parts.empty_port || parts.port == 0) return false;
  // User names and passwords are not crawled: libcurl would send them to
  // the server in the clear, the store would keep them, and "a@b" is more
  // often a mail address or a disguised host than a login.
  if (parts.has_user_info) return false;
  // Bytes that are not UTF-8 are no host name, whatever curl makes of them.
  if (!IsValidUtf8(parts.host)) return false;
  std::string host;
  return CurlAccepts(url, &host) && HasHostShape(host);
}

std::string ConnectHost(std::string_view url) {
  UrlSpans parts;
  std::string host;
  if (!SplitText(url, parts) || !CurlAccepts(url, &host)) return std::string();
  return host;
}

bool IsCrawlableUrl(std::string_view url) {
  return IsPlainResolvedUrl(url) || IsCrawlableUrlThroughParser(url);
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::uint32_t HashUrl(std::string_view url) {
  std::uint32_t h = 0;
  const std::size_t n = url.size() < kMaxUrlChars ? url.size() : kMaxUrlChars;
  for (std::size_t i = 0; i < n; ++i) {
    // The bytes count as signed values: 0xC3 adds -61, not 195.
    const auto byte = static_cast<std::int32_t>(static_cast<signed char>(url[i]));
    h = h * 16 + static_cast<std::uint32_t>(byte);
    const std::uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h ^= g >> 24;
      h &= ~g;
    }
  }
  return h & 0x7FFFFFFFu;
}

std::string DescribeCode(std::int32_t code) {
  // Failure paths of every worker call this; the file is read on first use.
  static const std::unordered_map<std::int32_t, std::string> codes =
      LoadCodes(ProgramFile("code.ini"));
  const auto it = codes.find(code);
  return it == codes.end() ? std::string() : it->second;
}

std::string DescribeCodeFrom(const std::string& code_ini_path, std::int32_t code) {
  return IniReadString(code_ini_path, "codes", std::to_string(code), "", kMaxCodeDescriptionChars);
}

}  // namespace trelliq
