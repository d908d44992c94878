#include "tests/links/tag_soup.h"

#include <unicode/ucnv.h>

#include <random>
#include <string_view>
#include <vector>

namespace trelliq::pipeline::testing {
namespace {

// Stands for a byte sequence that is no character of the page's encoding;
// replaced once the page is encoded.
constexpr char kBadBytes = '\x01';
// Stands for NUL in the literals below, which a const char* would cut.
constexpr char kNul = '\x02';

// One encoding and the text that suits it. Pointers and views refer to string literals, so they
// stay valid for the whole run; a literal with a NUL inside would be cut at it.
struct Family {
  const char* name;
  // The label may be narrower than icu_name: the gbk family says gb2312 and windows-1252 says
  // iso-8859-1, labels that browsers read as the wider encoding.
  const char* declaration;  // markup that declares it, or "" (a byte-order mark, or none)
  // The spelling matters beyond ICU: Encode() skips conversion for exactly "UTF-8", and
  // GenerateSoup() walks the page by two-byte units for exactly "UTF-16LE" and "UTF-16BE".
  const char* icu_name;     // to encode the page with
  // Raw bytes put in front after the conversion, so they must already be in the page's encoding.
  const char* bom;
  std::vector<std::string_view> words;  // text the encoding can hold
  std::vector<std::string_view> bad;    // bytes that are no character
};

// The order and number of entries are part of what a seed means, as GenerateSoup() takes a random
// number modulo the size: a new or moved entry gives old seeds other families.
const std::vector<Family>& Families() {
  static const std::vector<Family> families = {
      {"utf-8",
       "<meta charset=\"utf-8\">",
       "UTF-8",
       "",
       {"中文", "链接", "café", "Ωμέγα", "😀", "naïve"},
       {"\xFF", "\xC3", "\x80", "\xE4\xB8", "\xED\xA0\x80", "\xF4\x90\x80\x80"}},
      {"utf-8 bom", "", "UTF-8", "\xEF\xBB\xBF", {"中文", "首页", "é"}, {"\xFE", "\xC2"}},
      {"utf-8 undeclared", "", "UTF-8", "", {"中文", "新闻", "ü"}, {}},
      {"windows-1252",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">",
       "windows-1252",
       "",
       {"café", "naïve", "€", "Ærø", "“quoted”"},
       {}},
      {"gbk",
       "<meta charset=gb2312>",
       "GBK",
       "",
       {"中文", "链接", "首页", "新闻中心", "关于我们"},
       {"\xFF", "\x81", "\x80\xFF", "\xA1"}},
      {"gb18030", "<meta charset=\"gb18030\">", "gb18030", "", {"中文", "𠀀", "€"}, {"\x81\x30"}},
      {"big5",
       "<meta charset=big5>",
       "Big5",
       "",
       {"中文", "網頁", "連結", "首頁"},
       {"\xFF", "\x81"}},
      {"shift_jis",
       "<meta charset=shift_jis>",
       "Shift_JIS",
       "",
       {"日本語", "リンク", "表示", "ｶﾅ"},
       {"\xA0", "\x81", "\xFD"}},
      {"euc-jp", "<meta charset=euc-jp>", "EUC-JP", "", {"日本語", "リンク"}, {"\xFF", "\xA4"}},
      {"euc-kr", "<meta charset=euc-kr>", "EUC-KR", "", {"한국어", "링크", "홈"}, {"\xFF", "\xB0"}},
      {"utf-16le bom", "", "UTF-16LE", "\xFF\xFE", {"中文", "Ωμέγα", "😀"}, {}},
      {"utf-16be bom", "", "UTF-16BE", "\xFE\xFF", {"中文", "링크"}, {}},
      {"iso-2022-jp",
       "<meta charset=iso-2022-jp>",
       "ISO-2022-JP",
       "",
       {"日本語", "リンク", "表示"},
       {}},
  };
  return families;
}

class Soup {
 public:
  Soup(std::uint64_t seed, const Family& family) : rng_(seed), family_(family) {}

