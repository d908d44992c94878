// CrawlStore: the crawl state of one task in one SQLite database file.
//
// Connections: one writer connection, serialised by the store's own mutex,
// for everything that changes the database; one for the history lookups of
// the crawl's links, and one for counts and sorted reads, so that neither the
// crawl's lookups nor the statistics and the data views wait behind a long
// write. The database runs in WAL mode, so a reader sees the last committed
// state while a write goes on. Every operation is safe to call from any
// thread. Each connection's mutex is held across its I/O: the writer's up to
// the busy time-out (5 s) when another process holds the database's write
// lock; the readers' only for their reads, which never wait for a writer.
//
// Crash safety: rows taken out of Queue by FetchLevelBatch move, in the same
// transaction, into the journal table "Taken"; they leave it when their
// outcome is written (Write, finished_ids) or when they go back to Queue.
// RestoreTaken, called when a task is opened, puts what a crashed run left
// in the journal back into Queue.
//
// History: His holds one row per URL ever queued: its id and its
// fingerprint (UrlFingerprint). A URL is known when His holds its
// fingerprint. The id is the URL's HashUrl unless another URL held that id
// first; then the URL gets the next id that no row holds, so that no URL is
// lost to a collision of ids. A row without a fingerprint comes from a
// database made before fingerprints were kept, for a URL that the opening
// migration could not name (no record row holds it, or the record rows of
// its id disagree): it stands for any URL whose HashUrl is its id, and such a
// URL counts as known, as every URL with a known id did then.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/status.h"
#include "store/url_record.h"

namespace trelliq::store {

// The task database's file name inside the task folder.
inline constexpr std::string_view kDatabaseFileName = "_.mdb";
// The template database's file name next to the executables.
inline constexpr std::string_view kTemplateFileName = "_dbt";
// The layout this program reads and writes (PRAGMA user_version). OpenStore
// migrates older ones in place and refuses newer ones.
inline constexpr int kSchemaVersion = 2;

enum class SortKey { kTime, kUrl, kExtension, kCode };

// The history of one URL as a Queue row of new URLs carries it into His.
struct HistoryKey {
  std::uint32_t id;           // the id the row carries; free when looked up
  std::uint32_t url_hash;     // HashUrl(url)
  std::uint64_t fingerprint;  // UrlFingerprint(url)
};
// The key of `url` (as its record holds it) with its own HashUrl as the id.
HistoryKey HistoryKeyOf(std::string_view url);

// What His says of a URL.
struct HistoryLookup {
  enum Answer { kNew, kKnown, kFailed };
  Answer answer = kFailed;
  std::uint32_t free_id = 0;  // for kNew: the first id from the one asked for that no row holds
};

// Makes the records of a batch one at a time, for callers that keep them in
// a more compact form than UrlRecord: a large batch then needs no array of
// full records.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Fills every field of `record` with row `index` (0 to n - 1).
  virtual void Fill(int index, UrlRecord& record) const = 0;
};

// One batch of a Write: `n` records (0 to any number) for one table, taken
// from `records`, or from `source` when that is set.
//
// With `history` (one key per row, for Queue rows of newly found URLs), each
// row's URL enters His in the same transaction, and His decides: a row whose
// URL His knows already (its fingerprint, or an old row without one for its
// HashUrl) is left out; a row whose id another URL holds is stored under the
// next id that no row holds. So a caller whose own lookup was stale or
// failed still queues every new URL once.
struct RecordBatch {
  StoreTable table;
  const UrlRecord* records;
  int n;
  const RecordSource* source = nullptr;
  const HistoryKey* history = nullptr;
};

// Everything one Write stores, in one transaction.
struct WriteSet {
  std::span<const RecordBatch> batches;
  // URLs entered into His without a Queue row in this write, as keys of a
  // batch's rows are (a URL His knows is kept as it is).
  std::span<const HistoryKey> history;
  // Ids whose journal rows in Taken are removed.
  std::span<const std::uint32_t> finished_ids;
};

