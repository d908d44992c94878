#include "pipeline/html_tokenizer.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

#include "base/ascii.h"
#include "base/fixed_text.h"
#include "pipeline/html_entities.h"
#include "pipeline/html_tree.h"
#include "pipeline/page_charset.h"

namespace trelliq::pipeline::html {
namespace {

struct TagName {
  std::string_view name;
  Tag tag;
};
constexpr TagName kTagNames[] = {
#define TRELLIQ_HTML_TAG_ROW(id, name) {name, kTag##id},
    TRELLIQ_HTML_TAGS(TRELLIQ_HTML_TAG_ROW)
#undef TRELLIQ_HTML_TAG_ROW
};

constexpr std::uint32_t Fnv1a32(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

constexpr std::size_t kTagTableSize = 512;  // a power of two, over three times the names
struct TagTable {
  std::array<std::uint8_t, kTagTableSize> slots{};  // index into kTagNames + 1; 0: empty
};
constexpr TagTable BuildTagTable() {
  TagTable table;
  for (std::size_t i = 0; i < std::size(kTagNames); ++i) {
    std::size_t slot = Fnv1a32(kTagNames[i].name) & (kTagTableSize - 1);
    while (table.slots[slot] != 0) slot = (slot + 1) & (kTagTableSize - 1);
    table.slots[slot] = static_cast<std::uint8_t>(i + 1);
  }
  return table;
}
constexpr TagTable kTagSlots = BuildTagTable();
static_assert(std::size(kTagNames) < 255);

std::string_view NameOfKnownTag(std::uint32_t tag) {
  return tag > kTagNone && tag < kFirstOtherTag ? kTagNames[tag - 1].name : std::string_view();
}

constexpr std::uint64_t Fnv1a64(std::string_view text,
                                std::uint64_t hash = 14695981039346656037ull) {
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return hash;
}

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r'; }
bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Which characters end a tag name or an attribute name.
constexpr auto kEndsTagName = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view(" \n\t\f\r/>")) table[c] = true;
  return table;
}();
constexpr auto kEndsAttributeName = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view(" \n\t\f\r/>=")) table[c] = true;
  return table;
}();
constexpr auto kEndsUnquotedValue = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : std::string_view(" \n\t\f\r>")) table[c] = true;
  return table;
}();

// Bytes that keep a value from being its own text: "&", NUL, non-ASCII.
bool IsPlain(std::string_view bytes) {
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '&' || b == 0 || b >= 0x80) return false;
  }
  return true;
}

// The attribute names that matter, compared without regard to ASCII case.
int AttributeIdOf(std::string_view name) {
  switch (name.size()) {
    case 3:
      return EqualsIgnoringAsciiCase(name, "src") ? kAttrSrc : -1;
    case 4:
      if (EqualsIgnoringAsciiCase(name, "href")) return kAttrHref;
      if (EqualsIgnoringAsciiCase(name, "type")) return kAttrType;
      if (EqualsIgnoringAsciiCase(name, "face")) return kAttrFace;
      if (EqualsIgnoringAsciiCase(name, "size")) return kAttrSize;
      return -1;
    case 5:
      return EqualsIgnoringAsciiCase(name, "color") ? kAttrColor : -1;
    case 7:
      return EqualsIgnoringAsciiCase(name, "content") ? kAttrContent : -1;
    case 8:
      return EqualsIgnoringAsciiCase(name, "encoding") ? kAttrEncoding : -1;
    case 10:
      return EqualsIgnoringAsciiCase(name, "http-equiv") ? kAttrHttpEquiv : -1;
    default:
      return -1;
  }
}

// The attributes each tag's element may need, as a bit set of AttributeIds.
std::uint32_t WantedAttributes(std::uint32_t tag) {
  switch (tag) {
    case kTagA:
    case kTagBase:
      return 1u << kAttrHref;
    case kTagFrame:
    case kTagIframe:
      return 1u << kAttrSrc;
    case kTagMeta:
      return (1u << kAttrHttpEquiv) | (1u << kAttrContent);
    case kTagInput:
      return 1u << kAttrType;
    case kTagFont:
      return (1u << kAttrColor) | (1u << kAttrFace) | (1u << kAttrSize);
    case kTagAnnotationXml:
      return 1u << kAttrEncoding;
    default:
      return 0;
  }
}

