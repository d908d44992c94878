#include "store/url_record.h"

namespace trelliq::store {

std::uint64_t UrlFingerprint(std::string_view url) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a 64
  for (char c : url) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  // FNV's low bits follow the last bytes closely; this finaliser (MurmurHash3's)
  // makes every output bit depend on every input bit.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb3f9e63b9a53ull;
  h ^= h >> 33;
  return h != 0 ? h : 1;
}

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
