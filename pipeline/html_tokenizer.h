// The HTML standard's tokenizer, driven for link extraction: it reads the
// bytes of a page (UTF-8, or any encoding in which every ASCII byte is that
// character), tells tree construction about every tag, and materialises
// only the few attributes that some element's meaning depends on; text,
// comments and the attributes of other tags are skipped with memchr-style
// scans. Linear in the input, no recursion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace trelliq::pipeline {
class PageDecoder;
}

namespace trelliq::pipeline::html {

// The element names that tree construction tells apart, in lower case.
// clang-format off
#define TRELLIQ_HTML_TAGS(X) \
  X(A, "a") \
  X(Address, "address") \
  X(AnnotationXml, "annotation-xml") \
  X(Applet, "applet") \
  X(Area, "area") \
  X(Article, "article") \
  X(Aside, "aside") \
  X(B, "b") \
  X(Base, "base") \
  X(Basefont, "basefont") \
  X(Bgsound, "bgsound") \
  X(Big, "big") \
  X(Blockquote, "blockquote") \
  X(Body, "body") \
  X(Br, "br") \
  X(Button, "button") \
  X(Caption, "caption") \
  X(Center, "center") \
  X(Code, "code") \
  X(Col, "col") \
  X(Colgroup, "colgroup") \
  X(Dd, "dd") \
  X(Desc, "desc") \
  X(Details, "details") \
  X(Dialog, "dialog") \
  X(Dir, "dir") \
  X(Div, "div") \
  X(Dl, "dl") \
  X(Dt, "dt") \
  X(Em, "em") \
  X(Embed, "embed") \
  X(Fieldset, "fieldset") \
  X(Figcaption, "figcaption") \
  X(Figure, "figure") \
  X(Font, "font") \
  X(Footer, "footer") \
  X(ForeignObject, "foreignobject") \
  X(Form, "form") \
  X(Frame, "frame") \
  X(Frameset, "frameset") \
  X(H1, "h1") \
  X(H2, "h2") \
  X(H3, "h3") \
  X(H4, "h4") \
  X(H5, "h5") \
  X(H6, "h6") \
  X(Head, "head") \
  X(Header, "header") \
  X(Hgroup, "hgroup") \
  X(Hr, "hr") \
  X(Html, "html") \
  X(I, "i") \
  X(Iframe, "iframe") \
  X(Image, "image") \
  X(Img, "img") \
  X(Input, "input") \
  X(Keygen, "keygen") \
  X(Li, "li") \
  X(Link, "link") \
  X(Listing, "listing") \
  X(Main, "main") \
  X(Malignmark, "malignmark") \
  X(Marquee, "marquee") \
  X(Math, "math") \
  X(Menu, "menu") \
  X(Meta, "meta") \
  X(Mglyph, "mglyph") \
  X(Mi, "mi") \
  X(Mn, "mn") \
  X(Mo, "mo") \
  X(Ms, "ms") \
  X(Mtext, "mtext") \
  X(Nav, "nav") \
  X(Nobr, "nobr") \
  X(Noembed, "noembed") \
  X(Noframes, "noframes") \
  X(Noscript, "noscript") \
  X(Object, "object") \
  X(Ol, "ol") \
  X(Optgroup, "optgroup") \
  X(Option, "option") \
  X(P, "p") \
  X(Param, "param") \
  X(Plaintext, "plaintext") \
  X(Pre, "pre") \
  X(Rb, "rb") \
  X(Rp, "rp") \
  X(Rt, "rt") \
  X(Rtc, "rtc") \
  X(Ruby, "ruby") \
  X(S, "s") \
  X(Script, "script") \
  X(Search, "search") \
  X(Section, "section") \
  X(Select, "select") \
  X(Small, "small") \
  X(Source, "source") \
  X(Span, "span") \
  X(Strike, "strike") \
  X(Strong, "strong") \
  X(Style, "style") \
  X(Sub, "sub") \
  X(Summary, "summary") \
  X(Sup, "sup") \
  X(Svg, "svg") \
  X(Table, "table") \
  X(Tbody, "tbody") \
  X(Td, "td") \
  X(Template, "template") \
  X(Textarea, "textarea") \
  X(Tfoot, "tfoot") \
  X(Th, "th") \
  X(Thead, "thead") \
  X(Title, "title") \
  X(Tr, "tr") \
  X(Track, "track") \
  X(Tt, "tt") \
  X(U, "u") \
  X(Ul, "ul") \
  X(Var, "var") \
  X(Wbr, "wbr") \
  X(Xmp, "xmp")
// clang-format on

// A tag name: one of these, or a number from kFirstOtherTag on that stands
// for one other name (the same number for every spelling of it on a page).
enum Tag : std::uint32_t {
  kTagNone = 0,
#define TRELLIQ_HTML_TAG_ENUM(id, name) kTag##id,
  TRELLIQ_HTML_TAGS(TRELLIQ_HTML_TAG_ENUM)
#undef TRELLIQ_HTML_TAG_ENUM
      kFirstOtherTag,
};

// The known tag of a lower-case name; kTagNone for any other name.
Tag KnownTag(std::string_view lower_case_name);

// The attributes that some element's meaning depends on.
enum AttributeId : std::uint8_t {
  kAttrHref,
  kAttrSrc,
  kAttrHttpEquiv,
  kAttrContent,
  kAttrType,
  kAttrColor,
  kAttrFace,
  kAttrSize,
  kAttrEncoding,
  kAttributeIdCount,
};

// An attribute value as written in the page.
struct RawValue {
  std::string_view bytes;
  bool plain = false;  // no "&", NUL or non-ASCII byte: the bytes are the text
};

// A start tag as tree construction sees it. Only the attributes that the
// tag's element may need are read (the first of each name wins, as the
// standard says for duplicates).
class TextDecoder;
struct TagToken {
  std::uint32_t tag = kTagNone;
  bool self_closing = false;
  std::uint32_t present = 0;  // bit i: attributes[i] was found
  std::array<RawValue, kAttributeIdCount> attributes;
  // The tag's text after its name, up to its ">": AttributeSignature
  // reads all of its attributes from it when they must be compared.
  std::string_view attribute_text;
  const TextDecoder* decoder = nullptr;  // reads the attribute values

