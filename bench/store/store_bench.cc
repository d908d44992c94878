// The crawl store's operations beside the same statements done with bare
// SQLite calls on the same schema and settings, at 10^4 and 10^6 rows, the
// sorted reads of the data views beside the same read without ORDER BY, and
// the history check as it is (ids and fingerprints) beside the check of the
// first layout (ids only) on a copy of the same database. Prints the ratios
// at the end.
//
//   trelliq_store_bench [--sizes=10000,1000000] [google benchmark flags]
//
// The databases are built once per run in $TMPDIR (about 1 GB for 10^6 rows)
// and removed at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/url_helpers.h"
#include "store/store.h"

namespace trelliq::store {
namespace {

// The store's own connection settings, repeated so that the reference runs
// under the same conditions. The reference keeps SQLite's own automatic
// checkpoint, which the store moves to a thread of its own.
constexpr const char* kWriterSettings =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -32768";
// query_only makes SQLite refuse writes on this connection. A negative cache size is in KiB, so
// this is 2 MiB, and up to 1 GiB of the file is read through a memory map.
constexpr const char* kReaderSettings =
    "PRAGMA query_only = ON; PRAGMA cache_size = -2048; PRAGMA mmap_size = 1073741824";

// The order matters: BareFetch reads these columns by position, after a leading rowid, so id is
// column 1 and title column 9. The copy from Queue to Taken uses the same list on both sides.
constexpr const char* kPlain = "id, level, updated, tms, ext, charset, url, referrer, title";
// BareInsertPage binds its values in this order from 1 (id) to 11 (title), and BenchUnsorted reads
// them from 0 to 10. A change here has to be made in both.
constexpr const char* kStatus =
    "id, code, level, updated, tms, ext, reason, charset, url, referrer, title";

// One of the levels 0 to 5 that BuildDatabase fills. At 10000 rows it holds 1667 of them.
constexpr int kFetchLevel = 3;
// The row limit of the sorted and the unsorted read alike, so that their times can be divided.
constexpr int kSortedRows = 5000;

// sqlite3_close_v2 puts off the real closing while statements of the connection are still open, so
// the order in which the two go is not critical.
struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DatabasePtr = std::unique_ptr<sqlite3, DatabaseCloser>;
struct StatementFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Ends the process, so the helpers below need not hand errors back to their callers. db may be
// null; the message then ends after the text given.
[[noreturn]] void Die(const std::string& what, sqlite3* db) {
  std::fprintf(stderr, "store bench: %s: %s\n", what.c_str(), db ? sqlite3_errmsg(db) : "");
  std::exit(1);
}

// Opens without the create flag, so a wrong path is an error and not a new empty database. The
// store and the reference have the same file open and SQLite lets one connection write at a time,
// so a locked file is waited for up to five seconds before a call fails.
DatabasePtr OpenRaw(const std::string& path, const char* settings) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    Die("open " + path, raw);
  }
  DatabasePtr db(raw);
  sqlite3_busy_timeout(raw, 5000);
  if (sqlite3_exec(raw, settings, nullptr, nullptr, nullptr) != SQLITE_OK) Die(settings, raw);
  return db;
}

// The text may hold several statements separated by semicolons; they run in turn and the first
// failure ends the program.
void Exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Die(sql, db);
}

// For statements kept and run many times, which is what the persistent flag tells SQLite. Only the
// first statement of the text is compiled.
StatementPtr Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) !=
      SQLITE_OK) {
    Die(sql, db);
  }
  return StatementPtr(raw);
}

// Runs a statement to its end, passing over any rows, and resets it so that it can be bound and
// run again. The reset keeps the bound values. Returns true if the statement finished without an
// error.
bool Step(sqlite3_stmt* s) {
  int rc = sqlite3_step(s);
  while (rc == SQLITE_ROW) rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE;
}

// Spreads a counter over 32 bits, so that new URLs and ids land all over the
// indexes as a crawl's do.
std::uint32_t Mix(std::uint64_t x) {
  // Each of these steps can be undone on 64 bits, so different inputs stay different up to the
  // last line. Only the cut to 32 bits can make two inputs meet. An input of 0 gives 0.
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb3f9e63b9a53ULL;
  x ^= x >> 33;
  return static_cast<std::uint32_t>(x);
}

