// Link extraction as it was before the tokenizer of its own, kept for the
// benchmark's comparison: the page is decoded to UTF-8 in pieces, passed
// through RawTextGuard and pushed into libxml2's HTML parser, whose SAX
// events LinkCollector turns into links. The one change: the page comes
// from memory in the same 64 KB pieces in which it used to be read from its
// file, so that both sides of the comparison read the same bytes.
#include "bench/links/previous_link_extraction.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/ascii.h"
#include "base/fixed_text.h"
#include "base/url_helpers.h"
#include "pipeline/page_charset.h"
#include "pipeline/url_resolve.h"

namespace trelliq::bench {
namespace {

using namespace trelliq::pipeline;

// Validates UTF-8 fed in pieces of any size.
class Utf8Check {
 public:
  void Feed(std::string_view bytes);
  // True when everything fed was well-formed UTF-8, ending on a whole character.
  bool Valid() const { return valid_ && pending_ == 0; }
  bool SawNonAscii() const { return saw_non_ascii_; }

 private:
  bool valid_ = true;
  bool saw_non_ascii_ = false;
  std::size_t pending_ = 0;                    // continuation bytes still expected
  unsigned char lower_ = 0x80, upper_ = 0xBF;  // range of the next continuation byte
};

void Utf8Check::Feed(std::string_view bytes) {
  for (char ch : bytes) {
    if (!valid_) return;
    const auto b = static_cast<unsigned char>(ch);
    if (pending_ > 0) {
      if (b < lower_ || b > upper_) {
        valid_ = false;
        return;
      }
      lower_ = 0x80;
      upper_ = 0xBF;
      --pending_;
      continue;
    }
    if (b < 0x80) continue;
    saw_non_ascii_ = true;
    if (b >= 0xC2 && b <= 0xDF) {
      pending_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      pending_ = 2;
      if (b == 0xE0) lower_ = 0xA0;
      if (b == 0xED) upper_ = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      pending_ = 3;
      if (b == 0xF0) lower_ = 0x90;
      if (b == 0xF4) upper_ = 0x8F;
    } else {
      valid_ = false;
    }
  }
}

constexpr std::size_t kReadChunkBytes = 64 * 1024;
// libxml2 checks each attribute against all earlier ones of its tag, so a
// tag with a million attributes would take hours; real tags have a few.
constexpr std::size_t kMaxAttributesPerTag = 256;
// The raw title text kept; far more than the 511 characters a title keeps.
constexpr std::size_t kMaxTitleBytes = 64 * 1024;
// A record's character set holds 63 characters.
constexpr std::size_t kMaxCharsetChars = 63;

bool IsAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The characters that change the state inside a tag.
constexpr auto kSpecialInTag = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view(" \t\n\f\r/>=\"'")) table[c] = true;
  return table;
}();
bool IsSpecialInTag(char c) { return kSpecialInTag[static_cast<unsigned char>(c)]; }

// How the content of an element is tokenized by the HTML standard, where it
// matters to the walk.
enum class ContentKind {
  kNormal,
  kEscapedText,  // textarea, title, xmp, noembed, noframes, iframe: tags in it are text
  kScript,       // script, style: libxml2 reads these raw by itself
  kPlaintext,    // everything after it is text
};

ContentKind ContentKindOf(std::string_view name) {
  if (name == "textarea" || name == "title" || name == "xmp" || name == "noembed" ||
      name == "noframes" || name == "iframe") {
    return ContentKind::kEscapedText;
  }
  if (name == "script" || name == "style") return ContentKind::kScript;
  if (name == "plaintext") return ContentKind::kPlaintext;
  return ContentKind::kNormal;
}

// Rewrites the decoded page where libxml2's reading differs from the HTML
// standard's in a way that changes the links found: every "<" inside the
// content of an element whose content is text becomes "&lt;" (libxml2 would
// parse the tags in a textarea or a title), "<!-->" and "--!>" close a
// comment, and attributes beyond kMaxAttributesPerTag are dropped. Works on
// pieces of any size; everything else passes through unchanged.
class RawTextGuard {
 public:
  // The guarded text of `in`: `in` itself when the piece needs no change,
  // else `out` (cleared first) holding the rewritten text.
  std::string_view Transform(std::string_view in, std::string& out);
  void Finish(std::string& out);

