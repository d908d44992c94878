// IsCrawlableUrl answers the common resolved form without curl's parser; it
// must say exactly what the parser-based check says, for the forms it takes
// and for everything near them that it leaves to the parser.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/url_helpers.h"

namespace trelliq {
namespace {

// The table gives no expected answers: it holds the two checks against each other, so a mistake
// they share passes here. The tables with fixed answers are in the IsCrawlableUrl tests.
TEST(UrlFastPath, AgreesWithTheParserOnATableOfForms) {
  const std::string nul_inside("http://a.com/\0x", 15);
  const std::vector<std::string> urls = {
      // The common resolved forms.
      "http://example.com",
      "http://example.com/",
      "https://example.com/a/b.html",
      "http://example.com?q=1",
      "http://example.com#top",
      "http://example.com:8080/x",
      "https://sub-1.example.co.uk:443/path?x=1&y=2#frag",
      "http://127.0.0.2:28517/index.html",
      "http://10.0.0.1/",
      "http://a/",
      "http://1.2.3.999/",
      "http://4294967296/",
      "http://0x7f.1/",
      "http://example.com/%E4%B8%AD",
      "http://example.com/中文/页.html",
      "http://example.com/a\\b",
      "http://example.com/{x}|^`",
      "http://example.com/a\"b<c>",
      "http://example.com/../../x",
      "http://example.com//double",
      "http://x.com/?a=1?b=2#c#d",
      "http://example.com./",
      "http://-example.com/",
      "http://exa_mple.com/",
      "http://example..com/",
      "http://.example.com/",
      "http://example.com-/",
      // Ports.
      "http://example.com:1/",
      "http://example.com:65535/",
      "http://example.com:65536/",
      "http://example.com:0/",
      "http://example.com:080/",
      "http://example.com:/",
      "http://example.com:99999/",
      "http://example.com:123456/",
      "http://example.com:8a/",
      "http://example.com:-1/",
      "http://example.com:+80/",
      "http://example.com: 80/",
      // Blanks and control characters.
      "http://example.com/a b",
      "http://example.com/a\tb",
      "http://example.com/a\nb",
      "http://example.com/\x7f",
      "http://example.com/\x01",
      "http://exa mple.com/",
      " http://example.com/",
      "http://example.com/ ",
      nul_inside,
      // Near misses of the scheme and the authority.
      "HTTP://example.com/",
      "Https://example.com/",
      "http:/example.com/",
      "http:///example.com/",
      "http://",
      "https://",
      "http:",
      "http",
      "ftp://example.com/",
      "file:///etc/passwd",
      "mailto:a@b.c",
      "javascript:void(0)",
      "//example.com/",
      "/relative",
      "",
      "httpx://a.com/",
      "http://user:pw@example.com/",
      "http://@example.com/",
      "http://example.com@evil.com/",
      "http://[::1]/",
      "http://[::1]:80/",
      "http://[::1/",
      "http://例子.测试/",
      "http://xn--fsqu00a.xn--0zwm56d/",
      "http://exa%41mple.com/",
      "http://example.com\\x/",
      "http://a.com;b/",
      "http://a.com,b/",
      "http://a.com!/",
      "http://a.com$/",
      std::string(100000, 'a'),
      "http://example.com/" + std::string(2000, 'a'),
      "http://example.com/" + std::string(70000, 'a'),
      "http://" + std::string(300, 'h') + "/",
  };
  for (const std::string& url : urls) {
    // The message is cut to 80 bytes, since one entry alone has 100000.
    EXPECT_EQ(IsCrawlableUrl(url), IsCrawlableUrlThroughParser(url))
        << "[" << url.substr(0, 80) << "]";
  }
}

// URLs put together from pieces that sit on the edges of the shortcut's
// form, many thousands of them, all answered the same by both checks.
TEST(UrlFastPath, AgreesWithTheParserOnGeneratedUrls) {
  // A URL is one piece from each list, joined as plain text, so pieces may combine into something
  // other than their list suggests: host "h@" with port ":80" gives "h@:80", a user name without a
  // host.
  const std::vector<std::string_view> schemes = {"http://", "https://", "HTTP://", "http:/",
                                                 "http:",   "ftp://",   ""};
  const std::vector<std::string_view> hosts = {
      "example.com", "a",    "127.0.0.2", "1.2.3.4.5", "-a",           "a-",   ".",
      "..",          "a..b", "a_b",       "",          "[::1]",        "u@h",  "h@",
      "%41",         "例子", "x y",       "0",         "999999999999", "A.B-C"};
  const std::vector<std::string_view> ports = {
      "", ":", ":0", ":1", ":80", ":080", ":65535", ":65536", ":99999", ":123456", ":x", "::80"};
  const std::vector<std::string_view> tails = {
      "",      "/",      "?", "#",   "/a/b.html", "/a b",  "/a\tb", "?q=1#f",       "/中文",
      "/\x7f", "/a%20b", "x", "/\\", "@x",        "/\"<>", "#\x01", "/\x80\x80\x80"};
  // The seed is fixed, so a mismatch comes back on the next run with the same standard library and
  // can be debugged.
  std::mt19937 random(20240611);
  // The lists must not be empty: size() - 1 would wrap around to the largest index.
  auto pick = [&](const auto& pieces) {
    return pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
  };
  int fast_accepts = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string url(pick(schemes));
    url += pick(hosts);
    url += pick(ports);
    url += pick(tails);
    // Every third URL gets a second tail, which puts delimiters in orders that a single tail does
    // not have, for example "?" followed by "/a/b.html", or "#" followed by "?q=1#f".
    if (i % 3 == 0) url += pick(tails);
    const bool expected = IsCrawlableUrlThroughParser(url);
    // ASSERT ends the test at the first mismatch instead of printing what could be thousands of
    // them.
    ASSERT_EQ(IsCrawlableUrl(url), expected) << "[" << url << "]";
    // This counts the URLs that the parser accepts, whatever the name says; it does not tell how
    // often the shortcut itself gave the answer.
    if (expected) ++fast_accepts;
  }
  // The pieces give both answers often.
  EXPECT_GT(fast_accepts, 1000);
  // With the lower bound above it, this catches an edit of the lists that leaves nearly all URLs
  // on one side, where two checks that answer the same thing blindly would still agree.
  EXPECT_LT(fast_accepts, 19000);
}

}  // namespace
}  // namespace trelliq
