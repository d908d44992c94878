/*
 * Steps through UTF-8 by lead byte in two ways. The lenient walk takes the length from the lead
 * byte alone and finds where to cut a text; the strict one checks the following bytes too, and
 * validating a whole text repeats it from character to character.
 */
#include "base/fixed_text.h"

namespace trelliq {

std::size_t Utf8PrefixBytes(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if (lead >= 0xF0) {
      len = 4;
    } else if (lead >= 0xE0) {
      len = 3;
    } else if (lead >= 0xC0) {
      len = 2;
    }
    // With max_chars 5, "a" followed by a lone 0xE4 gives 1, as the unfinished sequence is left
    // out.
    if (chars == max_chars || i + len > text.size()) break;
    i += len;
    ++chars;
  }
  return i;
}

// Needs i < text.size(), as the lead byte is read before the bounds test.
std::size_t Utf8CharacterLength(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char min_second = 0x80;
  unsigned char max_second = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) min_second = 0xA0;  // overlong
    if (lead == 0xED) max_second = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) min_second = 0x90;  // overlong
    if (lead == 0xF4) max_second = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  // The lead byte narrows just this byte's range: 0xE0 0x80 fails because 0x80 is below 0xA0.
  const auto second = static_cast<unsigned char>(text[i + 1]);
  if (second < min_second || second > max_second) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if (next < 0x80 || next > 0xBF) return 0;
  }
  return length;
}

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = Utf8CharacterLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace trelliq