// A formatting element's attributes count for its signature up to here; a
// real tag has a handful.
constexpr std::size_t kMaxSignatureAttributes = 256;

std::size_t FindIn(std::string_view in, char c, std::size_t from);

// The attribute states of a tag, from `i` (the first byte after its name)
// to its ">": calls on_attribute(name, value) for each attribute as
// written, in order, duplicates included. Returns the position after the
// ">", or npos when the input ends inside the tag (which is then no token).
template <typename OnAttribute>
std::size_t ReadAttributes(std::string_view in, std::size_t i, bool& self_closing,
                           OnAttribute&& on_attribute) {
  const std::size_t n = in.size();
  constexpr std::size_t kEnd = std::string_view::npos;
  while (true) {
    // Before attribute name.
    while (i < n && IsSpace(in[i])) ++i;
    if (i >= n) return kEnd;
    char c = in[i];
    if (c == '>') return i + 1;
    if (c == '/') {
      // Self-closing start tag state.
      ++i;
      if (i >= n) return kEnd;
      if (in[i] == '>') {
        self_closing = true;
        return i + 1;
      }
      continue;  // back to before attribute name
    }
    // Attribute name: a leading "=" belongs to it.
    const std::size_t name_start = i;
    if (c == '=') ++i;
    while (i < n && !kEndsAttributeName[static_cast<unsigned char>(in[i])]) ++i;
    if (i >= n) return kEnd;
    const std::string_view name = in.substr(name_start, i - name_start);
    // After attribute name.
    while (i < n && IsSpace(in[i])) ++i;
    if (i >= n) return kEnd;
    c = in[i];
    if (c != '=') {
      on_attribute(name, in.substr(i, 0));  // no value: empty, at its place
      continue;                             // "/", ">" or the next attribute's name
    }
    // Before attribute value.
    ++i;
    while (i < n && IsSpace(in[i])) ++i;
    if (i >= n) return kEnd;
    c = in[i];
    if (c == '"' || c == '\'') {
      const std::size_t close = FindIn(in, c, i + 1);
      if (close == kEnd) return kEnd;
      on_attribute(name, in.substr(i + 1, close - i - 1));
      // After attribute value (quoted): anything but a blank, "/" or ">"
      // starts the next attribute at once.
      i = close + 1;
      continue;
    }
    if (c == '>') {  // a missing value
      on_attribute(name, in.substr(i, 0));
      return i + 1;
    }
    const std::size_t value_start = i;
    while (i < n && !kEndsUnquotedValue[static_cast<unsigned char>(in[i])]) ++i;
    if (i >= n) return kEnd;
    on_attribute(name, in.substr(value_start, i - value_start));
  }
}

// The value with its character references read, its other bytes as they are.
void AppendWithReferencesOnly(std::string_view value, std::string& out) {
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t amp = value.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(value.substr(i, amp - i));
    const CharacterReference ref = ReadCharacterReference(value.substr(amp + 1), true);
    if (ref.length == 0) {
      out.push_back('&');
      i = amp + 1;
    } else {
      out.append(ref.Text());
      i = amp + 1 + ref.length;
    }
  }
  out.append(value.substr(i));
}
// The raw text of a title that is decoded; a title keeps 511 characters.
constexpr std::size_t kMaxTitleBytes = 64 * 1024;

// The first `c` at or after `from`: a short look inline, memchr for the rest.
std::size_t FindIn(std::string_view in, char c, std::size_t from) {
  const char* p = in.data() + from;
  const char* end = in.data() + in.size();
  if (p >= end) return std::string_view::npos;
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(c);
  for (int blocks = 0; blocks < 4 && end - p >= 16; ++blocks, p += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(block, needle));
    if (mask != 0) return static_cast<std::size_t>(p - in.data()) + __builtin_ctz(mask);
  }
