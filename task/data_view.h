// The data views' query and row operations over an open task's store,
// shared by every front end. A view shows one table; which row operations
// it offers depends on the table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "store/store.h"
#include "store/url_record.h"

namespace trelliq::task {

// The default query of a view: 5000 rows by time stamp, ascending.
inline constexpr int kDefaultViewRowLimit = 5000;

// Delete moves rows into Deleted; offered by every view but Deleted's.
inline bool ViewOffersDelete(store::StoreTable table) {
  return table != store::StoreTable::kDeleted;
}
// Move to pending moves rows into Queue; offered by every view but Queue's.
inline bool ViewOffersMoveToQueue(store::StoreTable table) {
  return table != store::StoreTable::kQueue;
}
// Sorting by status code exists only where the table keeps the status.
inline bool ViewOffersSortKey(store::StoreTable table, store::SortKey key) {
  return key != store::SortKey::kCode || store::HasStatusColumns(table);
}

// The ids of every row of `table`, or with `code` only those of that status
// code (Page and Failed keep one; other tables then give none), into `ids`.
// False when the read failed.
bool SelectRowIds(store::CrawlStore& store, store::StoreTable table,
                  std::optional<std::uint32_t> code, std::vector<std::uint32_t>& ids);

// Moves the rows with the given ids of `table` into Deleted, stamped with
// the current local time and without status. Returns the rows moved; 0 when
// the view does not offer the operation.
int DeleteRows(store::CrawlStore& store, store::StoreTable table,
               std::span<const std::uint32_t> ids);
// Moves them into Queue likewise, keeping level, URL, referrer, character
// set and content description, so the next run visits them again.
int MoveRowsToQueue(store::CrawlStore& store, store::StoreTable table,
                    std::span<const std::uint32_t> ids);

}  // namespace trelliq::task
