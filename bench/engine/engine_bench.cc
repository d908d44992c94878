// Engine overhead and memory.
//
//   engine_bench            overhead: 10^5 URLs over 5 levels, 6 workers, a
//                           pipeline without I/O, against the bare store work
//                           of the same URLs; thread start and join; then
//                           peak memory of crawls of 10^4 and 10^6 URLs, each
//                           in a child process
//   engine_bench memory     peak memory of crawls of 10^4 and 10^6 URLs beside
//                           that of the bare store work of as many URLs
//   engine_bench crawl N    one crawl of N URLs (what the memory children run)
//   engine_bench store N    the bare store work of N URLs
//
// Everything runs in a temporary folder that is removed afterwards.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/program_paths.h"
#include "base/status.h"
#include "base/url_helpers.h"
#include "engine/crawl_engine.h"
#include "store/store.h"
#include "task/crawl_task.h"

namespace {

using namespace trelliq;
using Clock = std::chrono::steady_clock;
using store::StoreTable;
using store::UrlRecord;

constexpr int kLevels = 5;
constexpr int kWorkers = 6;

std::string UrlOf(long n) { return "http://bench.example/p" + std::to_string(n) + ".html"; }

// Files a page and offers one new link one level deeper (none at the last
// level): each level holds as many URLs as the first.
class NoIoPipeline final : public engine::UrlProcessor {
 public:
  explicit NoIoPipeline(long per_level) : per_level_(per_level) {}
  void ProcessUrl(engine::WorkerSink& sink, UrlRecord& record) override {
    if (static_cast<int>(record.level) < sink.Settings().max_depth) {
      const std::size_t digits = record.url.view().rfind("/p") + 2;
      const long n = std::strtol(record.url.c_str() + digits, nullptr, 10);
      UrlRecord link{};
      link.url.Assign(UrlOf(n + per_level_));
      link.id = HashUrl(link.url.view());
      link.level = record.level + 1;
      link.referrer = record.url;
      link.charset.Assign("utf-8");
      sink.AddLink(link);
    }
    record.status_code = 200;
    record.reason.Assign("OK:Anchor=1,Other=0");
    sink.PushPageLog(record);
    sink.AddPage(record);
  }

