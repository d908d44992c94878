/*
 * Measures, trims and escapes UTF-8 text, and writes rows of it as a table, TSV, CSV or JSON. One
 * decoder steps through the text for width, trimming, display and JSON escaping, so these agree on
 * where a character ends and which bytes are bad; the TSV escaper works on plain bytes instead.
 * WriteRows picks the layout: the table takes one pass to find column widths and another to pad
 * and print, while the other formats go straight out row by row.
 */
#include "cli/text_output.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "task/view_rows.h"

namespace trelliq::cli {
namespace {

// Lies above U+10FFFF, so no decoded character can equal it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 sequence at text[pos]; sets `length` to the bytes it
// takes (1 for an invalid byte, which gives kInvalid).
char32_t DecodeUtf8(std::string_view text, std::size_t pos, std::size_t& length) {
  // Plain char may be signed; without the cast 0xE4 could turn negative and miss the lead-byte
  // ranges below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  // Set before the first return, so a failed decode still moves the caller's loop on by one byte.
  // A cut-off E4 B8 therefore yields kInvalid twice.
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t need;
  char32_t cp;
  // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so none of
  // them is accepted as a lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
  } else {
    return kInvalid;
  }
  if (pos + need >= text.size()) return kInvalid;
  for (std::size_t i = 1; i <= need; ++i) {
    const unsigned char c = byte(pos + i);
    if ((c & 0xC0) != 0x80) return kInvalid;
    // Each continuation byte adds six bits: E4 B8 AD starts as 0x4, becomes 0x138, then 0x4E2D.
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return kInvalid;
  }
  length = need + 1;
  return cp;
}

int CodePointWidth(char32_t cp) {
  // One column matches the single U+FFFD that Visible puts in place of a bad byte.
  if (cp == kInvalid) return 1;
  const auto c = static_cast<UChar32>(cp);
  const int category = u_charType(c);
  // Tested before the width property, because some combining marks, such as U+3099, are also
  // classed as wide and would count two.
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) {
    return 0;
  }
  const int east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return (east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH) ? 2 : 1;
}

void Pad(std::ostream& out, int n) {
  for (int i = 0; i < n; ++i) out.put(' ');
}

}  // namespace

int DisplayWidth(std::string_view text) {
  int width = 0;
  for (std::size_t pos = 0, length = 0; pos < text.size(); pos += length) {
    width += CodePointWidth(DecodeUtf8(text, pos, length));
  }
  return width;
}

std::string FitWidth(std::string_view text, int columns) {
  int width = 0;
  std::size_t pos = 0;
  for (std::size_t length = 0; pos < text.size(); pos += length) {
    const int w = CodePointWidth(DecodeUtf8(text, pos, length));
    // Zero-width marks still pass once the columns are full, so an accent stays with its letter. A
    // wide character that would straddle the limit is dropped: two of them in 3 columns give one,
    // and a result 2 columns wide.
    if (width + w > columns) break;
    width += w;
  }
  return std::string(text.substr(0, pos));
}

std::string Visible(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t pos = 0, length = 0; pos < text.size(); pos += length) {
    const char32_t cp = DecodeUtf8(text, pos, length);
    // C1 characters decode properly from two bytes (C2 80 to C2 9F), so they need their own test;
    // a bare 80 byte is already kInvalid.
    if (cp == kInvalid || (cp >= 0x80 && cp <= 0x9F)) {
      shown += kReplacement;
    } else if (cp < 0x20 || cp == 0x7F) {
      // U+2400 + c, and U+2421 for DEL: three bytes E2 90 xx.
      const unsigned picture = cp == 0x7F ? 0x21 : static_cast<unsigned>(cp);
      shown += '\xE2';
      shown += '\x90';
      // ESC (0x1B) gives 9B, hence E2 90 9B, which is U+241B.
      shown += static_cast<char>(0x80 | picture);
    } else {
      shown.append(text.substr(pos, length));
    }
  }
  return shown;
}