  // Lays out a rough document: optional doctype, html, head and body tags around 3 to 45 pieces,
  // then optional closing tags and leftovers. Each part is drawn on its own, so a head may stay
  // open or a page may have no body tag.
  std::string Page() {
    // GenerateSoup() puts the declaration before this text, so a doctype can open the page only in
    // families whose declaration is empty. Elsewhere it follows a meta tag, where an HTML parser
    // ignores it.
    if (Chance(30))
      out_ += Pick({"<!DOCTYPE html>", "<!doctype html>\n",
                    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">",
                    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">",
                    "<!DOCTYPE>", "<!DOCTYPE html SYSTEM \"about:legacy-compat\">"});
    if (Chance(40)) out_ += Pick({"<html>", "<html lang=zh>", "<HTML>"});
    if (Chance(40)) {
      out_ += "<head>";
      const int n = Between(0, 4);
      for (int i = 0; i < n; ++i) Piece();
      if (Chance(60)) out_ += "</head>";
    }
    if (Chance(25)) out_ += Pick({"<body>", "<body class=x>", "<BODY>"});
    const int pieces = Between(3, 45);
    for (int i = 0; i < pieces; ++i) Piece();
    if (Chance(20))
      out_ += Pick({"</body>", "</html>", "</body></html>", "</html>\n<a href=after.html>x"});
    // May land after </body> or </html>, where a parser still has to take in content.
    if (Chance(15)) Piece();
    // Must stay the last thing appended: any text after it could complete the tag, comment or
    // reference that it leaves open.
    if (Chance(8)) Unfinished();
    return out_;
  }

 private:
  // True for draws 0 to percent - 1 out of 0 to 99, so Chance(30) holds for 0 to 29, Chance(0)
  // never holds and Chance(100) always does.
  bool Chance(int percent) { return Between(0, 99) < percent; }
  // Both ends are included, and low must not exceed high. The standard fixes what mt19937_64
  // yields but not how the distribution maps it, so another standard library may give another page
  // for the same seed.
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  template <typename T>
  T Pick(std::initializer_list<T> items) {
    return items.begin()[Between(0, static_cast<int>(items.size()) - 1)];
  }
  // Chosen over the template for lists of string literals. The view points at the literal, not at
  // the list, so it outlives the call. The list must not be empty, or the range would be 0 to -1.
  // The length is found by looking for NUL, which is why literals carry kNul instead.
  std::string_view Pick(std::initializer_list<const char*> items) {
    return items.begin()[Between(0, static_cast<int>(items.size()) - 1)];
  }
  // Takes a word of the family about three times in ten and plain ASCII otherwise, or always ASCII
  // if the family has no words.
  std::string_view Word() {
    if (!family_.words.empty() && Chance(30)) {
      return family_
          .words[static_cast<std::size_t>(Between(0, static_cast<int>(family_.words.size()) - 1))];
    }
    return Pick({"home", "news", "x", "page", "link", "Index", "a b", "two words"});
  }

  // Appends one random construct. Out of 20 draws StartTag() gets 3, EndTag(), Text() and Link()
  // get 2 each and the others 1 each. There is no depth limit: recursion dies out because a piece
  // leads on average to far fewer than one nested piece. Table() makes about 3.5 * 5/10 = 1.75 and
  // Foreign() about 3 * 0.2 * 0.7 = 0.42, each reached once in 20, so about 0.11 in all. Keep that
  // sum well below 1 when changing weights.
  void Piece() {
    switch (Between(0, 19)) {
      case 0:
      case 1:
      case 2:
        StartTag();
        break;
      case 3:
      case 4:
        EndTag();
        break;
      case 5:
      case 6:
        Text();
        break;
      case 7:
      case 8:
        Link();
        break;
      case 9:
        RawText();
        break;
      case 10:
        Script();
        break;
      case 11:
        Comment();
        break;
      case 12:
        Foreign();
        break;
      case 13:
        Table();
        break;
      case 14:
        Frameset();
        break;
      case 15:
        Formatting();
        break;
      case 16:
        Stray();
        break;
      case 17:
        Select();
        break;
      case 18:
        Head();
        break;
      default:
        Block();
        break;
    }
  }

