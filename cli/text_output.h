// Rows of text laid out for the terminal or for other programs: an aligned
// table whose widths count East Asian wide characters as two columns, TSV,
// CSV after RFC 4180 (UTF-8 with a byte-order mark, so that spreadsheet
// programs read Chinese text correctly) and JSON.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace trelliq::cli {

enum class Align { kLeft, kRight, kCentre };

struct Column {
  std::string title;     // shown in the table, TSV and CSV header rows
  std::string json_key;  // the key of the JSON objects
  Align align = Align::kLeft;
  bool is_number = false;  // written bare (unquoted) in JSON
  bool in_table = true;    // whether the aligned table shows it
};

using Row = std::vector<std::string>;

enum class OutputFormat { kTable, kTsv, kCsv, kJson };

// The columns a UTF-8 text takes on a terminal: East Asian wide and
// full-width characters take two, combining marks and format characters
// none. A byte that is not valid UTF-8 counts as one column.
int DisplayWidth(std::string_view text);

// Replaces tabs, line breaks and other control characters by blanks, so that
// a cell stays on its line.
std::string OneLine(std::string_view text);

// Text as a JSON string literal, quotes included; bytes that are not valid
// UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view text);

// Writes a header row and the rows (each as many cells as columns).
void WriteRows(std::ostream& out, OutputFormat format, const std::vector<Column>& columns,
               const std::vector<Row>& rows);

}  // namespace trelliq::cli
