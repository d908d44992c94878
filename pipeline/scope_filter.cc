#include "pipeline/scope_filter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>

#include "base/ascii.h"
#include "base/url_helpers.h"
#include "pipeline/idna.h"

namespace trelliq::pipeline {
namespace {

// Scopes compare without regard to letter case, also beyond ASCII.
std::string LowerCase(std::string text) {
  bool ascii = true;
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  }
  if (ascii) return text;
  std::string lowered;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
  return lowered;
}

struct ScopeParts {
  std::string host, path, extra;
};

ScopeParts LowerCaseParts(std::string_view url) {
  UrlParts parts = SplitUrl(url);  // one parse for the three parts
  return {LowerCase(std::move(parts.host)), LowerCase(std::move(parts.path)),
          LowerCase(std::move(parts.extra))};
}

// Every "&"-separated piece of the scope's query occurs somewhere in the
// URL's extra, in any order.
bool QueryPiecesFound(std::string_view scope_extra, std::string_view url_extra) {
  if (scope_extra.starts_with('?')) scope_extra.remove_prefix(1);
  while (!scope_extra.empty()) {
    const std::size_t amp = scope_extra.find('&');
    const std::string_view piece = scope_extra.substr(0, amp);
    if (url_extra.find(piece) == std::string_view::npos) return false;
    if (amp == std::string_view::npos) break;
    scope_extra.remove_prefix(amp + 1);
  }
  return true;
}

bool IsLoopbackAddress(const in_addr& address) {
  const std::uint32_t value = ntohl(address.s_addr);
  // 0.0.0.0 as a destination reaches this machine's own listeners as well.
  return value == 0x7F000001u || value == 0;
}

}  // namespace

bool IsLoopbackHost(std::string_view connect_host) {
  std::string host(connect_host);
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return false;
  // libcurl answers "localhost" and every name under it with the loopback
  // address itself, without asking any resolver.
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  if (host.front() == '[' && host.back() == ']') {
    in6_addr address{};
    const std::string inside = host.substr(1, host.size() - 2);
    if (inet_pton(AF_INET6, inside.c_str(), &address) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address)) return true;
    if (!IN6_IS_ADDR_V4MAPPED(&address)) return false;
    in_addr mapped{};
    std::memcpy(&mapped.s_addr, &address.s6_addr[12], 4);
    return IsLoopbackAddress(mapped);
  }
  // inet_aton reads every spelling the system's resolver takes for a number
  // ("127.1", "0x7f.0.0.1", "2130706433"), whatever curl left as it was.
  in_addr address{};
  return inet_aton(host.c_str(), &address) != 0 && IsLoopbackAddress(address);
}

namespace {

// A request may reach the network with the host in either of two readings:
// libcurl's own of the URL, and the fetch's, which sends the host as
// written in its IDNA form ("１２７.０.０.１" becomes "127.0.0.1"), which
// libcurl then reads again. Both are judged.
bool HeadsForLoopback(std::string_view url) {
  const std::string connect_host = ConnectHost(url);
  if (IsLoopbackHost(connect_host)) return true;
  const UrlParts parts = SplitUrl(url);
  if (!parts.valid) return false;
  std::string wire;
  if (!NetworkHost(parts.host, wire)) return IsLoopbackHost(AsciiLowerCopy(parts.host));
  // Most hosts read the same both ways; only the others are read again.
  wire = AsciiLowerCopy(wire);
  if (wire == connect_host) return false;
  return IsLoopbackHost(ConnectHost("http://" + wire + "/"));
}

}  // namespace

bool ScopeMatches(std::string_view url, std::string_view scope) {
  const ScopeParts u = LowerCaseParts(url);
  const ScopeParts s = LowerCaseParts(scope);
  if (s.host == u.host) {
    if (s.path.empty() && s.extra.empty()) return true;
    if (s.path == u.path) {
      if (s.extra.empty()) return true;
      if (!u.extra.empty() && QueryPiecesFound(s.extra, u.extra)) return true;
    } else if (u.path.starts_with(s.path) && s.extra.empty()) {
      return true;
    }
  }
  // A scope given as a bare host also covers every host that ends with it.
  return u.host.ends_with(s.host) && s.path.empty() && s.extra.empty();
}

bool IsIncluded(std::string_view url, const std::vector<std::string>& includeds) {
  if (includeds.empty()) return true;
  for (const std::string& scope : includeds) {
    if (ScopeMatches(url, scope)) return true;
  }
  return false;
}

bool IsExcluded(std::string_view url, const std::vector<std::string>& excludeds) {
  for (const std::string& scope : excludeds) {
    if (ScopeMatches(url, scope)) return true;
  }
  return false;
}

bool IsFiltered(std::string_view url, const std::vector<std::string>& includeds,
                const std::vector<std::string>& excludeds) {
  return !IsIncluded(url, includeds) || IsExcluded(url, excludeds) || HeadsForLoopback(url);
}

}  // namespace trelliq::pipeline