// One batch of 60 records whose URLs change in place between iterations.
class BatchMaker {
 public:
  static constexpr std::size_t kHexOffset = 32;  // in "http://host000.example.com/dir/XXXXXXXX/..."
  // Sets what stays the same for the whole run. Next changes only the URL digits, the id and the
  // time stamp, so little of the measured time goes into making records.
  BatchMaker() {
    for (int i = 0; i < kBatchRows; ++i) {
      UrlRecord& r = records_[i];
      char url[96];
      std::snprintf(url, sizeof url, "http://host%03d.example.com/dir/00000000/page.html", i);
      r = UrlRecord{};
      r.url.Assign(url);
      r.referrer.Assign("http://host000.example.com/dir/index.html");
      r.title.Assign("A page found while crawling");
      r.charset.Assign("utf-8");
      r.extension.Assign(".html");
      r.level = 4;
      r.status_code = 200;
      r.reason.Assign("OK");
    }
  }
  // Returns the same array at each call with new contents, so a batch must be written before the
  // next one is asked for. The stamp moves on a second per batch: round 3661 gives 01:01:01.
  UrlRecord* Next() {
    ++round_;
    char stamp[32];
    const int second = static_cast<int>(round_ % 86400);
    std::snprintf(stamp, sizeof stamp, "2025-01-01 %.2d:%.2d:%.2d", second / 3600, second / 60 % 60,
                  second % 60);
    for (int i = 0; i < kBatchRows; ++i) {
      UrlRecord& r = records_[i];
      const std::uint32_t v = Mix(round_ * kBatchRows + i);
      static constexpr char kHex[] = "0123456789abcdef";
      for (int k = 0; k < 8; ++k) r.url.bytes[kHexOffset + k] = kHex[(v >> (28 - 4 * k)) & 15];
      // Keeps 31 bits, the same range BuildDatabase's ids have.
      r.id = v & 0x7FFFFFFF;
      r.timestamp.Assign(stamp);
    }
    return records_.data();
  }

 private:
  std::array<UrlRecord, kBatchRows> records_;
  std::uint64_t round_ = 0;
};

// Fills a copy of the template with `rows` rows in Queue (spread over the six
// levels) and in Page, and `rows` ids in His. The indexes are dropped during
// the load and built again afterwards, which is much faster than keeping them.
void BuildDatabase(const std::string& path, int rows) {
  // The template brings the schema; nothing below creates a table.
  std::filesystem::copy_file(TRELLIQ_BENCH_TEMPLATE, path,
                             std::filesystem::copy_options::overwrite_existing);
  // Without a journal a failed load could not be rolled back, but Exec ends the program on an
  // error and the file is built anew in each run. The connection closes when the function returns,
  // before the store opens the file.
  DatabasePtr db = OpenRaw(path, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
  std::vector<std::string> indexes;
  {
    // Indexes SQLite makes itself for UNIQUE and PRIMARY KEY have no SQL text and cannot be
    // dropped, so they are left out here and stay in place during the load.
    StatementPtr s = Prepare(db.get(),
                             "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND sql "
                             "IS NOT NULL AND tbl_name IN ('Queue', 'Page', 'His')");
    std::vector<std::string> names;
    // Names and SQL are collected first and the drops come after the query has ended, because
    // SQLite refuses to drop an index while a read on the same connection is going on.
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0)));
      indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1)));
    }
    s.reset();
    for (const auto& name : names) Exec(db.get(), "DROP INDEX " + name);
  }
  // Counts from 0 to rows - 1, so 10000 rows give i = 0 to 9999. The three inserts below each put
  // this text in front and take their values from i.
  const std::string numbers =
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
      "WHERE i < " +
      std::to_string(rows - 1) + ") ";
  // Time stamps grow with the row, several rows a second, as a crawl writes them.
  const std::string stamp =
      "printf('2024-%.2d-%.2d %.2d:%.2d:%.2d', 1 + i / 2419200 % 12, 1 + i / 86400 % 28, "
      "i / 3600 % 24, i / 60 % 60, i % 60)";
  const std::string url =
      "printf('http://host%.3d.example.com/dir/%.8x/page%d.html', i % 1000, "
      "(i * 2654435761) % 4294967296, i)";
  // The multiplier is odd, so modulo 2^31 no two rows share an id until i reaches 2^31. Row 1 gets
  // 506952113.
  const std::string id = "((i * 2654435761) % 2147483648)";
  // One transaction around the three loads, which spares a commit per table.
  Exec(db.get(), "BEGIN");
  Exec(db.get(), numbers + "INSERT INTO Queue (" + kPlain + ") SELECT " + id + ", i % 6, '', " +
                     stamp + ", '.html', 'utf-8', " + url +
                     ", 'http://host000.example.com/', 'A link' FROM n");
  // Mixed codes and extensions give the sorted reads something to order: of seven rows in a row
  // one has 404, one 301 and five 200. Row 7 gets 404, row 8 gets 301 and row 9 gets 200.
  Exec(db.get(), numbers + "INSERT INTO Page (" + kStatus + ") SELECT " + id +
                     ", CASE i % 7 WHEN 0 THEN 404 WHEN 1 THEN 301 ELSE 200 END, i % 6, '', " +
                     stamp +
                     ", CASE i % 5 WHEN 0 THEN '.jpg' WHEN 1 THEN '' WHEN 2 THEN '.php' ELSE "
                     "'.html' END, 'OK', 'utf-8', " +
                     url + ", 'http://host000.example.com/', 'A page' FROM n");
  // Fingerprints spread over 64 bits as UrlFingerprint's do.
  Exec(db.get(), numbers + "INSERT INTO His (id, fingerprint) SELECT " + id + ", random() FROM n");
  Exec(db.get(), "COMMIT");
  // The saved SQL builds the indexes under their old names. ANALYZE comes last, so that the query
  // planner's figures describe the full tables and indexes.
  for (const auto& sql : indexes) Exec(db.get(), sql);
  Exec(db.get(), "ANALYZE");
}

