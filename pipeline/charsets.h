// Character sets: the table of names and code pages, and the encoding of a
// URL's non-ASCII characters in the character set of the page that linked it.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace trelliq::pipeline {

// One row of the character-set table: a name as the table spells it (its
// letter case matters: names are matched case-sensitively against a
// lower-cased name, so rows with capitals never match) and a code page.
struct CharsetRow {
  std::string_view name;
  int code_page;
};
inline constexpr std::size_t kCharsetRowCount = 119;
// The table's rows in their fixed order.
std::span<const CharsetRow> CharsetTable();

// The non-ASCII characters of `text` as percent-escaped bytes of the code
// page that `charset_name` maps to ("-" and the UTF-16 code pages leave the
// text unchanged). Bytes below 0x80 are never escaped. At most 2047 bytes.
// `default_code_page` stands for the system's ANSI code page (code page 0).
//
// Characters the code page cannot represent become its "?". ASCII
// characters always stay themselves, also for code pages such as EBCDIC or
// UTF-7 that would write them otherwise; only the non-ASCII characters are
// converted, and a control byte their conversion yields (the escape
// sequences of ISO-2022) is escaped as well, since a request line cannot
// carry it. A result that would exceed 2047 bytes ends before the first
// character that does not fit. Thread-safe.
std::string EncodeUrl(std::string_view text, std::string_view charset_name,
                      int default_code_page = 936);

// The code page a character-set name maps to (0 when no row matches): the
// name trimmed of tabs, blanks and line feeds and lower-cased; the last row
// whose name it contains wins.
int CodePageOf(std::string_view charset_name);

}  // namespace trelliq::pipeline
