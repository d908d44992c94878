// The desktop app's work on the UI thread per second of a run.
//
//   ui_bench [rounds]
//
// For tasks of 10^4 and 10^6 stored rows, opens the task in the real main
// window (offscreen unless a display is set), runs it with a pipeline
// without I/O that files every URL as a page and pushes it to all three run
// logs, and times the one-second refresh as the window does it: RefreshTick
// with a full drain of 3 x 250 log entries and the statistics refresh, then
// the layout work and the repaint of what changed that it posts. Between two timed
// refreshes, 250 URLs are processed untimed, so that each drain is full.
// Prints the median time per refresh and its share of one core (one
// refresh a second) side by side. Everything runs in a temporary folder.
#include <sqlite3.h>
#include <stdlib.h>

#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/program_paths.h"
#include "base/status.h"
#include "engine/crawl_engine.h"
#include "engine/run_control.h"
#include "task/crawl_task.h"
#include "ui/main_window.h"
#include "ui/run_log_panel.h"

namespace {

using namespace trelliq;
using Clock = std::chrono::steady_clock;

constexpr int kLogEntries = engine::kRunLogLimit;  // per log and refresh
constexpr int kWorkers = 6;
constexpr int kLevels = 6;
// Queue rows of level 0 that the timed rounds crawl.
constexpr long kCrawlRows = 20000;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "ui bench: %s\n", what.c_str());
  std::exit(1);
}

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trelliq-uibench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) Die("no temporary folder");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Files every URL as a page and pushes it to the three run logs, as a crawl
// that finds pages, failures and filtered links would.
class LoggingPipeline final : public engine::UrlProcessor {
 public:
  void ProcessUrl(engine::WorkerSink& sink, store::UrlRecord& record) override {
    record.status_code = 200;
    record.reason.Assign("正常:Anchor=12,Other=3");
    record.title.Assign("text/html:一个典型网页的标题");
    store::UrlRecord failed = record;
    failed.status_code = 404;
    store::UrlRecord filtered = record;
    sink.PushPageLog(record);
    sink.PushFailedLog(failed);
    sink.PushFilteredLog(filtered);
    sink.AddPage(record);
  }
};

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    Die(std::string(sql) + ": " + (error ? error : "?"));
  }
}

// Fills a new task's database straight through SQLite (the triggers keep
// the row counts): kCrawlRows Queue rows at level 0 for the rounds, and the
// rest over every table and level.
void FillStore(const std::string& database, long rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) Die("cannot open " + database);
  Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; BEGIN");
  const char* tables[] = {"Queue", "Page", "Filtered", "Failed", "Deleted"};
  // Of the rows beyond the crawl's: 60% pages, 20% pending, 8% failed, 8%
  // filtered, 4% deleted.
  const int shares[] = {20, 60, 8, 8, 4};
  long id = 1;
  const auto insert = [&](const char* table, long n, bool level_zero) {
    const std::string sql = std::string("INSERT INTO ") + table +
                            " (id, level, url, tms) VALUES (?, ?, ?, '2024-02-09 07:05:03')";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) Die(sql);
    for (long i = 0; i < n; ++i, ++id) {
      const std::string url =
          "http://bench.example/" + std::string(table) + "/p" + std::to_string(id) + ".html";
      sqlite3_bind_int64(statement, 1, id);
      sqlite3_bind_int(statement, 2, level_zero ? 0 : static_cast<int>(1 + i % (kLevels - 1)));
      sqlite3_bind_text(statement, 3, url.c_str(), static_cast<int>(url.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(statement) != SQLITE_DONE) Die("insert into " + std::string(table));
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
  };
  insert("Queue", kCrawlRows, true);
  const long rest = std::max(0L, rows - kCrawlRows);
  for (int t = 0; t < 5; ++t) insert(tables[t], rest * shares[t] / 100, false);
  Exec(db, "COMMIT");
  sqlite3_close(db);
}

