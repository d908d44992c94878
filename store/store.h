// CrawlStore: the crawl state of one task in one SQLite database file.
//
// Connections: one writer connection, serialised by the store's own mutex,
// for everything that changes the database and for the history check; one
// reader connection for counts and sorted reads, so that the statistics and
// the data views never wait behind a long write. The database runs in WAL
// mode, so the reader sees the last committed state while a write goes on.
// Every operation is safe to call from any thread.
//
// Crash safety: rows taken out of Queue by FetchLevelBatch move, in the same
// transaction, into the journal table "Taken"; they leave it when their
// outcome is written (Write, finished_ids) or when they go back to Queue.
// RestoreTaken, called when a task is opened, puts what a crashed run left
// in the journal back into Queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

enum class SortKey { kTime, kUrl, kExtension, kCode };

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
struct RecordBatch {
  StoreTable table;
  const UrlRecord* records;
  int n;
  const RecordSource* source = nullptr;
};

// Everything one Write stores, in one transaction.
struct WriteSet {
  std::span<const RecordBatch> batches;
  // Ids entered into His (ids already there are kept, not reported).
  std::span<const std::uint32_t> history_ids;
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
  // nothing.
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
  // into the journal in the same transaction.
  void FetchLevelBatch(UrlRecord* records, int& n, int level);

  // Enters HashUrl(url) into His. True when it was already there, and also
  // when the insert failed: the caller then drops the URL.
  bool RegisterUrl(std::string_view url);

  // Whether His holds the id (no insert). A failed check counts as held, as
  // in RegisterUrl; a closed store holds nothing.
  bool HistoryContains(std::uint32_t id);

  // Rows of a table at a level, 0 <= level <= max_depth; 0 for other levels.
  // Constant time whatever the table's size.
  std::uint32_t StoredCount(StoreTable table, int level);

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
