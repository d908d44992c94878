#include "pipeline/url_resolve.h"

#include <array>
#include <cstddef>
#include <optional>

#include "base/ascii.h"
#include "base/fixed_text.h"
#include "base/url_helpers.h"

namespace trelliq::pipeline {
namespace {

// A URL reference split as RFC 3986 appendix B splits it. Absent parts are
// nullopt; present but empty parts are empty views.
struct UrlParts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The scheme when `text` starts with a well-formed one followed by ":".
std::optional<std::string_view> SchemeOf(std::string_view text) {
  if (text.empty() || !IsAsciiAlpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return text.substr(0, i);
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') break;
  }
  return std::nullopt;
}

bool IsWebScheme(std::string_view scheme) {
  return EqualsIgnoringAsciiCase(scheme, "http") || EqualsIgnoringAsciiCase(scheme, "https");
}

UrlParts Split(std::string_view text) {
  UrlParts parts;
  if (auto scheme = SchemeOf(text)) {
    parts.scheme = scheme;
    text.remove_prefix(scheme->size() + 1);
  }
  if (text.size() >= 2 && text[0] == '/' && text[1] == '/') {
    text.remove_prefix(2);
    std::size_t end = 0;
    while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#') ++end;
    parts.authority = text.substr(0, end);
    text.remove_prefix(end);
  }
  const std::size_t fragment_at = text.find('#');
  if (fragment_at != std::string_view::npos) {
    parts.fragment = text.substr(fragment_at + 1);
    text = text.substr(0, fragment_at);
  }
  const std::size_t query_at = text.find('?');
  if (query_at != std::string_view::npos) {
    parts.query = text.substr(query_at + 1);
    text = text.substr(0, query_at);
  }
  parts.path = text;
  return parts;
}

// Drops the blanks and control characters around the reference and the tabs
// and line breaks inside it, as every browser does, and for web URLs reads
// "\\" before the query as "/". Copies into `storage` only when it must.
std::string_view CleanReference(std::string_view text, bool web_scheme, std::string& storage) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // One pass tells whether anything needs changing (most references need
  // nothing): a tab or line break anywhere, a "\\" before the query.
  bool has_breaks = false;
  bool has_backslash = false;
  bool in_query_or_fragment = false;
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') {
      has_breaks = true;
    } else if (c == '?' || c == '#') {
      in_query_or_fragment = true;
    } else if (c == '\\' && web_scheme && !in_query_or_fragment) {
      has_backslash = true;
    }
  }
  if (!has_breaks && !has_backslash) return text;
  storage.clear();
  storage.reserve(text.size());
  in_query_or_fragment = false;
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '?' || c == '#') in_query_or_fragment = true;
    storage.push_back(c == '\\' && web_scheme && !in_query_or_fragment ? '/' : c);
  }
  return storage;
}

// Whether a path holds a "." or ".." segment for RemoveDotSegments to remove.
bool HasDotSegments(std::string_view path) {
  for (std::size_t at = path.find('.'); at != std::string_view::npos; at = path.find('.', at + 1)) {
    if (at > 0 && path[at - 1] != '/') continue;
    std::size_t end = at + 1;
    if (end < path.size() && path[end] == '.') ++end;
    if (end == path.size() || path[end] == '/') return true;
  }
  return false;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string_view input) {
  std::string output;
  output.reserve(input.size());
  auto drop_last_segment = [&output] {
    const std::size_t slash = output.rfind('/');
    output.resize(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      drop_last_segment();
    } else if (input == "/..") {
      input = "/";
      drop_last_segment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const std::size_t next = input.find('/', input[0] == '/' ? 1 : 0);
      const std::size_t n = next == std::string_view::npos ? input.size() : next;
      output.append(input.substr(0, n));
      input.remove_prefix(n);
    }
  }
  return output;
}

// ASCII that a URL cannot hold: controls, blank, DEL and " < > \ ^ ` { | }.
constexpr auto kMustEscape = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c <= 0x20; ++c) table[c] = true;
  table[0x7F] = true;
  for (unsigned char c : std::string_view("\"<>\\^`{|}")) table[c] = true;
  return table;
}();
inline bool MustEscape(unsigned char c) { return kMustEscape[c]; }

