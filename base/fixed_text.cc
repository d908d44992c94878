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
    if (chars == max_chars || i + len > text.size()) break;
    i += len;
    ++chars;
  }
  return i;
}

}  // namespace trelliq