// Processes exactly `urls` URLs with up to kWorkers workers and waits for all.
void Crawl(engine::CrawlEngine& engine, int urls) {
  int started = 0;
  while (started < urls) {
    engine.ReapWorkers();
    if (engine.LiveWorkerCount() < kWorkers) {
      if (engine.SpawnWorker()) ++started;
    } else {
      engine.WaitForEndedWorker(std::chrono::milliseconds(5));
    }
  }
  engine.JoinWorkers();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One task of `rows` stored rows, open and running in a main window of its own.
class Subject {
 public:
  Subject(const std::string& folder, long rows) : rows_(rows) {
    const std::string path = folder + "/bench" + std::to_string(rows) + ".TRQv8";
    if (const Status created =
            task::CrawlTask::CreateTask(path, kLevels - 1, {"http://bench.example/"});
        !created) {
      Die(created.message());
    }
    {
      Status status;
      auto task = task::CrawlTask::Open(path, status);
      if (!task) Die(status.message());
      task->settings().max_thread = kWorkers;
      task->settings().kb_max_download_speed = 256;
      task->SaveSettings();
      FillStore(task->database_path(), rows);
    }
    ui::MainWindowOptions options;
    options.wrap_processor_factory = [](engine::ProcessorFactory) -> engine::ProcessorFactory {
      return [](task::CrawlTask&) { return std::make_unique<LoggingPipeline>(); };
    };
    window_ = std::make_unique<ui::MainWindow>(std::move(options));
    window_->resize(1100, 700);
    window_->show();
    QCoreApplication::processEvents();
    if (!window_->OpenTask(QString::fromStdString(path))) Die("cannot open the task in the window");
  }
  // Starts the run. Its timers never fire here, as no event loop runs from
  // now on: the rounds drive the run themselves.
  void Start() {
    if (!window_->run_control().Run()) Die("the run did not start");
  }
  ~Subject() {
    window_->run_control().EndRun();
    window_->CloseTask();
  }
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;

  // Fills the three logs (untimed), then times one refresh.
  void Round(bool timed) {
    engine::RunControl& control = window_->run_control();
    engine::CrawlEngine& engine = *control.engine();
    Crawl(engine, kLogEntries);
    for (store::StoreTable log :
         {store::StoreTable::kPage, store::StoreTable::kFailed, store::StoreTable::kFiltered}) {
      if (engine.RunLogCount(log) != kLogEntries) Die("a run log is not full");
    }
    const auto start = Clock::now();
    control.RefreshTick();
    const auto ticked = Clock::now();
    // What the refresh posted: the layout work and the repaint of what
    // changed, as the event loop would do them next.
    QCoreApplication::sendPostedEvents();
    const auto end = Clock::now();
    if (!timed) return;
    times_.push_back(Ms(end - start));
    ticks_.push_back(Ms(ticked - start));
    paints_.push_back(Ms(end - ticked));
  }

  long rows() const { return rows_; }
  double median() const { return Median(times_); }
  double slowest() const { return *std::max_element(times_.begin(), times_.end()); }
  double tick() const { return Median(ticks_); }
  double paint() const { return Median(paints_); }

 private:
  long rows_;
  std::unique_ptr<ui::MainWindow> window_;
  std::vector<double> times_, ticks_, paints_;
};

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
  TempDir dir;
  const std::string program = dir.path() + "/program";
  std::filesystem::create_directories(program);
  std::filesystem::copy_file(ExecutableDir() + "/_dbt", program + "/_dbt");
  OverrideProgramDir(program);
  std::vector<std::unique_ptr<Subject>> subjects;
  for (long rows : {10'000L, 1'000'000L}) {
    std::fprintf(stderr, "ui bench: a task of %ld stored rows...\n", rows);
    subjects.push_back(std::make_unique<Subject>(dir.path(), rows));
  }
  for (auto& subject : subjects) subject->Start();
  // The sizes take turns, so that the machine's load falls on both alike.
  for (int round = -1; round < rounds; ++round) {  // round -1 warms up
    for (auto& subject : subjects) subject->Round(round >= 0);
  }

  std::printf(
      "UI thread per one-second refresh (RefreshTick with 3 x %d log entries and the\n"
      "statistics refresh, then the layout work and the repaint it posts), medians\n"
      "of %d rounds\n\n",
      kLogEntries, rounds);
  std::printf(
      "| stored rows | time per refresh | of it RefreshTick | of it layout and repaint | "
      "slowest | share of one core |\n");
  std::printf("| --- | --- | --- | --- | --- | --- |\n");
  for (const auto& s : subjects) {
    std::printf("| %ld | %.2f ms | %.2f ms | %.2f ms | %.2f ms | %.2f%% |\n", s->rows(),
                s->median(), s->tick(), s->paint(), s->slowest(), s->median() / 10.0);
  }
  std::printf("\n10^6 / 10^4, time per refresh: %.2f\n",
              subjects[1]->median() / subjects[0]->median());
  subjects.clear();
  OverrideProgramDir("");
  return 0;
}