// The bare reference: the store's statements on two plain connections.
struct BareStore {
  // Opened on the file the store has open as well, so both ways work on the same rows and what one
  // adds the other sees.
  explicit BareStore(const std::string& path) {
    writer = OpenRaw(path, kWriterSettings);
    reader = OpenRaw(path, kReaderSettings);
    sqlite3* w = writer.get();
    // IMMEDIATE takes the write lock at the start. A wait for another writer then happens here and
    // not at the first write inside the transaction.
    begin = Prepare(w, "BEGIN IMMEDIATE");
    commit = Prepare(w, "COMMIT");
    insert_page = Prepare(w, std::string("INSERT INTO Page (") + kStatus +
                                 ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    fetch_select = Prepare(w, std::string("SELECT rowid, ") + kPlain +
                                  " FROM Queue WHERE level = ?1 ORDER BY rowid LIMIT ?2");
    // Taking a row from the queue also records it in Taken. The benchmark relies on this to put
    // the rows back after bare fetches with the store's RestoreTaken.
    fetch_journal = Prepare(w, std::string("INSERT INTO Taken (") + kPlain + ") SELECT " + kPlain +
                                   " FROM Queue WHERE rowid = ?1");
    fetch_delete = Prepare(w, "DELETE FROM Queue WHERE rowid = ?1");
    history = Prepare(w, "INSERT OR IGNORE INTO His (id, fingerprint) VALUES (?1, ?2)");
    count = Prepare(reader.get(), "SELECT n FROM RowCounts WHERE tbl = ?1 AND level = ?2");
    unsorted = Prepare(reader.get(), std::string("SELECT ") + kStatus + " FROM Page LIMIT ?1");
  }
  // Members are destroyed in reverse order, so the statements declared after the connections are
  // finalized before these close.
  DatabasePtr writer, reader;
  StatementPtr begin, commit, insert_page, fetch_select, fetch_journal, fetch_delete, history,
      count, unsorted;
};

// SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so the record must stay
// unchanged until the statement has been stepped.
template <std::size_t N>
void BindText(sqlite3_stmt* s, int i, const FixedText<N>& t) {
  sqlite3_bind_text(s, i, t.bytes, t.size, SQLITE_STATIC);
}
// A NULL column becomes an empty text. The text is asked for before its length, so that the length
// is that of the UTF-8 form. The pointer holds only until the statement is stepped or reset.
template <std::size_t N>
void ReadText(sqlite3_stmt* s, int c, FixedText<N>& t) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
  t.Assign(p ? std::string_view(p, sqlite3_column_bytes(s, c)) : std::string_view());
}

// Writes the batch in one transaction, so the cost of a commit is shared by its rows. The
// parameter numbers follow kStatus.
void BareInsertPage(BareStore& b, const UrlRecord* records, int n) {
  Step(b.begin.get());
  sqlite3_stmt* s = b.insert_page.get();
  for (int i = 0; i < n; ++i) {
    const UrlRecord& r = records[i];
    sqlite3_bind_int64(s, 1, r.id);
    sqlite3_bind_int(s, 2, static_cast<int>(r.status_code));
    sqlite3_bind_int64(s, 3, r.level);
    BindText(s, 4, r.updated);
    BindText(s, 5, r.timestamp);
    BindText(s, 6, r.extension);
    BindText(s, 7, r.reason);
    BindText(s, 8, r.charset);
    BindText(s, 9, r.url);
    BindText(s, 10, r.referrer);
    BindText(s, 11, r.title);
    // The reset inside Step is needed in each pass: SQLite refuses to bind values to a statement
    // that is still running.
    Step(s);
  }
  Step(b.commit.get());
}