  std::string_view TagName() {
    return Pick({"div",        "p",
                 "span",       "b",
                 "i",          "em",
                 "strong",     "u",
                 "s",          "a",
                 "font",       "nobr",
                 "table",      "tr",
                 "td",         "th",
                 "tbody",      "caption",
                 "colgroup",   "col",
                 "ul",         "ol",
                 "li",         "dl",
                 "dd",         "dt",
                 "form",       "button",
                 "pre",        "listing",
                 "h1",         "h2",
                 "h3",         "center",
                 "blockquote", "address",
                 "article",    "section",
                 "nav",        "main",
                 "summary",    "figcaption",
                 "object",     "applet",
                 "marquee",    "noscript",
                 "ruby",       "rp",
                 "rt",         "br",
                 "img",        "image",
                 "hr",         "input",
                 "embed",      "wbr",
                 "area",       "param",
                 "meta",       "link",
                 "base",       "frame",
                 "frameset",   "iframe",
                 "title",      "textarea",
                 "xmp",        "style",
                 "script",     "noembed",
                 "noframes",   "svg",
                 "math",       "foreignObject",
                 "desc",       "mi",
                 "mtext",      "annotation-xml",
                 "mglyph",     "g",
                 "path",       "option",
                 "optgroup",   "select",
                 "head",       "body",
                 "html",       "x-custom",
                 "foo",        "DIV",
                 "Table",      "SPAN",
                 "code",       "big",
                 "small",      "strike",
                 "tt"});
  }

  // Appends up to three attributes to a tag that is still open; the caller writes the closing
  // bracket.
  void Attributes(std::string_view name) {
    const int n = Between(0, 3);
    for (int i = 0; i < n; ++i) {
      // The empty separator glues the attribute to what precedes it: after <div, "class" gives the
      // tag name divclass.
      out_ += Pick({" ", "  ", "\n", "\t", "/", " /", ""});
      std::string_view attr =
          Pick({"class", "id", "title", "style", "href", "src", "HREF", "color", "face", "size",
                "type", "encoding", "data-x", "x=y", "'q", "\"dq", "<lt"});
      // Makes type frequent on input, because a hidden input directly in a table is treated unlike
      // other inputs.
      if (name == "input" && Chance(50)) attr = "type";
      out_ += attr;
      if (Chance(80)) {
        out_ += Pick({"=", " = ", "="});
        // The text fits the attribute where its value steers parsing: type on input, and encoding
        // on annotation-xml. The other texts hold quotes and brackets that can end a value or tag
        // early, depending on the form Value() picks.
        Value(attr == "type" ? Pick({"hidden", "HIDDEN", "text"})
              : attr == "encoding"
                  ? Pick({"text/html", "TEXT/HTML", "application/xhtml+xml", "x"})
                  : Pick({"v", "<a href=no.html>", "a>b", "'", "\"", "x y", "&amp;", ""}));
      }
    }
  }

  // An attribute value in one of its forms, sometimes broken.
  void Value(std::string_view text) {
    switch (Between(0, 9)) {
      case 0:
      case 1:
      case 2:
        out_ += '"';
        ValueText(text);
        out_ += '"';
        break;
      case 3:
      case 4:
        out_ += '\'';
        ValueText(text);
        out_ += '\'';
        break;
      case 5:
      case 6: {
        std::string unquoted;
        for (char c : text) {
          if (c != ' ' && c != '>' && c != '\t' && c != '\n') unquoted.push_back(c);
        }
        out_ += unquoted;
        break;
      }
      // Without a closing quote the value runs on through the following markup to the next double
      // quote on the page.
      case 7:  // a quote that ends late
        out_ += '"';
        ValueText(text);
        break;
      // The x follows the closing quote with no blank, so a parser has to start a new attribute
      // there.
      case 8:
        out_ += "\"";
        ValueText(text);
        out_ += "\"x";
        break;
      // No opening quote, so the mark at the end belongs to an unquoted value, and so do blanks or
      // brackets in the text, which end it early.
      default:
        ValueText(text);
        out_ += Pick({"\"", "'", "`", "="});
        break;
    }
  }

  void ValueText(std::string_view text) {
    if (Chance(15)) out_ += Pick({" ", "\n ", "\t"});
    out_ += text;
    if (Chance(15))
      out_ += Pick({"&amp;x=1", "&copy=2", "&copy;", "&#x4E2D;", "&#0;", "&notit;", "&lt;",
                    "&#128;", "&ampx", "&#x110000;", "&"});
    if (Chance(5)) out_ += '\0';
    if (Chance(5) && !family_.bad.empty()) out_ += kBadBytes;
    if (Chance(10)) out_ += Word();
    if (Chance(10)) out_ += Pick({" ", "\r\n"});
  }