 private:
  enum class State {
    kData,
    kTagOpen,
    kMarkupOpen,
    kCommentStart,
    kCommentStartDash,
    kComment,
    kCommentEndBang,
    kBogus,
    kEndTagOpen,
    kTagName,
    kInTag,
    kQuoted,
    kRawText,
    kRawEndTag,
    kPlaintext,
  };
  static constexpr std::size_t kNameCapacity = 10;  // longer than every name that matters

  void EndOfStartTag();

  State state_ = State::kData;
  char name_[kNameCapacity] = {};
  std::size_t name_length_ = 0;
  bool end_tag_ = false;
  bool after_equals_ = false;
  bool expecting_name_ = false;
  bool dropping_ = false;
  std::size_t attributes_ = 0;
  char quote_ = 0;
  int dashes_ = 0;
  ContentKind raw_kind_ = ContentKind::kNormal;
  std::string raw_name_;  // the element whose content is being read raw
  std::string held_;      // a possible end tag of that element, "</tex..."
};

void RawTextGuard::EndOfStartTag() {
  const std::string_view name(name_, name_length_ <= kNameCapacity ? name_length_ : 0);
  const ContentKind kind = ContentKindOf(name);
  if (end_tag_ || kind == ContentKind::kNormal) {
    state_ = State::kData;
  } else if (kind == ContentKind::kPlaintext) {
    state_ = State::kPlaintext;
  } else {
    raw_kind_ = kind;
    raw_name_.assign(name);
    state_ = State::kRawText;
  }
}