// Reads up to n rows of the level, then moves them from Queue to Taken, all in one transaction. n
// must not exceed kBatchRows, the size of the rowid array. Returns the number taken, which is
// below n when the level has fewer rows left.
int BareFetch(BareStore& b, UrlRecord* records, int n, int level) {
  Step(b.begin.get());
  std::array<sqlite3_int64, kBatchRows> rowids;
  int taken = 0;
  sqlite3_stmt* s = b.fetch_select.get();
  sqlite3_bind_int(s, 1, level);
  sqlite3_bind_int(s, 2, n);
  while (taken < n && sqlite3_step(s) == SQLITE_ROW) {
    rowids[taken] = sqlite3_column_int64(s, 0);
    UrlRecord& r = records[taken];
    r.id = static_cast<std::uint32_t>(sqlite3_column_int64(s, 1));
    // Queue has no status or reason, and the caller uses the same records again and again, so
    // these fields are cleared by hand.
    r.status_code = 0;
    r.level = static_cast<std::uint32_t>(sqlite3_column_int64(s, 2));
    ReadText(s, 3, r.updated);
    ReadText(s, 4, r.timestamp);
    ReadText(s, 5, r.extension);
    r.reason.Clear();
    ReadText(s, 6, r.charset);
    ReadText(s, 7, r.url);
    ReadText(s, 8, r.referrer);
    ReadText(s, 9, r.title);
    ++taken;
  }
  // Ends the read before Queue is changed, so no row is deleted under an open cursor.
  sqlite3_reset(s);
  // The copy has to come before the delete, since it reads the row from Queue by its rowid; the
  // other way round it would find nothing.
  for (int i = 0; i < taken; ++i) {
    sqlite3_bind_int64(b.fetch_journal.get(), 1, rowids[i]);
    Step(b.fetch_journal.get());
    sqlite3_bind_int64(b.fetch_delete.get(), 1, rowids[i]);
    Step(b.fetch_delete.get());
  }
  Step(b.commit.get());
  return taken;
}

// A copy of a database in the first layout (His holds ids only) and the
// history statements the store ran on it: a lookup by id, and the insert of
// an id in a write.
struct FirstLayout {
  // Works on a file of its own, through one connection for reads and writes and with the same
  // settings as the bare writer.
  explicit FirstLayout(const std::string& path) {
    db = OpenRaw(path, kWriterSettings);
    contains = Prepare(db.get(), "SELECT 1 FROM His WHERE id = ?1");
    insert = Prepare(db.get(), "INSERT OR IGNORE INTO His (id) VALUES (?1)");
    begin = Prepare(db.get(), "BEGIN IMMEDIATE");
    commit = Prepare(db.get(), "COMMIT");
    remove = Prepare(db.get(), "DELETE FROM His WHERE id = ?1");
  }
  DatabasePtr db;
  StatementPtr contains, insert, begin, commit, remove;
};

// Copies the database file alone, so the caller must have moved the contents of the WAL into it
// before.
void MakeFirstLayoutCopy(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  // The copy inherits WAL mode from the file header. It is rebuilt with a rollback journal, and
  // FirstLayout turns WAL on again when it opens the file.
  DatabasePtr db = OpenRaw(to, "PRAGMA journal_mode = DELETE");
  // Ids go in by rising key, so the new table grows at its end and is packed evenly. The rename
  // comes last, so that statements written for His find the smaller table under that name.
  Exec(db.get(),
       "BEGIN; DROP INDEX His_fingerprint; CREATE TABLE His1 (id INTEGER PRIMARY KEY); "
       "INSERT INTO His1 SELECT id FROM His ORDER BY id; DROP TABLE His; "
       "ALTER TABLE His1 RENAME TO His; PRAGMA user_version = 1; COMMIT");
}

// One database file and both ways of reaching it.
struct Subject {
  int rows = 0;
  std::string path;
  sqlite3_int64 page_rows = 0;  // Page's last rowid as built
  std::unique_ptr<CrawlStore> store;
  std::unique_ptr<BareStore> bare;
  std::unique_ptr<FirstLayout> first_layout;  // a copy, for the history's "before"
  std::vector<std::string> known_urls;        // in His of both
};

// Puts the tables back to their built size, so that a long run measures the
// size it names.
void TrimPage(Subject& s) {
  // Serves the store's runs as well as the bare ones, since both add to the same Page table. New
  // rows get rowids above those of the build: with 10000 rows built, what is above 10000 goes.
  Exec(s.bare->writer.get(), "DELETE FROM Page WHERE rowid > " + std::to_string(s.page_rows));
}

// Deletes in one transaction and empties the list, so the caller can go on collecting in it.
// Called with the timer stopped or after the loop, so its cost is in no figure.
void TrimHistory(Subject& s, std::vector<std::uint32_t>& ids) {
  sqlite3* db = s.bare->writer.get();
  StatementPtr remove = Prepare(db, "DELETE FROM His WHERE id = ?1");
  Exec(db, "BEGIN");
  for (std::uint32_t id : ids) {
    sqlite3_bind_int64(remove.get(), 1, id);
    Step(remove.get());
  }
  Exec(db, "COMMIT");
  ids.clear();
}

// One iteration is a whole batch, so the time reported is per batch and not per row. Making the
// records is inside the timing for both ways and adds the same to each.
void BenchInsertBatch(benchmark::State& state, Subject* s, bool bare) {
  BatchMaker maker;
  int since_trim = 0;
  for (auto _ : state) {
    const UrlRecord* records = maker.Next();
    if (bare) {
      BareInsertPage(*s->bare, records, kBatchRows);
    } else {
      s->store->InsertBatch(StoreTable::kPage, records, kBatchRows);
    }
    // 100 batches add 6000 rows before the timer stops for a trim, so Page stays near its named
    // size. The trim after the loop leaves the built table to the next benchmark.
    if (++since_trim == 100) {
      state.PauseTiming();
      TrimPage(*s);
      since_trim = 0;
      state.ResumeTiming();
    }
  }
  TrimPage(*s);
}