std::string TsvField(std::string_view text) {
  if (text.find_first_of("\\\t\n\r") == std::string_view::npos) return std::string(text);
  std::string field;
  // Going byte by byte cannot split a character, since the bytes of a multi-byte UTF-8 sequence
  // are all 0x80 or above.
  for (char c : text) {
    switch (c) {
      case '\\':
        field += "\\\\";
        break;
      case '\t':
        field += "\\t";
        break;
      case '\n':
        field += "\\n";
        break;
      case '\r':
        field += "\\r";
        break;
      default:
        field += c;
    }
  }
  return field;
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t pos = 0, length = 0; pos < text.size(); pos += length) {
    const char32_t cp = DecodeUtf8(text, pos, length);
    if (cp == kInvalid) {
      json += "\xEF\xBF\xBD";
    } else if (cp == '"') {
      json += "\\\"";
    } else if (cp == '\\') {
      json += "\\\\";
    } else if (cp == '\n') {
      json += "\\n";
    } else if (cp == '\r') {
      json += "\\r";
    } else if (cp == '\t') {
      json += "\\t";
    } else if (cp < 0x20 || cp == 0x7F) {
      // Six characters and the terminator take 7 of the 8 bytes.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
      json += escape;
    } else {
      json.append(text.substr(pos, length));
    }
  }
  json += '"';
  return json;
}

// The desktop app's data views export CSV by the same rules.
std::string CsvField(std::string_view text) { return task::CsvField(text); }

void WriteRows(std::ostream& out, OutputFormat format, const std::vector<Column>& columns,
               const std::vector<Row>& rows) {
  switch (format) {
    case OutputFormat::kTable: {
      std::vector<std::size_t> shown;
      for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].in_table) shown.push_back(c);
      }
      // Parallel to `shown`, not to `columns`: widths[i] belongs to column shown[i].
      std::vector<int> widths;
      for (std::size_t c : shown) {
        // The title can be measured raw because Visible swaps one-column units for one-column
        // symbols, leaving the width unchanged.
        int width = DisplayWidth(columns[c].title);
        for (const Row& row : rows) width = std::max(width, DisplayWidth(Visible(row[c])));
        widths.push_back(width);
      }
      const auto write_line = [&](const auto& cell_of) {
        for (std::size_t i = 0; i < shown.size(); ++i) {
          const std::size_t c = shown[i];
          const std::string cell = Visible(cell_of(c));
          const int gap = widths[i] - DisplayWidth(cell);
          const bool last = i + 1 == shown.size();
          int before = 0;
          if (columns[c].align == Align::kRight) before = gap;
          // An odd gap leaves the extra space on the right: 5 gives 2 before and 3 after.
          if (columns[c].align == Align::kCentre) before = gap / 2;
          Pad(out, before);
          out << cell;
          // The 2 is the space between columns and must match the separator in the dashed line
          // below.
          if (!last) Pad(out, gap - before + 2);
        }
        out << '\n';
      };
      write_line([&](std::size_t c) { return columns[c].title; });
      for (std::size_t i = 0; i < shown.size(); ++i) {
        out << std::string(static_cast<std::size_t>(widths[i]), '-');
        out << (i + 1 == shown.size() ? "\n" : "  ");
      }
      for (const Row& row : rows) write_line([&](std::size_t c) { return row[c]; });
      break;
    }
    case OutputFormat::kTsv: {
      const auto write_line = [&](const auto& cell_of) {
        // Covers all columns; in_table matters to the aligned table alone.
        for (std::size_t c = 0; c < columns.size(); ++c) {
          if (c > 0) out << '\t';
          out << TsvField(cell_of(c));
        }
        out << '\n';
      };
      write_line([&](std::size_t c) { return columns[c].title; });
      for (const Row& row : rows) write_line([&](std::size_t c) { return row[c]; });
      break;
    }
    case OutputFormat::kCsv: {
      out << "\xEF\xBB\xBF";
      const auto write_line = [&](const auto& cell_of) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
          if (c > 0) out << ',';
          out << CsvField(cell_of(c));
        }
        out << "\r\n";
      };
      write_line([&](std::size_t c) { return columns[c].title; });
      for (const Row& row : rows) write_line([&](std::size_t c) { return row[c]; });
      break;
    }
    case OutputFormat::kJson: {
      out << '[';
      for (std::size_t r = 0; r < rows.size(); ++r) {
        // The comma goes before each object but the first, so none trails; with no rows the output
        // is an empty array.
        out << (r == 0 ? "\n" : ",\n") << '{';
        for (std::size_t c = 0; c < columns.size(); ++c) {
          if (c > 0) out << ',';
          out << JsonString(columns[c].json_key) << ':';
          if (columns[c].is_number) {
            // Copied without escaping, so the cell must already be a valid JSON number.
            out << rows[r][c];
          } else {
            out << JsonString(rows[r][c]);
          }
        }
        out << '}';
      }
      out << "\n]\n";
      break;
    }
  }
}

}  // namespace trelliq::cli