  bool Has(AttributeId id) const { return (present >> id) & 1; }
};

// Stands for the set of attributes in `attribute_text` (a tag's text after
// its name): two tags get the same number when their attributes are the
// same names with the same values (character references read), whatever
// their order, quotes and spacing. A 64-bit hash: unequal sets may share
// one with a chance of one in 2^64 per pair.
std::uint64_t AttributeSignature(std::string_view attribute_text);

// Turns the parts of a page that are kept into UTF-8: attribute values
// with their character references (attribute rules), text with its
// character references, NULs and malformed bytes as U+FFFD.
class TextDecoder {
 public:
  // `page_decoder` decodes the page's bytes; null for UTF-8.
  explicit TextDecoder(PageDecoder* page_decoder) : page_decoder_(page_decoder) {}

  // The value of `raw`: a view of raw.bytes itself when it needs no change,
  // else of `storage` (cleared first).
  std::string_view AttributeValue(const RawValue& raw, std::string& storage) const;
  // Appends the text of `bytes`; `references` reads character references
  // as text content reads them (RCDATA), else the bytes are taken as they
  // are. `at_end`: the page ends with them (else markup follows).
  void AppendText(std::string_view bytes, bool references, std::string& out,
                  bool at_end = false) const;
  // Appends the text of `bytes`, which markup follows, without character
  // references: decoded as the whole page would decode them there.
  void AppendDecoded(std::string_view bytes, std::string& out, bool at_end = false) const;
  // Appends the text of the rest of the page, from `bytes` on, NULs kept.
  void AppendRest(std::string_view bytes, std::string& out) const;

 private:
  void AppendWithReferences(std::string_view bytes, bool in_attribute, bool at_end,
                            std::string& out) const;

  PageDecoder* page_decoder_;
  mutable std::string piece_;
};

// What a start tag does to the tokenizer, as tree construction decides.
enum class ContentModel : std::uint8_t {
  kData,
  kRcdata,      // title, textarea: text and character references until the end tag
  kRawtext,     // style, xmp, iframe, noembed, noframes: text until the end tag
  kScriptData,  // script, with its escaped states
  kPlaintext,   // everything after it is text
};

class TreeBuilder;

// Tokenizes a whole page held in memory, feeding `tree`.
class Tokenizer {
 public:
  // `input` must outlive the tokenizer and everything it hands out.
  // `decoder` reads the page's bytes; `cdata_needs_decoding` says that an
  // ASCII "]" can end a character of the page's encoding (GBK, Big5,
  // Shift_JIS), so that a CDATA section cannot be read byte by byte.
  Tokenizer(std::string_view input, const TextDecoder& decoder, bool cdata_needs_decoding,
            TreeBuilder& tree);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // Tokenizes until the end of the input or until at least `budget` more
  // bytes were read; true while input remains.
  bool Run(std::size_t budget);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelliq::pipeline::html