// Takes batches from one level of the queue. Both ways leave their rows in Taken, so RestoreTaken
// refills the queue for either of them.
void BenchFetchLevelBatch(benchmark::State& state, Subject* s, bool bare) {
  static std::array<UrlRecord, kBatchRows> records;
  int since_restore = 0;
  for (auto _ : state) {
    int n = kBatchRows;
    if (bare) {
      n = BareFetch(*s->bare, records.data(), n, kFetchLevel);
    } else {
      s->store->FetchLevelBatch(records.data(), n, kFetchLevel);
    }
    // A short batch costs less than a full one and would lower the figure, so it is reported as an
    // error.
    if (n != kBatchRows) state.SkipWithError("the level ran dry");
    // 20 batches stay well below the rows of one level at 10^4.
    if (++since_restore == 20) {
      state.PauseTiming();
      s->store->RestoreTaken();
      since_restore = 0;
      state.ResumeTiming();
    }
  }
  // Puts back what was taken since the last restore, so the next run starts with a full level.
  s->store->RestoreTaken();
}

// The counter starts at 0 in each run, so every repetition makes the same URLs again. That is why
// ids are collected for the trims: a URL left behind would no longer be new.
void BenchRegisterUrl(benchmark::State& state, Subject* s, bool bare) {
  std::vector<std::uint32_t> added;
  added.reserve(1000);
  char url[64];
  std::uint64_t counter = 0;
  for (auto _ : state) {
    const std::uint64_t v = (static_cast<std::uint64_t>(Mix(counter)) << 32) | Mix(~counter);
    ++counter;
    const int length = std::snprintf(url, sizeof url, "http://new.example.com/%016llx",
                                     static_cast<unsigned long long>(v));
    const std::string_view text(url, length);
    bool known;
    if (bare) {
      const std::uint32_t id = HashUrl(text);
      sqlite3_bind_int64(s->bare->history.get(), 1, id);
      sqlite3_bind_int64(s->bare->history.get(), 2,
                         static_cast<sqlite3_int64>(UrlFingerprint(text)));
      known = !Step(s->bare->history.get());
    } else {
      known = s->store->RegisterUrl(text);
    }
    // Nothing reads the result, and this keeps the compiler from dropping the work that gives it.
    benchmark::DoNotOptimize(known);
    added.push_back(HashUrl(text));
    if (added.size() == 1000) {
      state.PauseTiming();
      TrimHistory(*s, added);
      state.ResumeTiming();
    }
  }
  TrimHistory(*s, added);
}

// One iteration asks for the count of each table at each level, one query at a time, as one
// refresh of the figures. A missing row counts as 0 in the bare way, as an unknown count does in
// the store's.
void BenchRefresh(benchmark::State& state, Subject* s, bool bare) {
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (int t = 0; t < kStoreTableCount; ++t) {
      for (int level = 0; level <= kMaxLevel; ++level) {
        if (bare) {
          sqlite3_stmt* count = s->bare->count.get();
          sqlite3_bind_int(count, 1, t);
          sqlite3_bind_int(count, 2, level);
          if (sqlite3_step(count) == SQLITE_ROW) total += sqlite3_column_int64(count, 0);
          sqlite3_reset(count);
        } else {
          total += s->store->StoredCount(static_cast<StoreTable>(t), level).value_or(0);
        }
      }
    }
    benchmark::DoNotOptimize(total);
  }
}

// A URL no history holds, different at every call.
class NewUrls {
 public:
  // The view points into this object's buffer and changes at the next call, so it has to be used
  // up before. The counter starts at the same value in each object, so each run gets the same
  // sequence.
  std::string_view Next() {
    const std::uint64_t v = (static_cast<std::uint64_t>(Mix(counter_)) << 32) | Mix(~counter_);
    ++counter_;
    const int length = std::snprintf(url_, sizeof url_, "http://fresh.example.com/%016llx",
                                     static_cast<unsigned long long>(v));
    return std::string_view(url_, length);
  }

 private:
  char url_[64];
  std::uint64_t counter_ = 0x5eed;
};

// The history check of a link not seen before: before, one lookup by id;
// now, the lookup by fingerprint with the free id.
void BenchHistoryNew(benchmark::State& state, Subject* s, bool before) {
  // Nothing is written here, so no trim is needed. Hashing the id is timed in both ways; the
  // fingerprint is computed only in the newer one, whose cost it is part of.
  NewUrls urls;
  for (auto _ : state) {
    const std::string_view url = urls.Next();
    const std::uint32_t id = HashUrl(url);
    if (before) {
      sqlite3_stmt* contains = s->first_layout->contains.get();
      sqlite3_bind_int64(contains, 1, id);
      benchmark::DoNotOptimize(sqlite3_step(contains));
      sqlite3_reset(contains);
    } else {
      benchmark::DoNotOptimize(s->store->LookupHistory(id, UrlFingerprint(url), id));
    }
  }
}

