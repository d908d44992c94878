#include "store/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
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

// The largest id a collision may be given: 0xFFFFFFFF marks an empty slot in
// the engine's id sets.
constexpr std::uint64_t kMaxHistoryId = 0xFFFFFFFEu;

std::string ReadOnlyMessage(const std::string& path) {
  return "任务数据库是只读的，爬行结果无法写入：" + path +
         "。请给该文件的所有者加上写权限（例如 chmod u+w），然后重新打开任务。";
}

std::string NewerLayoutMessage(int version) {
  return "任务数据库的格式（版本 " + std::to_string(version) + "）比本程序新（版本 " +
         std::to_string(kSchemaVersion) +
         "），本程序无法安全写入它。请用更新版本的程序打开该任务。";
}

// The connection's message for a failed step, or the read-only message when
// the failure was a write refused for lack of write rights.
Status WriteFailure(sqlite3* db, int rc, const std::string& path) {
  if ((rc & 0xFF) == SQLITE_READONLY) return Status::Error(ReadOnlyMessage(path));
  return Status::Error(sqlite3_errmsg(db));
}

int UserVersion(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr) != SQLITE_OK) return -1;
  StatementPtr statement(raw);
  return sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int(raw, 0) : -1;
}

// trelliq_fingerprint(id, url): UrlFingerprint of the URL as a record holds
// it, when its HashUrl is `id`; NULL otherwise. For the migration, which
// names the URLs of His from the record tables.
void FingerprintFunction(sqlite3_context* context, int /*argc*/, sqlite3_value** values) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(values[1]));
  if (bytes == nullptr) {
    sqlite3_result_null(context);
    return;
  }
  FixedText<512> url;
  url.Assign(std::string_view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(values[1]))));
  if (static_cast<sqlite3_int64>(HashUrl(url.view())) != sqlite3_value_int64(values[0])) {
    sqlite3_result_null(context);
    return;
  }
  sqlite3_result_int64(context, static_cast<sqlite3_int64>(UrlFingerprint(url.view())));
}

// From the first layout (His holds ids only) to the second (ids and
// fingerprints). A His id gets the fingerprint of the URL that the record
// tables hold under it, when they agree on one URL whose HashUrl it is; the
// rest stay without (see store.h for what such a row means). Two ids never
// get one fingerprint: a URL has one HashUrl.
constexpr const char* kMigrateToFingerprints = R"sql(
ALTER TABLE His ADD COLUMN fingerprint INTEGER;
CREATE TEMP TABLE migrated_history (id INTEGER PRIMARY KEY, fingerprint INTEGER NOT NULL);
INSERT INTO temp.migrated_history (id, fingerprint)
  SELECT id, min(f) FROM (
    SELECT id, trelliq_fingerprint(id, url) AS f FROM Queue
    UNION ALL SELECT id, trelliq_fingerprint(id, url) FROM Page
    UNION ALL SELECT id, trelliq_fingerprint(id, url) FROM Filtered
    UNION ALL SELECT id, trelliq_fingerprint(id, url) FROM Failed
    UNION ALL SELECT id, trelliq_fingerprint(id, url) FROM Deleted
    UNION ALL SELECT id, trelliq_fingerprint(id, url) FROM Taken)
  WHERE f IS NOT NULL AND id IN (SELECT id FROM His)
  GROUP BY id HAVING count(DISTINCT f) = 1;
UPDATE His SET fingerprint = (SELECT m.fingerprint FROM temp.migrated_history m WHERE m.id = His.id);
DROP TABLE temp.migrated_history;
CREATE UNIQUE INDEX His_fingerprint ON His (fingerprint);
PRAGMA user_version = 2;
)sql";

