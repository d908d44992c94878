#include "store/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/url_helpers.h"

namespace trelliq::store {
namespace {

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DatabasePtr = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Resets a statement when its use ends, however it ends, so that no read
// transaction stays open and no finished statement holds a lock.
class ResetOnExit {
 public:
  explicit ResetOnExit(sqlite3_stmt* statement) : statement_(statement) {}
  ~ResetOnExit() { sqlite3_reset(statement_); }
  ResetOnExit(const ResetOnExit&) = delete;
  ResetOnExit& operator=(const ResetOnExit&) = delete;

 private:
  sqlite3_stmt* statement_;
};

// A busy database (another process holding the write lock) is waited for this
// long before an operation gives up.
constexpr int kBusyTimeoutMs = 5000;
// Page caches, capped. The writer's holds the pages of the random indexes
// (id, url) that a large crawl touches on every batch: at 10^6 rows a smaller
// one makes each take from Queue read its pages back from the file (see
// bench/store). The cap is the most memory the store adds to the program.
constexpr int kWriterCacheKiB = 32 * 1024;
constexpr int kReaderCacheKiB = 2 * 1024;
// The reader maps the file instead: the views' sorted reads jump from index
// to row all over a large table, and a mapped page costs no system call.
// Mapped pages are the kernel's file cache, which it reclaims at need.
constexpr sqlite3_int64 kReaderMapBytes = sqlite3_int64{1} << 30;
// The WAL is folded back into the database file once it holds this many
// pages, as SQLite does by default; past the second figure the checkpoint
// thread is not keeping up and the writer checkpoints itself.
constexpr int kCheckpointPages = 1000;
constexpr int kInlineCheckpointPages = 10000;

constexpr std::string_view kPlainColumns =
    "id, level, updated, tms, ext, charset, url, referrer, title";
constexpr std::string_view kStatusColumns =
    "id, code, level, updated, tms, ext, reason, charset, url, referrer, title";
constexpr int kPlainColumnCount = 9;
constexpr int kStatusColumnCount = 11;

constexpr int kSortKeyCount = 4;

bool IsTable(StoreTable table) {
  const int index = static_cast<int>(table);
  return index >= 0 && index < kStoreTableCount;
}

std::string_view Columns(StoreTable table) {
  return HasStatusColumns(table) ? kStatusColumns : kPlainColumns;
}

std::string_view SortColumn(SortKey key) {
  switch (key) {
    case SortKey::kTime:
      return "tms";
    case SortKey::kUrl:
      return "url";
    case SortKey::kExtension:
      return "ext";
    case SortKey::kCode:
      return "code";
  }
  return "";
}

bool IsSortKey(SortKey key) {
  const int index = static_cast<int>(key);
  return index >= 0 && index < kSortKeyCount;
}

std::string Concat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}

template <std::size_t N>
int BindText(sqlite3_stmt* statement, int index, const FixedText<N>& text) {
  // The record outlives the step that reads the value, so SQLite need not copy it.
  return sqlite3_bind_text(statement, index, text.bytes, text.size, SQLITE_STATIC);
}

// Binds a record to parameters 1.. in the column order of the table kind.
bool BindRecord(sqlite3_stmt* statement, const UrlRecord& record, bool status_columns) {
  int index = 1;
  int rc = sqlite3_bind_int64(statement, index++, record.id);
  if (status_columns) {
    // Stored signed, so that negative outcome codes read back unchanged.
    rc |= sqlite3_bind_int(statement, index++, static_cast<std::int32_t>(record.status_code));
  }
  rc |= sqlite3_bind_int64(statement, index++, record.level);
  rc |= BindText(statement, index++, record.updated);
  rc |= BindText(statement, index++, record.timestamp);
  rc |= BindText(statement, index++, record.extension);
  if (status_columns) rc |= BindText(statement, index++, record.reason);
  rc |= BindText(statement, index++, record.charset);
  rc |= BindText(statement, index++, record.url);
  rc |= BindText(statement, index++, record.referrer);
  rc |= BindText(statement, index++, record.title);
  return rc == SQLITE_OK;
}

template <std::size_t N>
void ReadText(sqlite3_stmt* statement, int column, FixedText<N>& text) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  const int size = sqlite3_column_bytes(statement, column);
  text.Assign(bytes == nullptr ? std::string_view() : std::string_view(bytes, size));
}