// The history check of a link His holds (one the engine's table of known
// URLs no longer holds).
void BenchHistoryKnown(benchmark::State& state, Subject* s, bool before) {
  // Goes round the known URLs main has entered. A lookup that misses is reported as an error,
  // since it would measure the other case.
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& url = s->known_urls[i++ % s->known_urls.size()];
    const std::uint32_t id = HashUrl(url);
    if (before) {
      sqlite3_stmt* contains = s->first_layout->contains.get();
      sqlite3_bind_int64(contains, 1, id);
      if (sqlite3_step(contains) != SQLITE_ROW) state.SkipWithError("not known");
      sqlite3_reset(contains);
    } else {
      if (s->store->LookupHistory(id, UrlFingerprint(url), id).answer != HistoryLookup::kKnown) {
        state.SkipWithError("not known");
      }
    }
  }
}

// Entering the history of 60 new links in one write: before, their ids;
// now, ids and fingerprints through the store's Write.
void BenchHistoryEnter(benchmark::State& state, Subject* s, bool before) {
  NewUrls urls;
  std::vector<HistoryKey> keys(kBatchRows);
  std::vector<HistoryKey> added;
  // Takes out the keys entered so far, each layout from its own file: by id in the copy, by
  // fingerprint in the current database. Since NewUrls repeats its sequence, keys left over would
  // not be new in the next run.
  const auto trim = [&] {
    sqlite3* db = before ? s->first_layout->db.get() : s->bare->writer.get();
    Exec(db, "BEGIN");
    StatementPtr remove = Prepare(
        db, before ? "DELETE FROM His WHERE id = ?1" : "DELETE FROM His WHERE fingerprint = ?1");
    for (const HistoryKey& key : added) {
      sqlite3_bind_int64(remove.get(), 1,
                         before ? static_cast<sqlite3_int64>(key.id)
                                : static_cast<sqlite3_int64>(key.fingerprint));
      Step(remove.get());
    }
    remove.reset();
    Exec(db, "COMMIT");
    added.clear();
  };
  for (auto _ : state) {
    // The keys are made inside the timing for both ways, fingerprints included, so the difference
    // between the two lies in the writing.
    for (HistoryKey& key : keys) key = HistoryKeyOf(urls.Next());
    if (before) {
      FirstLayout& f = *s->first_layout;
      Step(f.begin.get());
      for (const HistoryKey& key : keys) {
        sqlite3_bind_int64(f.insert.get(), 1, key.id);
        Step(f.insert.get());
      }
      Step(f.commit.get());
    } else if (!s->store->Write({{}, keys, {}})) {
      state.SkipWithError("write failed");
    }
    added.insert(added.end(), keys.begin(), keys.end());
    // Trims after 100 batches of 60 keys, with the timer stopped.
    if (added.size() >= 6000) {
      state.PauseTiming();
      trim();
      state.ResumeTiming();
    }
  }
  trim();
}

// One iteration reads up to kSortedRows rows of Page through the store. Summing the ids uses each
// record, so the reading cannot be optimized away.
void BenchSorted(benchmark::State& state, Subject* s, SortKey key) {
  std::uint64_t sum = 0;
  const std::function<void(const UrlRecord&)> row = [&](const UrlRecord& r) { sum += r.id; };
  for (auto _ : state) {
    if (!s->store->ReadSorted(StoreTable::kPage, key, false, kSortedRows, row)) {
      state.SkipWithError("sorted read failed");
    }
  }
  benchmark::DoNotOptimize(sum);
}

// The same read without ORDER BY, copied into a record the same way.
void BenchUnsorted(benchmark::State& state, Subject* s) {
  // Rows go through a std::function here too, so the cost of that call is in both reads and
  // cancels out in the ratio.
  std::uint64_t sum = 0;
  const std::function<void(const UrlRecord&)> row = [&](const UrlRecord& r) { sum += r.id; };
  UrlRecord r;
  for (auto _ : state) {
    sqlite3_stmt* q = s->bare->unsorted.get();
    sqlite3_bind_int(q, 1, kSortedRows);
    while (sqlite3_step(q) == SQLITE_ROW) {
      r.id = static_cast<std::uint32_t>(sqlite3_column_int64(q, 0));
      r.status_code = static_cast<std::uint32_t>(sqlite3_column_int64(q, 1));
      r.level = static_cast<std::uint32_t>(sqlite3_column_int64(q, 2));
      ReadText(q, 3, r.updated);
      ReadText(q, 4, r.timestamp);
      ReadText(q, 5, r.extension);
      ReadText(q, 6, r.reason);
      ReadText(q, 7, r.charset);
      ReadText(q, 8, r.url);
      ReadText(q, 9, r.referrer);
      ReadText(q, 10, r.title);
      row(r);
    }
    // The reset starts the query over; without it the next iteration would not begin with a fresh
    // read.
    sqlite3_reset(q);
  }
  benchmark::DoNotOptimize(sum);
}

