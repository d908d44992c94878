// UrlRecord: the fixed-size record of one URL and the row of every record
// table of the crawl store. Trivially copyable: records move by value between
// buffers, threads and tables, and no field points elsewhere.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "base/fixed_text.h"

namespace trelliq::store {

// The five record tables, also used as an index.
enum class StoreTable : int {
  kQueue = 0,
  kPage = 1,
  kFiltered = 2,
  kFailed = 3,
  kDeleted = 4,
};
inline constexpr int kStoreTableCount = 5;
std::string_view TableName(StoreTable table);  // "Queue", "Page", ...
// Page and Failed keep the status code and description; the others drop them.
inline bool HasStatusColumns(StoreTable table) {
  return table == StoreTable::kPage || table == StoreTable::kFailed;
}

// The deepest level a task can have, and so the number of levels minus one.
inline constexpr int kMaxLevel = 5;
// The largest batch the store moves in one call.
inline constexpr int kBatchRows = 60;

// A fresh record is all zeros: value-initialise it (UrlRecord r{}).
// Capacities count the terminator, so url holds at most 511 characters.
// Whoever fills a field cuts longer text to its capacity (FixedText::Assign).
struct UrlRecord {
  std::uint32_t id;           // HashUrl(url), or a free id when another URL holds that one
  std::uint32_t status_code;  // column "code"; HTTP status or outcome code
  std::uint32_t level;
  FixedText<32> updated;    // Last-Modified as received
  FixedText<32> timestamp;  // column "tms"
  FixedText<32> extension;  // column "ext"
  FixedText<254> reason;    // status description
  FixedText<512> url;
  FixedText<512> referrer;
  FixedText<512> title;  // content description
  FixedText<64> charset;
};
static_assert(std::is_trivially_copyable_v<UrlRecord>);

// A second hash of a URL, 64 bits wide and independent of HashUrl (FNV-1a
// over the bytes, then a 64-bit finaliser that spreads every bit): His keeps
// it beside the id, so that two URLs with the same HashUrl id are told apart.
// Taken over the URL as its record holds it. Never 0. It is stored in every
// task database, so it must never change.
std::uint64_t UrlFingerprint(std::string_view url);

}  // namespace trelliq::store
