// "查看" in a data view against the bare SQLite read of the same rows: a
// task whose Page table holds 10^6 rows, read 5000 and 100,000 rows at a
// time sorted by time stamp. The view's figure runs from the click to the
// last row in the model, with the window shown (offscreen) and painting; the
// bare figure is one statement stepped over the same rows on a connection of
// its own, every column read. Also measured while the view reads and paints:
// the longest gap between two ticks of a 1 ms timer on the UI thread, and the
// longest statistics refresh (30 counts, as the main window does every
// second), which must not wait behind the read.
//
//   trelliq_dialogs_bench [--rows=1000000] [--repetitions=9]
//
// The task is built once per run in $TMPDIR (about 600 MB for 10^6 rows) and
// removed at the end. Run with QT_QPA_PLATFORM=offscreen where there is no
// display.
#include <sqlite3.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/program_paths.h"
#include "store/store.h"
#include "task/crawl_task.h"
#include "ui/data_view_dialog.h"

namespace {

using trelliq::store::StoreTable;

constexpr const char* kStatus =
    "id, code, level, updated, tms, ext, reason, charset, url, referrer, title";

[[noreturn]] void Die(const std::string& what, sqlite3* db) {
  std::fprintf(stderr, "dialogs bench: %s: %s\n", what.c_str(), db ? sqlite3_errmsg(db) : "");
  std::exit(1);
}

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DatabasePtr = std::unique_ptr<sqlite3, DatabaseCloser>;

DatabasePtr Open(const std::string& path, const char* settings) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    Die("open " + path, raw);
  }
  DatabasePtr db(raw);
  sqlite3_busy_timeout(raw, 5000);
  if (sqlite3_exec(raw, settings, nullptr, nullptr, nullptr) != SQLITE_OK) Die(settings, raw);
  return db;
}

void Exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Die(sql, db);
}

// Fills Page with `rows` rows, time stamps growing with the row as a crawl
// writes them; the indexes are built after the load.
void FillPage(const std::string& path, int rows) {
  DatabasePtr db = Open(path, "PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF");
  std::vector<std::string> indexes;
  {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db.get(),
                       "SELECT name, sql FROM sqlite_schema WHERE type = 'index' AND sql IS NOT "
                       "NULL AND tbl_name = 'Page'",
                       -1, &s, nullptr);
    std::vector<std::string> names;
    while (sqlite3_step(s) == SQLITE_ROW) {
      names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
      indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    }
    sqlite3_finalize(s);
    for (const auto& name : names) Exec(db.get(), "DROP INDEX " + name);
  }
  Exec(db.get(), "BEGIN");
  Exec(db.get(),
       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(rows - 1) + ") INSERT INTO Page (" + kStatus +
           ") SELECT ((i * 2654435761) % 2147483648), "
           "CASE i % 7 WHEN 0 THEN 404 WHEN 1 THEN 301 ELSE 200 END, i % 4, "
           "'Mon, 01 Jan 2024 00:00:00 GMT', "
           "printf('2024-%.2d-%.2d %.2d:%.2d:%.2d', 1 + i / 2419200 % 12, 1 + i / 86400 % 28, "
           "i / 3600 % 24, i / 60 % 60, i % 60), "
           "CASE i % 5 WHEN 0 THEN 'jpg' WHEN 1 THEN '' WHEN 2 THEN 'php' ELSE 'html' END, 'OK', "
           "'utf-8', printf('http://host%.3d.example.com/dir/%.8x/page%d.html', i % 1000, "
           "(i * 2654435761) % 4294967296, i), 'http://host000.example.com/', "
           "printf('OK:Anchor=%d,Other=%d', i % 40, i % 9) FROM n");
  Exec(db.get(), "COMMIT");
  for (const auto& sql : indexes) Exec(db.get(), sql);
  Exec(db.get(), "ANALYZE");
}

// The bare read: the view's statement on a plain reader with the store's
// reader settings, every column read.
double BareReadMs(const std::string& path, int rows) {
  DatabasePtr db = Open(path,
                        "PRAGMA query_only = ON; PRAGMA cache_size = -2048; "
                        "PRAGMA mmap_size = 1073741824");
  sqlite3_stmt* s = nullptr;
  const std::string sql =
      std::string("SELECT ") + kStatus + " FROM Page ORDER BY tms ASC, rowid ASC LIMIT ?1";
  if (sqlite3_prepare_v3(db.get(), sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
      SQLITE_OK) {
    Die(sql, db.get());
  }
  const auto start = std::chrono::steady_clock::now();
  sqlite3_bind_int(s, 1, rows);
  std::size_t bytes = 0;
  int n = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    bytes += static_cast<std::size_t>(sqlite3_column_int64(s, 0) & 1);
    bytes += static_cast<std::size_t>(sqlite3_column_int64(s, 1) & 1);
    bytes += static_cast<std::size_t>(sqlite3_column_int64(s, 2) & 1);
    for (int c = 3; c < 11; ++c) {
      const unsigned char* text = sqlite3_column_text(s, c);
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(s, c)) + (text != nullptr);
    }
    ++n;
  }
  sqlite3_finalize(s);
  const auto end = std::chrono::steady_clock::now();
  if (n != rows || bytes == 0) Die("the bare read came short", db.get());
  return std::chrono::duration<double, std::milli>(end - start).count();
}

