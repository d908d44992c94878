// The tokenizer states and tree-construction rules that decide a page's
// links, case by case, through link extraction from memory.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/link_extraction.h"
#include "tests/links/link_test_support.h"

namespace trelliq::pipeline {
namespace {

using Urls = std::vector<std::string>;
using namespace std::string_literals;

constexpr std::string_view kPageUrl = "http://site.cn/dir/page.html";
// Must stay kPageUrl without its file name, final slash included: a relative 1.html then resolves
// to a URL that starts with kFolder, and cutting that prefix gives back "1.html" as the tests
// write it.
constexpr std::string_view kFolder = "http://site.cn/dir/";

// What one walk over a page yields. The order of links is the order in which the walk offered
// them, and the tests compare it.
struct Reading {
  Urls links;  // under the page's folder without it; frames and refreshes marked "frame:"
  std::string title;
  LinkCounts counts;
};

// Sink that accepts whatever the walk offers and keeps it in a short form that test tables can
// spell out. It can also act as a run that is being stopped, through stop_after.
class OfferAll : public testing::RecordingSink {
 public:
  bool AddLink(store::UrlRecord& record) override {
    std::string url = record.url.str();
    if (url.starts_with(kFolder)) url.erase(0, kFolder.size());
    // The walk starts from a page record made with 1, and frames and refreshes arrive at that same
    // level. Anchors arrive at a different one and so get no mark.
    if (record.level == 1) url = "frame:" + url;
    links.push_back(std::move(url));
    return true;
  }
  // A negative stop_after means the run goes on to the end. With 0 the answer is true from the
  // first call, before a link is in; with 300 it turns true once 300 links have been accepted.
  bool IsStopping() const override {
    return stop_after >= 0 && links.size() >= static_cast<std::size_t>(stop_after);
  }

