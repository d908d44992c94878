// What the engine tests share: a temporary task made from the built template
// database, a direct driver that runs the engine without run control's
// pacing, and a snapshot of every table read straight from the database file.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/program_paths.h"
#include "base/status.h"
#include "engine/crawl_engine.h"
#include "store/store.h"
#include "task/crawl_task.h"

namespace trelliq::engine::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trelliq-engine-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points the program folder at a folder holding a copy of the template.
inline bool UseTemplateIn(const std::string& program_dir) {
  std::error_code error;
  std::filesystem::create_directories(program_dir, error);
  std::filesystem::copy_file(TRELLIQ_TEST_TEMPLATE, program_dir + "/_dbt",
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) return false;
  OverrideProgramDir(program_dir);
  return true;
}

// Creates and opens a task; null (with the message in `status`) on failure.
// A task of that name left by an earlier case is removed first: creating a
// task never replaces an older one.
inline std::unique_ptr<task::CrawlTask> CreateOpenTask(const std::string& path, int max_depth,
                                                       const std::vector<std::string>& urls,
                                                       Status& status) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::filesystem::remove_all(path + ".files", ignored);
  status = task::CrawlTask::CreateTask(path, max_depth, urls);
  if (!status.ok()) return nullptr;
  return task::CrawlTask::Open(path, status);
}

// Waits until `condition` holds or `limit` passed; returns whether it held.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs the engine to the end of its last level with up to `workers` threads,
// starting a new one as soon as one ends. Returns the URLs handed out.
inline void DriveToEnd(CrawlEngine& engine, task::CrawlTask& task, int workers) {
  for (;;) {
    engine.ReapWorkers();
    const int live = engine.LiveWorkerCount();
    if (live < workers) {
      const int level = engine.current_level();
      const bool pending =
          task.store().StoredCount(store::StoreTable::kQueue, level).value_or(1) > 0 ||
          engine.BatchRemaining() > 0 || engine.LinksAtLevel(level) > 0;
      if (pending) {
        if (!engine.SpawnWorker()) engine.WaitForEndedWorker(std::chrono::milliseconds(100));
        continue;
      }
      if (live == 0) {
        if (!engine.AdvanceLevel()) return;
        continue;
      }
      // Nothing to take until a live worker commits what it found: waiting
      // for its end instead of spinning lets the idle-priority workers run
      // when every core is busy.
    }
    engine.WaitForEndedWorker(std::chrono::milliseconds(100));
  }
}

// Every table of a task database, read behind the store's back. Rows are
// texts of every column but the time stamp, sorted, so that two crawls that
// processed the same URLs in another order compare equal.
struct Snapshot {
  std::map<std::string, std::vector<std::string>> rows;   // by table name
  std::map<std::string, std::vector<std::uint32_t>> ids;  // by table name
  std::set<std::uint32_t> history;
  bool ok = false;
  std::string error;
};

inline Snapshot ReadSnapshot(const std::string& database_path) {
  Snapshot snapshot;
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(database_path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    snapshot.error = raw ? sqlite3_errmsg(raw) : "cannot open";
    sqlite3_close(raw);
    return snapshot;
  }
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  sqlite3_busy_timeout(db.get(), 5000);
  auto read = [&](const std::string& table, const std::function<void(sqlite3_stmt*)>& row) {
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "SELECT * FROM " + table;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      snapshot.error = sqlite3_errmsg(db.get());
      return false;
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) row(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) snapshot.error = sqlite3_errmsg(db.get());
    return rc == SQLITE_DONE;
  };
  for (const std::string table : {"Queue", "Page", "Filtered", "Failed", "Deleted", "Taken"}) {
    auto& rows = snapshot.rows[table];
    auto& ids = snapshot.ids[table];
    const bool ok = read(table, [&](sqlite3_stmt* statement) {
      std::string text;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (std::string_view(sqlite3_column_name(statement, i)) == "tms") continue;
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        text += value ? value : "";
        text += '|';
      }
      rows.push_back(text);
      ids.push_back(static_cast<std::uint32_t>(sqlite3_column_int64(statement, 0)));
    });
    if (!ok) return snapshot;
    std::sort(rows.begin(), rows.end());
  }
  if (!read("His", [&](sqlite3_stmt* statement) {
        snapshot.history.insert(static_cast<std::uint32_t>(sqlite3_column_int64(statement, 0)));
      })) {
    return snapshot;
  }
  snapshot.ok = true;
  return snapshot;
}

// The URL column of a table's rows (the index of "url" in the row text).
inline std::vector<std::string> UrlsOf(const std::vector<std::string>& rows, bool status_columns) {
  const int url_field = status_columns ? 7 : 5;  // after dropping tms
  std::vector<std::string> urls;
  for (const std::string& row : rows) {
    std::size_t start = 0;
    for (int i = 0; i < url_field; ++i) start = row.find('|', start) + 1;
    urls.push_back(row.substr(start, row.find('|', start) - start));
  }
  std::sort(urls.begin(), urls.end());
  return urls;
}

}  // namespace trelliq::engine::testing