 private:
  long per_level_;
};

// A task whose Queue holds `per_level` URLs at level 0.
std::unique_ptr<task::CrawlTask> MakeTask(const std::string& path, long per_level) {
  Status status = task::CrawlTask::CreateTask(path, kLevels - 1, {UrlOf(0)});
  if (!status.ok()) {
    std::fprintf(stderr, "cannot create the task: %s\n", status.message().c_str());
    return nullptr;
  }
  auto task = task::CrawlTask::Open(path, status);
  if (!task) {
    std::fprintf(stderr, "cannot open the task: %s\n", status.message().c_str());
    return nullptr;
  }
  std::vector<UrlRecord> rows(store::kBatchRows);
  std::vector<store::HistoryKey> keys(store::kBatchRows);
  for (long n = 1; n < per_level; n += store::kBatchRows) {
    const int count = static_cast<int>(std::min<long>(store::kBatchRows, per_level - n));
    for (int i = 0; i < count; ++i) {
      rows[i] = UrlRecord{};
      rows[i].url.Assign(UrlOf(n + i));
      rows[i].id = HashUrl(rows[i].url.view());
      rows[i].charset.Assign("-");
      keys[i] = store::HistoryKeyOf(rows[i].url.view());
    }
    const store::RecordBatch batch{StoreTable::kQueue, rows.data(), count, nullptr, keys.data()};
    task->store().Write({std::span(&batch, 1), {}, {}});
  }
  return task;
}

// Runs the engine to its end: a new worker as soon as one ends, up to six.
void Crawl(engine::CrawlEngine& engine, task::CrawlTask& task) {
  for (;;) {
    engine.ReapWorkers();
    const int live = engine.LiveWorkerCount();
    if (live < kWorkers) {
      const int level = engine.current_level();
      const bool pending = task.store().StoredCount(StoreTable::kQueue, level).value_or(1) > 0 ||
                           engine.BatchRemaining() > 0 || engine.LinksAtLevel(level) > 0;
      if (live > 0 || pending) {
        engine.SpawnWorker();
        continue;
      }
      if (!engine.AdvanceLevel()) return;
      continue;
    }
    engine.WaitForEndedWorker(std::chrono::milliseconds(100));
  }
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The store work the URLs need without any engine: take 60, then store their
// outcomes, one history id per link and the journal removals in one write.
double BareStoreSeconds(task::CrawlTask& task) {
  std::vector<UrlRecord> rows(store::kBatchRows);
  std::vector<store::HistoryKey> history(store::kBatchRows);
  std::vector<std::uint32_t> finished(store::kBatchRows);
  const auto start = Clock::now();
  for (int level = 0; level < kLevels; ++level) {
    for (;;) {
      int n = store::kBatchRows;
      task.store().FetchLevelBatch(rows.data(), n, level);
      if (n == 0) break;
      for (int i = 0; i < n; ++i) {
        finished[i] = rows[i].id;
        history[i] = store::HistoryKeyOf(UrlOf(1'000'000'000L + rows[i].id));
        rows[i].status_code = 200;
      }
      const store::RecordBatch batch{StoreTable::kPage, rows.data(), n};
      task.store().Write({std::span(&batch, 1),
                          std::span(history.data(), level < kLevels - 1 ? n : 0),
                          std::span(finished.data(), n)});
    }
  }
  return Seconds(Clock::now() - start);
}

double ThreadStartJoinSeconds(int n) {
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) std::thread([] {}).join();
  return Seconds(Clock::now() - start) / n;
}

// Pages stored; a little below the URLs offered, because URLs whose 31-bit
// id is taken count as known.
long ProcessedUrls(task::CrawlTask& task) {
  long n = 0;
  for (int level = 0; level < kLevels; ++level)
    n += task.store().StoredCount(StoreTable::kPage, level).value_or(0);
  return n;
}

int CrawlOnly(const std::string& folder, long urls) {
  const long per_level = urls / kLevels;
  auto task = MakeTask(folder + "/crawl.TRQv8", per_level);
  if (!task) return 1;
  {
    engine::CrawlEngine engine(*task, std::make_unique<NoIoPipeline>(per_level));
    Crawl(engine, *task);
  }
  return ProcessedUrls(*task) > urls / 2 ? 0 : 3;
}

// The bare store work of `urls` URLs alone, for the store's share of memory.
int StoreOnly(const std::string& folder, long urls) {
  auto task = MakeTask(folder + "/store.TRQv8", urls);
  if (!task) return 1;
  BareStoreSeconds(*task);
  return 0;
}

// Peak RSS in KiB of `self mode urls`, run as a child process.
long ChildPeakKiB(const char* self, const char* mode, long urls) {
  // A crawl of 10^6 URLs runs for minutes: say what is going on.
  std::fprintf(stderr, "measuring the peak memory of a %s of %ld URLs in a child process...\n",
               std::string_view(mode) == "crawl" ? "crawl" : "bare store run", urls);
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string n = std::to_string(urls);
    execl(self, self, mode, n.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the crawl of %ld URLs failed\n", urls);
    return -1;
  }
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (std::filesystem::temp_directory_path() / "trelliq-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  // The template next to this program; its folder also serves as the
  // program folder of the tasks.
  OverrideProgramDir(ExecutableDir());
  int result = 0;
  if (argc == 3 && std::string(argv[1]) == "crawl") {
    result = CrawlOnly(folder, std::atol(argv[2]));
  } else if (argc == 3 && std::string(argv[1]) == "store") {
    result = StoreOnly(folder, std::atol(argv[2]));
  } else if (argc == 2 && std::string(argv[1]) == "memory") {
    long peak[2][2];
    const long sizes[2] = {10'000, 1'000'000};
    for (int i = 0; i < 2; ++i) {
      peak[i][0] = ChildPeakKiB(argv[0], "crawl", sizes[i]);
      peak[i][1] = ChildPeakKiB(argv[0], "store", sizes[i]);
      std::printf(
          "peak RSS, %ld URLs: crawl %ld KiB, bare store work %ld KiB, engine's share %ld KiB\n",
          sizes[i], peak[i][0], peak[i][1], peak[i][0] - peak[i][1]);
    }
    std::printf("ratio 10^6 / 10^4: crawl %.2f, engine's share %.2f (target <= 1.1)\n",
                static_cast<double>(peak[1][0]) / peak[0][0],
                static_cast<double>(peak[1][0] - peak[1][1]) / (peak[0][0] - peak[0][1]));
  } else {
    const long urls = 100'000;
    const long per_level = urls / kLevels;
    double engine_seconds = 0;
    long engine_urls = 0;
    {
      auto task = MakeTask(folder + "/engine.TRQv8", per_level);
      if (!task) return 1;
      engine::CrawlEngine engine(*task, std::make_unique<NoIoPipeline>(per_level));
      const auto start = Clock::now();
      Crawl(engine, *task);
      engine.FlushBuffers();
      engine_seconds = Seconds(Clock::now() - start);
      engine_urls = ProcessedUrls(*task);
    }
    double store_seconds = 0;
    {
      // The bare work needs the same rows at every level.
      auto task = MakeTask(folder + "/store.TRQv8", urls);
      if (!task) return 1;
      store_seconds = BareStoreSeconds(*task) * engine_urls / urls;  // per URL the engine did
    }
    const double thread_seconds = ThreadStartJoinSeconds(10'000);
    std::printf("engine overhead, %ld URLs over %d levels, %d workers, no I/O\n", urls, kLevels,
                kWorkers);
    std::printf("  engine:            %9.0f URLs/s  %7.2f us/URL (%ld URLs processed)\n",
                engine_urls / engine_seconds, 1e6 * engine_seconds / engine_urls, engine_urls);
    std::printf("  bare store work:   %9.0f URLs/s  %7.2f us/URL\n", engine_urls / store_seconds,
                1e6 * store_seconds / engine_urls);
    std::printf("  ratio engine/store: %.2f (target <= 2)\n", engine_seconds / store_seconds);
    std::printf("  thread start+join: %7.2f us\n", 1e6 * thread_seconds);

    const long small = ChildPeakKiB(argv[0], "crawl", 10'000);
    const long large = ChildPeakKiB(argv[0], "crawl", 1'000'000);
    std::printf(
        "peak RSS, crawl of 10^4 URLs: %ld KiB; of 10^6 URLs: %ld KiB; ratio %.2f "
        "(target <= 1.1)\n",
        small, large, small > 0 ? static_cast<double>(large) / small : 0.0);
    if (small < 0 || large < 0) result = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return result;
}
