/*
 * Works out which character set a page is in and turns its bytes into UTF-8. DetectPageCharset
 * tries a byte-order mark first, then a meta declaration found by Prescanner, then the caller's
 * finding that the page is UTF-8, and last the default, with EncodingForLabel mapping labels to
 * encoding names. PageDecoder::ForEncoding takes such a name and picks the decoder. A decoder may
 * keep state between Decode calls, so the pieces of one page must reach it in order, with `last`
 * set on the final one; DecodePiece takes a text that is complete in itself. Unless told to keep
 * NULs, the decoders let none through.
 */
#include "pipeline/page_charset.h"

#include <unicode/ucnv.h>

#include <cstring>
#include <optional>

#include "base/ascii.h"
#include "base/fixed_text.h"
#include "pipeline/charset_converters_internal.h"
#include "pipeline/charsets.h"

namespace trelliq::pipeline {
namespace {

struct LabelRow {
  // In lower case without outer blanks: EncodingForLabel compares it with a lowered, trimmed copy,
  // so a row written otherwise would never match.
  std::string_view label;
  // Spelled exactly as in kDecoders and in the comparisons of ForEncoding, KeepsAsciiBytes and
  // HasAsciiTrailBytes, which are case-sensitive.
  std::string_view encoding;
};

// The Encoding Standard's labels, by encoding.
constexpr LabelRow kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"},
    {"cp866", "IBM866"},
    {"csibm866", "IBM866"},
    {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso88592", "ISO-8859-2"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"l2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso88593", "ISO-8859-3"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"l3", "ISO-8859-3"},
    {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso88594", "ISO-8859-4"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"l4", "ISO-8859-4"},
    {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"cyrillic", "ISO-8859-5"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"},
    {"asmo-708", "ISO-8859-6"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso88598", "ISO-8859-8"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso885910", "ISO-8859-10"},
    {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"},
    {"iso_8859-15", "ISO-8859-15"},
    {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"windows-1253", "windows-1253"},
    {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"csisolatin5", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"l5", "windows-1254"},
    {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"},
    {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"windows-1256", "windows-1256"},
    {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"windows-1257", "windows-1257"},
    {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"},
    {"csgb2312", "GBK"},
    {"csiso58gb231280", "GBK"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"iso-ir-58", "GBK"},
    {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"cn-big5", "Big5"},
    {"csbig5", "Big5"},
    {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"euc-jp", "EUC-JP"},
    {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"},
    {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"},
    {"csksc56011987", "EUC-KR"},
    {"euc-kr", "EUC-KR"},
    {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"windows-949", "EUC-KR"},
    // The standard maps these to a decoder that yields nothing but U+FFFD, a
    // guard against script injection that a crawler does not need; they are
    // decoded as what they are.
    {"csiso2022kr", "ISO-2022-KR"},
    {"iso-2022-kr", "ISO-2022-KR"},
    {"hz-gb-2312", "HZ-GB-2312"},
    {"iso-2022-cn", "ISO-2022-CN"},
    {"iso-2022-cn-ext", "ISO-2022-CN"},
    {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"},
    {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// The ICU converter of each encoding; Big5 is read as Big5-HKSCS and GBK
// with the gb18030 decoder, as the standard does (ICU's strict GB 2312
// loses common GBK characters).
struct DecoderRow {
  std::string_view encoding;
  const char* icu_name;
};
// UTF-8, x-user-defined, replacement and ISO-8859-16 have no row because ForEncoding deals with
// them before it looks here. Another encoding added to kLabels without a row here would be read as
// windows-1252.
constexpr DecoderRow kDecoders[] = {
    {"IBM866", "ibm-866_P100-1995"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    {"ISO-8859-8-I", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"macintosh", "macos-0_2-10.2"},
    {"windows-874", "windows-874-2000"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1252", "windows-1252"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"x-mac-cyrillic", "macos-7_3-10.2"},
    {"GBK", "gb18030"},
    {"gb18030", "gb18030"},
    {"Big5", "ibm-1375_P100-2008"},
    {"EUC-JP", "euc-jp-2007"},
    {"ISO-2022-JP", "ISO-2022-JP"},
    {"Shift_JIS", "ibm-943_P15A-2003"},
    {"EUC-KR", "windows-949-2000"},
    {"ISO-2022-KR", "ISO-2022-KR"},
    {"HZ-GB-2312", "HZ"},
    {"ISO-2022-CN", "ISO-2022-CN"},
    {"UTF-16BE", "UTF-16BE"},
    {"UTF-16LE", "UTF-16LE"},
};

// U+FFFD in UTF-8. It takes three bytes, so text grows when a single bad byte or NUL is replaced.
constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

// The blanks of HTML markup. Vertical tab (0x0B) is not one of them, so isspace would not do here.
bool IsAsciiWhitespace(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// The HTML standard's prescan, over a byte range that may end early: every
// step that would read past the end gives up.
class Prescanner {
 public:
  explicit Prescanner(std::string_view bytes) : bytes_(bytes) {}

  // Each round either jumps over a whole construct or moves on one byte, and the first meta
  // element that makes a valid declaration wins. Running out of bytes gives an empty result, which
  // DetectPageCharset takes as "nothing declared".
  DeclaredCharset Run() {
    while (pos_ < bytes_.size()) {
      const std::string_view rest = bytes_.substr(pos_);
      if (rest.starts_with("<!--")) {
        // The search starts at the comment's own two dashes, so "<!-->" is a complete comment and
        // does not swallow the markup after it.
        const std::size_t end = bytes_.find("-->", pos_ + 2);
        if (end == std::string_view::npos) break;
        pos_ = end + 3;
        continue;
      }
      // The byte after "<meta" must end the tag name, so "<metadata ..." is handled as an ordinary
      // tag below. The size check comes first because rest[5] may not exist.
      if (StartsWithIgnoringAsciiCase(rest, "<meta") && rest.size() > 5 &&
          (IsAsciiWhitespace(rest[5]) || rest[5] == '/')) {
        pos_ += 5;
        if (auto found = ReadMeta()) return *found;
        continue;
      }
      // An ordinary start or end tag. Its attributes are read and thrown away so that markup
      // inside a quoted value is not taken for real: in <a title="<meta charset=gbk>"> the inner
      // text is just the value of title.
      if (rest.size() >= 2 && rest[0] == '<' &&
          (IsLetter(rest[1]) || (rest[1] == '/' && rest.size() >= 3 && IsLetter(rest[2])))) {
        pos_ = bytes_.find_first_of(" \t\n\f\r>", pos_);
        if (pos_ == std::string_view::npos) break;
        std::string name, value;
        while (ReadAttribute(name, value)) {
        }
        continue;
      }
      // A doctype, a processing instruction or an odd end tag such as "</3" runs to the next '>'
      // whatever quotes it holds.
      if (rest.starts_with("<!") || rest.starts_with("</") || rest.starts_with("<?")) {
        pos_ = bytes_.find('>', pos_);
        if (pos_ == std::string_view::npos) break;
      }
      // Steps over a byte of plain text, or over the '>' just found.
      ++pos_;
    }
    return {};
  }

 private:
  static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  // The attributes of one meta element; a declaration when they make one.
  std::optional<DeclaredCharset> ReadMeta() {
    bool got_pragma = false;
    // Unset until some attribute names a charset. True means that the label came from `content`
    // and counts only beside http-equiv="content-type"; false means that a charset attribute gave
    // it, which stands alone.
    std::optional<bool> need_pragma;
    std::optional<std::string> charset;  // a label; empty when the label was unknown
    std::string seen;                    // names met so far, each followed by a blank
    std::string name, value;
    while (ReadAttribute(name, value)) {
      // The first of several attributes with one name counts. The blanks on both sides keep a name
      // from matching part of another, such as "set" inside "charset".
      if (seen.find(" " + name + " ") != std::string::npos) continue;
      seen += " " + name + " ";
      if (name == "http-equiv") {
        // ReadAttribute has lowered names and values, so plain comparisons also match
        // "Content-Type".
        if (value == "content-type") got_pragma = true;
      } else if (name == "content") {
        // A charset attribute met earlier keeps its label; one met later replaces the label found
        // here.
        if (!charset) {
          if (auto label = CharsetFromContent(value)) {
            charset = Known(*label);
            need_pragma = true;
          }
        }
      } else if (name == "charset") {
        charset = Known(value);
        need_pragma = false;
      }
    }
    // An empty label here is one that EncodingForLabel did not know. The element is then passed
    // over, and Run goes on to look for another meta.
    if (!need_pragma || (*need_pragma && !got_pragma) || !charset || charset->empty()) {
      return std::nullopt;
    }
    // Known returned the label as written, with any outer blanks, so it is trimmed before it can
    // become a reported name.
    DeclaredCharset declared{std::string(TrimAny(*charset, kAsciiWhitespace)),
                             EncodingForLabel(*charset)};
    // A page that the prescan can read is not UTF-16 whatever it declares.
    if (declared.encoding == "UTF-16LE" || declared.encoding == "UTF-16BE") {
      declared.encoding = "UTF-8";
    } else if (declared.encoding == "x-user-defined") {
      // Because of this, DetectPageCharset can give x-user-defined only when it is the default
      // charset, not when a page declares it.
      declared.encoding = "windows-1252";
    }
    return declared;
  }

  // Empty for an unknown label, which differs from no label at all: ReadMeta then still remembers
  // that the attribute was there.
  static std::string Known(std::string_view label) {
    return EncodingForLabel(label).empty() ? std::string() : std::string(label);
  }

  // "Extracting a character encoding from a meta element".
  static std::optional<std::string> CharsetFromContent(std::string_view content) {
    std::size_t pos = 0;
    while (true) {
      const std::size_t at = content.find("charset", pos);  // the value is lower case already
      if (at == std::string_view::npos) return std::nullopt;
      pos = at + 7;
      while (pos < content.size() && IsAsciiWhitespace(content[pos])) ++pos;
      // Some other word that begins with "charset"; the search goes on behind it. In "charsets;
      // charset=gbk" the first match fails at the 's' and the second gives "gbk".
      if (pos >= content.size() || content[pos] != '=') continue;
      ++pos;
      while (pos < content.size() && IsAsciiWhitespace(content[pos])) ++pos;
      if (pos >= content.size()) return std::nullopt;
      const char c = content[pos];
      if (c == '"' || c == '\'') {
        const std::size_t close = content.find(c, pos + 1);
        // A quote that is never closed makes the whole value useless, rather than giving a label
        // with a stray quote in it.
        if (close == std::string_view::npos) return std::nullopt;
        return std::string(content.substr(pos + 1, close - pos - 1));
      }
      // An unquoted label ends at a blank or a semicolon. In "text/html; charset=gb2312" the word
      // is found at 11, the label starts at 19 and ends with the text, giving "gb2312".
      std::size_t end = pos;
      while (end < content.size() && !IsAsciiWhitespace(content[end]) && content[end] != ';') {
        ++end;
      }
      return std::string(content.substr(pos, end - pos));
    }
  }

  // "Get an attribute": false when there is none (or the bytes ran out).
  bool ReadAttribute(std::string& name, std::string& value) {
    name.clear();
    value.clear();
    auto at_end = [this] { return pos_ >= bytes_.size(); };
    auto c = [this] { return bytes_[pos_]; };
    while (!at_end() && (IsAsciiWhitespace(c()) || c() == '/')) ++pos_;
    // The '>' is left in place, so a further call returns false again, and Run steps over it as a
    // plain byte.
    if (at_end() || c() == '>') return false;
    while (true) {
      if (at_end()) return Abandon();
      // An '=' ends a name only once there is a name; a leading one becomes the name's first
      // character. Each attribute thus takes at least one byte, so the callers' loops come to an
      // end.
      if (c() == '=' && !name.empty()) {
        ++pos_;
        break;
      }
      if (IsAsciiWhitespace(c())) {
        while (!at_end() && IsAsciiWhitespace(c())) ++pos_;
        if (at_end()) return Abandon();
        // Blanks may stand between the name and its '='. If something else follows them, the
        // attribute has no value and `pos_` is already at the next one.
        if (c() != '=') return true;
        ++pos_;
        break;
      }
      if (c() == '/' || c() == '>') return true;
      // Lowered here because ReadMeta compares names directly and also uses them to spot repeats.
      name.push_back(AsciiLower(c()));
      ++pos_;
    }
    while (!at_end() && IsAsciiWhitespace(c())) ++pos_;
    if (at_end()) return Abandon();
    if (c() == '"' || c() == '\'') {
      const char quote = c();
      while (true) {
        // The first step passes the opening quote, the later ones the characters of the value. A
        // '>' inside quotes is part of the value and does not end the tag.
        ++pos_;
        if (at_end()) return Abandon();
        if (c() == quote) {
          ++pos_;
          return true;
        }
        value.push_back(AsciiLower(c()));
      }
    }
    // Nothing between '=' and '>': the attribute counts, with an empty value.
    if (c() == '>') return true;
    while (!at_end() && !IsAsciiWhitespace(c()) && c() != '>') {
      value.push_back(AsciiLower(c()));
      ++pos_;
    }
    // An unquoted value that touches the end of the bytes may have been cut short, so it is
    // dropped: "charset=gb" could be the start of "charset=gb2312".
    return !at_end() || Abandon();
  }

  // The bytes ended inside a construct: the prescan stops here.
  bool Abandon() {
    pos_ = bytes_.size();
    return false;
  }

  // A view only: the page's bytes must outlive the Prescanner.
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// The name links carry: the label itself when the character-set table knows
// it, else the encoding's own name, which it knows more often.
std::string ReportedName(std::string_view label, std::string_view encoding) {
  const std::string lowered = AsciiLowerCopy(TrimAny(label, kAsciiWhitespace));
  const int code_page = CodePageOf(lowered);
  // ReadMeta can pair a label such as "utf-16" with the encoding UTF-8, so a label is kept here
  // only when the table itself takes it for code page 65001.
  if (encoding == "UTF-8") return code_page == 65001 ? lowered : "utf-8";
  const bool table_knows = code_page != 0 && code_page != 1200 && code_page != 1201;
  // For a page declaring "GB2312", the encoding is GBK but the reported name stays "gb2312" if the
  // table has a code page for it; otherwise the name is "gbk".
  return table_knows ? lowered : AsciiLowerCopy(encoding);
}

// The first index from i on where eight bytes in a row are no longer all
// ASCII without NUL: the bytes before it need no decoding.
std::size_t SkipPlainAscii(const unsigned char* p, std::size_t i, std::size_t n) {
  while (i + 8 <= n) {
    std::uint64_t word;
    // Copied instead of read through a cast pointer, since p + i need not be aligned for a 64-bit
    // read.
    std::memcpy(&word, p + i, 8);
    const bool ascii = (word & 0x8080808080808080ull) == 0;
    // Subtracting 1 from a zero byte borrows and sets its top bit, while `~word` rules out bytes
    // that had it set already. The result is nonzero only if the word holds a zero byte, though it
    // does not say reliably which one.
    const bool has_nul = ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0;
    if (!ascii || has_nul) break;
    i += 8;
  }
  // The byte at i may still be plain ASCII: the block of eight only contains something special, or
  // fewer than eight bytes are left. Callers therefore go on byte by byte from here.
  return i;
}

// Whether `bytes` is well-formed UTF-8 without NUL that ends on a
// character's end: what Utf8Decoder copies unchanged.
bool IsCleanUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    i = SkipPlainAscii(p, i, n);
    if (i >= n) break;
    const unsigned char b = p[i];
    if (b != 0 && b < 0x80) {
      ++i;
      continue;
    }
    // A NUL, a malformed sequence, or a character the piece cuts off.
    const std::size_t length = b == 0 ? 0 : Utf8CharacterLength(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Copies well-formed UTF-8 and replaces each maximal malformed piece, and
// every NUL, with U+FFFD, as the Encoding Standard's UTF-8 decoder does.
class Utf8Decoder final : public PageDecoder {
 public:
  // The result views either `bytes` or `storage`, so the caller must keep both unchanged while
  // using it. A piece is handed on as it is only when no character is pending from the piece
  // before, since that one has to be joined to its start.
  std::string_view DecodeView(std::string_view bytes, bool last, std::string& storage) override {
    storage.clear();
    // Most pieces of a UTF-8 page need no change: hand them on uncopied.
    if (carry_.empty() && IsCleanUtf8(bytes)) return bytes;
    Decode(bytes, last, storage);
    return storage;
  }

  void DecodePiece(std::string_view bytes, std::string& out, bool keep_nul) override {
    // Whatever an earlier piece left behind belongs to another text and must not be joined to this
    // one.
    carry_.clear();
    keep_nul_ = keep_nul;
    Decode(bytes, /*last=*/true, out);
    keep_nul_ = false;
  }

  void Decode(std::string_view bytes, bool last, std::string& out) override {
    // `bytes` is pointed at this string when there is a carry, so it has to live until the
    // function returns.
    std::string joined;
    if (!carry_.empty()) {
      joined = carry_ + std::string(bytes);
      carry_.clear();
      bytes = joined;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    std::size_t copied = 0;  // bytes up to here are in `out` or replaced
    while (i < n) {
      i = SkipPlainAscii(p, i, n);
      if (i >= n) break;
      const unsigned char b = p[i];
      if (b < 0x80 && (b != 0 || keep_nul_)) {
        ++i;
        continue;
      }
      std::size_t length = 0, need = 0;
      // The range allowed for the next continuation byte. Some leads narrow it for the second byte
      // only: E0 and F0 to refuse overlong forms, ED to refuse surrogates, F4 to stay within
      // U+10FFFF.
      unsigned char lower = 0x80, upper = 0xBF;
      if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
      }
      if (need == 0) {  // NUL, a stray continuation byte or an impossible lead
        out.append(bytes.substr(copied, i - copied));
        out.append(kReplacementCharacter);
        copied = ++i;
        continue;
      }
      length = 1;
      bool broken = false;
      // On leaving, `length` counts the bytes that fit so far, the lead included. The loop ends
      // with `broken` set at a byte that does not fit, or without it when the character is whole
      // or the bytes run out.
      while (length <= need) {
        if (i + length >= n) break;
        const unsigned char cont = p[i + length];
        if (cont < lower || cont > upper) {
          broken = true;
          break;
        }
        lower = 0x80;
        upper = 0xBF;
        ++length;
        if (length == need + 1) break;
      }
      if (!broken && length == need + 1) {
        i += length;
        continue;
      }
      // For example, E4 B8 at the end of a piece is kept back, and when the next piece starts with
      // AD the three bytes are read together as U+4E2D. On the last piece nothing can follow, so
      // such a start is replaced below.
      if (!broken && !last) {  // the piece ends inside a character
        out.append(bytes.substr(copied, i - copied));
        carry_.assign(bytes.substr(i));
        return;
      }
      // One U+FFFD stands for the bytes that fitted, and reading resumes at the one that did not.
      // E4 B8 followed by 'A' gives one U+FFFD and then 'A'; E0 80 gives two, since 80 does not
      // fit after E0 and is then a stray byte itself.
      out.append(bytes.substr(copied, i - copied));
      out.append(kReplacementCharacter);
      i += length;
      copied = i;
    }
    // Good text is copied only when something has to be replaced or held back, and here at the
    // end, so a piece without faults costs a single append.
    out.append(bytes.substr(copied));
  }

 private:
  std::string carry_;  // the start of a character split between pieces
  bool keep_nul_ = false;
};

// Works on decoded text from `from` on, leaving what the caller already had in `out`. In UTF-8 a
// zero byte can only be U+0000, so looking at single bytes is enough.
void ReplaceNuls(std::string& out, std::size_t from) {
  if (std::memchr(out.data() + from, 0, out.size() - from) == nullptr) return;
  std::string fixed;
  fixed.reserve(out.size() + 16);
  fixed.append(out, 0, from);
  for (std::size_t i = from; i < out.size(); ++i) {
    if (out[i] == '\0') {
      fixed.append(kReplacementCharacter);
    } else {
      fixed.push_back(out[i]);
    }
  }
  out.swap(fixed);
}

// Converts through UTF-16 with two ICU converters. The pivot pointers point into the object
// itself, so it must not be copied or moved; ForEncoding creates it on the heap, where it stays
// put.
class IcuDecoder final : public PageDecoder {
 public:
  IcuDecoder(internal::PooledConverter source, internal::PooledConverter utf8)
      : source_(std::move(source)), utf8_(std::move(utf8)) {}

  void DecodePiece(std::string_view bytes, std::string& out, bool keep_nul) override {
    first_ = true;  // the converters and the pivot start afresh
    keep_nul_ = keep_nul;
    Decode(bytes, /*last=*/true, out);
    keep_nul_ = false;
    // Set again afterwards too, so that a later Decode does not continue from this text.
    first_ = true;
  }

  void Decode(std::string_view bytes, bool last, std::string& out) override {
    const std::size_t start = out.size();
    const char* in = bytes.data();
    const char* in_end = bytes.data() + bytes.size();
    while (true) {
      const std::size_t before = out.size();
      // Room for three output bytes per input byte and a little more: 100 bytes get 364. This is
      // an estimate, not a limit, as the loop goes round again when it is too small.
      out.resize(before + bytes.size() * 3 + 64);
      char* target = out.data() + before;
      UErrorCode status = U_ZERO_ERROR;
      // `in` and the pivot pointers are moved on by the call, so after an overflow the next round
      // picks up where this one stopped, including UTF-16 that is converted but not yet written
      // out.
      ucnv_convertEx(utf8_.get(), source_.get(), &target, out.data() + out.size(), &in, in_end,
                     pivot_, &pivot_source_, &pivot_target_, pivot_ + kPivotSize, first_, last,
                     &status);
      // Cleared after the first call, for a reset in a later round or piece would lose the pending
      // pivot text and any half-read character.
      first_ = false;
      out.resize(static_cast<std::size_t>(target - out.data()));
      if (status != U_BUFFER_OVERFLOW_ERROR) break;
    }
    // Done on the output because zero bytes in the input can be half of an ordinary character, as
    // in UTF-16, where 'A' is 41 00.
    if (!keep_nul_) ReplaceNuls(out, start);
  }

 private:
  static constexpr int kPivotSize = 1024;
  internal::PooledConverter source_;
  internal::PooledConverter utf8_;
  UChar pivot_[kPivotSize];
  UChar* pivot_source_ = pivot_;
  UChar* pivot_target_ = pivot_;
  bool first_ = true;
  bool keep_nul_ = false;
};

// ISO-8859-16, which ICU lacks; glibc maps all of its bytes.
class IconvDecoder final : public PageDecoder {
 public:
  explicit IconvDecoder(const char* from_code) : handle_("UTF-8", from_code) {}
  // False when iconv has no such conversion; ForEncoding must ask before handing the decoder out.
  bool ok() const { return handle_.ok(); }

  void DecodePiece(std::string_view bytes, std::string& out, bool keep_nul) override {
    // With null buffers, iconv only returns to its initial state.
    iconv(handle_.get(), nullptr, nullptr, nullptr, nullptr);
    keep_nul_ = keep_nul;
    Decode(bytes, true, out);
    keep_nul_ = false;
  }

  // `last` is not needed: each byte of ISO-8859-16 is a whole character, so a piece cannot end
  // inside one.
  void Decode(std::string_view bytes, bool, std::string& out) override {
    const std::size_t start = out.size();
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
      const std::size_t before = out.size();
      out.resize(before + in_left * 4 + 16);
      char* target = out.data() + before;
      std::size_t out_left = out.size() - before;
      const std::size_t result = iconv(handle_.get(), &in, &in_left, &target, &out_left);
      out.resize(static_cast<std::size_t>(target - out.data()));
      // E2BIG only means that `out` was too small, and the loop goes on with fresh room. Other
      // errors leave `in` at the byte that failed, and skipping it makes sure the loop ends.
      if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
        out.append(kReplacementCharacter);  // a byte with no character: skip it
        ++in;
        --in_left;
      }
    }
    if (!keep_nul_) ReplaceNuls(out, start);
  }

 private:
  internal::IconvHandle handle_;
  bool keep_nul_ = false;
};

// Keeps ASCII and maps 0x80 to 0xFF into the private use area, so that each byte can still be told
// from the text. Bytes are independent of each other, so no state passes between pieces.
class UserDefinedDecoder final : public PageDecoder {
 public:
  void DecodePiece(std::string_view bytes, std::string& out, bool keep_nul) override {
    keep_nul_ = keep_nul;
    Decode(bytes, true, out);
    keep_nul_ = false;
  }

  void Decode(std::string_view bytes, bool, std::string& out) override {
    for (char ch : bytes) {
      const auto b = static_cast<unsigned char>(ch);
      if (b == 0 && !keep_nul_) {
        out.append(kReplacementCharacter);
      } else if (b < 0x80) {
        out.push_back(ch);
      } else {  // U+F780 + (b - 0x80)
        // 0x80 becomes U+F780, written EF 9E 80, and 0xFF becomes U+F7FF, written EF 9F BF; all of
        // these codes need exactly three bytes.
        const unsigned code = 0xF780u + (b - 0x80u);
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
      }
    }
  }

 private:
  bool keep_nul_ = false;
};

// Gives one U+FFFD for a whole page, however long it is and however many pieces it comes in; empty
// pieces do not count.
class ReplacementDecoder final : public PageDecoder {
 public:
  void DecodePiece(std::string_view bytes, std::string& out, bool) override {
    if (!bytes.empty()) out.append(kReplacementCharacter);
  }

  void Decode(std::string_view bytes, bool, std::string& out) override {
    if (!bytes.empty() && !done_) {
      out.append(kReplacementCharacter);
      done_ = true;
    }
  }

 private:
  // Whether Decode has written its one character. DecodePiece neither reads nor sets it, since its
  // text stands alone.
  bool done_ = false;
};

}  // namespace

// False where ASCII bytes may mean something else: in UTF-16 they are halves of code units, and in
// the ISO-2022 sets and HZ an escape can turn them into parts of other characters. The name must
// be spelled as in kLabels; an unknown one gives true.
bool KeepsAsciiBytes(std::string_view encoding) {
  return encoding != "UTF-16LE" && encoding != "UTF-16BE" && encoding != "ISO-2022-JP" &&
         encoding != "ISO-2022-KR" && encoding != "ISO-2022-CN" && encoding != "HZ-GB-2312" &&
         encoding != "replacement";
}

// In these encodings a byte below 0x80 can be a later byte of a character. In Shift_JIS, 95 5C is
// a single character, and its 5C is not a backslash, so a search for ASCII bytes alone can hit the
// middle of a character.
bool HasAsciiTrailBytes(std::string_view encoding) {
  return encoding == "GBK" || encoding == "gb18030" || encoding == "Big5" ||
         encoding == "Shift_JIS";
}

// Pure ASCII gives false as well as malformed text: it fits nearly every encoding and so proves
// nothing. Unlike in IsCleanUtf8, a NUL does no harm here.
bool IsUtf8WithNonAscii(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  bool non_ascii = false;
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time; NULs do not matter here.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = Utf8CharacterLength(bytes, i);
    if (length == 0) return false;
    non_ascii = true;
    i += length;
  }
  return non_ascii;
}

// Appends to `out` and takes `bytes` as a complete text, so a character cut off at its end becomes
// U+FFFD.
void AppendSanitizedUtf8(std::string_view bytes, std::string& out, bool keep_nul) {
  Utf8Decoder decoder;
  decoder.DecodePiece(bytes, out, keep_nul);
}

// Empty for an unknown label. The result views a literal in kLabels, not the argument, so it stays
// valid after `label` is gone.
std::string_view EncodingForLabel(std::string_view label) {
  const std::string lowered = AsciiLowerCopy(TrimAny(label, kAsciiWhitespace));
  for (const LabelRow& row : kLabels) {
    if (row.label == lowered) return row.encoding;
  }
  return {};
}

DeclaredCharset PrescanForCharset(std::string_view head) {
  return Prescanner(head.substr(0, kPrescanBytes)).Run();
}

// The order matters: a byte-order mark beats any declaration, and a declaration beats the UTF-8
// guess, even on a page that is well-formed UTF-8. The guess comes from the caller because `head`
// may be only the start of the page.
PageCharset DetectPageCharset(std::string_view head, bool valid_utf8_with_non_ascii,
                              std::string_view default_charset) {
  PageCharset charset;
  if (head.starts_with("\xEF\xBB\xBF")) {
    return {"utf-8", "UTF-8", PageCharset::Source::kByteOrderMark, 3};
  }
  if (head.starts_with("\xFE\xFF")) {
    return {"unicodefffe", "UTF-16BE", PageCharset::Source::kByteOrderMark, 2};
  }
  if (head.starts_with("\xFF\xFE")) {
    return {"unicode", "UTF-16LE", PageCharset::Source::kByteOrderMark, 2};
  }
  const DeclaredCharset declared = PrescanForCharset(head);
  if (!declared.encoding.empty()) {
    charset.name = ReportedName(declared.label, declared.encoding);
    charset.encoding = declared.encoding;
    charset.source = PageCharset::Source::kMetaDeclaration;
    return charset;
  }
  if (valid_utf8_with_non_ascii) {
    return {"utf-8", "UTF-8", PageCharset::Source::kUtf8Guess, 0};
  }
  // Reached when the page gives no hint. `source` keeps the value it was created with.
  charset.name = AsciiLowerCopy(TrimAny(default_charset, kAsciiWhitespace));
  charset.encoding = EncodingForLabel(charset.name);
  // An unknown default keeps its name but is decoded as windows-1252, so `encoding` is never left
  // empty.
  if (charset.encoding.empty()) charset.encoding = "windows-1252";
  return charset;
}

// Never returns null: each path that fails falls back to another decoder.
std::unique_ptr<PageDecoder> PageDecoder::ForEncoding(std::string_view encoding) {
  if (encoding == "UTF-8") return std::make_unique<Utf8Decoder>();
  if (encoding == "x-user-defined") return std::make_unique<UserDefinedDecoder>();
  if (encoding == "replacement") return std::make_unique<ReplacementDecoder>();
  if (encoding == "ISO-8859-16") {
    auto decoder = std::make_unique<IconvDecoder>("ISO-8859-16");
    // Without iconv support the code goes on to the table, which has no row for this encoding, and
    // ends with windows-1252.
    if (decoder->ok()) return decoder;
  }
  const char* icu_name = "windows-1252";
  for (const DecoderRow& row : kDecoders) {
    if (row.encoding == encoding) icu_name = row.icu_name;
  }
  internal::PooledConverter source = internal::AcquireConverter(icu_name);
  internal::PooledConverter utf8 = internal::AcquireConverter("UTF-8");
  // With either ICU converter missing, the page is read as UTF-8: its ASCII markup can still be
  // read, and bytes that do not fit become U+FFFD.
  if (!source || !utf8) return std::make_unique<Utf8Decoder>();
  return std::make_unique<IcuDecoder>(std::move(source), std::move(utf8));
}

}  // namespace trelliq::pipeline
