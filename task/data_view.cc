/*
 * Collects row ids from one table and moves rows by id into Deleted or Queue, so SelectRowIds can
 * feed either move.
 */
#include "task/data_view.h"

#include <climits>

#include "base/time_format.h"

namespace trelliq::task {

bool SelectRowIds(store::CrawlStore& store, store::StoreTable table,
                  std::optional<std::uint32_t> code, std::vector<std::uint32_t>& ids) {
  ids.clear();
  if (code && !store::HasStatusColumns(table)) return true;
  // Sorted by code where the table has an index for it, else in table order.
  const store::SortKey key = code ? store::SortKey::kCode : store::SortKey::kTime;
  // INT_MAX rather than kDefaultViewRowLimit, so matches beyond the first 5000 rows count too.
  return store.ReadSorted(table, key, false, INT_MAX, [&](const store::UrlRecord& record) {
    // Sorting by code filters nothing: asked for 404, a 200 row is dropped here.
    if (!code || record.status_code == *code) ids.push_back(record.id);
  });
}

int DeleteRows(store::CrawlStore& store, store::StoreTable table,
               std::span<const std::uint32_t> ids) {
  if (!ViewOffersDelete(table) || ids.empty()) return 0;
  return store.MoveRows(table, ids, store::StoreTable::kDeleted, FormatTimestamp());
}

int MoveRowsToQueue(store::CrawlStore& store, store::StoreTable table,
                    std::span<const std::uint32_t> ids) {
  // Refuses Queue as its own source, returning 0 before the store is touched.
  if (!ViewOffersMoveToQueue(table) || ids.empty()) return 0;
  return store.MoveRows(table, ids, store::StoreTable::kQueue, FormatTimestamp());
}

}  // namespace trelliq::task
