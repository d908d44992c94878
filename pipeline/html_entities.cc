/*
 * Turns the bytes that follow an "&" into the UTF-8 text of a character reference, or reports
 * length 0 when they are plain text. ReadCharacterReference is the way in: a leading "#" goes to
 * the numeric reader, which computes and encodes a code point, and letters or digits go to a
 * binary search of a constant table. Both paths fill a CharacterReference that holds its own copy
 * of the text, so it does not point into the input. Nothing here keeps state between calls.
 */
#include "pipeline/html_entities.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace trelliq::pipeline::html {
namespace {

struct NamedReference {
  std::string_view name;
  std::string_view text;
};

// Rows must stand in ascending byte order of name, since NamedReferenceText searches by halves. A
// prefix sorts first: "copy" before "copy;".
constexpr NamedReference kNamedReferences[] = {
#include "pipeline/html_entity_table.inc"
};

// The longest name of the table is 32 bytes, its semicolon included; the
// longest of the legacy names without one is 6.
constexpr std::size_t kLongestName = 32;
constexpr std::size_t kLongestLegacyName = 6;

bool IsAsciiAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// What numeric references to 0x80 to 0x9F mean: the windows-1252
// characters of those bytes (0 where that byte has none: the value stays).
constexpr std::uint16_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Needs room for four bytes at `out`, adds no terminator and returns the count written. The caller
// must have ruled out surrogates and values above 0x10FFFF. For example, 0x4E2D takes the
// three-byte branch and gives E4 B8 AD.
std::size_t EncodeUtf8(std::uint32_t code_point, char* out) {
  if (code_point < 0x80) {
    out[0] = static_cast<char>(code_point);
    return 1;
  }
  if (code_point < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code_point >> 6));
    out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 2;
  }
  if (code_point < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code_point >> 12));
    out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code_point >> 18));
  out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
  return 4;
}

CharacterReference ReadNumericReference(std::string_view input) {
  // input starts with "#".
  CharacterReference ref;
  std::size_t pos = 1;
  const bool hex = pos < input.size() && (input[pos] == 'x' || input[pos] == 'X');
  if (hex) ++pos;
  const std::size_t digits_start = pos;
  // Values beyond U+10FFFF all end as U+FFFD: stop counting there.
  std::uint32_t value = 0;
  while (pos < input.size() && (hex ? IsAsciiHexDigit(input[pos]) : IsAsciiDigit(input[pos]))) {
    const char c = input[pos];
    const std::uint32_t digit = IsAsciiDigit(c)          ? static_cast<std::uint32_t>(c - '0')
                                : (c >= 'a' && c <= 'f') ? static_cast<std::uint32_t>(c - 'a' + 10)
                                                         : static_cast<std::uint32_t>(c - 'A' + 10);
    // Later digits are still consumed, so the length covers them all, but the value freezes once
    // it is too large. It peaks at 0x10FFFF * 16 + 15, which cannot wrap 32 bits.
    if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + digit;
    ++pos;
  }
  if (pos == digits_start) return ref;  // "&#" or "&#x" without digits is text
  if (pos < input.size() && input[pos] == ';') ++pos;
  ref.length = pos;
  // For "#128;" the value 0x80 picks entry 0, U+20AC; 0x81 finds a 0 entry and stays U+0081.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    value = 0xFFFD;
  } else if (value >= 0x80 && value <= 0x9F && kC1Replacements[value - 0x80] != 0) {
    value = kC1Replacements[value - 0x80];
  }
  ref.text_size = EncodeUtf8(value, ref.text);
  return ref;
}

}  // namespace

std::string_view NamedReferenceText(std::string_view name) {
  const auto* begin = std::begin(kNamedReferences);
  const auto* end = std::end(kNamedReferences);
  const auto* it = std::lower_bound(
      begin, end, name,
      [](const NamedReference& row, std::string_view key) { return row.name < key; });
  // The search yields the first row not less than the name, which may be another name or the end.
  if (it == end || it->name != name) return {};
  return it->text;
}

CharacterReference ReadCharacterReference(std::string_view input, bool in_attribute) {
  CharacterReference ref;
  if (input.empty()) return ref;
  if (input[0] == '#') return ReadNumericReference(input);
  std::size_t run = 0;
  while (run < input.size() && run < kLongestName && IsAsciiAlphanumeric(input[run])) ++run;
  if (run == 0) return ref;
  std::string_view text;
  std::size_t length = 0;
  if (run < input.size() && input[run] == ';' && run + 1 <= kLongestName) {
    text = NamedReferenceText(input.substr(0, run + 1));
    if (!text.empty()) length = run + 1;
  }
  // Also reached when the name with its semicolon has no row. Lengths are tried downwards so the
  // longest match wins: "notit;" tries "notit", "noti", then "not", and leaves "it;" as text.
  if (length == 0) {
    // The longest legacy name that the letters begin with.
    for (std::size_t n = std::min(run, kLongestLegacyName); n >= 2 && length == 0; --n) {
      text = NamedReferenceText(input.substr(0, n));
      if (!text.empty()) length = n;
    }
    if (length == 0) return ref;
    // An attribute value keeps "&copy=" and "&copyx" as written.
    if (in_attribute && length < input.size() &&
        (input[length] == '=' || IsAsciiAlphanumeric(input[length]))) {
      return ref;
    }
  }
  ref.length = length;
  ref.text_size = text.size();
  // The copy goes by the row's size alone, so each row's text must fit the eight bytes of
  // ref.text.
  std::memcpy(ref.text, text.data(), text.size());
  return ref;
}

}  // namespace trelliq::pipeline::html
