#include "task/data_view.h"

#include "base/time_format.h"

namespace trelliq::task {

int DeleteRows(store::CrawlStore& store, store::StoreTable table,
               std::span<const std::uint32_t> ids) {
  if (!ViewOffersDelete(table) || ids.empty()) return 0;
  return store.MoveRows(table, ids, store::StoreTable::kDeleted, FormatTimestamp());
}

int MoveRowsToQueue(store::CrawlStore& store, store::StoreTable table,
                    std::span<const std::uint32_t> ids) {
  if (!ViewOffersMoveToQueue(table) || ids.empty()) return 0;
  return store.MoveRows(table, ids, store::StoreTable::kQueue, FormatTimestamp());
}

}  // namespace trelliq::task