#endif
  const void* found = std::memchr(p, c, static_cast<std::size_t>(end - p));
  return found == nullptr ? std::string_view::npos
                          : static_cast<std::size_t>(static_cast<const char*>(found) - in.data());
}

}  // namespace

std::uint64_t AttributeSignature(std::string_view attribute_text) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;
  std::string decoded;
  bool self_closing = false;
  ReadAttributes(
      attribute_text, 0, self_closing, [&](std::string_view name, std::string_view value) {
        if (parts.size() >= kMaxSignatureAttributes) return;
        std::uint64_t name_hash = 14695981039346656037ull;
        for (char c : name) {
          name_hash = (name_hash ^ static_cast<unsigned char>(AsciiLower(c))) * 1099511628211ull;
        }
        if (value.find('&') != std::string_view::npos) {
          decoded.clear();
          AppendWithReferencesOnly(value, decoded);
          value = decoded;
        }
        parts.emplace_back(name_hash, Fnv1a64(value));
      });
  // The first of each name, in the order of names.
  std::stable_sort(parts.begin(), parts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::uint64_t hash = 1469598103934665603ull;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0 && parts[k].first == parts[k - 1].first) continue;
    hash = (hash ^ parts[k].first) * 1099511628211ull;
    hash = (hash ^ parts[k].second) * 1099511628211ull;
  }
  return hash;
}

Tag KnownTag(std::string_view name) {
  std::size_t slot = Fnv1a32(name) & (kTagTableSize - 1);
  while (const std::uint8_t entry = kTagSlots.slots[slot]) {
    if (kTagNames[entry - 1].name == name) return kTagNames[entry - 1].tag;
    slot = (slot + 1) & (kTagTableSize - 1);
  }
  return kTagNone;
}

// ---------------------------------------------------------------------------
// TextDecoder

void TextDecoder::AppendDecoded(std::string_view bytes, std::string& out, bool at_end) const {
  if (bytes.empty()) return;
  if (page_decoder_ == nullptr) {
    AppendSanitizedUtf8(bytes, out);
    return;
  }
  if (at_end) {
    page_decoder_->DecodePiece(bytes, out);
    return;
  }
  // Markup follows: an ASCII byte that continues no character. Decoded
  // with one, a character that the piece cuts short gives back what the
  // decoder takes again (gb18030's digits), as it would in the whole page.
  piece_.assign(bytes);
  piece_.push_back('>');
  const std::size_t before = out.size();
  page_decoder_->DecodePiece(piece_, out);
  if (out.size() > before && out.back() == '>') out.pop_back();
}

void TextDecoder::AppendRest(std::string_view bytes, std::string& out) const {
  if (page_decoder_ == nullptr) {
    AppendSanitizedUtf8(bytes, out, /*keep_nul=*/true);
  } else {
    page_decoder_->DecodePiece(bytes, out, /*keep_nul=*/true);
  }
}

void TextDecoder::AppendWithReferences(std::string_view bytes, bool in_attribute, bool at_end,
                                       std::string& out) const {
  std::size_t from = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const void* amp = std::memchr(bytes.data() + i, '&', bytes.size() - i);
    if (amp == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(amp) - bytes.data());
    const CharacterReference ref = ReadCharacterReference(bytes.substr(at + 1), in_attribute);
    if (ref.length == 0) {
      i = at + 1;
      continue;
    }
    AppendDecoded(bytes.substr(from, at - from), out);
    out.append(ref.Text());
    i = from = at + 1 + ref.length;
  }
  AppendDecoded(bytes.substr(from), out, at_end);
}

std::string_view TextDecoder::AttributeValue(const RawValue& raw, std::string& storage) const {
  storage.clear();
  if (raw.plain) return raw.bytes;
  if (page_decoder_ == nullptr && raw.bytes.find('&') == std::string_view::npos &&
      raw.bytes.find('\0') == std::string_view::npos && IsValidUtf8(raw.bytes)) {
    return raw.bytes;
  }
  AppendWithReferences(raw.bytes, /*in_attribute=*/true, /*at_end=*/false, storage);
  return storage;
}