// Brings an older database to kSchemaVersion in one transaction.
Status Migrate(sqlite3* db, int version, const std::string& path) {
  if (version >= kSchemaVersion) return Status::Ok();
  if (sqlite3_create_function_v2(db, "trelliq_fingerprint", 2,
                                 SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                 &FingerprintFunction, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Status::Error(sqlite3_errmsg(db));
  }
  int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return WriteFailure(db, rc, path);
  rc = sqlite3_exec(db, kMigrateToFingerprints, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return Status::Ok();
  Status failure = WriteFailure(db, rc, path);
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return failure;
}

}  // namespace

struct CrawlStore::Impl {
  int max_depth = 0;
  std::string path;

  // The writer side. Everything below, up to the reader, is guarded by
  // write_mutex. None in a read-only snapshot.
  std::mutex write_mutex;
  DatabasePtr writer;
  StatementPtr begin;
  StatementPtr commit;
  StatementPtr rollback;
  std::array<StatementPtr, kStoreTableCount> insert;
  StatementPtr fetch_select;
  StatementPtr fetch_journal;
  StatementPtr fetch_delete;
  StatementPtr history_insert;  // INSERT OR IGNORE: a held id or fingerprint inserts nothing
  StatementPtr history_known;
  StatementPtr history_ids_from;
  StatementPtr history_contains;
  StatementPtr journal_remove;
  StatementPtr journal_restore;
  StatementPtr journal_clear;
  StatementPtr journal_count;
  // Prepared on first use: [from][to] and [from].
  std::array<std::array<StatementPtr, kStoreTableCount>, kStoreTableCount> move_insert;
  std::array<StatementPtr, kStoreTableCount> move_delete;
  // One row of a RecordSource, or a row under a new id, at a time.
  std::unique_ptr<UrlRecord> scratch_row = std::make_unique<UrlRecord>();
  // Declared after the writer, so that it stops before the writer closes.
  Checkpointer checkpointer;

  // The history lookups, on a connection of their own guarded by
  // lookup_mutex: they read the last commit and never wait behind a write.
  // Declared after the writer, for the same reason as the reader.
  std::mutex lookup_mutex;
  DatabasePtr lookup;
  StatementPtr lookup_history;  // known?, and is the id asked for held?
  StatementPtr lookup_ids_from;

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

  // Whether His knows the URL: its fingerprint, or an old row without one at
  // its HashUrl. None when His could not be read. Requires write_mutex.
  std::optional<bool> HistoryKnows(std::uint32_t url_hash, std::uint64_t fingerprint) {
    sqlite3_stmt* statement = history_known.get();
    ResetOnExit reset(statement);
    sqlite3_bind_int64(statement, 1, url_hash);
    sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(fingerprint));
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::nullopt;
  }

  // The first id from `first` on that no row of His holds, by `ids_from`
  // (the writer's or the lookup connection's); none when His could not be
  // read or no id up to kMaxHistoryId is free. Requires that connection's
  // mutex.
  static std::optional<std::uint32_t> FreeHistoryId(sqlite3_stmt* ids_from, std::uint64_t first) {
    if (first > kMaxHistoryId) return std::nullopt;
    sqlite3_stmt* statement = ids_from;
    ResetOnExit reset(statement);
    sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(first));
    std::uint64_t candidate = first;
    int rc;
    // Held ids come in order; the first gap in them is free.
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      const auto held = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 0));
      if (held != candidate) break;
      if (++candidate > kMaxHistoryId) return std::nullopt;
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::nullopt;
    return static_cast<std::uint32_t>(candidate);
  }

  enum class Entered { kStored, kKnown, kFailed };
  // Enters one key into His inside a write transaction, moving it to the
  // next free id when another URL holds its id; `id` is the id it got.
  // Requires write_mutex.
  Entered EnterHistory(const HistoryKey& key, std::uint32_t& id) {
    sqlite3_stmt* statement = history_insert.get();
    std::uint64_t candidate = key.id;
    for (;;) {
      sqlite3_bind_int64(statement, 1, static_cast<sqlite3_int64>(candidate));
      sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(key.fingerprint));
      if (!Execute(statement)) return Entered::kFailed;
      if (sqlite3_changes(writer.get()) == 1) {
        id = static_cast<std::uint32_t>(candidate);
        return Entered::kStored;
      }
      // Ignored: His holds this URL already, or another URL holds the id.
      const std::optional<bool> known = HistoryKnows(key.url_hash, key.fingerprint);
      if (!known) return Entered::kFailed;
      if (*known) return Entered::kKnown;
      const std::optional<std::uint32_t> free =
          FreeHistoryId(history_ids_from.get(), candidate + 1);
      if (!free) return Entered::kFailed;
      candidate = *free;
    }
  }

  // Requires write_mutex.
  bool InsertRow(StoreTable table, const UrlRecord& record) {
    sqlite3_stmt* statement = insert[static_cast<int>(table)].get();
    return BindRecord(statement, record, HasStatusColumns(table)) && Execute(statement);
  }

  // Requires write_mutex, inside a transaction.
  bool InsertBatch(const RecordBatch& batch) {
    for (int i = 0; i < batch.n; ++i) {
      const UrlRecord* row = batch.records + i;
      if (batch.source != nullptr) {
        batch.source->Fill(i, *scratch_row);
        row = scratch_row.get();
      }
      if (batch.history != nullptr) {
        std::uint32_t id = 0;
        switch (EnterHistory(batch.history[i], id)) {
          case Entered::kFailed:
            return false;
          case Entered::kKnown:
            continue;  // queued once already
          case Entered::kStored:
            break;
        }
        if (id != row->id) {
          if (row != scratch_row.get()) *scratch_row = *row;
          scratch_row->id = id;
          row = scratch_row.get();
        }
      }
      if (!InsertRow(batch.table, *row)) return false;
    }
    return true;
  }
};

