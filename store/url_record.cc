#include "store/url_record.h"

namespace trelliq::store {

std::string_view TableName(StoreTable table) {
  switch (table) {
    case StoreTable::kQueue:
      return "Queue";
    case StoreTable::kPage:
      return "Page";
    case StoreTable::kFiltered:
      return "Filtered";
    case StoreTable::kFailed:
      return "Failed";
    case StoreTable::kDeleted:
      return "Deleted";
  }
  return "";
}

}  // namespace trelliq::store
