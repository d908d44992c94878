// Character sets: the table of names and code pages, and the encoding of a
// URL's non-ASCII characters in the character set of the page that linked it.
#pragma once

#include <string>
#include <string_view>

namespace trelliq::pipeline {

// The non-ASCII characters of `text` as percent-escaped bytes of the code
// page that `charset_name` maps to ("-" and the UTF-16 code pages leave the
// text unchanged). Bytes below 0x80 are never escaped. At most 2047 bytes.
// `default_code_page` stands for the system's ANSI code page (code page 0).
std::string EncodeUrl(std::string_view text, std::string_view charset_name,
                      int default_code_page = 936);

// The code page a character-set name maps to (0 when no row matches).
int CodePageOf(std::string_view charset_name);

}  // namespace trelliq::pipeline