void TextDecoder::AppendText(std::string_view bytes, bool references, std::string& out,
                             bool at_end) const {
  if (references) {
    AppendWithReferences(bytes, /*in_attribute=*/false, at_end, out);
  } else {
    AppendDecoded(bytes, out, at_end);
  }
}

// ---------------------------------------------------------------------------
// Tokenizer

class Tokenizer::Impl {
 public:
  Impl(std::string_view input, const TextDecoder& decoder, bool cdata_needs_decoding,
       TreeBuilder& tree)
      : in_(input), decoder_(&decoder), cdata_needs_decoding_(cdata_needs_decoding), tree_(tree) {}

  bool Run(std::size_t budget) {
    const std::size_t start = pos_;
    while (!finished_) {
      if (tree_.Done()) {
        finished_ = true;
        break;
      }
      switch (model_) {
        case ContentModel::kData:
          Data();
          break;
        case ContentModel::kRcdata:
        case ContentModel::kRawtext:
          RawText();
          break;
        case ContentModel::kScriptData:
          ScriptData();
          break;
        case ContentModel::kPlaintext:
          // Everything after it is text: nothing more can be an element.
          finished_ = true;
          break;
      }
      if (pos_ >= in_.size()) finished_ = true;
      if (pos_ - start >= budget) break;
    }
    return !finished_;
  }

 private:
  std::size_t size() const { return in_.size(); }

  std::size_t Find(char c, std::size_t from) const { return FindIn(in_, c, from); }

  // Hands the text since the last token to tree construction, when it cares.
  void FlushText(std::size_t end) {
    if (end > text_start_ && tree_.WantsText()) {
      tree_.Text(in_.substr(text_start_, end - text_start_), /*references=*/true);
    }
  }
  void TokenEndsAt(std::size_t end) { pos_ = text_start_ = end; }

  void Data() {
    std::size_t i = pos_;
    const std::size_t n = size();
    while (true) {
      const std::size_t lt = Find('<', i);
      if (lt == std::string_view::npos || lt + 1 >= n) {
        FlushText(n);
        TokenEndsAt(n);
        return;
      }
      const char c = in_[lt + 1];
      if (IsAsciiAlpha(c)) {
        FlushText(lt);
        ReadTag(lt + 1, /*end=*/false);
        return;
      }
      if (c == '/') {
        if (lt + 2 >= n) {
          FlushText(n);
          TokenEndsAt(n);
          return;
        }
        const char d = in_[lt + 2];
        if (IsAsciiAlpha(d)) {
          FlushText(lt);
          ReadTag(lt + 2, /*end=*/true);
          return;
        }
        FlushText(lt);
        if (d == '>') {  // "</>" is nothing at all
          TokenEndsAt(lt + 3);
        } else {
          BogusComment(lt + 2);
        }
        return;
      }
      if (c == '!') {
        FlushText(lt);
        MarkupDeclaration(lt + 2);
        return;
      }
      if (c == '?') {
        FlushText(lt);
        BogusComment(lt + 1);
        return;
      }
      i = lt + 1;  // a "<" that opens nothing is text
    }
  }

  void BogusComment(std::size_t from) {
    const std::size_t gt = Find('>', from);
    tree_.Comment();
    TokenEndsAt(gt == std::string_view::npos ? size() : gt + 1);
  }

  void MarkupDeclaration(std::size_t from) {
    const std::string_view rest = in_.substr(from);
    if (rest.starts_with("--")) {
      Comment(from + 2);
    } else if (StartsWithIgnoringAsciiCase(rest, "doctype")) {
      const std::size_t gt = Find('>', from + 7);
      const std::size_t end = gt == std::string_view::npos ? size() : gt;
      tree_.Doctype(in_.substr(from + 7, end - (from + 7)), gt == std::string_view::npos);
      TokenEndsAt(gt == std::string_view::npos ? size() : gt + 1);
    } else if (rest.starts_with("[CDATA[") && tree_.InForeignContent()) {
      Cdata(from + 7);
    } else {
      BogusComment(from);
    }
  }