  // Targets of many kinds: relative, absolute, other schemes, empty, with blanks or references.
  // The Chinese one is used in every family, even where the encoding lacks the characters; ICU
  // then writes its substitute.
  std::string_view LinkValue() {
    return Pick({"page.html", "../up/x.html", "?q=1&amp;b=2", "#frag", "mailto:x@y.cn",
                 "javascript:void(0)", "http://other.cn/a b", "//cdn.cn/x", "/abs/y", "中文.html",
                 "&#x4E2D;.html", "a.cgi?x=1&copy=2", " spaced.html ", "", "p&amp;q.html",
                 "HTTP://UP.CN/Z", "x\ty.html", "sub/dir/"});
  }

  void Link() {
    switch (Between(0, 6)) {
      case 0:
      case 1:
      case 2:
        // In the last form href appears twice; an HTML parser keeps the first, x.html, and ignores
        // the value written next.
        out_ += Pick({"<a href=", "<A HREF=", "<a class=x href=", "<a href=x.html href="});
        Value(LinkValue());
        Attributes("a");
        out_ += Pick({">", "/>", " >"});
        if (Chance(70)) Text();
        if (Chance(60)) out_ += "</a>";
        break;
      case 3:
        out_ += "<iframe src=";
        Value(LinkValue());
        out_ += ">";
        if (Chance(50)) out_ += Pick({"<a href=inside.html>", "fallback", "</iframe x>"});
        if (Chance(80)) out_ += "</iframe>";
        break;
      case 4:
        out_ += "<frame src=";
        Value(LinkValue());
        out_ += ">";
        break;
      case 5:
        // The third form lacks http-equiv, so it is a refresh only if the line after the value
        // adds it, which also puts content first. For the other two that addition is a duplicate.
        out_ += Pick({"<meta http-equiv=refresh content=", "<META HTTP-EQUIV=\"Refresh\" CONTENT=",
                      "<meta content="});
        Value(Pick({"0; url=next.html", "5;URL='q.html'", "3", "0;url=#x", "1, url = a b.html",
                    "x; url=no.html", ".5;http://r.cn/"}));
        if (Chance(30)) out_ += " http-equiv=refresh";
        out_ += ">";
        break;
      default:
        // Changes what relative links resolve to. A page may get several of these, or an empty
        // one, and HTML lets the first base with an href decide.
        out_ += "<base href=";
        Value(Pick({"http://base.cn/dir/", "../b/", "", "sub/", "https://s.cn/x/y"}));
        out_ += ">";
        break;
    }
  }

  void StartTag() {
    const std::string_view name = TagName();
    out_ += '<';
    out_ += name;
    Attributes(name);
    out_ += Chance(10) ? "/>" : ">";
    // Records the name even for void or self-closed tags such as br, so this is a rough history
    // for EndTag(), not the stack a parser would hold. Tags written by the other methods are not
    // recorded.
    open_.emplace_back(name);
  }

  void EndTag() {
    std::string name;
    // Closing the latest recorded tag makes some markup nest properly; the rest of the draws give
    // a random name, which misnests or matches nothing. The name is copied before pop_back()
    // destroys it.
    if (!open_.empty() && Chance(60)) {
      name = open_.back();
      open_.pop_back();
    } else {
      name = TagName();
    }
    out_ += "</";
    out_ += name;
    if (Chance(5)) out_ += Pick({" x='>'", " /", "\n"});
    out_ += '>';
  }

  // Writes one to four bits of text. A bit can come out empty: the bad-byte case writes nothing
  // for a family without bad bytes.
  void Text() {
    const int n = Between(1, 4);
    for (int i = 0; i < n; ++i) {
      switch (Between(0, 9)) {
        case 0:
          out_ += Pick({" ", "\n", "\t  ", "\r\n"});
          break;
        case 1:
          out_ += Pick({"&amp;", "&nbsp;", "&#32;", "&Tab;", "&NewLine;", "&copy", "&#0;",
                        "&lt;a href=no.html&gt;", "&", "&#x20;"});
          break;
        case 2:
          out_ += '\0';
          break;
        case 3:
          if (!family_.bad.empty()) out_ += kBadBytes;
          break;
        default:
          out_ += Word();
          if (Chance(50)) out_ += ' ';
          break;
      }
    }
  }

