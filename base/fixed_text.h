// FixedText<Capacity>: a zero-terminated UTF-8 text field of fixed size that
// lives inside a trivially copyable record. Capacity counts characters the
// way the record layout does: the terminator included, so FixedText<512>
// holds at most 511 characters (Unicode code points). Assign() cuts longer
// text at a character boundary; it never allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace trelliq {

// The byte length of the longest prefix of `text` that holds at most
// `max_chars` code points and does not end inside a UTF-8 sequence.
std::size_t Utf8PrefixBytes(std::string_view text, std::size_t max_chars);

// The number of characters (code points) of UTF-8 text: its bytes that do
// not continue a sequence.
constexpr std::size_t Utf8CharacterCount(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// True when `text` is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF.
// The byte length of the well-formed UTF-8 character that starts at text[i]
// (1 for ASCII, 2 to 4 otherwise); 0 when the bytes there are not one
// (overlong forms, surrogates and values above U+10FFFF are not).
std::size_t Utf8CharacterLength(std::string_view text, std::size_t i);
bool IsValidUtf8(std::string_view text);

template <std::size_t Capacity>
struct FixedText {
  static_assert(Capacity >= 2);
  static constexpr std::size_t kMaxChars = Capacity - 1;
  static constexpr std::size_t kMaxBytes = kMaxChars * 4;

  // Copies text, cut to kMaxChars characters. Returns false when it was cut.
  bool Assign(std::string_view text) {
    std::size_t n = text.size();
    bool cut = false;
    if (n > kMaxChars) {  // cheap path: ASCII-short texts never need counting
      n = Utf8PrefixBytes(text, kMaxChars);
      cut = n < text.size();
    }
    std::memcpy(bytes, text.data(), n);
    bytes[n] = '\0';
    size = static_cast<std::uint16_t>(n);
    return !cut;
  }
  void Clear() {
    bytes[0] = '\0';
    size = 0;
  }
  std::string_view view() const { return std::string_view(bytes, size); }
  std::string str() const { return std::string(bytes, size); }
  const char* c_str() const { return bytes; }
  bool empty() const { return size == 0; }
  bool operator==(std::string_view other) const { return view() == other; }

  char bytes[kMaxBytes + 1];
  std::uint16_t size;
};

}  // namespace trelliq