std::uint32_t ReadNumber(sqlite3_stmt* statement, int column) {
  return static_cast<std::uint32_t>(sqlite3_column_int64(statement, column));
}

// Reads the columns first.. of a row in the column order of the table kind.
// Every field is written, so the record needs no clearing beforehand.
void ReadRecord(sqlite3_stmt* statement, int first, bool status_columns, UrlRecord& record) {
  int column = first;
  record.id = ReadNumber(statement, column++);
  record.status_code = status_columns ? ReadNumber(statement, column++) : 0;
  record.level = ReadNumber(statement, column++);
  ReadText(statement, column++, record.updated);
  ReadText(statement, column++, record.timestamp);
  ReadText(statement, column++, record.extension);
  if (status_columns) {
    ReadText(statement, column++, record.reason);
  } else {
    record.reason.Clear();
  }
  ReadText(statement, column++, record.charset);
  ReadText(statement, column++, record.url);
  ReadText(statement, column++, record.referrer);
  ReadText(statement, column++, record.title);
}

// Runs a statement that returns no rows (or whose rows do not matter).
bool Execute(sqlite3_stmt* statement) {
  ResetOnExit reset(statement);
  int rc = sqlite3_step(statement);
  while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
  return rc == SQLITE_DONE;
}

// Database file names that begin with "file:" would be taken as URIs, whose
// query part can change how the file is opened; a "./" keeps them plain paths.
std::string PlainFileName(const std::string& path) {
  if (path.rfind("file:", 0) == 0) return "./" + path;
  return path;
}