  // Fragments at the edge of being a tag. In HTML content the CDATA form is a comment that ends at
  // the first >, unlike the one in Foreign(), where CDATA is real.
  void Stray() {
    out_ += Pick({"<",
                  "< a href=no.html>",
                  "a<b",
                  "<3",
                  "</>",
                  "</ p>",
                  "<?php echo 1; ?>",
                  "<!x>",
                  "<!DOCTYPE html>",
                  "&",
                  "<=",
                  "<<a href=s.html>",
                  "</a href=no>",
                  "<![CDATA[ <a href=cdata.html> ]]>",
                  "<a\x02href=z.html>",
                  "<a href=y.html\x02>",
                  "<!---->",
                  "</br>",
                  "</p>",
                  "<p/>",
                  "<svg/>",
                  "<math/>"});
  }

  // Some forms are complete though they look open, such as <!-->, and some stay open and swallow
  // the page up to a later end. The nested form ends at its first -->, which leaves the second one
  // as text.
  void Comment() {
    out_ += Pick({"<!-- <a href=no.html> -->", "<!-->", "<!--->", "<!-- -- -->", "<!-- x --!>",
                  "<!-- <!-- nested --> -->", "<!---x-->", "<!-- a --!-->", "<!--<textarea>-->",
                  "<!--", "<!-- -- ->"});
    if (Chance(50)) Text();
  }

  void RawText() {
    const std::string_view name = Pick({"textarea", "title", "xmp", "style", "iframe", "noembed",
                                        "noframes", "noscript", "TITLE", "plaintext"});
    // No end tag closes plaintext, so it turns the rest of the page into text; four out of five
    // are dropped to keep it rare.
    if (name == "plaintext" && !Chance(20)) return;
    out_ += '<';
    out_ += name;
    out_ += '>';
    RawContent();
    // Six in ten close properly. 6 (a longer name) and 7 (a blank after the slash) do not close
    // the element, 8 does despite its attribute, and 9 writes nothing. An element left open takes
    // in the page up to a later matching end tag.
    const int ending = Between(0, 9);
    if (ending < 6) {
      out_ += "</";
      out_ += name;
      out_ += '>';
    } else if (ending == 6) {
      out_ += "</";
      out_ += name;
      out_ += "x>";
    } else if (ending == 7) {
      out_ += "</ ";
      out_ += name;
      out_ += '>';
    } else if (ending == 8) {
      out_ += "</";
      out_ += name;
      out_ += " a='>'>";
    }
  }

  void RawContent() {
    const int n = Between(0, 3);
    for (int i = 0; i < n; ++i) {
      // Pieces may join up: "</" or "a</textarea" becomes an end tag or plain text depending on
      // what is appended next.
      out_ += Pick({"<a href=no.html>", "text &amp; more", "</b>", "<!--", "-->", "&lt;",
                    "<script>", "</", "<", "a</textarea", "</title ", "\x02"});
      if (Chance(30)) out_ += Word();
    }
  }

  void Script() {
    out_ += Pick({"<script>", "<script type=text/javascript>", "<SCRIPT>", "<script/>"});
    const int n = Between(0, 4);
    for (int i = 0; i < n; ++i) {
      // The comment marks and nested script tags drive the escaped states of script text. After
      // <!-- <script> the first </script> only ends the inner level, and a second one is needed to
      // close the element.
      out_ += Pick({"var a = 1 < 2;", "<!--", "-->", "<script>", "</script x>", "--", "<",
                    "document.write('<a href=no.html>')", "</scriptx>", "<!-- <script>", "</",
                    "-- >", "<SCRIPT >", "</script", "\x02"});
    }
    if (Chance(85)) out_ += Pick({"</script>", "</SCRIPT>", "</script >", "</script/>"});
  }