  // From after "<!--" to the end of the comment, as the comment states read it.
  void Comment(std::size_t i) {
    const std::size_t n = size();
    tree_.Comment();
    if (i < n && in_[i] == '>') return TokenEndsAt(i + 1);                           // "<!-->"
    if (i + 1 < n && in_[i] == '-' && in_[i + 1] == '>') return TokenEndsAt(i + 2);  // "<!--->"
    while (true) {
      const std::size_t dash = Find('-', i);
      if (dash == std::string_view::npos) return TokenEndsAt(n);
      i = dash + 1;
      if (i >= n) return TokenEndsAt(n);
      if (in_[i] != '-') continue;  // one dash: still the comment
      ++i;
      // The comment end state: more dashes, ">" or "!>" end it.
      while (i < n && in_[i] == '-') ++i;
      if (i >= n) return TokenEndsAt(n);
      if (in_[i] == '>') return TokenEndsAt(i + 1);
      if (in_[i] == '!') {
        ++i;
        if (i >= n) return TokenEndsAt(n);
        if (in_[i] == '>') return TokenEndsAt(i + 1);
        // "--!-" goes on as a dash of a possible end.
      }
    }
  }

  void Cdata(std::size_t from) {
    if (cdata_needs_decoding_) {
      // An ASCII "]" can end a character of this encoding: the rest of the
      // page is read as its decoded text from here on.
      std::string rest;
      decoder_->AppendRest(in_.substr(from), rest);
      decoded_rest_ = std::move(rest);
      in_ = decoded_rest_;
      decoder_ = &utf8_;
      cdata_needs_decoding_ = false;
      from = 0;
    }
    const std::size_t end = in_.find("]]>", from);
    const std::size_t stop = end == std::string_view::npos ? size() : end;
    if (tree_.WantsText()) tree_.Text(in_.substr(from, stop - from), /*references=*/false);
    TokenEndsAt(end == std::string_view::npos ? size() : end + 3);
  }

  std::uint32_t TagOf(std::string_view raw_name) {
    char lower[24];
    if (raw_name.size() <= sizeof lower) {
      bool ascii = true;
      for (std::size_t k = 0; k < raw_name.size(); ++k) {
        const auto b = static_cast<unsigned char>(raw_name[k]);
        if (b == 0 || b >= 0x80) {
          ascii = false;
          break;
        }
        lower[k] = AsciiLower(raw_name[k]);
      }
      if (ascii) {
        const std::string_view name(lower, raw_name.size());
        if (const Tag known = KnownTag(name); known != kTagNone) return known;
        return OtherTag(name);
      }
    }
    // A name with NUL or non-ASCII bytes: its characters decide.
    std::string name;
    if (raw_name.find('\0') == std::string_view::npos && IsPlainAscii(raw_name)) {
      name.assign(raw_name);
    } else {
      decoder_->AppendDecoded(raw_name, name);
    }
    for (char& ch : name) ch = AsciiLower(ch);
    if (const Tag known = KnownTag(name); known != kTagNone) return known;
    return OtherTag(name);
  }

  static bool IsPlainAscii(std::string_view bytes) {
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
  }

  std::uint32_t OtherTag(std::string_view name) {
    auto it = other_tags_.find(name);
    if (it != other_tags_.end()) return it->second;
    const std::uint32_t tag = next_other_tag_++;
    other_tags_.emplace(std::string(name), tag);
    other_names_.emplace_back(name);
    return tag;
  }