struct ViewFigures {
  double click_to_rows_ms = 0;
  double longest_stall_ms = 0;
  double longest_refresh_ms = 0;
};

ViewFigures ViewRead(trelliq::task::CrawlTask& task, trelliq::ui::DataViewDialog& dialog,
                     int rows) {
  ViewFigures figures;
  dialog.findChild<QLineEdit*>(QStringLiteral("rowLimit"))->setText(QString::number(rows));
  QEventLoop loop;
  QElapsedTimer clock;
  const auto connection =
      QObject::connect(&dialog, &trelliq::ui::DataViewDialog::queryFinished, [&](int n, bool ok) {
        figures.click_to_rows_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        if (n != rows || !ok) {
          std::fprintf(stderr, "dialogs bench: the view read %d rows of %d\n", n, rows);
          std::exit(1);
        }
        // The turns go on a little, so that the insertion and paint of the
        // last rows count too.
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
      });
  // A timer due every millisecond: the gaps between its ticks are the stalls
  // of the UI thread (to within a millisecond). A timer due at every turn of
  // the loop would keep the UI thread busy, which the application never
  // does, and slow the reading thread beside it.
  QTimer turns;
  turns.setTimerType(Qt::PreciseTimer);
  turns.setInterval(1);
  qint64 last_turn = 0;
  QObject::connect(&turns, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    figures.longest_stall_ms =
        std::max(figures.longest_stall_ms, static_cast<double>(now - last_turn) / 1e6);
    last_turn = now;
  });
  // The main window's statistics refresh, every 100 ms while rows arrive.
  QTimer refresh;
  refresh.setInterval(100);
  QObject::connect(&refresh, &QTimer::timeout, [&] {
    QElapsedTimer took;
    took.start();
    for (int t = 0; t < trelliq::store::kStoreTableCount; ++t) {
      for (int level = 0; level <= trelliq::store::kMaxLevel; ++level) {
        task.store().StoredCount(static_cast<StoreTable>(t), level);
      }
    }
    figures.longest_refresh_ms =
        std::max(figures.longest_refresh_ms, static_cast<double>(took.nsecsElapsed()) / 1e6);
  });
  clock.start();
  turns.start();
  refresh.start();
  dialog.findChild<QPushButton*>(QStringLiteral("query"))->click();
  loop.exec();
  turns.stop();
  refresh.stop();
  QObject::disconnect(connection);
  return figures;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int table_rows = 1'000'000;
  int repetitions = 9;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rows=", 0) == 0) table_rows = std::atoi(arg.c_str() + 7);
    if (arg.rfind("--repetitions=", 0) == 0) repetitions = std::max(1, std::atoi(arg.c_str() + 14));
  }
  QApplication app(argc, argv);

  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("trelliq-dialogs-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "program");
  std::filesystem::copy_file(TRELLIQ_BENCH_TEMPLATE, dir / "program" / "_dbt");
  trelliq::OverrideProgramDir((dir / "program").string());
  const std::string task_path = (dir / "bench.TRQv8").string();
  if (!trelliq::task::CrawlTask::CreateTask(task_path, 3, {"http://start.example/"}).ok()) {
    Die("create the task", nullptr);
  }
  std::printf("building a Page table of %d rows...\n", table_rows);
  std::fflush(stdout);
  FillPage(task_path + ".files/_.mdb", table_rows);

  trelliq::Status status;
  auto task = trelliq::task::CrawlTask::Open(task_path, status);
  if (task == nullptr) Die(status.message(), nullptr);

  std::printf(
      "\n| rows read | bare read ms | view ms | view / bare (<= 1.5) | longest UI stall ms "
      "(<= 100) | longest statistics refresh ms |\n| --- | --- | --- | --- | --- | --- |\n");
  for (int rows : {5000, 100'000}) {
    if (rows > table_rows) continue;
    std::vector<double> bare, view, stall, refresh;
    BareReadMs(task->database_path(), rows);  // warms the file cache
    // Bare and view runs take turns, so that a change in the machine's load
    // falls on both.
    for (int r = 0; r < repetitions + 1; ++r) {
      // A fresh view each time, shown, as the user opens it.
      trelliq::ui::DataViewDialog dialog(*task, StoreTable::kPage, [] {});
      dialog.show();
      // The view opens its own reader in the background while the user
      // picks the options; give it that moment.
      QElapsedTimer settle;
      settle.start();
      while (settle.elapsed() < 200) app.processEvents(QEventLoop::AllEvents, 20);
      const ViewFigures figures = ViewRead(*task, dialog, rows);
      const double bare_ms = BareReadMs(task->database_path(), rows);
      if (r == 0) continue;  // the first one warms the view's own caches
      bare.push_back(bare_ms);
      view.push_back(figures.click_to_rows_ms);
      stall.push_back(figures.longest_stall_ms);
      refresh.push_back(figures.longest_refresh_ms);
    }
    std::printf("| %d | %.1f | %.1f | %.2f | %.1f (worst %.1f) | %.2f (worst %.2f) |\n", rows,
                Median(bare), Median(view), Median(view) / Median(bare), Median(stall),
                *std::max_element(stall.begin(), stall.end()), Median(refresh),
                *std::max_element(refresh.begin(), refresh.end()));
    std::fflush(stdout);
  }
  task.reset();
  trelliq::OverrideProgramDir("");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