  // Writes an svg or math element whose children test where a parser switches between foreign and
  // HTML rules. The closing tag is left out four times in ten, so the foreign content can run on
  // into later pieces.
  void Foreign() {
    const bool math = Chance(40);
    out_ += math ? "<math>" : Pick({"<svg>", "<svg viewBox='0 0 1 1'>", "<SVG>"});
    const int n = Between(1, 5);
    for (int i = 0; i < n; ++i) {
      switch (Between(0, 9)) {
        case 0:
          // Inside these elements HTML rules apply again, so the nested Piece() is read as
          // ordinary markup.
          out_ += math ? Pick({"<mi>", "<mo>", "<mtext>"})
                       : Pick({"<foreignObject>", "<desc>", "<title>"});
          if (Chance(70)) Piece();
          break;
        case 1:
          // Whether HTML rules apply inside annotation-xml depends on its encoding attribute, so
          // forms with and without it are needed.
          out_ +=
              math ? Pick({"<annotation-xml encoding=\"text/html\">",
                           "<annotation-xml encoding=application/xhtml+xml>", "<annotation-xml>"})
                   : "<g>";
          if (Chance(70)) Piece();
          break;
        case 2:
          out_ += "<a href=foreign.html>x</a>";
          break;
        case 3:
          // Most of these end the foreign content and continue as HTML. A font tag does so with
          // color but not when bare.
          out_ += Pick({"<p>", "<div>", "<b>", "<font color=red>", "<font>", "<table>", "<br>",
                        "</p>", "</br>", "<span>"});
          break;
        case 4:
          out_ += "<![CDATA[ <a href=no.html> ]] ]]>";
          break;
        case 5:
          // In foreign content style and script are not raw text, so the link inside them is a
          // real tag, unlike in the HTML elements of the same name.
          out_ += Pick({"<style><a href=st.html></style>", "<script><a href=sc.html></script>",
                        "<title><a href=t.html></title>", "<iframe src=fi.html></iframe>"});
          break;
        case 6:
          out_ += Pick({"</svg>", "</math>", "</g>", "</foreignobject>", "</mi>", "</desc>"});
          break;
        case 7:
          out_ += Pick({"<mglyph>", "<malignmark>", "<svg>", "<math>", "<path/>"});
          break;
        default:
          Text();
          break;
      }
    }
    if (Chance(60)) out_ += math ? "</math>" : "</svg>";
  }

  // Mixes table parts with arbitrary pieces. Content that does not belong directly in a table is
  // moved in front of it by a parser, while blanks and a hidden input stay, hence their own cases.
  void Table() {
    out_ += Pick({"<table>", "<table border=1>", "<TABLE>"});
    const int n = Between(1, 6);
    for (int i = 0; i < n; ++i) {
      switch (Between(0, 9)) {
        case 0:
          out_ +=
              Pick({"<tr>", "<tbody>", "<thead>", "<tfoot>", "<caption>", "<colgroup>", "<col>"});
          break;
        case 1:
          out_ += Pick({"<td>", "<th>", "<td colspan=2>"});
          break;
        case 2:
          out_ += Pick({"</td>", "</tr>", "</tbody>", "</caption>", "</table>", "</th>"});
          break;
        case 3:
          out_ += " \n ";
          break;
        case 4:
          out_ += "<input type=hidden>";
          break;
        default:
          Piece();
          break;
      }
    }
    if (Chance(70)) out_ += "</table>";
  }

  // Half the time writes a whole frameset, else a single loose part. A parser accepts a frameset
  // only while the page has no real body content, so what came before decides how this is read.
  void Frameset() {
    if (Chance(50)) {
      out_ += "<frameset>";
      const int n = Between(1, 3);
      for (int i = 0; i < n; ++i) {
        switch (Between(0, 4)) {
          case 0:
            out_ += "<frameset><frame src=inner.html></frameset>";
            break;
          case 1:
            out_ += "<noframes><a href=nf.html></noframes>";
            break;
          case 2:
            out_ += Pick({"<a href=ignored.html>", "text", "<iframe src=ign.html>", " "});
            break;
          default:
            out_ += "<frame src=";
            Value(LinkValue());
            out_ += ">";
            break;
        }
      }
      if (Chance(60)) out_ += "</frameset>";
    } else {
      out_ += Pick(
          {"<frame src=body.html>", "<frameset cols=*>", "</frameset>", "<noframes>x</noframes>"});
    }
  }

  // Opens and closes formatting tags in random order, which yields overlaps such as <b><i></b></i>
  // and links opened inside links.
  void Formatting() {
    const int n = Between(1, 5);
    for (int i = 0; i < n; ++i) {
      out_ += Pick({"<b>",           "<i>",     "<a href=f.html>",
                    "<font size=2>", "<em>",    "<nobr>",
                    "</b>",          "</i>",    "</a>",
                    "</font>",       "<p>",     "</p>",
                    "<div>",         "</div>",  "<b class=x>",
                    "<code>",        "<u>",     "<s>",
                    "</nobr>",       "<strike>"});
      if (Chance(30)) Text();
    }
  }