// Prints what the console reporter prints, and keeps each benchmark's median
// for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}  // plain text, for logs and README
  // Runs arrive in groups, and of the aggregates only the median is kept. The key is the bare
  // function name, without the suffixes for time and repetitions that the library prints, so it
  // equals the name main registered.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  // Gives 0 for a benchmark that did not run, for instance because a filter left it out.
  // PrintRatios tests for this before it divides.
  double Median(const std::string& name) const {
    const auto it = medians_.find(name);
    return it == medians_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> medians_;
};

// Builds names such as InsertBatch60/10000/store. Registration and lookup both use it, because a
// name that differs would silently print as 0.
std::string Name(const std::string& op, int rows, const char* who) {
  return op + "/" + std::to_string(rows) + "/" + who;
}

// Needs at least one size, and expects them in rising order, since the first is taken as the small
// one and the last as the large one. The operation names must be those registered in main.
void PrintRatios(const RatioReporter& r, const std::vector<int>& sizes) {
  const char* ops[] = {"InsertBatch60", "FetchLevelBatch60", "RegisterUrl", "StatisticsRefresh"};
  std::printf("\nStore against bare SQLite (target <= 1.25), median microseconds per call\n");
  std::printf("%-20s %9s %12s %12s %7s\n", "operation", "rows", "store", "bare", "ratio");
  for (const char* op : ops) {
    for (int rows : sizes) {
      const double store = r.Median(Name(op, rows, "store"));
      const double bare = r.Median(Name(op, rows, "bare"));
      // A store median of 150 against 120 for bare SQLite prints as 1.25, just within the target.
      // Without a bare figure the ratio prints as 0.
      std::printf("%-20s %9d %12.2f %12.2f %7.2f\n", op, rows, store, bare,
                  bare > 0 ? store / bare : 0);
    }
  }
  // Growth needs two sizes. A time of 100 at the small size and 130 at the large one prints as
  // 1.30.
  if (sizes.size() >= 2) {
    const int small = sizes.front();
    const int large = sizes.back();
    std::printf("\nGrowth from %d to %d rows (target <= 1.5)\n", small, large);
    std::printf("%-20s %12s %12s\n", "operation", "store", "bare");
    for (const char* op : ops) {
      const double s0 = r.Median(Name(op, small, "store"));
      const double b0 = r.Median(Name(op, small, "bare"));
      std::printf("%-20s %12.2f %12.2f\n", op, s0 > 0 ? r.Median(Name(op, large, "store")) / s0 : 0,
                  b0 > 0 ? r.Median(Name(op, large, "bare")) / b0 : 0);
    }
  }
  std::printf(
      "\nHistory check, ids and fingerprints (after) against ids only (before), median "
      "microseconds\n");
  std::printf("%-24s %9s %10s %10s %7s\n", "operation", "rows", "before", "after", "ratio");
  for (const char* op : {"HistoryNew", "HistoryKnown", "HistoryEnter60"}) {
    for (int rows : sizes) {
      const double before = r.Median(Name(op, rows, "before"));
      const double after = r.Median(Name(op, rows, "after"));
      std::printf("%-24s %9d %10.2f %10.2f %7.2f\n", op, rows, before, after,
                  before > 0 ? after / before : 0);
    }
  }

  // The reads of the data views were registered for the last size alone, so they are looked up
  // under that size.
  const int large = sizes.back();
  const double unsorted = r.Median("ReadUnsorted" + std::string("/") + std::to_string(large));
  std::printf("\nSorted read of %d rows from %d against the same read unsorted (target <= 3)\n",
              kSortedRows, large);
  std::printf("%-20s %12s %7s\n", "key", "microseconds", "ratio");
  std::printf("%-20s %12.2f %7s\n", "(unsorted)", unsorted, "1.00");
  for (const char* key : {"tms", "url", "ext", "code"}) {
    const double sorted = r.Median("ReadSorted/" + std::string(key) + "/" + std::to_string(large));
    std::printf("%-20s %12.2f %7.2f\n", key, sorted, unsorted > 0 ? sorted / unsorted : 0);
  }
}

}  // namespace
}  // namespace trelliq::store