class CrawlStore {
 public:
  CrawlStore();
  ~CrawlStore();  // closes
  CrawlStore(const CrawlStore&) = delete;
  CrawlStore& operator=(const CrawlStore&) = delete;

  // Opens an existing task database and prepares the statements used often,
  // the counts for the levels 0 to max_depth included. A missing, damaged or
  // non-database file fails with SQLite's own message, verbatim, and creates
  // nothing; a file this process may read but not write fails with a message
  // that says so and what to do. A database of an older layout is migrated
  // first, in one transaction (it stays as it was when that fails); one of a
  // newer layout is refused.
  Status OpenStore(const std::string& path, int max_depth);
  // Opens a task database for reading only, as a consistent snapshot: the
  // counts and sorted reads see the database as it was when it was opened,
  // also while another process crawls the same task and writes to it (WAL
  // readers take no lock that its writes wait for). Every operation that
  // would change the database fails or does nothing; nothing is migrated.
  // The snapshot holds the other process's WAL from being folded back past
  // it, so keep it only as long as the figures are needed, and open again
  // for newer ones. Reading a WAL database that no process has open leaves
  // its -wal and -shm files beside it (a reader may not remove them); the
  // next OpenStore and CloseStore remove them.
  Status OpenStoreReadOnly(const std::string& path, int max_depth);
  void CloseStore();  // does nothing when not open
  bool IsOpen() const;

  // Adds n records (1 to 60) to a table, all or none.
  void InsertBatch(StoreTable table, const UrlRecord* records, int n);

  // Takes up to n (1 to 60) rows of `level` out of Queue into records[0..],
  // in the table's own order, and sets n to the number taken. The rows move
  // into the journal in the same transaction. False when the store could not
  // be read or written (n is then 0 and nothing was taken); a level without
  // rows is true with n = 0.
  bool FetchLevelBatch(UrlRecord* records, int& n, int level);

  // Looks a URL up in His by its HashUrl and fingerprint, as of the last
  // commit. kKnown when His holds it; otherwise kNew with the first id from
  // `first_id` on that no row holds (ids above 0xFFFFFFFE are never given);
  // kFailed when His could not be read (or every id from first_id on is
  // held). A write in progress may take that id: a Write with the key moves
  // on to a free one.
  HistoryLookup LookupHistory(std::uint32_t url_hash, std::uint64_t fingerprint,
                              std::uint32_t first_id);

  // Enters `url` into His (under a free id when another URL holds its
  // HashUrl). True when it was not entered: His knew it already, or the
  // store failed. A closed store enters nothing.
  bool RegisterUrl(std::string_view url);

  // Whether a row of His holds the id (no insert). False on a closed store
  // and when His could not be read: use LookupHistory to tell that apart.
  bool HistoryContains(std::uint32_t id);

  // Rows of a table at a level, 0 <= level <= max_depth; 0 for other levels
  // and tables. Constant time whatever the table's size. None when the count
  // could not be read, or the store is not open.
  std::optional<std::uint32_t> StoredCount(StoreTable table, int level);

  // Stores a whole WriteSet in one transaction. False when it failed, in
  // which case nothing of it is stored.
  bool Write(const WriteSet& set);

  // Moves every journal row back into Queue, behind the rows already there,
  // in the order they were taken; returns how many moved.
  int RestoreTaken();
  // Rows in the journal.
  int TakenCount();

  // Reads up to `limit` rows of a table sorted by `key`, calling `row` for
  // each. kCode is only for Page and Failed. Returns false when the read failed.
  // Equal keys keep the table's order. `row` runs with the reader held: it
  // must not call StoredCount or ReadSorted (writes are fine).
  bool ReadSorted(StoreTable table, SortKey key, bool descending, int limit,
                  const std::function<void(const UrlRecord&)>& row);

  // Moves the rows with the given ids from one table into another in one
  // transaction: each source row is deleted and re-inserted into `to` with
  // `timestamp` as its time stamp and no status code or description. Ids
  // not in `from` are skipped. Returns the number of rows moved.
  int MoveRows(StoreTable from, std::span<const std::uint32_t> ids, StoreTable to,
               std::string_view timestamp);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace trelliq::store
