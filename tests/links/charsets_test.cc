#include "pipeline/charsets.h"

#include <string>

#include <gtest/gtest.h>

namespace trelliq::pipeline {
namespace {

TEST(CharsetTableTest, HoldsItsRowsInOrder) {
  const auto table = CharsetTable();
  ASSERT_EQ(table.size(), 119u);
  EXPECT_EQ(table.front().name, "utf-8");
  EXPECT_EQ(table.front().code_page, 65001);
  EXPECT_EQ(table[4].name, "GBK");
  EXPECT_EQ(table[4].code_page, 52936);
  EXPECT_EQ(table[62].name, "iso-8859-8-i");
  EXPECT_EQ(table[64].name, "iso-8859-8");
  EXPECT_EQ(table.back().name, "x-ebcdic-cp-us-euro");
  EXPECT_EQ(table.back().code_page, 1140);
}

TEST(CharsetTableTest, CodePageOfAName) {
  struct Case {
    const char* name;
    int code_page;
  };
  const Case cases[] = {
      {"utf-8", 65001},
      {" UTF-8 ", 65001},
      {"\tGb2312\n", 936},
      {"iso-8859-15", 28605},   // "iso-8859-1" matches first, the later row wins
      {"iso-8859-8-i", 28598},  // its own row, then the later "iso-8859-8"
      {"gbk", 0},               // the row "GBK" has capitals
      {"windows-1252", 0},      // so has "Windows-1252"
      {"unicode", 1200},
      {"unicodefffe", 1200},  // contains "unicode"; "unicodeFFFE" never matches
      {"x-user-defined", 0},
      {"", 0},
      {"ks_c_5601-1987", 949},
      {"text/html; charset=big5", 950},
  };
  for (const auto& c : cases) EXPECT_EQ(CodePageOf(c.name), c.code_page) << c.name;
}

TEST(EncodeUrlTest, EscapesNonAsciiInTheNamedCodePage) {
  struct Case {
    const char* text;
    const char* charset;
    int default_code_page;
    const char* expected;
  };
  const Case cases[] = {
      {"/中文/", "utf-8", 936, "/%E4%B8%AD%E6%96%87/"},
      {"/中文/", "gb2312", 936, "/%D6%D0%CE%C4/"},
      {"/中文/", " UTF-8 ", 936, "/%E4%B8%AD%E6%96%87/"},
      {"/中文/", "GB2312", 936, "/%D6%D0%CE%C4/"},
      {"/中文/", "gbk", 936, "/%D6%D0%CE%C4/"},  // no row: the default code page
      {"/中文/", "gbk", 65001, "/%E4%B8%AD%E6%96%87/"},
      {"/中文/", "no-such-set", 950, "/%A4%A4%A4%E5/"},
      {"/中文/", "big5", 936, "/%A4%A4%A4%E5/"},
      {"/中文/", "unicode", 936, "/中文/"},
      {"/中文/", "unicodefffe", 936, "/中文/"},
      {"/中文/", "-", 936, "/中文/"},
      {"/€", "iso-8859-15", 936, "/%A4"},  // 28605; in 28591 the euro sign does not exist
      {"/€", "iso-8859-1", 936, "/?"},     // unmappable: the code page's "?"
      {"/ש", "iso-8859-8-i", 936, "/%F9"},
      {"/é?q=ü", "iso-8859-1", 936, "/%E9?q=%FC"},
      {"/ё", "koi8-r", 936, "/%A3"},
      {"/日本", "shift_jis", 936, "/%93%FA%96{"},  // a trail byte below 0x80 stays itself
      {"/한", "euc-kr", 936, "/%C7%D1"},
      // Blanks, quotes and "%" stay as they are; only non-ASCII is escaped.
      {"/a b\"c%20中", "gb2312", 936, "/a b\"c%20%D6%D0"},
      // ASCII never changes, also where the code page writes it otherwise.
      {"/path?a=1+2&b=~x", "utf-7", 936, "/path?a=1+2&b=~x"},
      {"/path?a=1", "ebcdic-cp-us", 936, "/path?a=1"},
      // ISO-2022's escape bytes cannot go into a request line as they are.
      {"/中", "iso-2022-jp", 936, "/%1B$BCf%1B(B"},
      // Malformed UTF-8 becomes "?".
      {"/\xFF", "gb2312", 936, "/?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeUrl(c.text, c.charset, c.default_code_page), c.expected)
        << c.text << " in " << c.charset;
  }
}

TEST(EncodeUrlTest, PureAsciiIsUnchangedForEveryName) {
  const std::string ascii = "http://h.cn/a b/%7E?x=\"1\"&y=<2>#f";
  for (const CharsetRow& row : CharsetTable()) {
    std::string lower(row.name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(EncodeUrl(ascii, lower), ascii) << lower;
  }
}

TEST(EncodeUrlTest, EveryCodePageConvertsAChineseCharacter) {
  // Each code page of the table has a converter: the result is escaped
  // bytes or "?", never the raw UTF-8 character.
  for (const CharsetRow& row : CharsetTable()) {
    const std::string encoded = EncodeUrl("/中", "none", row.code_page);
    if (row.code_page == 1200 || row.code_page == 1201) continue;
    EXPECT_FALSE(encoded.empty()) << row.name;
    EXPECT_EQ(encoded.find("中"), std::string::npos) << row.name;
    EXPECT_EQ(encoded.substr(0, 1), "/") << row.name;
  }
}

TEST(EncodeUrlTest, StaysWithin2047Bytes) {
  std::string chinese;
  for (int i = 0; i < 400; ++i) chinese += "中";  // 400 x 6 escaped characters
  const std::string gb = EncodeUrl("/" + chinese, "gb2312");
  EXPECT_EQ(gb.size(), 1 + 341 * 6u);  // ends before the first character that does not fit
  EXPECT_EQ(gb.substr(gb.size() - 6), "%D6%D0");
  EXPECT_EQ(EncodeUrl(std::string(3000, 'a'), "gb2312").size(), 2047u);
  EXPECT_EQ(EncodeUrl(std::string(2046, 'a') + "中", "gb2312"), std::string(2046, 'a'));
}

}  // namespace
}  // namespace trelliq::pipeline
