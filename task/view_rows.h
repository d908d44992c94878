// What the data views show of a table and how they hand rows on, shared by
// every front end: the columns of each view, the CSV text of rows, and the
// row operations done in batches.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "store/store.h"
#include "store/url_record.h"

namespace trelliq::task {

// What a column of a view shows.
enum class ViewField {
  kRowNumber,  // the row's place in the query's result, from 1
  kTimestamp,
  kLevel,
  kUrl,
  kCharset,
  kExtension,
  kStatusCode,
  kStatusReason,
  kTitle,
  kId,
  kUpdated,
  kReferrer,
};

enum class ViewAlign { kLeft, kRight, kCentre };

struct ViewColumn {
  ViewField field;
  int title_id;  // string table id of the header text
  ViewAlign align;
  int width_px;  // 0: hidden, holding what the row operations need
};

// The columns of the view of `table`, in order: twelve for Page and Failed,
// the ten without the status code and description for the others.
std::span<const ViewColumn> ViewColumns(store::StoreTable table);

// The text of one cell: numbers in decimal; `row_number` for kRowNumber.
std::string ViewCellText(const store::UrlRecord& record, ViewField field, int row_number);

// ---- CSV --------------------------------------------------------------------

// A CSV file starts with the UTF-8 byte-order mark, so that spreadsheet
// programs read the Chinese text correctly.
inline constexpr std::string_view kCsvByteOrderMark = "\xEF\xBB\xBF";

// A field after RFC 4180: quoted, with its quotes doubled, when it holds a
// comma, a quote or a line break; else as it is.
std::string CsvField(std::string_view text);

// Appends one record: the fields separated by commas, then CR LF.
void AppendCsvLine(std::string& out, std::span<const std::string> cells);

// ---- Row operations ---------------------------------------------------------

enum class ViewRowOperation {
  kDelete,       // into Deleted
  kMoveToQueue,  // back into Queue, to be visited again
};

bool ViewOffersOperation(store::StoreTable table, ViewRowOperation operation);

// Runs the operation over `ids` in batches of kBatchRows ids, each batch one
// transaction of the store (DeleteRows or MoveRowsToQueue), so that a crash
// between batches leaves every row in exactly one table. After each batch
// `after_batch(batch, moved)` runs; when it returns false, no further batch
// starts. Returns the rows moved; 0 when the view does not offer it.
int MoveRowsInBatches(store::CrawlStore& store, store::StoreTable table,
                      std::span<const std::uint32_t> ids, ViewRowOperation operation,
                      const std::function<bool(std::span<const std::uint32_t>, int)>& after_batch);

}  // namespace trelliq::task