  // A start or end tag from its name's first letter to its ">"; at the end
  // of the input inside the tag there is no token.
  void ReadTag(std::size_t i, bool end) {
    const std::size_t n = size();
    const std::size_t name_start = i;
    while (i < n && !kEndsTagName[static_cast<unsigned char>(in_[i])]) ++i;
    if (i >= n) return TokenEndsAt(n);
    TagToken& token = token_;
    token.tag = TagOf(in_.substr(name_start, i - name_start));
    token.self_closing = false;
    token.present = 0;
    token.decoder = decoder_;
    const std::uint32_t wanted = end ? 0 : WantedAttributes(token.tag);
    const std::size_t attributes_start = i;
    const std::size_t after = ReadAttributes(
        in_, i, token.self_closing, [&](std::string_view name, std::string_view value) {
          if (wanted == 0) return;
          const int id = AttributeIdOf(name);
          if (id < 0 || (wanted & (1u << id)) == 0 || token.Has(static_cast<AttributeId>(id))) {
            return;
          }
          token.present |= 1u << id;
          token.attributes[id] = RawValue{value, IsPlain(value)};
        });
    if (after == std::string_view::npos) return TokenEndsAt(n);
    TokenEndsAt(after);
    if (end) {
      tree_.EndTag(token.tag);
      return;
    }
    token.attribute_text = in_.substr(attributes_start, after - attributes_start);
    const ContentSwitch next = tree_.StartTag(token);
    if (next.model == ContentModel::kData) return;
    model_ = next.model;
    raw_tag_ = token.tag;
    title_text_ = next.title_text;
    title_bytes_ = 0;
  }

  std::string_view RawName() const {
    if (raw_tag_ < kFirstOtherTag) return NameOfKnownTag(raw_tag_);
    return other_names_[raw_tag_ - kFirstOtherTag];
  }

  // Whether an end tag of the raw text's element starts at `lt` ("</name"
  // and then a blank, "/" or ">").
  bool EndTagAt(std::size_t lt) const {
    const std::string_view name = RawName();
    const std::size_t n = size();
    if (lt + 2 + name.size() >= n || in_[lt + 1] != '/') return false;
    if (!EqualsIgnoringAsciiCase(in_.substr(lt + 2, name.size()), name)) return false;
    return kEndsTagName[static_cast<unsigned char>(in_[lt + 2 + name.size()])];
  }

  void TitleTextUpTo(std::size_t end) {
    if (!title_text_ || end <= pos_ || title_bytes_ >= kMaxTitleBytes) return;
    const std::size_t take = std::min(end - pos_, kMaxTitleBytes - title_bytes_);
    title_bytes_ += take;
    title_scratch_.clear();
    decoder_->AppendText(in_.substr(pos_, take), model_ == ContentModel::kRcdata, title_scratch_,
                         pos_ + take == size());
    tree_.TitleText(title_scratch_);
  }

  void EndRawText(std::size_t lt) {
    model_ = ContentModel::kData;
    title_text_ = false;
    text_start_ = lt;
    ReadTag(lt + 2, /*end=*/true);
  }

  void RawText() {
    std::size_t i = pos_;
    while (true) {
      const std::size_t lt = Find('<', i);
      if (lt == std::string_view::npos) {
        TitleTextUpTo(size());
        return TokenEndsAt(size());
      }
      if (EndTagAt(lt)) {
        TitleTextUpTo(lt);
        return EndRawText(lt);
      }
      i = lt + 1;
    }
  }