std::string_view RawTextGuard::Transform(std::string_view in, std::string& out) {
  out.clear();
  const char* p = in.data();
  const std::size_t n = in.size();
  std::size_t i = 0;
  std::size_t from = 0;  // in[from, i) is still to be copied to out
  auto flush = [&] {
    out.append(p + from, i - from);
    from = i;
  };
  // Where held_ began in this piece, while its bytes are still in it.
  constexpr std::size_t kNotHeld = static_cast<std::size_t>(-1);
  std::size_t held_at = kNotHeld;
  while (i < n) {
    const char c = p[i];
    switch (state_) {
      case State::kData: {
        const void* lt = std::memchr(p + i, '<', n - i);
        if (lt == nullptr) {
          i = n;
          break;
        }
        i = static_cast<std::size_t>(static_cast<const char*>(lt) - p) + 1;
        state_ = State::kTagOpen;
        break;
      }
      case State::kTagOpen:
        if (c == '!') {
          ++i;
          dashes_ = 0;
          state_ = State::kMarkupOpen;
        } else if (c == '/') {
          ++i;
          state_ = State::kEndTagOpen;
        } else if (c == '?') {
          ++i;
          state_ = State::kBogus;
        } else if (IsAsciiLetter(c)) {
          name_length_ = 0;
          end_tag_ = false;
          state_ = State::kTagName;
        } else {
          state_ = State::kData;
        }
        break;
      case State::kMarkupOpen:
        if (c == '-') {
          ++i;
          if (++dashes_ == 2) state_ = State::kCommentStart;
        } else {
          state_ = State::kBogus;
        }
        break;
      case State::kCommentStart:
        if (c == '>') {  // "<!-->" is an empty comment: make it "<!---->"
          flush();
          out.append("--");
          ++i;
          state_ = State::kData;
        } else if (c == '-') {
          ++i;
          state_ = State::kCommentStartDash;
        } else {
          dashes_ = 0;
          state_ = State::kComment;
        }
        break;
      case State::kCommentStartDash:
        if (c == '>') {  // "<!--->" as well
          flush();
          out.append("-");
          ++i;
          state_ = State::kData;
        } else {
          dashes_ = 1;
          state_ = State::kComment;
        }
        break;
      case State::kComment:
        if (c == '-') {
          ++dashes_;
          ++i;
        } else if (c == '>' && dashes_ >= 2) {
          ++i;
          state_ = State::kData;
        } else if (c == '!' && dashes_ >= 2) {  // "--!>" ends a comment too: drop the "!"
          flush();
          ++i;
          from = i;
          state_ = State::kCommentEndBang;
        } else {
          dashes_ = 0;
          const void* dash = std::memchr(p + i, '-', n - i);
          i = dash == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(dash) - p);
        }
        break;
      case State::kCommentEndBang:
        if (c == '>') {
          ++i;
          state_ = State::kData;
        } else {
          out.push_back('!');
          dashes_ = 0;
          state_ = State::kComment;
        }
        break;
      case State::kBogus: {
        const void* gt = std::memchr(p + i, '>', n - i);
        i = gt == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(gt) - p) + 1;
        if (gt != nullptr) state_ = State::kData;
        break;
      }
      case State::kEndTagOpen:
        if (IsAsciiLetter(c)) {
          name_length_ = 0;
          end_tag_ = true;
          state_ = State::kTagName;
        } else if (c == '>') {
          ++i;
          state_ = State::kData;
        } else {
          state_ = State::kBogus;
        }
        break;
      case State::kTagName:
        if (IsAsciiWhitespace(c) || c == '/' || c == '>') {
          attributes_ = 0;
          dropping_ = false;
          after_equals_ = false;
          expecting_name_ = true;
          state_ = State::kInTag;
        } else {
          do {
            if (name_length_ < kNameCapacity) name_[name_length_] = AsciiLower(p[i]);
            ++name_length_;
            ++i;
          } while (i < n && !IsSpecialInTag(p[i]));
        }
        break;
      case State::kInTag:
        if (c == '>') {
          if (dropping_) from = i;
          ++i;
          EndOfStartTag();
          break;
        }
        if (IsAsciiWhitespace(c)) {
          if (!after_equals_) expecting_name_ = true;
        } else if (c == '=') {
          after_equals_ = true;
          expecting_name_ = false;
        } else if ((c == '"' || c == '\'') && after_equals_) {
          quote_ = c;
          after_equals_ = false;
          state_ = State::kQuoted;
        } else if (c == '/') {
          after_equals_ = false;
          expecting_name_ = true;
        } else {
          if (expecting_name_ && !end_tag_ && ++attributes_ > kMaxAttributesPerTag && !dropping_) {
            flush();
            dropping_ = true;
          }
          expecting_name_ = false;
          after_equals_ = false;
          // The rest of a name or an unquoted value changes nothing.
          while (i + 1 < n && !IsSpecialInTag(p[i + 1])) ++i;
        }
        ++i;
        if (dropping_) from = i;
        break;
      case State::kQuoted: {
        const void* q = std::memchr(p + i, quote_, n - i);
        if (q == nullptr) {
          i = n;
        } else {
          i = static_cast<std::size_t>(static_cast<const char*>(q) - p) + 1;
          expecting_name_ = true;
          state_ = State::kInTag;
        }
        if (dropping_) from = i;
        break;
      }
      case State::kRawText: {
        const void* lt = std::memchr(p + i, '<', n - i);
        if (lt == nullptr) {
          i = n;
          break;
        }
        // The "<" stays in the piece until it proves not to open the end tag.
        i = static_cast<std::size_t>(static_cast<const char*>(lt) - p);
        held_at = i;
        held_.assign("<");
        ++i;
        state_ = State::kRawEndTag;
        break;
      }
      case State::kRawEndTag: {
        const std::size_t at = held_.size();  // "<" "/" name... terminator
        bool matches;
        bool complete = false;
        if (at == 1) {
          matches = c == '/';
        } else if (at < 2 + raw_name_.size()) {
          matches = AsciiLower(c) == raw_name_[at - 2];
        } else {
          matches = IsAsciiWhitespace(c) || c == '/' || c == '>';
          complete = matches;
        }
        if (!matches) {
          if (held_at == kNotHeld) {  // the held text came from an earlier piece
            out.append(raw_kind_ == ContentKind::kEscapedText ? "&lt;" : "<");
            out.append(held_, 1);
          } else if (raw_kind_ == ContentKind::kEscapedText) {
            out.append(p + from, held_at - from);
            out.append("&lt;");
            from = held_at + 1;
          }
          held_at = kNotHeld;
          held_.clear();
          state_ = State::kRawText;
          break;
        }
        held_.push_back(c);
        ++i;
        if (held_at == kNotHeld) from = i;
        if (complete) {
          if (held_at == kNotHeld) out.append(held_);
          held_at = kNotHeld;
          held_.clear();
          end_tag_ = true;
          if (c == '>') {
            state_ = State::kData;
          } else {
            after_equals_ = false;
            expecting_name_ = true;
            dropping_ = false;
            state_ = State::kInTag;
          }
        }
        break;
      }
      case State::kPlaintext: {
        const void* lt = std::memchr(p + i, '<', n - i);
        if (lt == nullptr) {
          i = n;
          break;
        }
        i = static_cast<std::size_t>(static_cast<const char*>(lt) - p);
        flush();
        out.append("&lt;");
        ++i;
        from = i;
        break;
      }
    }
  }
  if (state_ == State::kRawEndTag && held_at != kNotHeld) {
    // A possible end tag runs to the end of the piece: it waits in held_.
    i = held_at;
    flush();
    i = from = n;
  }
  // Nothing copied and nothing skipped: the piece passes as it is.
  if (out.empty() && from == 0) return in;
  flush();
  return out;
}