Status CrawlStore::Impl::Open(const std::string& database_path) {
  path = database_path;
  if (Status s = OpenConnection(path, writer); !s) return s;
  sqlite3* db = writer.get();
  // A file without write rights opens read-only without a word, and every
  // write of the crawl would fail later.
  if (sqlite3_db_readonly(db, "main") == 1) return Status::Error(ReadOnlyMessage(path));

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
  const int version = UserVersion(db);
  if (version > kSchemaVersion) return Status::Error(NewerLayoutMessage(version));

  // A write lock proves the file writable, also where the rights allow it
  // but the file system does not.
  if (const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE; COMMIT", nullptr, nullptr, nullptr);
      rc != SQLITE_OK) {
    return WriteFailure(db, rc, path);
  }
  if (Status s = ExecuteText(db, "PRAGMA journal_mode = WAL"); !s) return s;
  const std::string tuning =
      "PRAGMA synchronous = NORMAL; PRAGMA cache_size = -" + std::to_string(kWriterCacheKiB);
  if (Status s = ExecuteText(db, tuning.c_str()); !s) return s;
  if (Status s = Migrate(db, version, path); !s) return s;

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
      {&history_insert, "INSERT OR IGNORE INTO His (id, fingerprint) VALUES (?1, ?2)"},
      {&history_known,
       "SELECT 1 FROM His WHERE fingerprint = ?2 UNION ALL "
       "SELECT 1 FROM His WHERE id = ?1 AND fingerprint IS NULL LIMIT 1"},
      {&history_ids_from, "SELECT id FROM His WHERE id >= ?1 ORDER BY id"},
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

  if (Status s = OpenConnection(path, lookup); !s) return s;
  // No memory map here: the lookups read few pages of His at a time, and a
  // second map of the file would count its pages twice in the process.
  const std::string lookup_setup =
      "PRAGMA query_only = ON; PRAGMA cache_size = -" + std::to_string(kReaderCacheKiB);
  if (Status s = ExecuteText(lookup.get(), lookup_setup.c_str()); !s) return s;
  // Both answers of a lookup in one statement, so in one read transaction.
  if (Status s = Prepare(lookup.get(),
                         "SELECT EXISTS (SELECT 1 FROM His WHERE fingerprint = ?2), "
                         "EXISTS (SELECT 1 FROM His WHERE id = ?1 AND fingerprint IS NULL), "
                         "EXISTS (SELECT 1 FROM His WHERE id = ?3)",
                         lookup_history);
      !s) {
    return s;
  }
  if (Status s =
          Prepare(lookup.get(), "SELECT id FROM His WHERE id >= ?1 ORDER BY id", lookup_ids_from);
      !s) {
    return s;
  }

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

Status CrawlStore::Impl::OpenReadOnly(const std::string& database_path) {
  path = database_path;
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

HistoryKey HistoryKeyOf(std::string_view url) {
  const std::uint32_t hash = HashUrl(url);
  return HistoryKey{hash, hash, UrlFingerprint(url)};
}

void CrawlStore::InsertBatch(StoreTable table, const UrlRecord* records, int n) {
  if (!impl_ || !impl_->writable() || !IsTable(table) || records == nullptr || n <= 0) return;
  std::lock_guard lock(impl_->write_mutex);
  impl_->InTransaction([&] { return impl_->InsertBatch(RecordBatch{table, records, n}); });
}

bool CrawlStore::FetchLevelBatch(UrlRecord* records, int& n, int level) {
  const int wanted = std::min(n, kBatchRows);
  n = 0;
  if (!impl_ || !impl_->writable()) return false;
  if (records == nullptr || wanted <= 0) return true;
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
  return ok;
}

HistoryLookup CrawlStore::LookupHistory(std::uint32_t url_hash, std::uint64_t fingerprint,
                                        std::uint32_t first_id) {
  HistoryLookup result;
  if (!impl_ || !impl_->writable()) return result;
  std::lock_guard lock(impl_->lookup_mutex);
  Impl& s = *impl_;
  bool first_held = false;
  {
    sqlite3_stmt* statement = s.lookup_history.get();
    ResetOnExit reset(statement);
    sqlite3_bind_int64(statement, 1, url_hash);
    sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(fingerprint));
    sqlite3_bind_int64(statement, 3, first_id);
    if (sqlite3_step(statement) != SQLITE_ROW) return result;
    if (sqlite3_column_int(statement, 0) != 0 || sqlite3_column_int(statement, 1) != 0) {
      result.answer = HistoryLookup::kKnown;
      return result;
    }
    first_held = sqlite3_column_int(statement, 2) != 0;
  }
  if (!first_held && first_id <= kMaxHistoryId) {
    result.answer = HistoryLookup::kNew;
    result.free_id = first_id;
    return result;
  }
  const std::optional<std::uint32_t> free =
      Impl::FreeHistoryId(s.lookup_ids_from.get(), std::uint64_t{first_id} + 1);
  if (!free) return result;
  result.answer = HistoryLookup::kNew;
  result.free_id = *free;
  return result;
}

bool CrawlStore::RegisterUrl(std::string_view url) {
  if (!impl_ || !impl_->writable()) return true;
  const HistoryKey key = HistoryKeyOf(url);
  std::lock_guard lock(impl_->write_mutex);
  Impl& s = *impl_;
  Impl::Entered entered = Impl::Entered::kFailed;
  const bool ok = s.InTransaction([&] {
    std::uint32_t id = 0;
    entered = s.EnterHistory(key, id);
    return entered != Impl::Entered::kFailed;
  });
  return !ok || entered != Impl::Entered::kStored;
}

bool CrawlStore::HistoryContains(std::uint32_t id) {
  if (!impl_ || !impl_->writable()) return false;
  std::lock_guard lock(impl_->write_mutex);
  sqlite3_stmt* statement = impl_->history_contains.get();
  ResetOnExit reset(statement);
  sqlite3_bind_int64(statement, 1, id);
  return sqlite3_step(statement) == SQLITE_ROW;
}

std::optional<std::uint32_t> CrawlStore::StoredCount(StoreTable table, int level) {
  if (!impl_) return std::nullopt;
  if (!IsTable(table) || level < 0 || level > impl_->max_depth) return 0;
  std::lock_guard lock(impl_->read_mutex);
  sqlite3_stmt* statement = impl_->count.get();
  ResetOnExit reset(statement);
  sqlite3_bind_int(statement, 1, static_cast<int>(table));
  sqlite3_bind_int(statement, 2, level);
  const int rc = sqlite3_step(statement);
  // A level that no row ever had has no row in RowCounts.
  if (rc == SQLITE_DONE) return 0;
  if (rc != SQLITE_ROW) return std::nullopt;
  const sqlite3_int64 n = sqlite3_column_int64(statement, 0);
  return static_cast<std::uint32_t>(
      std::clamp<sqlite3_int64>(n, 0, std::numeric_limits<std::uint32_t>::max()));
}

bool CrawlStore::Write(const WriteSet& set) {
  if (!impl_ || !impl_->writable()) return false;
  for (const RecordBatch& batch : set.batches) {
    if (!IsTable(batch.table) || batch.n < 0 ||
        (batch.n > 0 && batch.records == nullptr && batch.source == nullptr) ||
        (batch.history != nullptr && batch.table != StoreTable::kQueue)) {
      return false;
    }
  }
  std::lock_guard lock(impl_->write_mutex);
  Impl& s = *impl_;
  return s.InTransaction([&] {
    for (const RecordBatch& batch : set.batches) {
      if (!s.InsertBatch(batch)) return false;
    }
    for (const HistoryKey& key : set.history) {
      std::uint32_t id = 0;
      if (s.EnterHistory(key, id) == Impl::Entered::kFailed) return false;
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
