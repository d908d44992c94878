/*
 * Feeds literal HTML pages to LinkParser and compares the links, counts, title and character set
 * it reports with expected values. The fixture stores the page bytes and builds a parser on them,
 * then runs the walk into a RecordingSink and hands back parser, sink and counts together.
 * Expected link lists therefore show two steps at once: what the parser offers, and what the sink
 * keeps after cutting the fragment and refusing URLs it has seen or cannot crawl. Tests that need
 * the parser alone, or a sink set up beforehand, skip the combined helper and call the parser
 * themselves.
 */
#include "pipeline/link_extraction.h"

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/charsets.h"
#include "tests/links/link_test_support.h"

namespace trelliq::pipeline {
namespace {

using testing::PageRecord;
using testing::RecordingSink;
using testing::TempDir;

constexpr const char* kPageUrl = "http://site.cn/dir/page.html";

// Result of one walk. The parser is null if the parse gave none, and the sink then holds no
// records, so tests look at the size or the parser before they index into the lists.
struct Walk {
  std::unique_ptr<LinkParser> parser;
  RecordingSink sink;
  LinkCounts counts;
};

class LinkExtractionTest : public ::testing::Test {
 protected:
  std::unique_ptr<LinkParser> Parse(std::string_view bytes, ParseOptions options = {}) {
    // A parser reads the page in place: every page stays alive with the fixture.
    const std::string& page = pages_.emplace_back(bytes);
    // Starts at a non-zero value so that the check below passes only if ParseDocument itself
    // writes 0.
    std::int32_t failure = 1;
    auto parser = LinkParser::ParseDocument(page, kPageUrl, options, failure);
    EXPECT_EQ(failure, 0);
    return parser;
  }

  // Parses and walks in one step. The level becomes that of the page record, from which the levels
  // of the links are derived; the record's charset is left at the "-" default of PageRecord.
  std::unique_ptr<Walk> Extract(std::string_view bytes, std::uint32_t level = 1,
                                ParseOptions options = {}) {
    auto walk = std::make_unique<Walk>();
    walk->parser = Parse(bytes, options);
    // Without a parser the walk is skipped and the test goes on with an empty sink instead of
    // dereferencing null.
    if (walk->parser) {
      walk->counts = walk->parser->ExtractLinks(walk->sink, PageRecord(kPageUrl, level));
    }
    return walk;
  }

  std::vector<std::string> Links(std::string_view bytes, ParseOptions options = {}) {
    // The walk is a temporary that dies at the end of this statement; AcceptedUrls returns copies
    // of the strings, so the result outlives it.
    return Extract(bytes, 1, options)->sink.AcceptedUrls();
  }