void RawTextGuard::Finish(std::string& out) {
  if (!held_.empty()) {
    out.append(raw_kind_ == ContentKind::kEscapedText ? "&lt;" : "<");
    out.append(held_, 1);
    held_.clear();
  }
}

// The URL part of a meta refresh's content, read as browsers read it (the
// HTML standard's "shared declarative refresh steps"); nullopt when the
// content is malformed or names no URL.
std::optional<std::string_view> RefreshUrl(std::string_view content) {
  std::size_t pos = 0;
  const std::size_t n = content.size();
  auto skip_whitespace = [&] {
    while (pos < n && IsAsciiWhitespace(content[pos])) ++pos;
  };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  skip_whitespace();
  const std::size_t digits_start = pos;
  while (pos < n && is_digit(content[pos])) ++pos;
  if (pos == digits_start && (pos >= n || content[pos] != '.')) return std::nullopt;
  while (pos < n && (is_digit(content[pos]) || content[pos] == '.')) ++pos;
  if (pos < n) {
    const char c = content[pos];
    if (c != ';' && c != ',' && !IsAsciiWhitespace(c)) return std::nullopt;
    skip_whitespace();
    if (pos < n && (content[pos] == ';' || content[pos] == ',')) ++pos;
    skip_whitespace();
  }
  if (pos >= n) return std::nullopt;  // a refresh of the page itself
  std::string_view url = content.substr(pos);
  auto skip_quotes_and_take_rest = [&] {
    char quote = 0;
    if (pos < n && (content[pos] == '\'' || content[pos] == '"')) quote = content[pos++];
    url = content.substr(pos);
    if (quote != 0) url = url.substr(0, url.find(quote));
  };
  if (AsciiLower(content[pos]) != 'u') {
    skip_quotes_and_take_rest();
  } else if (++pos < n && AsciiLower(content[pos]) == 'r' && ++pos < n &&
             AsciiLower(content[pos]) == 'l') {
    ++pos;
    skip_whitespace();
    if (pos < n && content[pos] == '=') {
      ++pos;
      skip_whitespace();
      skip_quotes_and_take_rest();
    }
  }
  return url;
}

enum class LinkKind : std::uint8_t { kAnchor, kFrame, kRefresh };

// A link as found: its attribute value (trimmed) and the base it resolves
// against. Values are kept raw and resolved when offered, so memory grows
// with the page's own bytes, not with the length of resolved URLs.
struct FoundLink {
  std::uint32_t value_offset;
  std::uint32_t value_size;
  std::uint32_t base_index;
  LinkKind kind;
};

class LinkCollector {
 public:
  LinkCollector(std::string_view final_url, bool want_anchors) : want_anchors_(want_anchors) {
    bases_.emplace_back(final_url);
  }

  void OnStartElement(std::string_view name, const xmlChar** attributes);
  void OnEndElement(std::string_view name);
  void OnText(const char* text, std::size_t size) {
    if (in_title_ && title_.size() < kMaxTitleBytes) {
      title_.append(text, std::min(size, kMaxTitleBytes - title_.size()));
    }
  }

  std::vector<FoundLink> links_;
  std::string values_;
  std::vector<std::string> bases_;
  std::string title_;

 private:
  static std::optional<std::string_view> Attribute(const xmlChar** attributes,
                                                   std::string_view wanted) {
    for (int i = 0; attributes != nullptr && attributes[i] != nullptr; i += 2) {
      if (wanted == reinterpret_cast<const char*>(attributes[i])) {
        const xmlChar* value = attributes[i + 1];
        return TrimAny(value == nullptr ? "" : reinterpret_cast<const char*>(value),
                       kAsciiWhitespace);
      }
    }
    return std::nullopt;
  }

