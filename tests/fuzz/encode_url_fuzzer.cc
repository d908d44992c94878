// EncodeUrl on any text and character-set name: within 2047 bytes, ASCII
// only unless the text comes back unchanged, and ASCII text always unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pipeline/charsets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\n');
  // Without a newline, cut is npos: the whole input becomes the name and the text is empty.
  // "big5\nabc" gives the name "big5" and the text "abc".
  const std::string_view name = input.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? "" : input.substr(cut + 1);
  int default_code_page = 936;
  if (!name.empty()) {
    const auto rows = trelliq::pipeline::CharsetTable();
    // The name's first byte, modulo the row count, picks the fallback, so an input always replays
    // with the same code page.
    default_code_page = rows[static_cast<unsigned char>(name[0]) % rows.size()].code_page;
  }
  const std::string encoded = trelliq::pipeline::EncodeUrl(text, name, default_code_page);
  bool ascii_text = true;
  for (char c : text) ascii_text = ascii_text && static_cast<unsigned char>(c) < 0x80;
  // For example, 3000 ASCII bytes must come back as their first 2047.
  if (ascii_text && encoded != text.substr(0, 2047)) abort();
  if (encoded != text) {
    if (encoded.size() > 2047) abort();
    for (char c : encoded) {
      if (static_cast<unsigned char>(c) >= 0x80) abort();
    }
  }
  // The result is dropped; the call only checks that no name crashes the lookup.
  trelliq::pipeline::CodePageOf(name);
  return 0;
}