  // A deque, because adding at its end leaves references to earlier elements valid. A vector would
  // move its strings when it grows, and the bytes of a short string move with it, leaving earlier
  // parsers pointing at freed memory.
  std::deque<std::string> pages_;
};

using Urls = std::vector<std::string>;
using namespace std::string_literals;

TEST_F(LinkExtractionTest, FindsAnchorsFramesAndRefreshTargets) {
  struct Case {
    const char* name;
    const char* html;
    Urls expected;
  };
  // The sink is never told the page's own URL, so it would not refuse '#top' as a repeat; that row
  // passes only if the parser drops the link itself. In the repeated-link row all three spellings
  // resolve to the same URL, of which one remains.
  const Case cases[] = {
      {"anchors in document order",
       "<a href='b.html'>b</a><p><a href=\"/c.html\">c</a><a href=http://x.cn/d>d</a>",
       {"http://site.cn/dir/b.html", "http://site.cn/c.html", "http://x.cn/d"}},
      {"frames of a frameset",
       "<frameset><frame src=top.html><frameset><frame src='../side.html'></frameset>"
       "</frameset>",
       {"http://site.cn/dir/top.html", "http://site.cn/side.html"}},
      {"inline frames",
       "<p><iframe src=inner.html></iframe><IFRAME SRC=../up.html></iframe>",
       {"http://site.cn/dir/inner.html", "http://site.cn/up.html"}},
      {"fragments, other schemes and elements that are not links",
       "<a href='#top'>t</a><a href='mailto:a@b.cn'>m</a><a href='javascript:go()'>j</a>"
       "<a name=x>no href</a><img src=i.png><area href=area.html><link href=s.css>"
       "<script src=s.js></script><form action=f.cgi></form><a href='ok.html'>ok</a>",
       {"http://site.cn/dir/ok.html"}},
      {"a query alone keeps the page's path",
       "<a href='?p=2'>next</a>",
       {"http://site.cn/dir/page.html?p=2"}},
      {"entities decoded and values trimmed",
       "<a href=' \n list.cgi?a=1&amp;b=2&#38;c=&#x33; '>x</a><a href='&#x4E2D;.html'>y</a>",
       {"http://site.cn/dir/list.cgi?a=1&b=2&c=3", "http://site.cn/dir/中.html"}},
      {"a link met twice is offered once",
       "<a href=a.html>1</a><a href='a.html'>2</a><a href=./a.html>3</a>",
       {"http://site.cn/dir/a.html"}},
      {"upper-case tags and attributes",
       "<A HREF=up.html>u</A><IFRAME SRC=f.html></IFRAME>",
       {"http://site.cn/dir/up.html", "http://site.cn/dir/f.html"}},
  };
  for (const auto& c : cases) {
    // The comparison covers order as well as content, so each list must follow the order of the
    // elements in the page.
    EXPECT_EQ(Links(c.html), c.expected) << c.name;
  }
}

TEST_F(LinkExtractionTest, ReadsMetaRefreshAsBrowsersDo) {
  struct Case {
    const char* content;
    const char* expected;  // "" when no link
  };
  // The rows fix the grammar: a number, a separator, an optional "url=", then an address with
  // optional quotes. A closing quote ends the address, so "'/a b.html' trailing" gives
  // /a%20b.html, while a missing one lets it run to the end. In "urlnext.html" no "=" follows
  // "url", so the whole word is the address. Text that does not start with a number, or has
  // something other than a separator after it, gives no link.
  const Case cases[] = {
      {"5; url=next.html", "http://site.cn/dir/next.html"},
      {"5;URL='next.html'", "http://site.cn/dir/next.html"},
      {"0; url='/a b.html' trailing", "http://site.cn/a%20b.html"},
      {"0; url=&quot;q.html&quot;x", "http://site.cn/dir/q.html"},
      {"0 , Url = ../up.html", "http://site.cn/up.html"},
      {"3.5; next.html", "http://site.cn/dir/next.html"},
      {"0;url='unterminated.html", "http://site.cn/dir/unterminated.html"},
      {"1; urlnext.html", "http://site.cn/dir/urlnext.html"},
      {".5 ;url=http://other.cn/", "http://other.cn/"},
      {"5", ""},
      {"5; url=", ""},
      {"5; url=#anchor", ""},
      {"soon; url=x.html", ""},
      {"5x; url=x.html", ""},
  };
  for (const auto& c : cases) {
    for (const char* equiv : {"refresh", "REFRESH", " Refresh "}) {
      // The content stands in double quotes, so a row that needs a double quote writes it as
      // &quot; and single quotes can stand as they are.
      const std::string html =
          std::string("<meta http-equiv='") + equiv + "' content=\"" + c.content + "\">";
      // Tests the first character: an empty string starts with its terminator and selects an empty
      // list, not a list holding one empty URL.
      const Urls expected = *c.expected ? Urls{c.expected} : Urls{};
      EXPECT_EQ(Links(html), expected) << equiv << " / " << c.content;
    }
  }
  // The same content yields nothing under another http-equiv name, or under none.
  EXPECT_EQ(Links("<meta http-equiv=content-type content='0; url=x.html'>"), Urls{});
  EXPECT_EQ(Links("<meta content='0; url=x.html'>"), Urls{});
}

TEST_F(LinkExtractionTest, BaseElementChangesWhatFollowsIt) {
  auto walk = Extract(
      "<a href=one.html>1</a>"
      "<base href='http://cdn.cn/root/'>"
      "<a href=two.html>2</a><iframe src=/f.html></iframe>"
      "<base href=''>"           // an empty href changes nothing
      "<base href='../other/'>"  // a relative base resolves against the current one
      "<a href=three.html>3</a>");
  // Fatal on a mismatch, since the checks below index four records.
  ASSERT_EQ(walk->sink.accepted.size(), 4u);
  const auto& links = walk->sink.accepted;
  EXPECT_EQ(links[0].url.str(), "http://site.cn/dir/one.html");
  EXPECT_EQ(links[0].referrer.str(), kPageUrl);
  EXPECT_EQ(links[1].url.str(), "http://cdn.cn/root/two.html");
  EXPECT_EQ(links[1].referrer.str(), "http://cdn.cn/root/");
  EXPECT_EQ(links[2].url.str(), "http://cdn.cn/f.html");
  EXPECT_EQ(links[2].referrer.str(), "http://cdn.cn/root/");
  EXPECT_EQ(links[3].url.str(), "http://cdn.cn/other/three.html");
  EXPECT_EQ(links[3].referrer.str(), "http://cdn.cn/other/");
}

TEST_F(LinkExtractionTest, TagsInTextContentAreNoLinks) {
  struct Case {
    const char* name;
    const char* html;
  };
  // A look-alike such as </textareax> or </ title> must not end the element; if it did, the
  // no.html link after it would show up in the result.
  const Case cases[] = {
      {"textarea", "<textarea><a href=no.html>x</a></textarea>"},
      {"title", "<title><a href=no.html>x</a></title>"},
      {"xmp", "<xmp><a href=no.html>x</a></xmp>"},
      {"noembed", "<noembed><iframe src=no.html></iframe></noembed>"},
      {"noframes", "<noframes><frame src=no.html></noframes>"},
      {"iframe", "<iframe src=yes.html><a href=no.html>x</a></iframe>"},
      {"mixed-case end tag", "<TEXTAREA><a href=no.html></a></TextArea >"},
      {"a look-alike end tag", "<textarea></textareax><a href=no.html></textarea>"},
      {"end tag split by a blank", "<title></ title><a href=no.html></title>"},
      {"script", "<script>document.write('<a href=no.html>');</script>"},
      {"style", "<style>a{}</style><style><a href=no.html></style>"},
  };
  for (const auto& c : cases) {
    // The extra link shows that the walk picks up links again once the element has ended. A parser
    // stuck in text content would pass over no.html but lose this one too.
    const std::string html = std::string(c.html) + "<a href=after.html>after</a>";
    Urls expected = {"http://site.cn/dir/after.html"};
    // The iframe's own src is a link although its content is text, and it comes first because it
    // precedes the appended anchor.
    if (std::string_view(c.name) == "iframe") {
      expected.insert(expected.begin(), "http://site.cn/dir/yes.html");
    }
    EXPECT_EQ(Links(html), expected) << c.name;
  }
  // plaintext holds everything after it.
  EXPECT_EQ(Links("<a href=before.html></a><plaintext><a href=no.html></a></plaintext><a "
                  "href=no2.html>"),
            Urls{"http://site.cn/dir/before.html"});
  // Comments, including the short forms the HTML standard closes early.
  EXPECT_EQ(Links("<!-- <a href=no.html> --><!--><a href=one.html><!---><a href=two.html>"
                  "<!-- x --!><a href=three.html><!-- <textarea> --><a href=four.html>"),
            (Urls{"http://site.cn/dir/one.html", "http://site.cn/dir/two.html",
                  "http://site.cn/dir/three.html", "http://site.cn/dir/four.html"}));
  // A quoted attribute value hides what looks like a tag.
  EXPECT_EQ(Links("<a title='<textarea>' href=one.html>x</a><a href=two.html>"),
            (Urls{"http://site.cn/dir/one.html", "http://site.cn/dir/two.html"}));
}

// Levels depend on the kind of link: from a page at level 3 the anchor gets 3 + 1 = 4, while the
// refresh target and the inline frame stay at 3.
TEST_F(LinkExtractionTest, RecordsCarryLevelReferrerCharsetAndTitle) {
  auto walk = Extract(
      "<html><head><meta charset=GB2312><title>Home</title>"
      "<meta http-equiv=refresh content='9;url=r.html'></head>"
      "<body><a href=a.html>a</a><iframe src=f.html></iframe></body></html>",
      3);
  ASSERT_EQ(walk->sink.accepted.size(), 3u);
  const auto& r = walk->sink.accepted;
  EXPECT_EQ(r[0].url.str(), "http://site.cn/dir/r.html");
  EXPECT_EQ(r[0].level, 3u);
  EXPECT_EQ(r[1].url.str(), "http://site.cn/dir/a.html");
  EXPECT_EQ(r[1].level, 4u);
  EXPECT_EQ(r[2].level, 3u);
  for (const auto& record : r) {
    // The id must be the hash of the URL exactly as the record stores it, so changing one without
    // the other breaks this check.
    EXPECT_EQ(record.id, HashUrl(record.url.view()));
    EXPECT_EQ(record.referrer.str(), kPageUrl);
    EXPECT_EQ(record.title.str(), "Home");
    // The page declares GB2312; the record carries the name in lower case.
    EXPECT_EQ(record.charset.str(), "gb2312");
    EXPECT_EQ(record.status_code, 0u);
    EXPECT_TRUE(record.reason.empty());
    EXPECT_TRUE(record.updated.empty());
  }
  EXPECT_EQ(walk->counts.anchors, 1u);
  // The refresh target and the inline frame are counted together here, apart from anchors.
  EXPECT_EQ(walk->counts.others, 2u);
}

TEST_F(LinkExtractionTest, PageAtMaxDepthYieldsNoAnchors) {
  ParseOptions options;
  // Turns anchors off but leaves frames and refresh targets alone. Those two keep the page's own
  // level, so they go no deeper than level 5.
  options.want_anchors = false;
  auto walk = Extract(
      "<a href=1.html></a><a href=2.html></a><a href=3.html></a><a href=4.html></a>"
      "<a href=5.html></a><iframe src=frame.html></iframe>"
      "<meta http-equiv=Refresh content='5; url=refresh.html'>",
      5, options);
  EXPECT_EQ(walk->sink.AcceptedUrls(),
            (Urls{"http://site.cn/dir/frame.html", "http://site.cn/dir/refresh.html"}));
  for (const auto& record : walk->sink.accepted) EXPECT_EQ(record.level, 5u);
  EXPECT_EQ(walk->counts.anchors, 0u);
  EXPECT_EQ(walk->counts.others, 2u);
}

// Of six anchors two count: new.html and the empty href. new.html#part is offered with its
// fragment, but the sink compares URLs without it and refuses the repeat, so the count has to
// follow the sink's answer and not the number of anchors seen.
TEST_F(LinkExtractionTest, RefusedLinksAreNotCounted) {
  auto walk = Extract(
      "<a href=mailto:x@y.cn></a><a href=javascript:void(0)></a><a href=new.html></a>"
      "<a href=new.html#part></a><a href=http://localhost:bad:port/></a><a href=''></a>");
  // The empty href is the page itself; the sink knows it as well as any other.
  EXPECT_EQ(walk->counts.anchors, 2u);
  EXPECT_EQ(walk->sink.AcceptedUrls(),
            (Urls{"http://site.cn/dir/new.html", "http://site.cn/dir/page.html"}));
}

// 65537 is 2^16 + 1, so a counter of 16 bits would wrap round and report 1.
TEST_F(LinkExtractionTest, CountsAreFull32BitNumbers) {
  std::string html;
  // The longest anchor, <a href=p65536.html>, takes 20 bytes, so 24 for each is enough to build
  // the page without growing the string.
  html.reserve(65537 * 24);
  for (int i = 0; i < 65537; ++i) html += "<a href=p" + std::to_string(i) + ".html>";
  auto parser = Parse(html);
  ASSERT_TRUE(parser);
  RecordingSink sink;
  // Has to be set before the walk, which is why this test does not use Extract, whose sink is made
  // inside it. The accepted list then stays empty, and last_accepted_url is what shows that the
  // walk reached the final anchor.
  sink.keep_records = false;
  EXPECT_EQ(parser->ExtractLinks(sink, PageRecord(kPageUrl, 1)).anchors, 65537u);
  EXPECT_EQ(sink.last_accepted_url, "http://site.cn/dir/p65536.html");
}

TEST_F(LinkExtractionTest, TitleIsJoinedCollapsedAndCut) {
  struct Case {
    const char* html;
    const char* title;
  };
  // References are decoded and runs of white space become one blank, with none left at the ends.
  // Tags inside a title are plain text, the first title wins, and one inside the body still
  // counts.
  const Case cases[] = {
      {"<title>AT&amp;T &lt;news&gt; &#20013;&#x6587; &copy;</title>", "AT&T <news> 中文 ©"},
      {"<title>\n  Two\t\tlines\n here  </title>", "Two lines here"},
      {"<title>A <b>bold</b> claim</title>", "A <b>bold</b> claim"},
      {"<title>first</title><title>second</title>", "first"},
      {"<body><title>late</title></body>", "late"},
      {"<p>no title", ""},
  };
  for (const auto& c : cases) {
    auto parser = Parse(c.html);
    ASSERT_TRUE(parser);
    // The title is read with no ExtractLinks call before it, so it must be available from parsing
    // alone.
    EXPECT_EQ(parser->PageTitle(), c.title) << c.html;
  }
  // Longer titles keep 511 characters, not bytes.
  std::string long_title;
  for (int i = 0; i < 600; ++i) long_title += "题";
  auto parser = Parse("<meta charset=utf-8><title>" + long_title + "</title>");
  ASSERT_TRUE(parser);
  // Each character here takes 3 bytes in UTF-8, so 511 characters are 1533 bytes. A limit counted
  // in bytes would keep only 170 of them.
  EXPECT_EQ(parser->PageTitle(), long_title.substr(0, 511 * 3));
}

TEST_F(LinkExtractionTest, TitleArrivesAcrossPieces) {
  // A title far longer than what is kept, full of references.
  std::string words;
  // Each round adds 6 bytes that decode to the 2 characters "w&", so the title spans 120,000 bytes
  // of the page.
  for (int i = 0; i < 20000; ++i) words += "w&amp;";
  auto parser = Parse("<title>" + words + "</title>");
  ASSERT_TRUE(parser);
  std::string expected;
  while (expected.size() < 511) expected += "w&";
  // The loop stops at 512 characters; the cut to 511 leaves 255 pairs and a final "w".
  EXPECT_EQ(parser->PageTitle(), expected.substr(0, 511));
}

TEST_F(LinkExtractionTest, DetectsThePageCharacterSet) {
  const std::string gbk_chinese = "\xD6\xD0\xCE\xC4";  // 中文 in GBK
  const std::string utf8_chinese = "中文";
  struct Case {
    const char* name;
    std::string bytes;
    std::string default_charset;
    const char* charset;
    const char* link_text;
  };
  // The rows rank the sources: a byte-order mark beats a meta declaration, and a usable
  // declaration within the first 1024 bytes beats the default. Undeclared bytes that read as UTF-8
  // also beat the default, but pure ASCII keeps it. The UTF-16 rows need the s suffix, as a plain
  // literal would end at its first NUL; in the little-endian one "-N" is 2D 4E, the bytes of
  // U+4E2D.
  const Case cases[] = {
      {"utf-8 byte-order mark", "\xEF\xBB\xBF<meta charset=gb2312><a href='" + utf8_chinese + "'>",
       "gb2312", "utf-8", "中文"},
      {"utf-16le byte-order mark", "\xFF\xFE<\0a\0 \0h\0r\0e\0f\0=\0-N\x87\x65>\0"s, "gb2312",
       "unicode", "中文"},
      {"utf-16be byte-order mark", "\xFE\xFF\0<\0a\0 \0h\0r\0e\0f\0=N-e\x87\0>"s, "gb2312",
       "unicodefffe", "中文"},
      {"meta charset", "<meta charset='GB2312'><a href='" + gbk_chinese + "'>", "utf-8", "gb2312",
       "中文"},
      {"http-equiv content",
       "<META HTTP-EQUIV='Content-Type' CONTENT='text/html; charset=gbk'>"
       "<a href='" +
           gbk_chinese + "'>",
       "utf-8", "gbk", "中文"},
      {"content without the pragma",
       "<meta content='text/html; charset=big5'><a href='" + utf8_chinese + "'>", "utf-8", "utf-8",
       "中文"},
      {"a label the table lacks", "<meta charset=utf8><a href='" + utf8_chinese + "'>", "gb2312",
       "utf-8", "中文"},
      {"iso-8859-1 reads as windows-1252", "<meta charset=iso-8859-1><a href='\x80\xE9'>", "",
       "iso-8859-1", "€é"},
      {"an unknown label is ignored", "<meta charset=klingon><a href='" + gbk_chinese + "'>",
       "gb2312", "gb2312", "中文"},
      {"a declaration after 1024 bytes is not seen",
       std::string(1100, ' ') + "<meta charset=utf-8><a href='" + gbk_chinese + "'>", "gb2312",
       "gb2312", "中文"},
      {"a meta charset in a comment does not count",
       "<!-- <meta charset=utf-8> --><a href='" + gbk_chinese + "'>", "gb2312", "gb2312", "中文"},
      {"undeclared: the default", "<a href='" + gbk_chinese + "'>", "gb2312", "gb2312", "中文"},
      {"undeclared utf-8", "<a href='" + utf8_chinese + "'>", "gb2312", "utf-8", "中文"},
      {"undeclared ASCII keeps the default", "<a href='x'>", "GB2312", "gb2312", "x"},
      {"utf-16 declared in an ASCII page", "<meta charset=utf-16><a href='" + utf8_chinese + "'>",
       "gb2312", "utf-8", "中文"},
  };
  for (const auto& c : cases) {
    ParseOptions options;
    options.default_charset = c.default_charset;
    auto walk = Extract(c.bytes, 1, options);
    ASSERT_TRUE(walk->parser) << c.name;
    EXPECT_EQ(walk->parser->DocumentCharset(), c.charset) << c.name;
    // Looks at what the parser offered, not at what the sink accepted, so the sink's own rules
    // cannot hide a wrongly decoded link.
    ASSERT_EQ(walk->sink.offered.size(), 1u) << c.name;
    EXPECT_EQ(walk->sink.offered[0].url.str(), std::string("http://site.cn/dir/") + c.link_text)
        << c.name;
    // The link record has to carry the same name as the document, because later encoding of the
    // URL relies on it.
    EXPECT_EQ(walk->sink.offered[0].charset.str(), c.charset) << c.name;
  }
}

TEST_F(LinkExtractionTest, Gb2312PageLinkGoesOutInItsCodePage) {
  auto walk = Extract(
      "<meta http-equiv=content-type content='text/html;charset=gb2312'>"
      "<a href='/\xD6\xD0\xCE\xC4/index.html'>\xD6\xD0\xCE\xC4</a>");
  ASSERT_EQ(walk->sink.accepted.size(), 1u);
  const auto& link = walk->sink.accepted[0];
  EXPECT_EQ(link.url.str(), "http://site.cn/中文/index.html");
  // The record holds the URL as UTF-8 with the charset beside it, and only EncodeUrl turns the
  // path back into the page's bytes: 中文 becomes D6 D0 CE C4 again, which is what a server using
  // that code page expects.
  EXPECT_EQ(EncodeUrl(UrlPath(link.url.view()), link.charset.view()), "/%D6%D0%CE%C4/index.html");
}

TEST_F(LinkExtractionTest, PageWithoutCharsetNameTakesTheRecordsOwn) {
  ParseOptions options;
  options.default_charset = "";
  auto parser = Parse("<a href=x.html>", options);
  ASSERT_TRUE(parser);
  EXPECT_EQ(parser->DocumentCharset(), "");
  RecordingSink sink;
  // Extract would pass a record with the "-" charset, so the walk is started by hand with a record
  // that says big5, and the link must take over that name.
  parser->ExtractLinks(sink, PageRecord(kPageUrl, 0, "big5"));
  ASSERT_EQ(sink.accepted.size(), 1u);
  EXPECT_EQ(sink.accepted[0].charset.str(), "big5");
}

// Bad input turns into U+FFFD, the bytes EF BF BD, and the walk goes on. The NUL gives one; \xC3
// before "x" lacks its second byte and gives one; \xE4\xB8 is a cut-off three-byte sequence and
// gives one for both bytes.
TEST_F(LinkExtractionTest, MalformedBytesNeverStopTheWalk) {
  // A NUL inside an attribute, broken UTF-8 and a stray byte-order mark.
  auto links = Links("<meta charset=utf-8><a href='a\0b.html'>x</a>"s +
                     "<a href='\xC3x\xE4\xB8.html'>\xFF\xFE</a><a href=last.html>");
  // The literal is split before "b", because a hex escape takes in every hex digit that follows
  // and \xBDb would be read as one number.
  EXPECT_EQ(links, (Urls{"http://site.cn/dir/a\xEF\xBF\xBD"
                         "b.html",
                         "http://site.cn/dir/\xEF\xBF\xBDx\xEF\xBF\xBD.html",
                         "http://site.cn/dir/last.html"}));
}

TEST_F(LinkExtractionTest, PiecesSplitAnywhere) {
  // Everything interesting lies across a 64 KB boundary in turn, in a GBK
  // and in a UTF-8 page.
  struct Case {
    const char* charset;
    const char* encoded;  // 中 in the page's character set
  };
  for (const Case& c : {Case{"gbk", "\xD6\xD0"}, Case{"utf-8", "\xE4\xB8\xAD"}}) {
    const std::string tail = std::string("<textarea><a href=no.html></textarea><a href='") +
                             c.encoded + ".html'>x</a><!-- <a href=no2.html> --><a href=end.html>";
    // Moves the boundary through the tail in steps of 3 bytes, so that tags, the encoded character
    // and the comment are each cut at several places.
    for (std::size_t shift = 0; shift < tail.size(); shift += 3) {
      std::string html = std::string("<meta charset=") + c.charset + ">";
      // Fills up with blanks so that the tail starts at 65536 - shift, which puts byte 65536 of
      // the page at tail[shift]. With shift 9 the cut falls between "<textarea" and its ">".
      html += std::string(65536 - html.size() - shift, ' ');
      html += tail;
      // Another 64 KB of blanks moves the title and the last link past the second boundary, so the
      // walk must also carry on into a later piece.
      html += std::string(65536, ' ') + "<title>t</title><a href=last.html>";
      EXPECT_EQ(Links(html), (Urls{"http://site.cn/dir/中.html", "http://site.cn/dir/end.html",
                                   "http://site.cn/dir/last.html"}))
          << c.charset << " shift " << shift;
    }
  }
}

// A page of no bytes is still a valid document: parsing succeeds and gives a parser with an empty
// title and no links.
TEST_F(LinkExtractionTest, EmptyAndShortPagesHoldNoLinks) {
  auto empty = Extract("");
  ASSERT_TRUE(empty->parser);
  EXPECT_EQ(empty->parser->PageTitle(), "");
  EXPECT_EQ(empty->counts.anchors + empty->counts.others, 0u);
}

TEST_F(LinkExtractionTest, PathologicalPagesEndQuickly) {
  struct Case {
    const char* name;
    std::string html;
  };
  std::string many_attributes = "<a";
  // Each attribute has a different name, so none can be dropped as a duplicate of an earlier one.
  // Whether the href behind them survives is left open: only the link after the tag is checked.
  for (int i = 0; i < 300000; ++i) many_attributes += " a" + std::to_string(i) + "=1";
  many_attributes += " href=lost.html>";
  const Case cases[] = {
      {"100,000 nested elements",
       [] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "<div>";
         return s;
       }()},
      {"100,000 unclosed formatting elements",
       [] {
         std::string s;
         for (int i = 0; i < 25000; ++i) s += "<b><i><font><table>";
         return s;
       }()},
      {"5 MB in one attribute", "<a title=\"" + std::string(5 << 20, 'x') + "\" href=big.html>"},
      {"an attribute that never ends", "<a href=\"" + std::string(5 << 20, 'x')},
      {"300,000 attributes", many_attributes},
  };
  for (const auto& c : cases) {
    auto walk = Extract(c.html + "<a href=after.html>");
    ASSERT_TRUE(walk->parser) << c.name;
    const auto urls = walk->sink.AcceptedUrls();
    // The value opened by this row's quote also swallows the appended anchor, which contains no
    // quote to close it. For this row it is enough that the walk returns.
    if (std::string_view(c.name) != "an attribute that never ends") {
      // Must be fatal, because calling back() on an empty vector is undefined.
      ASSERT_FALSE(urls.empty()) << c.name;
      EXPECT_EQ(urls.back(), "http://site.cn/dir/after.html") << c.name;
    }
  }
}

}  // namespace
}  // namespace trelliq::pipeline