// Opens a connection to an existing database; on failure, SQLite's message.
Status OpenConnection(const std::string& path, DatabasePtr& db, bool read_only = false) {
  sqlite3* raw = nullptr;
  // Never SQLITE_OPEN_CREATE: a missing task database is an error, not a new
  // file. NOMUTEX because the store serialises each connection itself.
  const int mode = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  const int rc =
      sqlite3_open_v2(PlainFileName(path).c_str(), &raw, mode | SQLITE_OPEN_NOMUTEX, nullptr);
  db.reset(raw);
  if (rc != SQLITE_OK) {
    return Status::Error(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  return Status::Ok();
}

Status Prepare(sqlite3* db, std::string_view sql, StatementPtr& statement) {
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  statement.reset(raw);
  if (rc != SQLITE_OK) return Status::Error(sqlite3_errmsg(db));
  return Status::Ok();
}

Status ExecuteText(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Status::Error(sqlite3_errmsg(db));
  }
  return Status::Ok();
}

// Runs the WAL checkpoints on a thread of its own, through a connection of
// its own, so that a write (and the engine's lock held around it) never waits
// for the file syncs of a checkpoint. The writer's commit hook wakes it.
class Checkpointer {
 public:
  Checkpointer() = default;
  ~Checkpointer() { Stop(); }
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  Status Start(const std::string& path, sqlite3* writer) {
    if (Status s = OpenConnection(path, db_); !s) return s;
    thread_ = std::thread([this] { Run(); });
    // Replaces SQLite's own automatic checkpoint.
    sqlite3_wal_hook(writer, &Checkpointer::OnCommit, this);
    return Status::Ok();
  }

  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  // Called by SQLite on the writer's thread after each commit.
  static int OnCommit(void* self, sqlite3* db, const char* name, int wal_pages) {
    auto* checkpointer = static_cast<Checkpointer*>(self);
    if (wal_pages >= kInlineCheckpointPages) {
      sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (wal_pages >= kCheckpointPages) {
      {
        std::lock_guard lock(checkpointer->mutex_);
        checkpointer->wanted_ = true;
      }
      checkpointer->wake_.notify_one();
    }
    return SQLITE_OK;
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || wanted_; });
      if (stop_) return;
      wanted_ = false;
      lock.unlock();
      // Passive: copies what no reader still needs, and never blocks the writer.
      sqlite3_wal_checkpoint_v2(db_.get(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
    }
  }

  DatabasePtr db_;  // used only by thread_
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;    // guarded by mutex_
  bool wanted_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace

struct CrawlStore::Impl {
  int max_depth = 0;

  // The writer side. Everything below, up to the reader, is guarded by
  // write_mutex.
  std::mutex write_mutex;
  DatabasePtr writer;
  StatementPtr begin;
  StatementPtr commit;
  StatementPtr rollback;
  std::array<StatementPtr, kStoreTableCount> insert;
  StatementPtr fetch_select;
  StatementPtr fetch_journal;
  StatementPtr fetch_delete;
  StatementPtr history_insert;
  StatementPtr history_add;  // INSERT OR IGNORE, for Write
  StatementPtr history_contains;
  StatementPtr journal_remove;
  StatementPtr journal_restore;
  StatementPtr journal_clear;
  StatementPtr journal_count;
  // Prepared on first use: [from][to] and [from].
  std::array<std::array<StatementPtr, kStoreTableCount>, kStoreTableCount> move_insert;
  std::array<StatementPtr, kStoreTableCount> move_delete;
  // Declared after the writer, so that it stops before the writer closes.
  Checkpointer checkpointer;

  // The reader side, guarded by read_mutex. Declared after the writer so
  // that it closes first and the writer, the last connection, folds the WAL
  // back into the database file and removes it.
  std::mutex read_mutex;
  DatabasePtr reader;
  StatementPtr count;
  // Prepared on first use: [table][key][descending].
  std::array<std::array<std::array<StatementPtr, 2>, kSortKeyCount>, kStoreTableCount> sorted;

  Status Open(const std::string& path);
  Status OpenReadOnly(const std::string& path);
  // The reader's tuning and its count statement; the first count reads the
  // data pages, so a damaged file fails here.
  Status SetUpReader();

  // Whether this store may change the database (false for a snapshot).
  bool writable() const { return writer != nullptr; }

  // Runs body inside one write transaction; commits when it returns true,
  // rolls back otherwise. Requires write_mutex.
  template <typename Body>
  bool InTransaction(Body&& body) {
    if (!Execute(begin.get())) return false;
    if (body() && Execute(commit.get())) return true;
    if (sqlite3_get_autocommit(writer.get()) == 0) Execute(rollback.get());
    return false;
  }

  // Requires write_mutex.
  bool InsertRows(StoreTable table, const UrlRecord* records, int n) {
    sqlite3_stmt* statement = insert[static_cast<int>(table)].get();
    const bool status_columns = HasStatusColumns(table);
    for (int i = 0; i < n; ++i) {
      if (!BindRecord(statement, records[i], status_columns)) return false;
      if (!Execute(statement)) return false;
    }
    return true;
  }

  // Requires write_mutex.
  bool InsertBatch(const RecordBatch& batch) {
    if (batch.source == nullptr) return InsertRows(batch.table, batch.records, batch.n);
    for (int i = 0; i < batch.n; ++i) {
      batch.source->Fill(i, *source_row);
      if (!InsertRows(batch.table, source_row.get(), 1)) return false;
    }
    return true;
  }
  // One row of a RecordSource at a time, guarded by write_mutex.
  std::unique_ptr<UrlRecord> source_row = std::make_unique<UrlRecord>();
};

Status CrawlStore::Impl::Open(const std::string& path) {
  if (Status s = OpenConnection(path, writer); !s) return s;
  sqlite3* db = writer.get();

  // Preparing reads the schema: a file that is not a database, or a database
  // without the crawl tables, fails here, before anything is written.
  for (int t = 0; t < kStoreTableCount; ++t) {
    const auto table = static_cast<StoreTable>(t);
    const std::string_view columns = Columns(table);
    std::string placeholders = "?";
    const int count = HasStatusColumns(table) ? kStatusColumnCount : kPlainColumnCount;
    for (int i = 1; i < count; ++i) placeholders += ", ?";
    const std::string sql =
        Concat({"INSERT INTO ", TableName(table), " (", columns, ") VALUES (", placeholders, ")"});
    if (Status s = Prepare(db, sql, insert[t]); !s) return s;
  }
  const std::string plain(kPlainColumns);
  const std::pair<StatementPtr*, std::string> statements[] = {
      {&begin, "BEGIN IMMEDIATE"},
      {&commit, "COMMIT"},
      {&rollback, "ROLLBACK"},
      // Rowid order is the table's own order; the level index yields it.
      {&fetch_select,
       Concat({"SELECT rowid, ", plain, " FROM Queue WHERE level = ?1 ORDER BY rowid LIMIT ?2"})},
      {&fetch_journal,
       Concat({"INSERT INTO Taken (", plain, ") SELECT ", plain, " FROM Queue WHERE rowid = ?1"})},
      {&fetch_delete, "DELETE FROM Queue WHERE rowid = ?1"},
      {&history_insert, "INSERT INTO His (id) VALUES (?1)"},
      {&history_add, "INSERT OR IGNORE INTO His (id) VALUES (?1)"},
      {&history_contains, "SELECT 1 FROM His WHERE id = ?1"},
      // One journal row per finished record, even when Queue held the same
      // URL twice and both copies were taken.
      {&journal_remove,
       "DELETE FROM Taken WHERE rowid = (SELECT rowid FROM Taken WHERE id = ?1 LIMIT 1)"},
      {&journal_restore,
       Concat({"INSERT INTO Queue (", plain, ") SELECT ", plain, " FROM Taken ORDER BY rowid"})},
      {&journal_clear, "DELETE FROM Taken"},
      {&journal_count, "SELECT count(*) FROM Taken"},
  };
  for (const auto& [statement, sql] : statements) {
    if (Status s = Prepare(db, sql, *statement); !s) return s;
  }

  // A write lock proves the file writable: a read-only file would otherwise
  // open read-only without a word and fail every write of the crawl.
  if (Status s = ExecuteText(db, "BEGIN IMMEDIATE; COMMIT"); !s) return s;
  if (Status s = ExecuteText(db, "PRAGMA journal_mode = WAL"); !s) return s;
  const std::string tuning =
      "PRAGMA synchronous = NORMAL; PRAGMA cache_size = -" + std::to_string(kWriterCacheKiB);
  if (Status s = ExecuteText(db, tuning.c_str()); !s) return s;

  if (Status s = OpenConnection(path, reader); !s) return s;
  if (Status s = SetUpReader(); !s) return s;
  return checkpointer.Start(path, writer.get());
}

Status CrawlStore::Impl::SetUpReader() {
  const std::string reader_setup = "PRAGMA query_only = ON; PRAGMA cache_size = -" +
                                   std::to_string(kReaderCacheKiB) +
                                   "; PRAGMA mmap_size = " + std::to_string(kReaderMapBytes);
  if (Status s = ExecuteText(reader.get(), reader_setup.c_str()); !s) return s;
  if (Status s =
          Prepare(reader.get(), "SELECT n FROM RowCounts WHERE tbl = ?1 AND level = ?2", count);
      !s) {
    return s;
  }
  sqlite3_bind_int(count.get(), 1, 0);
  sqlite3_bind_int(count.get(), 2, 0);
  if (!Execute(count.get())) return Status::Error(sqlite3_errmsg(reader.get()));
  return Status::Ok();
}

Status CrawlStore::Impl::OpenReadOnly(const std::string& path) {
  if (Status s = OpenConnection(path, reader, /*read_only=*/true); !s) return s;
  // One read transaction for the store's whole life: every count and every
  // sorted read sees the database as it was at its first read, whatever
  // another process commits meanwhile. In WAL mode a reader takes no lock
  // that a writer waits for.
  if (Status s = ExecuteText(reader.get(), "BEGIN"); !s) return s;
  return SetUpReader();
}

CrawlStore::CrawlStore() = default;

CrawlStore::~CrawlStore() { CloseStore(); }

Status CrawlStore::OpenStore(const std::string& path, int max_depth) {
  CloseStore();
  auto impl = std::make_unique<Impl>();
  impl->max_depth = std::clamp(max_depth, 0, kMaxLevel);
  // On failure the half-built Impl closes its connections, and with them
  // goes any -wal or -shm file that the attempt created.
  if (Status s = impl->Open(path); !s) return s;
  impl_ = std::move(impl);
  return Status::Ok();
}

Status CrawlStore::OpenStoreReadOnly(const std::string& path, int max_depth) {
  CloseStore();
  auto impl = std::make_unique<Impl>();
  impl->max_depth = std::clamp(max_depth, 0, kMaxLevel);
  if (Status s = impl->OpenReadOnly(path); !s) return s;
  impl_ = std::move(impl);
  return Status::Ok();
}

void CrawlStore::CloseStore() { impl_.reset(); }

bool CrawlStore::IsOpen() const { return impl_ != nullptr; }

void CrawlStore::InsertBatch(StoreTable table, const UrlRecord* records, int n) {
  if (!impl_ || !impl_->writable() || !IsTable(table) || records == nullptr || n <= 0) return;
  std::lock_guard lock(impl_->write_mutex);
  impl_->InTransaction([&] { return impl_->InsertRows(table, records, n); });
}

void CrawlStore::FetchLevelBatch(UrlRecord* records, int& n, int level) {
  const int wanted = std::min(n, kBatchRows);
  n = 0;
  if (!impl_ || !impl_->writable() || records == nullptr || wanted <= 0) return;
  std::lock_guard lock(impl_->write_mutex);
  Impl& s = *impl_;
  int taken = 0;
  const bool ok = s.InTransaction([&] {
    std::array<sqlite3_int64, kBatchRows> rowids;
    {
      sqlite3_stmt* select = s.fetch_select.get();
      ResetOnExit reset(select);
      sqlite3_bind_int(select, 1, level);
      sqlite3_bind_int(select, 2, wanted);
      int rc = SQLITE_DONE;
      while (taken < wanted && (rc = sqlite3_step(select)) == SQLITE_ROW) {
        rowids[taken] = sqlite3_column_int64(select, 0);
        ReadRecord(select, 1, false, records[taken]);
        ++taken;
      }
      if (taken < wanted && rc != SQLITE_DONE) return false;
    }
    for (int i = 0; i < taken; ++i) {
      sqlite3_bind_int64(s.fetch_journal.get(), 1, rowids[i]);
      if (!Execute(s.fetch_journal.get())) return false;
      sqlite3_bind_int64(s.fetch_delete.get(), 1, rowids[i]);
      if (!Execute(s.fetch_delete.get())) return false;
    }
    return true;
  });
  n = ok ? taken : 0;
}

bool CrawlStore::RegisterUrl(std::string_view url) {
  if (!impl_ || !impl_->writable()) return true;
  const std::uint32_t id = HashUrl(url);
  std::lock_guard lock(impl_->write_mutex);
  sqlite3_stmt* statement = impl_->history_insert.get();
  sqlite3_bind_int64(statement, 1, id);
  // A duplicate id breaks the primary key; that and every other failure
  // count as a known URL.
  return !Execute(statement);
}

bool CrawlStore::HistoryContains(std::uint32_t id) {
  if (!impl_ || !impl_->writable()) return false;
  std::lock_guard lock(impl_->write_mutex);
  sqlite3_stmt* statement = impl_->history_contains.get();
  ResetOnExit reset(statement);
  sqlite3_bind_int64(statement, 1, id);
  const int rc = sqlite3_step(statement);
  // A failed check counts as known, as RegisterUrl does: the URL is dropped
  // rather than queued twice.
  return rc != SQLITE_DONE;
}

std::uint32_t CrawlStore::StoredCount(StoreTable table, int level) {
  if (!impl_ || !IsTable(table) || level < 0 || level > impl_->max_depth) return 0;
  std::lock_guard lock(impl_->read_mutex);
  sqlite3_stmt* statement = impl_->count.get();
  ResetOnExit reset(statement);
  sqlite3_bind_int(statement, 1, static_cast<int>(table));
  sqlite3_bind_int(statement, 2, level);
  if (sqlite3_step(statement) != SQLITE_ROW) return 0;
  const sqlite3_int64 n = sqlite3_column_int64(statement, 0);
  return static_cast<std::uint32_t>(
      std::clamp<sqlite3_int64>(n, 0, std::numeric_limits<std::uint32_t>::max()));
}

bool CrawlStore::Write(const WriteSet& set) {
  if (!impl_ || !impl_->writable()) return false;
  for (const RecordBatch& batch : set.batches) {
    if (!IsTable(batch.table) || batch.n < 0 ||
        (batch.n > 0 && batch.records == nullptr && batch.source == nullptr)) {
      return false;
    }
  }
  std::lock_guard lock(impl_->write_mutex);
  Impl& s = *impl_;
  return s.InTransaction([&] {
    for (const RecordBatch& batch : set.batches) {
      if (!s.InsertBatch(batch)) return false;
    }
    for (std::uint32_t id : set.history_ids) {
      sqlite3_bind_int64(s.history_add.get(), 1, id);
      if (!Execute(s.history_add.get())) return false;
    }
    for (std::uint32_t id : set.finished_ids) {
      sqlite3_bind_int64(s.journal_remove.get(), 1, id);
      if (!Execute(s.journal_remove.get())) return false;
    }
    return true;
  });
}

int CrawlStore::RestoreTaken() {
  if (!impl_ || !impl_->writable()) return 0;
  std::lock_guard lock(impl_->write_mutex);
  Impl& s = *impl_;
  int moved = 0;
  const bool ok = s.InTransaction([&] {
    if (!Execute(s.journal_restore.get())) return false;
    moved = sqlite3_changes(s.writer.get());
    return Execute(s.journal_clear.get());
  });
  return ok ? moved : 0;
}

int CrawlStore::TakenCount() {
  if (!impl_ || !impl_->writable()) return 0;
  std::lock_guard lock(impl_->write_mutex);
  sqlite3_stmt* statement = impl_->journal_count.get();
  ResetOnExit reset(statement);
  if (sqlite3_step(statement) != SQLITE_ROW) return 0;
  return sqlite3_column_int(statement, 0);
}

bool CrawlStore::ReadSorted(StoreTable table, SortKey key, bool descending, int limit,
                            const std::function<void(const UrlRecord&)>& row) {
  if (!impl_ || !IsTable(table) || !IsSortKey(key)) return false;
  if (key == SortKey::kCode && !HasStatusColumns(table)) return false;
  std::lock_guard lock(impl_->read_mutex);
  Impl& s = *impl_;
  StatementPtr& slot = s.sorted[static_cast<int>(table)][static_cast<int>(key)][descending ? 1 : 0];
  if (!slot) {
    const std::string_view order = descending ? " DESC" : " ASC";
    // The rowid breaks ties, so that equal keys keep the table's order and
    // the sort index alone satisfies the ORDER BY.
    const std::string sql =
        Concat({"SELECT ", Columns(table), " FROM ", TableName(table), " ORDER BY ",
                SortColumn(key), order, ", rowid", order, " LIMIT ?1"});
    if (!Prepare(s.reader.get(), sql, slot)) return false;
  }
  sqlite3_stmt* statement = slot.get();
  ResetOnExit reset(statement);
  sqlite3_bind_int(statement, 1, std::max(limit, 0));
  const bool status_columns = HasStatusColumns(table);
  UrlRecord record;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    ReadRecord(statement, 0, status_columns, record);
    row(record);
  }
  return rc == SQLITE_DONE;
}

int CrawlStore::MoveRows(StoreTable from, std::span<const std::uint32_t> ids, StoreTable to,
                         std::string_view timestamp) {
  // Moving a table into itself would delete the copies it just made.
  if (!impl_ || !impl_->writable() || !IsTable(from) || !IsTable(to) || from == to) return 0;
  std::lock_guard lock(impl_->write_mutex);
  Impl& s = *impl_;
  const int f = static_cast<int>(from);
  const int t = static_cast<int>(to);
  StatementPtr& insert = s.move_insert[f][t];
  if (!insert) {
    // The moved row keeps everything but its time stamp, status code and
    // status description.
    const std::string_view values =
        HasStatusColumns(to) ? "id, 0, level, updated, ?2, ext, '', charset, url, referrer, title"
                             : "id, level, updated, ?2, ext, charset, url, referrer, title";
    const std::string sql =
        Concat({"INSERT INTO ", TableName(to), " (", Columns(to), ") SELECT ", values, " FROM ",
                TableName(from), " WHERE id = ?1 ORDER BY rowid"});
    if (!Prepare(s.writer.get(), sql, insert)) return 0;
  }
  StatementPtr& remove = s.move_delete[f];
  if (!remove) {
    const std::string sql = Concat({"DELETE FROM ", TableName(from), " WHERE id = ?1"});
    if (!Prepare(s.writer.get(), sql, remove)) return 0;
  }
  FixedText<32> stamp;  // as the record field holds it
  stamp.Assign(timestamp);
  int moved = 0;
  const bool ok = s.InTransaction([&] {
    for (std::uint32_t id : ids) {
      sqlite3_bind_int64(insert.get(), 1, id);
      BindText(insert.get(), 2, stamp);
      if (!Execute(insert.get())) return false;
      sqlite3_bind_int64(remove.get(), 1, id);
      if (!Execute(remove.get())) return false;
      moved += sqlite3_changes(s.writer.get());
    }
    return true;
  });
  return ok ? moved : 0;
}

}  // namespace trelliq::store