// Escapes what a URL cannot hold; well-formed non-ASCII characters stay, and
// bytes that are not UTF-8 (a raw Location header may hold any) are escaped.
void AppendEscaped(std::string& out, std::string_view text, bool only_non_utf8 = false) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < text.size();) {
    // Runs of plain ASCII go in one piece.
    std::size_t plain = i;
    while (plain < text.size() && static_cast<unsigned char>(text[plain]) < 0x80 &&
           (only_non_utf8 || !MustEscape(static_cast<unsigned char>(text[plain])))) {
      ++plain;
    }
    if (plain > i) {
      out.append(text.substr(i, plain - i));
      i = plain;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (const std::size_t length = Utf8CharacterLength(text, i)) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
    }
    if (c >= 0x80 || (MustEscape(c) && !only_non_utf8)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(static_cast<char>(c));
    }
    ++i;
  }
}

void AppendLowerCase(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

}  // namespace

std::string ResolveUrl(std::string_view base_text, std::string_view reference_text) {
  const UrlParts base = Split(base_text);
  const bool base_is_web = base.scheme && IsWebScheme(*base.scheme);

  // The scheme decides how "\\" reads, so it is looked for before cleaning.
  std::string_view trimmed = reference_text;
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20) {
    trimmed.remove_prefix(1);
  }
  const auto reference_scheme = SchemeOf(trimmed);
  std::string storage;
  const std::string_view cleaned = CleanReference(
      reference_text, reference_scheme ? IsWebScheme(*reference_scheme) : base_is_web, storage);
  UrlParts reference = Split(cleaned);

  if (reference.scheme && !IsWebScheme(*reference.scheme)) {
    // mailto:, javascript: and their kind are not ours to canonicalise.
    std::string as_written;
    AppendEscaped(as_written, cleaned, /*only_non_utf8=*/true);
    if (Utf8PrefixBytes(as_written, kMaxUrlChars) < as_written.size()) return {};
    return as_written;
  }
  // A relative reference needs an absolute base to mean anything.
  if (!reference.scheme && !base.scheme) return {};
  // "http:g" on an http page is the relative "g", as browsers take it.
  if (reference.scheme && base.scheme && !reference.authority &&
      EqualsIgnoringAsciiCase(*reference.scheme, *base.scheme)) {
    reference.scheme.reset();
  }

  // The path is either one piece as it stands, or two pieces that a merge
  // joins, or a text of its own when dot segments had to go.
  std::optional<std::string_view> scheme, authority, query;
  std::string_view path_head, path_tail;
  std::string path_storage;
  auto set_path = [&](std::string_view path) {
    if (HasDotSegments(path)) {
      path_storage = RemoveDotSegments(path);
      path_head = path_storage;
    } else {
      path_head = path;
    }
  };
  if (reference.scheme) {
    scheme = reference.scheme;
    authority = reference.authority;
    set_path(reference.path);
    query = reference.query;
  } else {
    scheme = base.scheme;
    if (reference.authority) {
      authority = reference.authority;
      set_path(reference.path);
      query = reference.query;
    } else {
      authority = base.authority;
      if (reference.path.empty()) {
        path_head = base.path;
        query = reference.query ? reference.query : base.query;
      } else if (reference.path.front() == '/') {
        set_path(reference.path);
        query = reference.query;
      } else {
        // RFC 3986 section 5.2.3: the base's path up to its last "/".
        std::string_view directory = "/";
        if (!base.authority || !base.path.empty()) {
          const std::size_t slash = base.path.rfind('/');
          directory = slash == std::string_view::npos ? "" : base.path.substr(0, slash + 1);
        }
        if (HasDotSegments(directory) || HasDotSegments(reference.path)) {
          path_storage = RemoveDotSegments(std::string(directory) + std::string(reference.path));
          path_head = path_storage;
        } else {
          path_head = directory;
          path_tail = reference.path;
        }
        query = reference.query;
      }
    }
  }

  std::string out;
  out.reserve(base_text.size() + cleaned.size() + 8);
  if (scheme) {
    AppendLowerCase(out, *scheme);
    out.push_back(':');
  }
  if (authority) {
    out.append("//");
    AppendEscaped(out, *authority);
  }
  AppendEscaped(out, path_head);
  AppendEscaped(out, path_tail);
  if (query) {
    out.push_back('?');
    AppendEscaped(out, *query);
  }
  if (reference.fragment) {
    out.push_back('#');
    AppendEscaped(out, *reference.fragment);
  }
  if (out.size() > kMaxUrlChars && Utf8PrefixBytes(out, kMaxUrlChars) < out.size()) return {};
  return out;
}

}  // namespace trelliq::pipeline
