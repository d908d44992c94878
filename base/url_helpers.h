// The small URL, text and status routines the whole program shares. Inputs
// and outputs are UTF-8; results are at most 511 characters. Every routine is
// reentrant and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trelliq {

inline constexpr std::size_t kMaxUrlChars = 511;

// Scheme numbers as the crawl store and the helpers use them.
enum UrlSchemeNumber : int {
  kSchemeUnknown = 0,
  kSchemeHttp = 3,
  kSchemeHttps = 4,
  kSchemeFile = 5,
};

// A URL's parts, each as written in the URL (never decoded or re-encoded) and
// cut to kMaxUrlChars characters. A URL that cannot be taken apart (one that
// curl's URL parser refuses, or that lacks the "//" before its authority)
// gives an empty host, path and extra, port 0 and kSchemeUnknown. An IPv6
// host keeps its brackets ("[::1]"); user name and password are not part of
// the host.
struct UrlParts {
  bool valid = false;
  int scheme = kSchemeUnknown;
  std::string host;
  int port = 0;
  std::string path;
  std::string extra;
};
// All parts at once, for callers that need several of them.
UrlParts SplitUrl(std::string_view url);

int UrlScheme(std::string_view url);
std::string UrlHost(std::string_view url);   // without port
int UrlPort(std::string_view url);           // explicit, else 80 / 443
std::string UrlPath(std::string_view url);   // after host and port, before "?" or "#"
std::string UrlExtra(std::string_view url);  // from the first "?" or "#" on

void StripFragment(std::string& text);       // cut at the first "#"
void StripQuery(std::string& text);          // cut at the first "?"
void StripTrailingSlash(std::string& text);  // one final "/"

// The last "/" or "\" segment of the URL cut at "#" and "?"; without its
// extension (the last "." and what follows) when drop_extension is set.
std::string UrlFileName(std::string_view url, bool drop_extension);
// The last segment's extension, dot included, when at most 6 characters; else "".
std::string UrlExtension(std::string_view url);

// A well-formed absolute http or https URL with a host: curl's URL parser
// accepts it and it reads "http://host..." or "https://host...", with a
// port of 1 to 65535 when one is written, no user name or password, and a
// host that is a name or address of non-empty labels. Characters beyond
// ASCII in the path, query or fragment are allowed as UTF-8 (links keep
// them unescaped until a request goes out); blanks, control characters,
// relative references and other schemes are not. So neither "ftp://x/" nor
// "http://ftp://x/", neither "mailto:a@b.c" nor "http://mailto:a@b.c" is
// crawlable.
bool IsCrawlableUrl(std::string_view url);
// The same answer through curl's URL parser alone, without IsCrawlableUrl's
// shortcut for the common resolved form; for the tests and benchmarks that
// hold the two side by side.
bool IsCrawlableUrlThroughParser(std::string_view url);

// The host as libcurl will connect to it: percent escapes decoded, numeric
// IPv4 forms ("2130706433", "0177.0.0.1", "127.1") written as four decimal
// numbers, an IPv6 address in brackets without its zone, ASCII letters in
// lower case; empty when curl cannot take the URL apart. Whoever judges
// where a request would go judges this, not the host as written.
std::string ConnectHost(std::string_view url);

bool EndsWith(std::string_view text, std::string_view tail);

// The URL hash: the history's first key and, unless another URL held it
// first, the record id. ELF hash over the UTF-8 bytes taken as signed
// values, of at most the first 511 bytes. The ELF step clears the top four
// bits every time, so the value always has 28 bits (below 2^28), and URLs of
// one shape often share it: the history tells them apart by a second hash.
std::uint32_t HashUrl(std::string_view url);

inline constexpr std::size_t kMaxCodeDescriptionChars = 255;

// The description of a status code or error number from "code.ini",
// section "codes", key = the code in signed decimal; empty when the file or
// the key is missing; at most 255 characters. The file is read once, at the
// first call (ProgramFile("code.ini")), and serves the whole process.
// Thread-safe.
std::string DescribeCode(std::int32_t code);
// The same lookup in a given file, read anew on every call.
std::string DescribeCodeFrom(const std::string& code_ini_path, std::int32_t code);

}  // namespace trelliq