  // Puts links, frames and form controls in a select, whose content has parsing rules of its own;
  // an inner <select> or <input> closes it early.
  void Select() {
    out_ += "<select>";
    const int n = Between(0, 3);
    for (int i = 0; i < n; ++i) {
      out_ += Pick({"<option>o", "<optgroup>", "<a href=sel.html>", "<hr>", "</option>", "<input>",
                    "<script><a href=ss.html></script>", "<textarea>t</textarea>", "</select>",
                    "<select>", "<iframe src=si.html>"});
    }
    if (Chance(50)) out_ += "</select>";
  }

  // Head tags at arbitrary places. The meta here says utf-8 in any family, so it relies on the
  // family's own declaration or byte-order mark coming earlier.
  void Head() {
    out_ += Pick({"<head>", "</head>", "<noscript>", "</noscript>", "<noscript><a href=ns.html>",
                  "<title>T</title>", "<meta charset=utf-8>", "<link rel=x href=l.css>"});
  }

  void Block() {
    out_ += Pick({"<p>",       "<div>", "<li>",     "<dd>",      "<dt>",      "<pre>\n",   "<h1>",
                  "<h2>",      "<ul>",  "<button>", "<form>",    "</form>",   "<listing>", "</li>",
                  "<address>", "<hr>",  "<object>", "</object>", "<marquee>", "<ruby><rt>"});
    if (Chance(50)) Text();
  }

  void Unfinished() {
    out_ +=
        Pick({"<a href='unterminated.html", "<!-- open", "<title>open", "<script>var x",
              "<a href=x.html", "<textarea>", "<", "<a", "</", "<!DOCTYPE", "<![CDATA[", "&#x4E"});
  }

  std::mt19937_64 rng_;
  // Not owned; it must outlive this object, as the static list in Families() does.
  const Family& family_;
  std::string out_;
  std::vector<std::string> open_;
};

// Converts UTF-8 text to the named encoding, or returns an empty string if ICU reports a failure,
// including too little room.
std::string Encode(std::string_view utf8, const char* icu_name) {
  if (std::string_view(icu_name) == "UTF-8") return std::string(utf8);
  // Leaves room for the worst growth: a lone Japanese character in ISO-2022-JP takes 3 + 2 + 3 = 8
  // bytes with its escape sequences, against 3 * 4 = 12 reserved. The lengths are passed
  // explicitly because the text may hold NULs.
  std::string out(utf8.size() * 4 + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_convert(icu_name, "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                 utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(n) : 0);
  return out;
}

}  // namespace

SoupPage GenerateSoup(std::uint64_t seed) {
  const auto& families = Families();
  // A separate generator, seeded differently from Soup's, picks the family and the first bad
  // sequence, so these draws do not disturb the page text. The product wraps modulo 2^64; seed 0
  // gives 1.
  std::mt19937_64 pick(seed * 0x9E3779B97F4A7C15ull + 1);
  const Family& family = families[pick() % families.size()];
  Soup soup(seed, family);
  std::string text = std::string(family.declaration) + soup.Page();
  // Done before encoding so that in UTF-16 a NUL becomes a full unit of two zero bytes.
  for (char& c : text) {
    if (c == kNul) c = '\0';
  }
  std::string bytes = Encode(text, family.icu_name);
  // The stand-ins become bytes that are no character.
  const std::string_view utf16le = "UTF-16LE";
  const std::string_view utf16be = "UTF-16BE";
  std::string page = family.bom;
  // Starts at a random entry and then cycles: with the six of utf-8, a start of 8 takes entry 2,
  // then 3, 4, 5 and 0.
  std::size_t next_bad = pick();
  // Compares contents, not pointers. UTF-16 is read by two-byte units, as a byte of 0x01 can also
  // be half of another character.
  if (family.icu_name == utf16le || family.icu_name == utf16be) {
    const bool le = family.icu_name == utf16le;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
      const bool marker = le ? (bytes[i] == kBadBytes && bytes[i + 1] == '\0')
                             : (bytes[i] == '\0' && bytes[i + 1] == kBadBytes);
      if (marker) {
        page += le ? std::string("\x00\xD8", 2) : std::string("\xD8\x00", 2);  // a lone surrogate
      } else {
        page += bytes.substr(i, 2);
      }
    }
  } else {
    // Going byte by byte works because 0x01 is never part of a longer character in these
    // encodings.
    for (char c : bytes) {
      if (c != kBadBytes) {
        page += c;
      } else if (!family.bad.empty()) {
        page += family.bad[next_bad++ % family.bad.size()];
      }
    }
  }
  return {std::move(page), family.name};
}

}  // namespace trelliq::pipeline::testing
