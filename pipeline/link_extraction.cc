// The page parse: the character set is found, the markup is read by the
// HTML tokenizer and the tree-construction rules that decide which elements
// are live, and the attribute values of the elements that carry links are
// decoded; nothing else of the page is copied or decoded.
#include "pipeline/link_extraction.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "base/ascii.h"
#include "base/fixed_text.h"
#include "base/url_helpers.h"
#include "pipeline/html_tokenizer.h"
#include "pipeline/html_tree.h"
#include "pipeline/page_charset.h"
#include "pipeline/url_resolve.h"

namespace trelliq::pipeline {
namespace {

// The raw title text kept; far more than the 511 characters a title keeps.
constexpr std::size_t kMaxTitleBytes = 64 * 1024;
// A record's character set holds 63 characters.
constexpr std::size_t kMaxCharsetChars = 63;
// How often the walk looks at the stop state: after this many bytes of the
// page, and after this many links offered.
constexpr std::size_t kStopCheckBytes = 1 << 20;
constexpr std::size_t kStopCheckLinks = 256;

bool IsAsciiWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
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

// Texts of stable address: decoded values outlive the tokenizer's buffers.
class TextArena {
 public:
  std::string_view Store(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > left_) {
      const std::size_t size = std::max(kBlockBytes, text.size());
      blocks_.push_back(std::make_unique<char[]>(size));
      next_ = blocks_.back().get();
      left_ = size;
    }
    std::memcpy(next_, text.data(), text.size());
    const std::string_view stored(next_, text.size());
    next_ += text.size();
    left_ -= text.size();
    return stored;
  }

 private:
  static constexpr std::size_t kBlockBytes = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

enum class LinkKind : std::uint8_t { kAnchor, kFrame, kRefresh };

// A link as found: its attribute value (trimmed) and the base it resolves
// against. Values are resolved only when offered, so memory grows with the
// page's own bytes, not with the length of resolved URLs.
struct FoundLink {
  std::string_view value;
  std::uint32_t base_index;
  LinkKind kind;
};

// Receives the live elements from tree construction.
class LinkCollector final : public html::ElementListener {
 public:
  LinkCollector(std::string_view final_url, bool want_anchors, std::string_view document)
      : want_anchors_(want_anchors), document_(document) {
    bases_.emplace_back(final_url);
  }

  void OnElement(html::Tag tag, const html::TagToken& token) override {
    switch (tag) {
      case html::kTagA:
        if (want_anchors_) AddValue(LinkKind::kAnchor, token, html::kAttrHref);
        break;
      case html::kTagFrame:
      case html::kTagIframe:
        AddValue(LinkKind::kFrame, token, html::kAttrSrc);
        break;
      case html::kTagMeta: {
        const auto http_equiv = Value(token, html::kAttrHttpEquiv);
        if (!http_equiv || !EqualsIgnoringAsciiCase(*http_equiv, "refresh")) break;
        const auto content = Value(token, html::kAttrContent);
        if (!content) break;
        if (const auto url = RefreshUrl(*content)) {
          const std::string_view value = TrimAny(*url, kAsciiWhitespace);
          if (!value.empty()) Add(LinkKind::kRefresh, value);
        }
        break;
      }
      case html::kTagBase: {
        const auto href = Value(token, html::kAttrHref);
        if (!href || href->empty()) break;
        std::string base = ResolveUrl(bases_.back(), *href);
        if (!base.empty()) bases_.push_back(std::move(base));
        break;
      }
      default:
        break;
    }
  }

  bool OnTitle() override {
    if (title_seen_) return false;
    title_seen_ = true;
    title_in_body_ = in_body_;
    return true;
  }
  void OnTitleText(std::string_view text) override {
    if (title_.size() < kMaxTitleBytes) {
      title_.append(text.substr(0, std::min(text.size(), kMaxTitleBytes - title_.size())));
    }
  }
  void OnBodyInserted() override {
    in_body_ = true;
    links_at_body_ = links_.size();
    bases_at_body_ = bases_.size();
  }
  void OnBodyDiscarded() override {
    // A frameset took the body's place: nothing found in it is on the page.
    links_.resize(links_at_body_);
    bases_.resize(bases_at_body_);
    if (title_in_body_) {
      title_.clear();
      title_seen_ = false;
    }
    in_body_ = false;
  }

  std::vector<FoundLink> links_;
  std::vector<std::string> bases_;
  std::string title_;

 private:
  // The trimmed value of an attribute, when the tag has it.
  std::optional<std::string_view> Value(const html::TagToken& token, html::AttributeId id) {
    if (!token.Has(id)) return std::nullopt;
    return TrimAny(token.decoder->AttributeValue(token.attributes[id], scratch_), kAsciiWhitespace);
  }

  void AddValue(LinkKind kind, const html::TagToken& token, html::AttributeId id) {
    if (const auto value = Value(token, id)) Add(kind, *value);
  }

  void Add(LinkKind kind, std::string_view value) {
    if (value.starts_with('#')) return;  // the same page
    // A value that is not a piece of the page itself is kept in the arena.
    const std::less_equal<const char*> not_after;
    const bool in_document =
        not_after(document_.data(), value.data()) &&
        not_after(value.data() + value.size(), document_.data() + document_.size());
    if (!in_document) value = arena_.Store(value);
    links_.push_back({value, static_cast<std::uint32_t>(bases_.size() - 1), kind});
  }