  Urls links;
  int stop_after = -1;
};

// Runs the whole path for one page: parse from memory, walk the links into a fresh sink, then
// collect links, counts and title.
Reading Read(std::string_view page, ParseOptions options = {}) {
  // Starts at 1 so that the check for 0 below also shows that ParseDocument wrote to it on
  // success.
  std::int32_t failure = 1;
  auto parser = LinkParser::ParseDocument(page, kPageUrl, options, failure);
  EXPECT_EQ(failure, 0);
  Reading reading;
  OfferAll sink;
  reading.counts = parser->ExtractLinks(sink, testing::PageRecord(kPageUrl, 1));
  // Moved out after ExtractLinks has returned, because the sink fills during that call.
  reading.links = std::move(sink.links);
  reading.title = parser->PageTitle();
  return reading;
}

Urls Links(std::string_view page) { return Read(page).links; }

// One row of a table. The page is a std::string, not a C string, so that rows written with the s
// suffix can hold NUL bytes; a C string would end at the first one.
struct Case {
  const char* name;
  std::string page;
  Urls links;
};

// Compares whole lists, so a missing, extra, repeated or misplaced link fails the row. The check
// does not end the test, so the later rows still run, and the row's name tells which one failed.
void ExpectLinks(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Links(c.page), c.links) << c.name;
}

// The no.html links sit where a wrong end of a bogus comment would bring them to life. In the row
// that starts with "<?x", the comment ends at the > of the anchor text inside it, and the "?>"
// left over is plain text. A blank or a digit right after "</" starts such a comment as well.
TEST(HtmlTokenizerTest, DataAndTagOpenStates) {
  ExpectLinks({
      {"a < that opens nothing is text", "a < b <3 <=x <a href=1.html>", {"1.html"}},
      {"</> is nothing at all", "</><a href=1.html>", {"1.html"}},
      {"<? and <! start bogus comments that end at the first >",
       "<?x <a href=no.html>?><a href=1.html><!x <a href=no.html>><a href=2.html>",
       {"1.html", "2.html"}},
      {"an end tag open that is no name is a bogus comment",
       "</ a href=no.html><a href=1.html></1 <a href=no.html>><a href=2.html>",
       {"1.html", "2.html"}},
      {"end tags carry no links", "</a href=no.html><a href=1.html>", {"1.html"}},
      {"names end at blanks, / and >",
       "<A\tHREF=1.html><a/href=2.html><a\nhref=3.html>",
       {"1.html", "2.html", "3.html"}},
      {"a NUL in a name makes another name", "<a\0 href=no.html><a href=1.html>"s, {"1.html"}},
      {"the page ends inside a tag: no tag", "<a href=1.html><a href=2.html", {"1.html"}},
      {"the page ends inside a quoted value", "<a href=1.html><a href=\"2.html", {"1.html"}},
  });
}

// An empty or missing href value resolves to the page itself, hence "page.html" in two rows. In
// the unterminated quote row the value runs up to the quote that was meant to open 2.html; the
// rest becomes odd attribute names, so one link comes out, with its blanks and angle brackets
// percent-escaped.
TEST(HtmlTokenizerTest, AttributeStates) {
  ExpectLinks({
      {"three value forms",
       "<a href=\"1.html\"><a href='2.html'><a href=3.html>",
       {"1.html", "2.html", "3.html"}},
      {"blanks around =", "<a href =\n '1.html'>", {"1.html"}},
      {"a quote or = inside an unquoted value stays", "<a href=a\"b=c.html>", {"a%22b=c.html"}},
      {"a / ends no unquoted value", "<a href=1.html/><a href=2.html />", {"1.html/", "2.html"}},
      {"no blank needed after a quoted value",
       "<a href=\"1.html\"title=x><a title='x'href=2.html>",
       {"1.html", "2.html"}},
      {"the first of two values wins",
       "<a href=1.html href=no.html><a HREF=2.html href=no.html>",
       {"1.html", "2.html"}},
      {"a name may start with = or hold quotes",
       "<a =href=no.html x\"y=1 href=1.html>",
       {"1.html"}},
      {"an attribute without a value", "<a href><a href=1.html>", {"page.html", "1.html"}},
      {"> ends a missing value", "<a href=><a href=1.html>", {"page.html", "1.html"}},
      {"an unterminated quote runs to the next one",
       "<a href=\"1.html>text</a><a href=\"2.html\">",
       {"1.html%3Etext%3C/a%3E%3Ca%20href="}},
      {"slashes between attributes", "<a / / href=1.html / >", {"1.html"}},
      {"hundreds of attributes before the href",
       [] {
         // Writes a0=0 up to a399=399 before the href, which is thus attribute number 401. A limit
         // on stored attributes below that would lose the link.
         std::string page = "<a";
         for (int i = 0; i < 400; ++i) page += " a" + std::to_string(i) + "=" + std::to_string(i);
         return page + " href=1.html>";
       }(),
       {"1.html"}},
  });
}

// In an attribute, a legacy name without its semicolon stays as written when "=", a letter or a
// digit follows; otherwise it is decoded. So "&copy=2" is kept, while "&copy-2" becomes the sign
// and "-2".
TEST(HtmlTokenizerTest, CharacterReferencesInAttributeValues) {
  // The resolver leaves non-ASCII characters as UTF-8, so the expected text can show the decoded
  // character itself instead of percent escapes.
  struct Reference {
    const char* written;
    const char* read;  // the href's text as resolved
  };
  // Numeric rows cover the special values. 20013 is 0x4E2D in decimal, so three spellings give the
  // same character. 128 and 0x9F are read as windows-1252 bytes. Zero, a surrogate and a number
  // above 0x10FFFF turn into U+FFFD. The number with twenty nines does not fit in 64 bits, so it
  // shows that the sum does not wrap into a valid character.
  const Reference cases[] = {
      {"a?x=1&amp;y=2", "a?x=1&y=2"},
      {"a?x=1&copy=2", "a?x=1&copy=2"},  // the legacy rule: no ";", then "="
      {"a?x=1&copyx", "a?x=1&copyx"},    // ... or a letter
      {"a?x=1&copy9", "a?x=1&copy9"},    // ... or a digit
      {"a?x=1&copy;=2", "a?x=1©=2"},
      {"a?x=1&copy", "a?x=1©"},
      {"a?x=1&copy-2", "a?x=1©-2"},
      {"&#x4E2D;&#20013&#X4e2d;", "中中中"},
      {"x&#0;y", "x\xEF\xBF\xBDy"},
      {"x&#x110000;&#xD800;", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"x&#128;&#x9F;", "x€Ÿ"},
      {"x&#x;&#;", "x&#x;&#;"},
      {"&notit;&notin;", "&notit;∉"},  // "&not" and then a letter stays
      {"&AMP;&am;&ampx", "&&am;&ampx"},
      {"x&#99999999999999999999;", "x\xEF\xBF\xBD"},
  };
  for (const Reference& c : cases) {
    const Urls links = Links(std::string("<a href=\"") + c.written + "\">");
    // Ends the test when the count is wrong, since the next line reads links[0].
    ASSERT_EQ(links.size(), 1u) << c.written;
    EXPECT_EQ(links[0], c.read) << c.written;
  }
}

// Comments do not nest: the first valid end closes them, even after a second opener. After "--!" a
// dash continues the comment, so that row ends at its final "-->". Outside SVG and MathML, a CDATA
// opener is ended by the first >, which leaves the anchor after "x >" live.
TEST(HtmlTokenizerTest, CommentsAndDoctypes) {
  ExpectLinks({
      {"<!--> and <!---> are whole comments",
       "<!--><a href=1.html><!---><a href=2.html>",
       {"1.html", "2.html"}},
      {"--!> ends a comment", "<!-- x --!><a href=1.html>", {"1.html"}},
      {"-- alone does not",
       "<!-- -- <a href=no.html> -- ><a href=no2.html> --><a href=1.html>",
       {"1.html"}},
      {"more dashes before >",
       "<!-- x ----><a href=1.html><!-----><a href=2.html>",
       {"1.html", "2.html"}},
      {"--!- goes on", "<!-- x--!-- ><a href=no.html> --!--><a href=1.html>", {"1.html"}},
      {"a comment in a comment", "<!-- <!-- --><a href=1.html> -->", {"1.html"}},
      {"an unterminated comment takes the rest",
       "<a href=1.html><!-- <a href=no.html>",
       {"1.html"}},
      {"a DOCTYPE ends at its first > even inside quotes",
       "<!DOCTYPE html PUBLIC \"a>b\"><a href=1.html>",
       {"1.html"}},
      {"CDATA outside foreign content is a bogus comment",
       "<![CDATA[ x > <a href=1.html> ]]><a href=2.html>",
       {"1.html", "2.html"}},
  });
}

// These elements hold text until an end tag with exactly their own name, so the anchors inside are
// not tags. The title check differs from attribute values on purpose of the rule for text:
// "&copy=2" is decoded here although "=" follows, and the b tags stay in the title as written.
TEST(HtmlTokenizerTest, TextContentEndsOnlyAtItsOwnEndTag) {
  ExpectLinks({
      {"end tags in any case", "<textarea><a href=no.html></TEXTAREA><a href=1.html>", {"1.html"}},
      {"a longer name is no end", "<xmp></xmpx><a href=no.html></xmp><a href=1.html>", {"1.html"}},
      {"the end tag can carry attributes with >",
       "<style></style x='<a href=no.html>'><a href=1.html>",
       {"1.html"}},
      {"an end tag cut by the end of the page ends nothing",
       "<a href=1.html><title>x</title",
       {"1.html"}},
      {"iframe content is text",
       "<iframe src=f.html><a href=no.html></iframe><a href=1.html>",
       {"frame:f.html", "1.html"}},
      {"noembed, noframes",
       "<noembed><a href=no.html></noembed><noframes><a href=no.html>"
       "</noframes><a href=1.html>",
       {"1.html"}},
      {"plaintext holds the rest",
       "<a href=1.html><plaintext></plaintext><a href=no.html>",
       {"1.html"}},
  });
  // A title's text reads character references; a textarea's or a style's
  // markup is no markup.
  EXPECT_EQ(Read("<title>A &amp; B &copy=2 <b>c</b></title>").title, "A & B ©=2 <b>c</b>");
}

// Inside a script, a comment opener starts an escaped part, and a script start tag within that
// part hides one script end tag. In the third row the first end tag merely leaves the hidden
// state, no.html is still script text, and the second end tag closes the script. A "-->" returns
// to plain script text, where the next end tag counts again.
TEST(HtmlTokenizerTest, ScriptDataWithEscapedParts) {
  ExpectLinks({
      {"a script ends at its end tag",
       "<script>x<a href=no.html></script><a href=1.html>",
       {"1.html"}},
      {"in <!-- the end tag still ends it", "<script><!-- x </script><a href=1.html>", {"1.html"}},
      {"<script> in <!-- hides the end tag until its own end",
       "<script><!-- <script> </script> <a href=no.html> </script> --></script><a href=1.html>",
       {"1.html"}},
      {"--> ends the escaped part",
       "<script><!-- <script> --> </script><a href=1.html>",
       {"1.html"}},
      {"<!--> is an empty escaped part", "<script><!--></script><a href=1.html>", {"1.html"}},
      {"<scripts> starts no double escape",
       "<script><!-- <scripts> </script><a href=1.html>",
       {"1.html"}},
      {"the page may end inside", "<a href=1.html><script><!-- <script>", {"1.html"}},
  });
}

// An anchor counts as a link when it is an HTML element, so one created inside SVG or MathML gives
// none. Integration points such as foreignObject, desc and mi switch back to HTML. A p tag, or a
// font tag with color, face or size, closes the open foreign elements first, and the anchor after
// it is HTML again.
TEST(HtmlTokenizerTest, ForeignContent) {
  ExpectLinks({
      {"svg and math anchors are no links",
       "<svg><a href=no.html/></svg><math><a href=no2.html>",
       {}},
      {"integration points hold HTML",
       "<svg><foreignObject><a href=1.html></a></foreignObject><desc><a href=2.html></a></desc>"
       "<title><a href=3.html></a></title></svg><math><mi><a href=4.html></a></mi><mtext><a "
       "href=5.html>",
       {"1.html", "2.html", "3.html", "4.html", "5.html"}},
      {"annotation-xml with an HTML encoding",
       "<math><annotation-xml encoding=TEXT/HTML><a href=1.html></a></annotation-xml>"
       "<annotation-xml><a href=no.html></annotation-xml></math>",
       {"1.html"}},
      {"breakout tags leave foreign content",
       "<svg><g><p><a href=1.html></svg><math><font color=red><a href=2.html>",
       {"1.html", "2.html"}},
      {"a font without color, face or size stays foreign", "<svg><font><a href=no.html>", {}},
      {"</p> and </br> leave it as well",
       "<svg></p><a href=1.html><svg></br><a href=2.html>",
       {"1.html", "2.html"}},
      {"style and script are markup there",
       "<svg><style><a href=no.html></style><script><a href=no2.html></script></svg><a "
       "href=1.html>",
       {"1.html"}},
      {"CDATA sections are read there",
       "<svg><![CDATA[ <a href=no.html> ]]></svg><a href=1.html>",
       {"1.html"}},
      {"an HTML end tag closes the foreign element in it",
       "<div><svg><g></div><a href=1.html>",
       {"1.html"}},
      {"mglyph in mi stays MathML", "<math><mi><mglyph><a href=no.html></mglyph></mi></math>", {}},
  });
}

// A frameset can replace a body that has had no visible content yet, and the links, base and
// refresh of that body go with it. A link in the body is therefore not final when its tag is read.
// In that row f.html resolves against keep.cn from the head, not gone.cn from the body. In the
// table row, 3.html would stand before the table in the tree, yet the result follows the order of
// the start tags.
TEST(HtmlTokenizerTest, FramesTablesSelectsAndTheRest) {
  ExpectLinks({
      {"content after </body> and </html> is read",
       "<body><a href=1.html></body><a href=2.html></html><a href=3.html>",
       {"1.html", "2.html", "3.html"}},
      {"frames only in a frameset",
       "<frame src=no.html><frameset><frame src=f.html><a href=no.html></frameset>"
       "<a href=no2.html>",
       {"frame:f.html"}},
      {"text keeps the body: the frameset is ignored",
       "<a href=1.html>x</a><frameset><frame src=no.html></frameset>",
       {"1.html"}},
      {"an explicit body keeps it too",
       "<body><frameset><frame src=no.html><a href=1.html>",
       {"1.html"}},
      {"</br> keeps it", "</br><frameset><frame src=no.html><a href=1.html>", {"1.html"}},
      {"a frameset that replaces the body takes what the body held",
       "<head><base href=http://keep.cn/></head><a href=gone.html></a><base href=http://gone.cn/>"
       "<meta http-equiv=refresh content='0;url=gone2.html'><frameset><frame src=f.html>",
       {"frame:http://keep.cn/f.html"}},
      {"template content is no part of the page",
       "<template><a href=no.html><p><meta http-equiv=refresh content='0;url=no2.html'>"
       "<iframe src=no3.html></iframe></template><a href=1.html>",
       {"1.html"}},
      {"</template> closes what is open in it",
       "<template><div><table><tr><td><a href=no.html></template><a href=1.html>",
       {"1.html"}},
      {"a template's table rows",
       "<template><tr><td><a href=no.html></template><a href=1.html>",
       {"1.html"}},
      {"anchors before a table's rows are links, in order",
       "<table><a href=1.html></a><tr><td><a href=2.html></td><a href=3.html></table>",
       {"1.html", "2.html", "3.html"}},
      {"a select drops the tags in it but scripts",
       "<select><a href=no.html><option><iframe src=no2.html></select><a href=1.html>",
       {"1.html"}},
      {"an input ends a select", "<select><input><a href=1.html>", {"1.html"}},
      {"noscript is markup: no script runs",
       "<head><noscript><meta http-equiv=refresh content='0;url=r.html'></noscript></head>"
       "<noscript><a href=1.html></noscript>",
       {"frame:r.html", "1.html"}},
      {"a misnested anchor is one link",
       "<p><a href=1.html>x<p>y</a><a href=2.html>z<a href=3.html>",
       {"1.html", "2.html", "3.html"}},
      {"head elements after the head still count",
       "<head></head><base href=http://b.cn/x/><a href=1.html>",
       {"http://b.cn/x/1.html"}},
  });
}

// Links, frames, refreshes and bases within a template have no effect on the page. The position of
// the template matters for framesets: after a p the body has begun, so the frameset is ignored and
// 1.html counts. A template ahead of the body leaves the frameset accepted, and the anchor after
// it gives no link.
TEST(HtmlTokenizerTest, TemplateContentStaysOutOfThePage) {
  ExpectLinks({
      {"nested templates",
       "<template><template><a href=no.html></template><a href=no2.html>"
       "</template><a href=1.html>",
       {"1.html"}},
      {"an end tag of no open template is nothing", "</template><a href=1.html>", {"1.html"}},
      {"a template in a table",
       "<table><template><tr><td><a href=no.html></template><tr><td>"
       "<a href=1.html></table>",
       {"1.html"}},
      {"a template in the body ends the frameset-ok flag",
       "<p><template></template><frameset><frame src=no.html></frameset><a href=1.html>",
       {"1.html"}},
      {"a frameset after the head takes frames whatever the head held",
       "<template></template><frameset><frame src=f.html></frameset><a href=no.html>",
       {"frame:f.html"}},
      {"a template's base changes nothing",
       "<template><base href=http://no.cn/></template><a href=1.html>",
       {"1.html"}},
  });
}

// A title in SVG or a template is passed over in favour of a later one. A title in a body that a
// frameset replaces is lost, and the one inside the frameset is ignored, so the result is empty. A
// title in the head survives the same frameset.
TEST(HtmlTokenizerTest, TheTitleIsTheFirstLiveTitleElement) {
  struct TitleCase {
    const char* page;
    const char* title;
  };
  const TitleCase cases[] = {
      {"<svg><title>svg</title></svg><title>page</title>", "page"},
      {"<template><title>inert</title></template><title>page</title>", "page"},
      {"<p><title>in body</title><title>second</title>", "in body"},
      {"<p><title>gone</title><frameset><title>ignored</title></frameset>", ""},
      {"<title>in the head</title><frameset>", "in the head"},
      {"<head><title>kept</title></head><frameset>", "kept"},
      {"<table><title>in a table</title></table>", "in a table"},
      {"<title>unterminated &amp; more", "unterminated & more"},
  };
  for (const TitleCase& c : cases) EXPECT_EQ(Read(c.page).title, c.title) << c.page;
}

// Broken bytes must not swallow the markup after them. In the first GBK row the lead byte cannot
// pair with the quote, so it becomes U+FFFD and the quote still ends the value.
TEST(HtmlTokenizerTest, ReadsBytesAsTheirEncodingReadsThem) {
  struct EncodedCase {
    const char* name;
    std::string page;
    Urls links;
  };
  // Some literals are split right after an escape, because a following digit would be read as part
  // of it: "\xBD" before "0", and "\0" before "1". Keep these splits when editing the rows.
  const EncodedCase cases[] = {
      {"a GBK lead byte before a quote",
       "<meta charset=gbk><a href=\"\x81\">"
       "<a href=\"\xD6\xD0.html\">",
       {"\xEF\xBF\xBD", "中.html"}},
      {"a gb18030 sequence cut short by the quote gives its digit back",
       "<meta charset=gb18030><a href=\"x\x81\x30\">",
       {"x\xEF\xBF\xBD"
        "0"}},
      {"an ASCII \"]\" that ends a GBK character ends no CDATA section",
       "<meta charset=gbk><svg><![CDATA[\xA1]]]><a href=no.html>]]></svg><a href=1.html>",
       {"1.html"}},
      {"the same in Shift_JIS",
       "<meta charset=shift_jis><svg><![CDATA[\x81]]]><a href=no.html>]]></svg><a href=1.html>",
       {"1.html"}},
      {"UTF-16 is decoded before it is read",
       "\xFF\xFE<\0a\0 \0h\0r\0e\0f\0=\0"
       "1\0.\0h\0t\0m\0l\0>\0"s,
       {"1.html"}},
      {"ISO-2022-JP: a character's bytes may look like markup",
       // "H<" between ESC $ B and ESC ( B is 伴.
       "<meta charset=iso-2022-jp><a href=\"\x1B$BH<\x1B(B.html\">"s,
       {"伴.html"}},
      {"malformed UTF-8 in a value",
       "<meta charset=utf-8><a href=\"\xC3x\xE4\xB8\">",
       {"\xEF\xBF\xBDx\xEF\xBF\xBD"}},
  };
  for (const EncodedCase& c : cases) EXPECT_EQ(Links(c.page), c.links) << c.name;
}

TEST(HtmlTokenizerTest, DocumentIsReadWhereItIsHeld) {
  // A body in memory need not end with a NUL: the view's end is the page's.
  const std::string buffer = "<a href=1.html><a href=2.html><a href=3.html>";
  // The view holds 25 bytes and ends after "2.", but the buffer goes on with "html>". A read past
  // the end of the view would complete the tag and report a second link.
  const std::string_view cut(buffer.data(), buffer.find("2.html") + 2);
  EXPECT_EQ(Links(cut), (Urls{"1.html"}));  // the cut tag is no tag
  // This cut falls exactly between two tags, after 30 bytes. Both whole tags count, and 3.html
  // directly behind the view must not appear.
  const std::string_view two(buffer.data(), buffer.find("<a href=3"));
  EXPECT_EQ(Links(two), (Urls{"1.html", "2.html"}));
}

// Calls the parser directly instead of through Read, as the sink needs its stop_after set before
// the walk begins.
TEST(HtmlTokenizerTest, TheWalkEndsEarlyWhenTheRunStops) {
  std::string page;
  for (int i = 0; i < 2000; ++i) page += "<a href=p" + std::to_string(i) + ".html>";
  {
    std::int32_t failure = 0;
    auto parser = LinkParser::ParseDocument(std::string_view(page), kPageUrl, {}, failure);
    OfferAll sink;
    sink.stop_after = 300;
    const LinkCounts counts = parser->ExtractLinks(sink, testing::PageRecord(kPageUrl, 1));
    EXPECT_TRUE(counts.stopped);
    EXPECT_GE(sink.links.size(), 300u);
    // The walk may ask IsStopping at intervals instead of after every link, so up to 299 links
    // beyond the 300 are accepted. Taking all 2000 would mean the stop was missed.
    EXPECT_LT(sink.links.size(), 600u);  // a few hundred links later at most
  }
  {
    // Stopping while the page is read: nothing is offered.
    std::string big;
    while (big.size() < (3u << 20)) big += "<p>text ";
    // The one link comes after more than 3 MiB of paragraphs. The sink reports stopping from the
    // first call, so the walk has to notice it during the reading and end before this link is
    // offered.
    big += "<a href=late.html>";
    std::int32_t failure = 0;
    auto parser = LinkParser::ParseDocument(std::string_view(big), kPageUrl, {}, failure);
    OfferAll sink;
    sink.stop_after = 0;
    const LinkCounts counts = parser->ExtractLinks(sink, testing::PageRecord(kPageUrl, 1));
    EXPECT_TRUE(counts.stopped);
    EXPECT_TRUE(sink.links.empty());
  }
  // A walk that is not stopped says so.
  EXPECT_FALSE(Read(page).counts.stopped);
}

// Each page pairs a deep stack or a long list of open elements with thousands of tags that have to
// deal with it. Work per tag that grew with the page would make these cases extremely slow. The
// test sets no time limit of its own; it checks that reading gets to the end.
TEST(HtmlTokenizerTest, HostilePagesEndWithTheirLastLink) {
  struct Hostile {
    const char* name;
    std::string page;
  };
  auto repeat = [](std::string_view piece, int times) {
    std::string s;
    // Sizes the string once, as some cases are large: 50000 anchors of 16 bytes make 800000 bytes.
    s.reserve(piece.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) s += piece;
    return s;
  };
  // The repeat counts exceed the bound of 512 open elements by far in the nesting cases, so tags
  // beyond the bound and their surplus end tags are covered too. Lowering 2000 below that bound
  // would stop the first case from testing it.
  const Hostile cases[] = {
      {"deeper than the bound of open elements", repeat("<div>", 2000) + repeat("</div>", 2000)},
      {"nested foreign content", repeat("<svg><g>", 5000) + repeat("</g></svg>", 5000)},
      {"distinct formatting elements closed over and over",
       repeat("<b class=a><i class=b><u class=c><font size=1>", 500) + repeat("<p>x</p>", 20000)},
      {"equal formatting elements", repeat("<b><b><b><b><b><p>x</p>", 20000)},
      {"a paragraph before a deep table",
       "<p><table>" + repeat("<span>", 3000) + repeat("</p>", 20000)},
      {"misnested formatting around blocks", repeat("<b><div></b><a href=x.html></div>", 20000)},
      {"a select of anchors", "<select>" + repeat("<a href=no.html>", 50000) + "</select>"},
      {"a long escaped script",
       "<script><!--" + repeat("<script>-</script>-", 50000) + "</script>"},
      {"many tables in cells", repeat("<table><tr><td>", 3000)},
  };
  for (const Hostile& c : cases) {
    // Added after the page so that finding it proves two things: the reader got through everything
    // before it, and the state left behind, such as a closed select or script, lets an anchor be
    // live again.
    const Urls links = Links(c.page + "<a href=last.html>");
    // Needed before back(), which is undefined on an empty vector. The last entry is compared, not
    // the whole list, because one case also yields x.html.
    ASSERT_FALSE(links.empty()) << c.name;
    EXPECT_EQ(links.back(), "last.html") << c.name;
  }
}

}  // namespace
}  // namespace trelliq::pipeline
