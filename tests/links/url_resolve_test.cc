#include "pipeline/url_resolve.h"

#include <string>

#include <gtest/gtest.h>

namespace trelliq::pipeline {
namespace {

struct ResolveCase {
  const char* reference;
  const char* expected;
};

// RFC 3986 section 5.4: every normal and abnormal example against its base.
TEST(ResolveUrlTest, Rfc3986Examples) {
  constexpr const char* kBase = "http://a/b/c/d;p?q";
  const ResolveCase cases[] = {
      // 5.4.1 normal examples
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // 5.4.2 abnormal examples
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      // The section's "backward compatible" reading, which browsers follow.
      {"http:g", "http://a/b/c/g"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveUrl(kBase, c.reference), c.expected) << "reference \"" << c.reference << "\"";
  }
}

TEST(ResolveUrlTest, BrowserHabitsAndEscaping) {
  struct Case {
    const char* base;
    const char* reference;
    const char* expected;
  };
  const Case cases[] = {
      // Non-ASCII stays as characters; EncodeUrl escapes it later.
      {"http://h.cn/a/b.html", "中文/页.html?q=词", "http://h.cn/a/中文/页.html?q=词"},
      {"http://h.cn/", "  \t/x.html \n", "http://h.cn/x.html"},
      {"http://h.cn/", "/a\nb\tc\r.html", "http://h.cn/abc.html"},
      {"http://h.cn/", "/a b\"c<d>e`f{g}h|i^j",
       "http://h.cn/a%20b%22c%3Cd%3Ee%60f%7Bg%7Dh%7Ci%5Ej"},
      {"http://h.cn/", "/100%25/%zz", "http://h.cn/100%25/%zz"},
      {"http://h.cn/a/b/", "..\\c\\d.html?x=\\", "http://h.cn/a/c/d.html?x=%5C"},
      {"http://h.cn/a/", "HTTPS://Other.cn/./x/../y", "https://Other.cn/y"},
      {"https://h.cn/a", "//cdn.cn/x", "https://cdn.cn/x"},
      {"http://h.cn", "x.html", "http://h.cn/x.html"},
      {"http://h.cn/a.html#top", "", "http://h.cn/a.html"},
      {"http://h.cn/a.html?p=1", "#n", "http://h.cn/a.html?p=1#n"},
      {"http://h.cn/a.html?p=1", "?p=2", "http://h.cn/a.html?p=2"},
      // Other schemes come back as written, for the engine to refuse.
      {"http://h.cn/", "mailto:someone@h.cn", "mailto:someone@h.cn"},
      {"http://h.cn/", " javascript:void(0) ", "javascript:void(0)"},
      {"http://h.cn/", "ftp://h.cn/../x", "ftp://h.cn/../x"},
      // Bytes that are not UTF-8 (a raw Location header) are escaped.
      {"http://h.cn/", "/\xD6\xD0/\xE4\xB8\xAD?\xFF", "http://h.cn/%D6%D0/中?%FF"},
      {"http://h.cn/", "mailto:\xFFx y", "mailto:%FFx y"},
      // A relative reference needs an absolute base.
      {"/just/a/path", "x.html", ""},
      {"", "http://h.cn/x", "http://h.cn/x"},
      // Not a scheme: a colon after a slash or a digit-led name.
      {"http://h.cn/a/", "b/c:d", "http://h.cn/a/b/c:d"},
      {"http://h.cn/a/", "1x:y", "http://h.cn/a/1x:y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveUrl(c.base, c.reference), c.expected)
        << "base \"" << c.base << "\" reference \"" << c.reference << "\"";
  }
}

TEST(ResolveUrlTest, ResultsStayWithin511Characters) {
  const std::string base = "http://h.cn/";  // 12 characters
  EXPECT_EQ(ResolveUrl(base, std::string(499, 'a')).size(), 511u);
  EXPECT_EQ(ResolveUrl(base, std::string(500, 'a')), "");
  // Characters, not bytes: 499 Chinese characters still fit.
  std::string chinese;
  for (int i = 0; i < 499; ++i) chinese += "中";
  EXPECT_EQ(ResolveUrl(base, chinese), base + chinese);
  EXPECT_EQ(ResolveUrl(base, chinese + "中"), "");
  // Escaping counts: 165 blanks become 495 characters, 166 would make 512.
  EXPECT_EQ(ResolveUrl(base, "a" + std::string(165, ' ') + "b").size(), 12u + 2 + 495);
  EXPECT_EQ(ResolveUrl(base, "a" + std::string(166, ' ') + "b"), "");
  EXPECT_EQ(ResolveUrl(base, "mailto:" + std::string(600, 'x')), "");
}

}  // namespace
}  // namespace trelliq::pipeline
