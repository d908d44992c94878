// Rows of text laid out for the terminal or for other programs: an aligned
// table whose widths count East Asian wide characters as two columns (its
// cells shown with Visible), TSV, CSV after RFC 4180 (UTF-8 with a
// byte-order mark, so that spreadsheet programs read Chinese text correctly)
// and JSON; the last three keep the text exact, escaped as each requires.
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

// Text as a terminal can show it without obeying it: C0 control characters
// (tab and line breaks included) and DEL become their visible symbols
// (U+2400 to U+2421: ESC shows as "␛"), C1 control characters and bytes that
// are not valid UTF-8 become U+FFFD. So text from a server can neither
// retitle nor clear the terminal, nor break or overwrite a line.
std::string Visible(std::string_view text);

// The longest prefix of `text` that takes at most `columns` columns, cut at
// a character boundary.
std::string FitWidth(std::string_view text, int columns);

// A TSV field: backslash, tab, line feed and carriage return escaped as
// "\\", "\t", "\n" and "\r", so that a row stays one line of its columns;
// every other byte is kept as it is.
std::string TsvField(std::string_view text);

// Text as a JSON string literal, quotes included; bytes that are not valid
// UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view text);

// Writes a header row and the rows (each as many cells as columns).
void WriteRows(std::ostream& out, OutputFormat format, const std::vector<Column>& columns,
               const std::vector<Row>& rows);

}  // namespace trelliq::cli