  void Add(LinkKind kind, std::string_view value) {
    if (value.starts_with('#')) return;  // the same page
    if (values_.size() + value.size() > UINT32_MAX) return;
    links_.push_back({static_cast<std::uint32_t>(values_.size()),
                      static_cast<std::uint32_t>(value.size()),
                      static_cast<std::uint32_t>(bases_.size() - 1), kind});
    values_.append(value);
  }

  bool want_anchors_;
  bool in_title_ = false;
  bool title_seen_ = false;
  // While libxml2 reports an element whose content is text (the guard's
  // escaping leaves it none, but a page may outwit the guard), nothing in it
  // is a link.
  std::string text_element_;
  int text_element_depth_ = 0;
};

void LinkCollector::OnStartElement(std::string_view name, const xmlChar** attributes) {
  if (!text_element_.empty()) {
    if (name == text_element_) ++text_element_depth_;
    return;
  }
  if (name == "a") {
    if (want_anchors_) {
      if (auto href = Attribute(attributes, "href")) Add(LinkKind::kAnchor, *href);
    }
  } else if (name == "frame" || name == "iframe") {
    if (auto src = Attribute(attributes, "src")) Add(LinkKind::kFrame, *src);
  } else if (name == "meta") {
    auto http_equiv = Attribute(attributes, "http-equiv");
    if (http_equiv && EqualsIgnoringAsciiCase(*http_equiv, "refresh")) {
      if (auto content = Attribute(attributes, "content")) {
        if (auto url = RefreshUrl(*content)) {
          const std::string_view value = TrimAny(*url, kAsciiWhitespace);
          if (!value.empty()) Add(LinkKind::kRefresh, value);
        }
      }
    }
  } else if (name == "base") {
    auto href = Attribute(attributes, "href");
    if (href && !href->empty()) {
      std::string base = ResolveUrl(bases_.back(), *href);
      if (!base.empty()) bases_.push_back(std::move(base));
    }
  } else if (name == "title" && !title_seen_) {
    title_seen_ = true;
    in_title_ = true;
  }
  const ContentKind kind = ContentKindOf(name);
  if (kind == ContentKind::kEscapedText || kind == ContentKind::kPlaintext) {
    text_element_.assign(name);
    text_element_depth_ = 1;
  }
}

void LinkCollector::OnEndElement(std::string_view name) {
  if (!text_element_.empty() && name == text_element_ && --text_element_depth_ == 0) {
    text_element_.clear();
  }
  if (name == "title") in_title_ = false;
}

extern "C" {
static void SaxStartElement(void* context, const xmlChar* name, const xmlChar** attributes) {
  static_cast<LinkCollector*>(context)->OnStartElement(reinterpret_cast<const char*>(name),
                                                       attributes);
}
static void SaxEndElement(void* context, const xmlChar* name) {
  static_cast<LinkCollector*>(context)->OnEndElement(reinterpret_cast<const char*>(name));
}
static void SaxCharacters(void* context, const xmlChar* text, int size) {
  static_cast<LinkCollector*>(context)->OnText(reinterpret_cast<const char*>(text),
                                               static_cast<std::size_t>(size));
}
static void SaxIgnore(void*, const xmlChar*, int) {}
}