// Builds one Subject per size, registers the benchmarks on them, runs them and prints the ratios.
// The subjects must outlive the run, since the benchmarks hold plain pointers to them.
int main(int argc, char** argv) {
  using namespace trelliq::store;
  std::vector<int> sizes = {10000, 1000000};
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    // The option is taken out here and the rest is passed on to the benchmark library. Sizes given
    // replace the default ones.
    if (arg.rfind("--sizes=", 0) == 0) {
      sizes.clear();
      std::string list = arg.substr(8);
      // For 10000,1000000 the first pass finds the comma at 5 and goes on at 6. The second finds
      // none, so it takes the rest and ends the loop.
      for (std::size_t at = 0; at < list.size();) {
        const std::size_t comma = list.find(',', at);
        sizes.push_back(std::stoi(list.substr(at, comma - at)));
        at = comma == std::string::npos ? list.size() : comma + 1;
      }
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  std::string dir_pattern =
      (std::filesystem::temp_directory_path() / "trelliq-store-bench-XXXXXX").string();
  // mkdtemp puts the real name into the string in place, so dir_pattern is read only after this
  // call.
  if (mkdtemp(dir_pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path dir = dir_pattern;
  std::vector<std::unique_ptr<Subject>> subjects;
  for (int rows : sizes) {
    auto s = std::make_unique<Subject>();
    s->rows = rows;
    s->path = (dir / ("rows" + std::to_string(rows) + ".db")).string();
    std::fprintf(stderr, "building a database of %d rows per table...\n", rows);
    BuildDatabase(s->path, rows);
    // The load numbers Page's rows from 1, so the last rowid is the row count.
    s->page_rows = rows;
    s->store = std::make_unique<CrawlStore>();
    if (const trelliq::Status status = s->store->OpenStore(s->path, kMaxLevel); !status) {
      std::fprintf(stderr, "store bench: %s\n", status.message().c_str());
      return 1;
    }
    s->bare = std::make_unique<BareStore>(s->path);
    // 1000 URLs that both histories hold, for the lookups of known links.
    for (int i = 0; i < 1000; ++i) {
      s->known_urls.push_back("http://known.example.com/page" + std::to_string(i) + ".html");
      s->store->RegisterUrl(s->known_urls.back());
    }
    // The copy is of the file alone: fold what the WAL holds into it first.
    Exec(s->bare->writer.get(), "PRAGMA wal_checkpoint(TRUNCATE)");
    const std::string old_path = (dir / ("rows" + std::to_string(rows) + "-first.db")).string();
    // Made after the known URLs were registered, so that lookups of known links succeed in both
    // layouts.
    MakeFirstLayoutCopy(s->path, old_path);
    s->first_layout = std::make_unique<FirstLayout>(old_path);
    subjects.push_back(std::move(s));
  }

  // The reporter depends on this: repetitions are what gives a median, and the microsecond unit
  // matches the table headings. Each repetition runs for at least 0.2 seconds.
  const auto configure = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->MinTime(0.2)->Repetitions(5)->ReportAggregatesOnly(true);
  };
  using BenchFn = void (*)(benchmark::State&, Subject*, bool);
  const std::pair<const char*, BenchFn> ops[] = {
      {"InsertBatch60", BenchInsertBatch},
      {"FetchLevelBatch60", BenchFetchLevelBatch},
      {"RegisterUrl", BenchRegisterUrl},
      {"StatisticsRefresh", BenchRefresh},
  };
  for (const auto& [op, fn] : ops) {
    for (auto& s : subjects) {
      // Registers both ways next to each other for each size, so they run close together under
      // similar conditions.
      for (bool bare : {false, true}) {
        configure(benchmark::RegisterBenchmark(Name(op, s->rows, bare ? "bare" : "store").c_str(),
                                               fn, s.get(), bare));
      }
    }
  }
  using HistoryFn = void (*)(benchmark::State&, Subject*, bool);
  const std::pair<const char*, HistoryFn> history_ops[] = {
      {"HistoryNew", BenchHistoryNew},
      {"HistoryKnown", BenchHistoryKnown},
      {"HistoryEnter60", BenchHistoryEnter},
  };
  for (const auto& [op, fn] : history_ops) {
    for (auto& s : subjects) {
      for (bool before : {true, false}) {
        configure(benchmark::RegisterBenchmark(
            Name(op, s->rows, before ? "before" : "after").c_str(), fn, s.get(), before));
      }
    }
  }
  // The last size given. The unsorted read and the four sorted ones use this database only.
  Subject* largest = subjects.back().get();
  const std::string rows = std::to_string(largest->rows);
  configure(benchmark::RegisterBenchmark(("ReadUnsorted/" + rows).c_str(), BenchUnsorted, largest));
  const std::pair<const char*, SortKey> keys[] = {{"tms", SortKey::kTime},
                                                  {"url", SortKey::kUrl},
                                                  {"ext", SortKey::kExtension},
                                                  {"code", SortKey::kCode}};
  for (const auto& [name, key] : keys) {
    configure(benchmark::RegisterBenchmark(("ReadSorted/" + std::string(name) + "/" + rows).c_str(),
                                           BenchSorted, largest, key));
  }

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow the run, which fills the reporter's medians.
  PrintRatios(reporter, sizes);
  benchmark::Shutdown();

  // Closes the databases before their folder is removed. An error in removing it is ignored, since
  // the results are already printed.
  subjects.clear();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