  // The script data states, with the escaped and double-escaped ones: a
  // "<!--" in a script starts an escaped part, in which "<script" starts a
  // double-escaped part that only "</script" ends; "-->" ends either.
  void ScriptData() {
    enum class State {
      kScript,
      kEscaped,
      kEscapedDash,
      kEscapedDashDash,
      kDoubleEscaped,
      kDoubleEscapedDash,
      kDoubleEscapedDashDash,
    };
    const std::size_t n = size();
    std::size_t i = pos_;
    State state = State::kScript;
    // The letters from `from` on, and whether they spell "script" and are
    // followed by a blank, "/" or ">" (which is then taken as well).
    auto script_word = [&](std::size_t from, std::size_t& next) {
      std::size_t k = from;
      while (k < n && IsAsciiAlpha(in_[k])) ++k;
      const bool ends = k < n && kEndsTagName[static_cast<unsigned char>(in_[k])];
      next = ends ? k + 1 : k;
      return ends && EqualsIgnoringAsciiCase(in_.substr(from, k - from), "script");
    };
    while (i < n) {
      switch (state) {
        case State::kScript: {
          const std::size_t lt = Find('<', i);
          if (lt == std::string_view::npos) return TokenEndsAt(n);
          if (EndTagAt(lt)) return EndRawText(lt);
          i = lt + 1;
          if (i + 2 < n && in_[i] == '!' && in_[i + 1] == '-' && in_[i + 2] == '-') {
            i += 3;
            state = State::kEscapedDashDash;
          }
          break;
        }
        case State::kEscaped:
        case State::kDoubleEscaped: {
          while (i < n && in_[i] != '-' && in_[i] != '<') ++i;
          if (i >= n) break;
          const bool dash = in_[i] == '-';
          if (dash) {
            ++i;
            state = state == State::kEscaped ? State::kEscapedDash : State::kDoubleEscapedDash;
          } else {
            i = LessThanInScript(i, state == State::kEscaped, state, script_word);
            if (i == std::string_view::npos) return;
          }
          break;
        }
        case State::kEscapedDash:
        case State::kEscapedDashDash:
        case State::kDoubleEscapedDash:
        case State::kDoubleEscapedDashDash: {
          const bool escaped = state == State::kEscapedDash || state == State::kEscapedDashDash;
          const bool dash_dash =
              state == State::kEscapedDashDash || state == State::kDoubleEscapedDashDash;
          const char c = in_[i];
          if (c == '-') {
            ++i;
            state = escaped ? State::kEscapedDashDash : State::kDoubleEscapedDashDash;
          } else if (c == '<') {
            i = LessThanInScript(i, escaped, state, script_word);
            if (i == std::string_view::npos) return;
          } else if (c == '>' && dash_dash) {
            ++i;
            state = State::kScript;
          } else {
            ++i;
            state = escaped ? State::kEscaped : State::kDoubleEscaped;
          }
          break;
        }
      }
    }
    TokenEndsAt(n);
  }

  // At a "<" in an escaped (or double-escaped) part of a script: the end
  // tag of the script, or the start or end of a double-escaped part. The
  // position to go on from; npos when the script ended here.
  template <typename State, typename ScriptWord>
  std::size_t LessThanInScript(std::size_t lt, bool escaped, State& state,
                               const ScriptWord& script_word) {
    const std::size_t n = size();
    std::size_t next = lt + 1;
    if (escaped) {
      state = State::kEscaped;
      if (EndTagAt(lt)) {
        EndRawText(lt);
        return std::string_view::npos;
      }
      if (next < n && IsAsciiAlpha(in_[next]) && script_word(next, next)) {
        state = State::kDoubleEscaped;
      }
      return next;
    }
    state = State::kDoubleEscaped;
    if (next < n && in_[next] == '/') {
      ++next;
      if (script_word(next, next)) state = State::kEscaped;
    }
    return next;
  }

  std::string_view in_;
  const TextDecoder* decoder_;
  bool cdata_needs_decoding_;
  TreeBuilder& tree_;
  TextDecoder utf8_{nullptr};
  std::string decoded_rest_;

  std::size_t pos_ = 0;
  std::size_t text_start_ = 0;
  bool finished_ = false;
  ContentModel model_ = ContentModel::kData;
  std::uint32_t raw_tag_ = kTagNone;
  bool title_text_ = false;
  std::size_t title_bytes_ = 0;

  struct NameHasher {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::uint32_t, NameHasher, std::equal_to<>> other_tags_;
  std::vector<std::string> other_names_;
  std::uint32_t next_other_tag_ = kFirstOtherTag;

  TagToken token_;
  std::string title_scratch_;
};

Tokenizer::Tokenizer(std::string_view input, const TextDecoder& decoder, bool cdata_needs_decoding,
                     TreeBuilder& tree)
    : impl_(std::make_unique<Impl>(input, decoder, cdata_needs_decoding, tree)) {}

Tokenizer::~Tokenizer() = default;

bool Tokenizer::Run(std::size_t budget) { return impl_->Run(budget); }

}  // namespace trelliq::pipeline::html
