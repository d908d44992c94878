/*
 * Describes the columns of the data views, renders records as cell or CSV text, and runs row
 * operations in batches. ViewColumns picks the layout for a table, and each column's field is what
 * ViewCellText needs to produce its text; AppendCsvLine joins such texts into a record.
 * MoveRowsInBatches is separate from display: it checks that the table offers the operation, then
 * hands slices of ids to the store calls and reports after each.
 */
#include "task/view_rows.h"

#include <algorithm>

#include "task/data_view.h"

namespace trelliq::task {
namespace {

using F = ViewField;
using A = ViewAlign;

// Entries run left to right across each source line, and that is the column order.
constexpr ViewColumn kStatusViewColumns[] = {
    {F::kRowNumber, 236, A::kRight, 48},  {F::kTimestamp, 238, A::kLeft, 144},
    {F::kLevel, 243, A::kCentre, 36},     {F::kUrl, 239, A::kLeft, 480},
    {F::kCharset, 271, A::kLeft, 0},      {F::kExtension, 242, A::kRight, 48},
    {F::kStatusCode, 244, A::kRight, 64}, {F::kStatusReason, 245, A::kLeft, 160},
    {F::kTitle, 246, A::kLeft, 448},      {F::kId, 237, A::kLeft, 0},
    {F::kUpdated, 241, A::kLeft, 0},      {F::kReferrer, 240, A::kLeft, 0},
};

// Shares its ten columns with the table above, so a change to a title, width or position has to be
// made in both.
constexpr ViewColumn kPlainViewColumns[] = {
    {F::kRowNumber, 236, A::kRight, 48}, {F::kTimestamp, 238, A::kLeft, 144},
    {F::kLevel, 243, A::kCentre, 36},    {F::kUrl, 239, A::kLeft, 480},
    {F::kCharset, 271, A::kLeft, 0},     {F::kExtension, 242, A::kRight, 48},
    {F::kTitle, 246, A::kLeft, 448},     {F::kId, 237, A::kLeft, 0},
    {F::kUpdated, 241, A::kLeft, 0},     {F::kReferrer, 240, A::kLeft, 0},
};

}  // namespace

// The span refers to constant arrays that live as long as the program, so callers may keep it.
std::span<const ViewColumn> ViewColumns(store::StoreTable table) {
  if (store::HasStatusColumns(table)) return kStatusViewColumns;
  return kPlainViewColumns;
}

std::string ViewCellText(const store::UrlRecord& record, ViewField field, int row_number) {
  switch (field) {
    case ViewField::kRowNumber:
      return std::to_string(row_number);
    case ViewField::kTimestamp:
      return record.timestamp.str();
    case ViewField::kLevel:
      return std::to_string(record.level);
    case ViewField::kUrl:
      return record.url.str();
    case ViewField::kCharset:
      return record.charset.str();
    case ViewField::kExtension:
      return record.extension.str();
    case ViewField::kStatusCode:
      return std::to_string(record.status_code);
    case ViewField::kStatusReason:
      return record.reason.str();
    case ViewField::kTitle:
      return record.title.str();
    case ViewField::kId:
      return std::to_string(record.id);
    case ViewField::kUpdated:
      return record.updated.str();
    case ViewField::kReferrer:
      return record.referrer.str();
  }
  // Reached only by a value outside the enumerators, since the switch handles each of them.
  return {};
}

std::string CsvField(std::string_view text) {
  // Most text leaves here unchanged. Otherwise a, "b" becomes "a, ""b""" with the outer quotes
  // included.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string field = "\"";
  for (char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  field += '"';
  return field;
}

// An empty cell leaves nothing between its commas, and no cells at all still give a CR LF. The
// byte-order mark is not written here.
void AppendCsvLine(std::string& out, std::span<const std::string> cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += ',';
    out += CsvField(cells[i]);
  }
  out += "\r\n";
}

bool ViewOffersOperation(store::StoreTable table, ViewRowOperation operation) {
  return operation == ViewRowOperation::kDelete ? ViewOffersDelete(table)
                                                : ViewOffersMoveToQueue(table);
}

int MoveRowsInBatches(store::CrawlStore& store, store::StoreTable table,
                      std::span<const std::uint32_t> ids, ViewRowOperation operation,
                      const std::function<bool(std::span<const std::uint32_t>, int)>& after_batch) {
  // Checked once for the whole run; on refusal the store is not touched and after_batch is not
  // called.
  if (!ViewOffersOperation(table, operation)) return 0;
  int moved = 0;
  for (std::size_t first = 0; first < ids.size(); first += store::kBatchRows) {
    // The last slice takes what is left: with batches of 500, 1200 ids would go as 500, 500 and
    // 200.
    const std::span<const std::uint32_t> batch =
        ids.subspan(first, std::min<std::size_t>(store::kBatchRows, ids.size() - first));
    const int n = operation == ViewRowOperation::kDelete ? DeleteRows(store, table, batch)
                                                         : MoveRowsToQueue(store, table, batch);
    // Added before the callback, so a run stopped there still counts the batch just done. An empty
    // callback lets every batch run.
    moved += n;
    if (after_batch && !after_batch(batch, n)) break;
  }
  return moved;
}

}  // namespace trelliq::task
