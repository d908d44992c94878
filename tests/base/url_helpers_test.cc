/*
 * Holds the URL helpers and the lookup of status code descriptions to fixed expected results,
 * mostly through tables of inputs that one loop runs through. The URL tests cover the check for
 * crawlable URLs, the host a connection will use, the parts of a URL as written, the in-place
 * strip functions, file names and the hash. The description tests read the shipped file and then a
 * small one written into a scratch folder. The tests share no state, so they can run in any order.
 */
#include "base/url_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/base/temp_dir.h"

namespace trelliq {
namespace {

struct CrawlableCase {
  const char* url;
  bool crawlable;
};

// The url field is a C string, which ends at the first NUL, so inputs with a NUL inside or built
// at run time are checked after the loop.
TEST(IsCrawlableUrl, AcceptsAbsoluteHttpAndHttpsOnly) {
  const std::string nul_inside("http://a.com/\0x", 15);
  const CrawlableCase cases[] = {
      {"http://www.example.com/", true},
      {"https://www.example.com/a/b.html?x=1&y=2#top", true},
      {"HTTP://WWW.EXAMPLE.COM/", true},
      {"http://example.com", true},
      {"http://127.0.0.2:8080/index.html", true},
      {"http://localhost/", true},  // refused later by the scope filter, not here
      {"http://[::1]:81/x", true},
      {"http://example.com?q", true},
      {"http://example.com.:8080/", true},  // the root's dot
      {"http://example.com:080/", true},
      // Non-ASCII characters stay as UTF-8 until a request goes out.
      {"http://example.com/路径/文件.html?q=值#片段", true},
      {"http://中文.example/", true},
      {"http://example.com/%E4%B8%AD", true},
      // Other schemes and relative references.
      {"ftp://example.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:someone@example.com", false},
      {"//example.com/x", false},
      {"/a/b.html", false},
      {"b.html", false},
      {"#top", false},
      // Malformed or without a host.
      {"", false},
      {"http://", false},
      {"http:///x", false},
      {"http:/example.com/", false},
      {"http:example.com", false},
      {"http://example.com:65536/", false},
      {"http://example.com:port/", false},
      {"http://exa mple.com/", false},
      {"http://example.com/a b", false},
      {" http://example.com/", false},
      {"http://example.com/\x01", false},
      {"http://example.com/\n", false},
      {"http://[::1/", false},
      {"http://example.com\\x", false},
      {"garbage", false},
      {"http", false},
      {":", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsCrawlableUrl(c.url), c.crawlable) << c.url;
  }
  EXPECT_FALSE(IsCrawlableUrl(nul_inside));
  // Port 0 is refused although it is a number, while the table accepts "080" with its leading
  // zero.
  EXPECT_FALSE(IsCrawlableUrl("http://example.com:0/"));
  EXPECT_FALSE(IsCrawlableUrl(std::string(100000, 'a')));
  // This check sets no limit at kMaxUrlChars: the URL has 19 + 2000 characters and still passes.
  EXPECT_TRUE(IsCrawlableUrl("http://example.com/" + std::string(2000, 'a')));
}

// What a user types into a URL list is tried as it stands and then with
// "http://" in front; neither form of these may pass.
TEST(IsCrawlableUrl, RefusesOtherSchemesBadPortsAndNonHostsWithOrWithoutHttp) {
  const char* texts[] = {
      "ftp://host/file",
      "ftp://x/",
      "mailto:a@b.c",
      "host:99999",
      "host:0",
      "host:",
      "example.com:65536/x",
      "javascript:alert(1)",
      "file:///etc/passwd",
      "data:text/html,x",
      "user:secret@example.com/",  // credentials are never crawled
      "@example.com",
      "example..com",
      ".example.com",
      "example.com..",
      "%2e",
      "example.com\xe2/",  // not UTF-8
      "\xff\xfe/",
      "",
  };
  for (const char* text : texts) {
    EXPECT_FALSE(IsCrawlableUrl(text)) << text;
    EXPECT_FALSE(IsCrawlableUrl(std::string("http://") + text)) << "http://" << text;
    EXPECT_FALSE(IsCrawlableUrl(std::string("https://") + text)) << "https://" << text;
  }
  // What the same rules let through once "http://" is in front.
  for (const char* text : {"example.com", "example.com:8080/x", "127.0.0.2:1/", "中文.cn/页"}) {
    // The bare text has to fail first: a caller that tries both forms relies on the scheme not
    // being added here.
    EXPECT_FALSE(IsCrawlableUrl(text)) << text;
    EXPECT_TRUE(IsCrawlableUrl(std::string("http://") + text)) << text;
  }
}

// Numeric hosts come out in dotted form whatever their notation: 2130706433 is 127 * 16777216 + 1,
// 0177 is octal for 127, and in "127.1" the last number fills the remaining three bytes. Percent
// escapes are decoded before that, so "%31%32%37" also ends as 127. The user name and the IPv6
// zone are dropped, and a URL that cannot be parsed gives an empty host.
TEST(ConnectHost, TheHostAsLibcurlWillUseIt) {
  struct Case {
    const char* url;
    const char* host;
  };
  const Case cases[] = {
      {"http://Example.COM:81/x", "example.com"},
      {"http://2130706433/", "127.0.0.1"},
      {"http://0177.0.0.1/", "127.0.0.1"},
      {"http://0x7f000001/", "127.0.0.1"},
      {"http://127.1/", "127.0.0.1"},
      {"http://%31%32%37.0.0.1/", "127.0.0.1"},
      {"http://%6C%6Fcalhost/", "localhost"},
      {"http://[::ffff:127.0.0.1]/", "[::ffff:127.0.0.1]"},
      {"http://[0:0:0:0:0:0:0:1]/", "[::1]"},
      {"http://[::1%25lo]/", "[::1]"},
      {"http://127.0.0.2:8080/", "127.0.0.2"},
      {"http://user@h.cn/", "h.cn"},
      {"not a url", ""},
      {"http:/h.cn/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ConnectHost(c.url), c.host) << c.url;
}

// The port is the scheme's default when the URL names none, and extra holds query and fragment
// together, from whichever of "?" and "#" comes first.
struct PartsCase {
  const char* url;
  int scheme;
  const char* host;
  int port;
  const char* path;
  const char* extra;
};

// The host keeps its case here ("Example.COM"), unlike the result of ConnectHost. An empty host
// does not by itself mean failure: the file URL has none and is still valid. The scheme tells the
// two apart.
TEST(UrlParts, TakesApartAsWritten) {
  const PartsCase cases[] = {
      {"http://www.example.com/a/b.html?x=1#f", kSchemeHttp, "www.example.com", 80, "/a/b.html",
       "?x=1#f"},
      {"https://Example.COM/", kSchemeHttps, "Example.COM", 443, "/", ""},
      {"http://example.com", kSchemeHttp, "example.com", 80, "", ""},
      {"http://127.0.0.2:8080/x", kSchemeHttp, "127.0.0.2", 8080, "/x", ""},
      {"https://example.com:8443", kSchemeHttps, "example.com", 8443, "", ""},
      {"http://example.com:/x", kSchemeHttp, "example.com", 80, "/x", ""},
      {"http://user:pw@example.com:81/p", kSchemeHttp, "example.com", 81, "/p", ""},
      {"http://[::1]:81/x", kSchemeHttp, "[::1]", 81, "/x", ""},
      {"http://example.com?q=1", kSchemeHttp, "example.com", 80, "", "?q=1"},
      {"http://example.com/a#f?x", kSchemeHttp, "example.com", 80, "/a", "#f?x"},
      {"http://example.com/a?x#f", kSchemeHttp, "example.com", 80, "/a", "?x#f"},
      // Never re-encoded: non-ASCII and percent escapes come back as written.
      {"http://example.com/路径?q=值", kSchemeHttp, "example.com", 80, "/路径", "?q=值"},
      {"http://example.com/%41%e4", kSchemeHttp, "example.com", 80, "/%41%e4", ""},
      {"file:///tmp/x.txt", kSchemeFile, "", 0, "/tmp/x.txt", ""},
      // Cannot be taken apart.
      {"not a url", kSchemeUnknown, "", 0, "", ""},
      {"/relative/path?x", kSchemeUnknown, "", 0, "", ""},
      {"http:/example.com/x", kSchemeUnknown, "", 0, "", ""},
      {"http://example.com:99999/", kSchemeUnknown, "", 0, "", ""},
      {"", kSchemeUnknown, "", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlScheme(c.url), c.scheme);
    EXPECT_EQ(UrlHost(c.url), c.host);
    EXPECT_EQ(UrlPort(c.url), c.port);
    EXPECT_EQ(UrlPath(c.url), c.path);
    EXPECT_EQ(UrlExtra(c.url), c.extra);
    const UrlParts parts = SplitUrl(c.url);
    // In this table kSchemeUnknown stands exactly on the rows that cannot be taken apart, so it
    // doubles as the expected validity.
    EXPECT_EQ(parts.valid, c.scheme != kSchemeUnknown);
    EXPECT_EQ(parts.host, c.host);
  }
}

TEST(UrlParts, CutsLongPartsToTheUrlCapacity) {
  // The path and the extra part are 701 characters each, the slash and the "?" included, so both
  // pass the limit and each is cut by itself.
  const std::string long_path = "/" + std::string(700, 'p');
  const std::string url = "http://example.com" + long_path + "?" + std::string(700, 'q');
  EXPECT_EQ(UrlPath(url), long_path.substr(0, kMaxUrlChars));
  EXPECT_EQ(UrlExtra(url).size(), kMaxUrlChars);
  // Cut at a character boundary, counted in characters.
  std::string chinese = "/";
  for (int i = 0; i < 600; ++i) chinese += "中";
  const std::string cut = UrlPath("http://example.com" + chinese);
  // The slash and 510 characters of three bytes make 511 characters in 1531 bytes. A limit counted
  // in bytes would keep just 170 of them.
  EXPECT_EQ(cut.size(), 1 + 510 * 3);
}

struct StripCase {
  const char* text;
  const char* no_fragment;
  const char* no_query;
  const char* no_slash;
};

// StripQuery cuts at the first "?" even inside a fragment, so "x#f?q" becomes "x#f", while
// StripFragment leaves "x". StripTrailingSlash takes away one slash, not a run of them.
TEST(StripHelpers, CutInPlace) {
  const StripCase cases[] = {
      {"http://a.com/x?q#f", "http://a.com/x?q", "http://a.com/x", "http://a.com/x?q#f"},
      {"http://a.com/x#f?q", "http://a.com/x", "http://a.com/x#f", "http://a.com/x#f?q"},
      {"http://a.com/", "http://a.com/", "http://a.com/", "http://a.com"},
      {"http://a.com//", "http://a.com//", "http://a.com//", "http://a.com/"},
      {"/", "/", "/", ""},
      {"", "", "", ""},
      {"#", "", "#", "#"},
      {"?", "?", "", "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    StripFragment(text);
    EXPECT_EQ(text, c.no_fragment);
    // The helpers change their argument, so each starts again from the original text.
    text = c.text;
    StripQuery(text);
    EXPECT_EQ(text, c.no_query);
    text = c.text;
    StripTrailingSlash(text);
    EXPECT_EQ(text, c.no_slash);
  }
}

struct FileNameCase {
  const char* url;
  const char* file_name;
  const char* stem;
  const char* extension;
};

TEST(UrlFileName, LastSegmentAndExtension) {
  const FileNameCase cases[] = {
      {"http://a.com/dir/archive.tar.gz", "archive.tar.gz", "archive.tar", ".gz"},
      {"http://a.com/dir/file.abcdefg", "file.abcdefg", "file", ""},  // 8 with the dot
      {"http://a.com/dir/file.abcdef", "file.abcdef", "file", ""},    // 7 with the dot
      {"http://a.com/dir/file.abcde", "file.abcde", "file", ".abcde"},
      {"http://a.com/page.html?x=1.23456789#y.z", "page.html", "page", ".html"},
      {"http://a.com/page.php#frag/x.y", "page.php", "page", ".php"},
      {"http://a.com/dir/", "", "", ""},
      {"http://a.com", "a.com", "a", ".com"},
      {"http://a.com/a\\b\\c.txt", "c.txt", "c", ".txt"},
      {"http://a.com/noext", "noext", "noext", ""},
      {"http://a.com/trailing.", "trailing.", "trailing", "."},
      {"http://a.com/.hide", ".hide", "", ".hide"},
      {"http://a.com/文件.网页", "文件.网页", "文件", ".网页"},  // characters, not bytes
      {"plain.txt", "plain.txt", "plain", ".txt"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlFileName(c.url, false), c.file_name);
    EXPECT_EQ(UrlFileName(c.url, true), c.stem);
    EXPECT_EQ(UrlExtension(c.url), c.extension);
  }
}

TEST(EndsWith, ComparesTails) {
  EXPECT_TRUE(EndsWith("index.html", ".html"));
  EXPECT_TRUE(EndsWith("abc", ""));
  EXPECT_TRUE(EndsWith("", ""));
  // A suffix longer than the text must give false without reading before its start.
  EXPECT_FALSE(EndsWith("html", "index.html"));
  EXPECT_FALSE(EndsWith("index.HTML", ".html"));
}

// Each step shifts the hash left by four bits and adds the byte: "abc" goes 97, 97 * 16 + 98 =
// 1650, 1650 * 16 + 99 = 26499. The bytes of é enter as -61 and -87; as unsigned values they would
// give another number. Stored ids and ids typed by users rest on these values.
TEST(HashUrl, SignedElfHash) {
  EXPECT_EQ(HashUrl("abc"), 26499u);
  EXPECT_EQ(HashUrl("\xC3\xA9"), 268431913u);  // é: the signed bytes matter
  EXPECT_EQ(HashUrl(""), 0u);
  // Only the first 511 bytes count.
  const std::string base(511, 'x');
  EXPECT_EQ(HashUrl(base + "tail one"), HashUrl(base + "other tail"));
  // These strings are 510 equal bytes and one that differs, which is the 511th and so still
  // counts. Together with the line above, this pins the limit from both sides.
  EXPECT_NE(HashUrl(base.substr(1) + "a"), HashUrl(base.substr(1) + "b"));
  for (const char* url : {"http://a.com/", "http://example.com/路径", "\xFF\xFF\xFF\xFF\xFF"}) {
    // The top bit stays clear, so a hash also fits a signed 32-bit integer.
    EXPECT_LE(HashUrl(url), 0x7FFFFFFFu) << url;
  }
}

// One table serves both HTTP status codes and libcurl's error numbers, such as 6 and 28. A code
// without an entry gives an empty text, and the sign counts: -404 does not find 404.
TEST(DescribeCode, ReadsTheShippedFile) {
  EXPECT_EQ(DescribeCode(200), "正常");
  EXPECT_EQ(DescribeCode(404), "网页不存在");
  EXPECT_EQ(DescribeCode(6), "无法解析主机名");
  EXPECT_EQ(DescribeCode(28), "操作超时");
  EXPECT_EQ(DescribeCode(999999), "");
  EXPECT_EQ(DescribeCode(-404), "");
}

TEST(DescribeCode, IsSafeFromManyThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Each thread writes its own element of a vector sized beforehand, so the test adds no race of
    // its own; the results are read after the joins.
    threads.emplace_back([&results, i] { results[i] = DescribeCode(404); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, "网页不存在");
}

TEST(DescribeCodeFrom, LooksUpSignedDecimalKeys) {
  testing::TempDir dir;
  const std::string path = dir.File("code.ini");
  // The 404 under [other] comes first and must be passed over. The section name matches in any
  // case, blanks around key and value and the quotes go, and "0404" is a key of its own that does
  // not replace 404. The text for 500 is longer than the limit, to show the cut.
  testing::WriteBytes(path,
                      "[other]\n404=wrong section\n"
                      "[Codes]\n404 = Not here \n-1=negative\n0404=leading zero\n"
                      "12029=\"quoted\"\n500=" +
                          std::string(300, 'x') + "\n");
  EXPECT_EQ(DescribeCodeFrom(path, 404), "Not here");
  EXPECT_EQ(DescribeCodeFrom(path, -1), "negative");
  EXPECT_EQ(DescribeCodeFrom(path, 12029), "quoted");
  EXPECT_EQ(DescribeCodeFrom(path, 500), std::string(kMaxCodeDescriptionChars, 'x'));
  EXPECT_EQ(DescribeCodeFrom(path, 403), "");
  // A missing file gives the same empty answer as a missing key.
  EXPECT_EQ(DescribeCodeFrom(dir.File("missing.ini"), 404), "");
  // Read anew each time.
  testing::WriteBytes(path, "[codes]\n404=changed\n");
  EXPECT_EQ(DescribeCodeFrom(path, 404), "changed");
}

}  // namespace
}  // namespace trelliq