// The title as a browser shows it: ASCII blanks stripped and collapsed.
std::string CollapseWhitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  for (char c : text) {
    if (IsAsciiWhitespace(c)) {
      blank = !out.empty();
      continue;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

struct ParserContextFree {
  void operator()(htmlParserCtxtPtr context) const { htmlFreeParserCtxt(context); }
};
using ParserContextPtr = std::unique_ptr<htmlParserCtxt, ParserContextFree>;

class ParsedPage final : public LinkParser {
 public:
  ParsedPage(std::string charset, std::string title, LinkCollector collector)
      : charset_(std::move(charset)),
        title_(std::move(title)),
        links_(std::move(collector.links_)),
        values_(std::move(collector.values_)),
        bases_(std::move(collector.bases_)) {}

  std::string PageTitle() const override { return title_; }
  std::string DocumentCharset() const override { return charset_; }
  LinkCounts ExtractLinks(engine::WorkerSink& sink, const store::UrlRecord& page) override;

 private:
  std::string charset_;
  std::string title_;
  std::vector<FoundLink> links_;
  std::string values_;
  std::vector<std::string> bases_;
};

LinkCounts ParsedPage::ExtractLinks(engine::WorkerSink& sink, const store::UrlRecord& page) {
  LinkCounts counts;
  const std::string charset = charset_.empty() ? page.charset.str() : charset_;
  // Links offered already: the engine would refuse them again, after a
  // history lookup under its locks.
  std::unordered_set<std::size_t> offered;
  offered.reserve(links_.size());
  for (const FoundLink& link : links_) {
    const std::string& base = bases_[link.base_index];
    const std::string url =
        ResolveUrl(base, std::string_view(values_).substr(link.value_offset, link.value_size));
    if (url.empty()) continue;
    if (!offered.insert(std::hash<std::string_view>{}(url)).second) continue;
    store::UrlRecord record{};
    record.id = HashUrl(url);
    record.url.Assign(url);
    record.referrer.Assign(base);
    record.title.Assign(title_);
    record.charset.Assign(charset);
    record.level = link.kind == LinkKind::kAnchor ? page.level + 1 : page.level;
    if (!sink.AddLink(record)) continue;
    if (link.kind == LinkKind::kAnchor) {
      ++counts.anchors;
    } else {
      ++counts.others;
    }
  }
  return counts;
}

}  // namespace

std::unique_ptr<LinkParser> PreviousParseDocument(std::string_view document,
                                                  std::string_view final_url,
                                                  const ParseOptions& options) {
  static std::once_flag libxml_ready;
  std::call_once(libxml_ready, [] { xmlInitParser(); });

  std::size_t offset = 0;
  auto read_chunk = [&]() -> std::optional<std::string_view> {
    const std::string_view piece =
        document.substr(offset, std::min(kReadChunkBytes, document.size() - offset));
    offset += piece.size();
    return piece;
  };
  auto head = read_chunk();
  if (!head) {
    return nullptr;
  }
  PageCharset charset = DetectPageCharset(*head, false, options.default_charset);
  if (charset.source == PageCharset::Source::kDefault) {
    // An undeclared page: well-formed UTF-8 throughout counts as UTF-8.
    Utf8Check check;
    check.Feed(*head);
    for (auto piece = head; piece && !piece->empty() && check.Valid();) {
      piece = read_chunk();
      if (!piece) {
        return nullptr;
      }
      check.Feed(*piece);
    }
    if (check.Valid() && check.SawNonAscii()) {
      charset = DetectPageCharset(*head, true, options.default_charset);
    }
    offset = 0;
    head = read_chunk();
    if (!head) {
      return nullptr;
    }
  }

  htmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.startElement = SaxStartElement;
  sax.endElement = SaxEndElement;
  sax.characters = SaxCharacters;
  sax.ignorableWhitespace = SaxCharacters;
  sax.cdataBlock = SaxIgnore;

  LinkCollector collector(final_url, options.want_anchors);
  ParserContextPtr context(
      htmlCreatePushParserCtxt(&sax, &collector, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8));
  if (!context) {
    return nullptr;
  }
  // The text arrives as UTF-8 whatever the page declares: IGNORE_ENC keeps
  // libxml2 from switching its decoding at a meta element.
  htmlCtxtUseOptions(context.get(), HTML_PARSE_NONET | HTML_PARSE_RECOVER | HTML_PARSE_NOERROR |
                                        HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC);

  std::unique_ptr<PageDecoder> decoder = PageDecoder::ForEncoding(charset.encoding);
  RawTextGuard guard;
  std::string decoded, guarded;
  std::string_view piece = head->substr(std::min(charset.bom_bytes, head->size()));
  while (true) {
    const bool last = piece.empty();
    std::string_view text = guard.Transform(decoder->DecodeView(piece, last, decoded), guarded);
    if (last) {
      if (text.data() != guarded.data()) guarded.assign(text);
      guard.Finish(guarded);
      text = guarded;
    }
    htmlParseChunk(context.get(), text.data(), static_cast<int>(text.size()), last ? 1 : 0);
    if (last) break;
    auto next = read_chunk();
    if (!next) {
      return nullptr;
    }
    piece = *next;
  }
  context.reset();

  std::string title = CollapseWhitespace(collector.title_);
  title.resize(Utf8PrefixBytes(title, kMaxUrlChars));
  charset.name.resize(Utf8PrefixBytes(charset.name, kMaxCharsetChars));
  return std::make_unique<ParsedPage>(std::move(charset.name), std::move(title),
                                      std::move(collector));
}

}  // namespace trelliq::bench