  bool want_anchors_;
  std::string_view document_;
  TextArena arena_;
  std::string scratch_;
  bool title_seen_ = false;
  bool title_in_body_ = false;
  bool in_body_ = false;
  std::size_t links_at_body_ = 0;
  std::size_t bases_at_body_ = 1;
};

// The resolved URLs offered already, by a 64-bit hash of each: the engine
// would refuse them again, after a history lookup under its locks.
class OfferedSet {
 public:
  explicit OfferedSet(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, 0);
  }
  // True when `hash` was not in the set (it is now).
  bool Insert(std::uint64_t hash) {
    if (hash == 0) hash = 1;  // 0 marks a free slot
    if ((size_ + 1) * 2 > slots_.size()) Grow();
    std::size_t slot = hash & (slots_.size() - 1);
    while (slots_[slot] != 0) {
      if (slots_[slot] == hash) return false;
      slot = (slot + 1) & (slots_.size() - 1);
    }
    slots_[slot] = hash;
    ++size_;
    return true;
  }

 private:
  void Grow() {
    std::vector<std::uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    size_ = 0;
    for (std::uint64_t hash : old) {
      if (hash != 0) Insert(hash);
    }
  }

  std::vector<std::uint64_t> slots_;
  std::size_t size_ = 0;
};

class ParsedPage final : public LinkParser {
 public:
  ParsedPage(std::string_view document, PageCharset charset, std::string_view final_url,
             bool want_anchors)
      : charset_name_(std::move(charset.name)),
        encoding_(charset.encoding),
        final_url_(final_url),
        want_anchors_(want_anchors) {
    document_ = document.substr(std::min(charset.bom_bytes, document.size()));
    charset_name_.resize(Utf8PrefixBytes(charset_name_, kMaxCharsetChars));
    if (!KeepsAsciiBytes(encoding_)) {
      // Markup cannot be read from these bytes: the page is decoded first.
      std::unique_ptr<PageDecoder> decoder = PageDecoder::ForEncoding(encoding_);
      std::string text;
      decoder->DecodePiece(document_, text, /*keep_nul=*/true);
      decoded_ = std::move(text);
      document_ = decoded_;
      encoding_ = "UTF-8";
    }
  }

  std::string PageTitle() const override {
    Read(nullptr);
    return title_;
  }
  std::string DocumentCharset() const override { return charset_name_; }
  LinkCounts ExtractLinks(engine::WorkerSink& sink, const store::UrlRecord& page) override;

 private:
  // Reads the page's markup once; false when the run stopped meanwhile.
  bool Read(const engine::WorkerSink* sink) const;

  std::string decoded_;  // the text of a page that was decoded first
  std::string_view document_;
  std::string charset_name_;
  std::string_view encoding_;
  std::string final_url_;
  bool want_anchors_;

  mutable bool read_ = false;
  mutable std::string title_;
  mutable std::vector<FoundLink> links_;
  mutable std::vector<std::string> bases_;
  mutable std::unique_ptr<LinkCollector> collector_;  // owns the stored values
};

bool ParsedPage::Read(const engine::WorkerSink* sink) const {
  if (read_) return true;
  std::unique_ptr<PageDecoder> page_decoder;
  if (encoding_ != "UTF-8") page_decoder = PageDecoder::ForEncoding(encoding_);
  const html::TextDecoder decoder(page_decoder.get());
  collector_ = std::make_unique<LinkCollector>(final_url_, want_anchors_, document_);
  html::TreeBuilder tree(*collector_);
  html::Tokenizer tokenizer(document_, decoder, HasAsciiTrailBytes(encoding_), tree);
  while (tokenizer.Run(kStopCheckBytes)) {
    if (sink != nullptr && sink->IsStopping()) return false;
  }
  read_ = true;
  title_ = CollapseWhitespace(collector_->title_);
  title_.resize(Utf8PrefixBytes(title_, kMaxUrlChars));
  links_ = std::move(collector_->links_);
  bases_ = std::move(collector_->bases_);
  return true;
}

LinkCounts ParsedPage::ExtractLinks(engine::WorkerSink& sink, const store::UrlRecord& page) {
  LinkCounts counts;
  if (!Read(&sink)) {
    counts.stopped = true;
    return counts;
  }
  const std::string charset = charset_name_.empty() ? page.charset.str() : charset_name_;
  OfferedSet offered(links_.size());
  for (std::size_t i = 0; i < links_.size(); ++i) {
    if (i % kStopCheckLinks == 0 && sink.IsStopping()) {
      counts.stopped = true;
      return counts;
    }
    const FoundLink& link = links_[i];
    const std::string& base = bases_[link.base_index];
    const std::string url = ResolveUrl(base, link.value);
    if (url.empty()) continue;
    if (!offered.Insert(std::hash<std::string_view>{}(url))) continue;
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

std::unique_ptr<LinkParser> LinkParser::ParseDocument(std::string_view document,
                                                      std::string_view final_url,
                                                      const ParseOptions& options,
                                                      std::int32_t& failure_code) {
  failure_code = 0;
  PageCharset charset = DetectPageCharset(document, false, options.default_charset);
  if (charset.source == PageCharset::Source::kDefault && IsUtf8WithNonAscii(document)) {
    // An undeclared page: well-formed UTF-8 throughout counts as UTF-8.
    charset = DetectPageCharset(document, true, options.default_charset);
  }
  return std::make_unique<ParsedPage>(document, std::move(charset), final_url,
                                      options.want_anchors);
}

}  // namespace trelliq::pipeline
