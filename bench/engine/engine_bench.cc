// Engine overhead and memory.
//
//   engine_bench            overhead: URLs over 5 levels, 6 workers, a
//                           pipeline without I/O, with threads kept between
//                           URLs ("after") and a thread per URL ("before"),
//                           in turns, under two drivers: a new worker as soon
//                           as one ends (10^5 URLs), and paced admission
//                           (2.5*10^4 URLs); the bare store work of the same
//                           URLs; a thread start and join against a hand-over
//                           to a waiting thread; then peak memory of crawls of
//                           10^4 and 10^6 URLs, each in a child process
//   engine_bench overhead   the overhead figures alone, without the memory runs
//   engine_bench memory     peak memory of crawls of 10^4 and 10^6 URLs beside
//                           that of the bare store work of as many URLs
//   engine_bench links      one page offering 10^4, 10^5 and 10^6 new links:
//                           time per link; and the link staging of one page
//                           grown by doubling against one row at a time
//   engine_bench crawl N    one crawl of N URLs (what the memory children run)
//   engine_bench store N    the bare store work of N URLs
//
// Everything runs in a temporary folder that is removed afterwards.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/program_paths.h"
#include "base/status.h"
#include "base/url_helpers.h"
#include "engine/compact_record.h"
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

// Runs the engine to its end, up to six workers at a time: with `pace` 0 a
// new worker as soon as one ends (as the peer driver runs it); otherwise at
// most one new worker per `pace`, as run control's admission does once per
// 250 ms (here much faster, so that a crawl takes seconds).
void Crawl(engine::CrawlEngine& engine, task::CrawlTask& task,
           std::chrono::microseconds pace = std::chrono::microseconds(0)) {
  auto next_admission = Clock::now();
  for (;;) {
    engine.ReapWorkers();
    const int live = engine.LiveWorkerCount();
    if (live < kWorkers) {
      const int level = engine.current_level();
      const bool pending = task.store().StoredCount(StoreTable::kQueue, level).value_or(1) > 0 ||
                           engine.BatchRemaining() > 0 || engine.LinksAtLevel(level) > 0;
      if (live > 0 || pending) {
        if (pace.count() > 0) {
          std::this_thread::sleep_until(next_admission);
          next_admission = Clock::now() + pace;
        }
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

// What the engine does instead for each URL: hand it to a thread that waits
// on its condition variable, and wait for that thread's end of it.
double HandOverSeconds(int n) {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ended;
  bool has_url = false;
  bool done = false;
  bool quit = false;
  std::thread worker([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return has_url || quit; });
      if (quit) return;
      has_url = false;
      done = true;
      ended.notify_one();
    }
  });
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    std::unique_lock lock(mutex);
    has_url = true;
    done = false;
    wake.notify_one();
    ended.wait(lock, [&] { return done; });
  }
  const double seconds = Seconds(Clock::now() - start) / n;
  {
    std::lock_guard lock(mutex);
    quit = true;
  }
  wake.notify_one();
  worker.join();
  return seconds;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Pages stored.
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

// One page that offers `links` new links; the rest of the crawl is its links'
// pages, which offer nothing.
class ManyLinksPipeline final : public engine::UrlProcessor {
 public:
  explicit ManyLinksPipeline(long links) : links_(links) {}
  void ProcessUrl(engine::WorkerSink& sink, UrlRecord& record) override {
    if (record.level == 0) {
      UrlRecord link{};
      for (long i = 0; i < links_; ++i) {
        link = UrlRecord{};
        link.url.Assign("http://bench.example/link/" + std::to_string(i) + ".html");
        link.level = 1;
        link.referrer = record.url;
        link.title.Assign("the page with many links");
        link.charset.Assign("utf-8");
        sink.AddLink(link);
      }
    }
    record.status_code = 200;
    sink.AddPage(record);
  }

 private:
  long links_;
};

// Seconds to process the one page (its links offered, staged and written).
double ManyLinksSeconds(const std::string& folder, long links) {
  const std::string path = folder + "/links" + std::to_string(links) + ".TRQv8";
  Status status = task::CrawlTask::CreateTask(path, 1, {UrlOf(0)});
  if (!status.ok()) return -1;
  auto task = task::CrawlTask::Open(path, status);
  if (!task) return -1;
  engine::CrawlEngine engine(*task, std::make_unique<ManyLinksPipeline>(links));
  const auto start = Clock::now();
  engine.SpawnWorker();
  engine.JoinWorkers();
  engine.FlushBuffers();
  const double seconds = Seconds(Clock::now() - start);
  const auto queued = task->store().StoredCount(StoreTable::kQueue, 1);
  if (queued.value_or(0) != static_cast<std::uint32_t>(links)) {
    std::fprintf(stderr, "expected %ld queued links, found %u\n", links, queued.value_or(0));
    return -1;
  }
  return seconds;
}

// Staging `links` compact records the way a page's links are staged: grown by
// doubling, or (as before) by one row before every link.
double StagingSeconds(long links, bool doubling) {
  UrlRecord link{};
  link.url.Assign("http://bench.example/a/link/on/a/page/with/many/links.html");
  link.referrer.Assign("http://bench.example/page.html");
  link.title.Assign("the page with many links");
  const auto start = Clock::now();
  std::vector<engine::CompactRecord> staged;
  for (long i = 0; i < links; ++i) {
    if (doubling) {
      if (staged.size() == staged.capacity())
        staged.reserve(std::max<std::size_t>(16, 2 * staged.capacity()));
    } else {
      staged.reserve(staged.size() + 1);
    }
    staged.emplace_back(link, false);
  }
  return Seconds(Clock::now() - start);
}

int LinksMode(const std::string& folder) {
  std::printf("one page offering n new links (each looked up, staged, written with the page)\n");
  std::printf("%10s %10s %12s\n", "links", "seconds", "us per link");
  double first_per_link = 0;
  double last_per_link = 0;
  for (const long links : {10'000L, 100'000L, 1'000'000L}) {
    std::fprintf(stderr, "a page of %ld links...\n", links);
    const double seconds = ManyLinksSeconds(folder, links);
    if (seconds < 0) return 1;
    const double per_link = 1e6 * seconds / links;
    if (first_per_link == 0) first_per_link = per_link;
    last_per_link = per_link;
    std::printf("%10ld %10.2f %12.2f\n", links, seconds, per_link);
  }
  std::printf("time per link, 10^6 against 10^4 links: %.2f (linear: about 1)\n",
              last_per_link / first_per_link);
  std::printf("\nstaging the links of one page, microseconds per link\n");
  std::printf("%10s %14s %16s\n", "links", "doubling", "one row a time");
  for (const long links : {10'000L, 20'000L, 40'000L}) {
    const double doubling = StagingSeconds(links, true);
    const double one_by_one = StagingSeconds(links, false);
    std::printf("%10ld %14.3f %16.3f\n", links, 1e6 * doubling / links, 1e6 * one_by_one / links);
  }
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
  } else if (argc == 2 && std::string(argv[1]) == "links") {
    result = LinksMode(folder);
  } else {
    const long urls = 100'000;
    const long paced_urls = 25'000;
    const auto pace = std::chrono::microseconds(300);
    // Rounds in turns, so that the machine's load falls on both alike.
    constexpr int kRounds = 3;
    struct Figures {
      std::vector<double> seconds, cpu_us_per_url;
      long urls = 0;
    };
    // [paced][threads kept]
    Figures figures[2][2];
    for (int round = 0; round < 4 * kRounds; ++round) {
      const bool keep = round % 2 == 1;
      const bool paced = round % 4 >= 2;
      Figures& f = figures[paced][keep];
      const long n = paced ? paced_urls : urls;
      auto task = MakeTask(folder + "/engine" + std::to_string(round) + ".TRQv8", n / kLevels);
      if (!task) return 1;
      engine::CrawlEngine engine(*task, std::make_unique<NoIoPipeline>(n / kLevels),
                                 engine::EngineOptions{keep ? -1 : 0});
      const double cpu_start = CpuSeconds();
      const auto start = Clock::now();
      Crawl(engine, *task, paced ? pace : std::chrono::microseconds(0));
      engine.FlushBuffers();
      const double seconds = Seconds(Clock::now() - start);
      const double cpu = CpuSeconds() - cpu_start;
      f.urls = ProcessedUrls(*task);
      f.seconds.push_back(seconds);
      f.cpu_us_per_url.push_back(1e6 * cpu / f.urls);
    }
    const auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    const Figures& kept = figures[0][1];
    const Figures& per_url = figures[0][0];
    double store_seconds = 0;
    {
      // The bare work needs the same rows at every level.
      auto task = MakeTask(folder + "/store.TRQv8", urls);
      if (!task) return 1;
      store_seconds = BareStoreSeconds(*task) * kept.urls / urls;  // per URL the engine did
    }
    const double thread_seconds = ThreadStartJoinSeconds(10'000);
    const double hand_over_seconds = HandOverSeconds(100'000);
    std::printf("engine overhead, %d workers, a pipeline without I/O (medians of %d)\n", kWorkers,
                kRounds);
    std::printf("  %-46s %9s %10s %12s\n", "", "URLs/s", "us/URL", "CPU us/URL");
    const char* drivers[2] = {"a new worker as one ends, 10^5 URLs",
                              "one admission per 300 us, 2.5*10^4 URLs"};
    for (int paced = 0; paced < 2; ++paced) {
      std::printf("  %s\n", drivers[paced]);
      for (int keep = 1; keep >= 0; --keep) {
        const Figures& f = figures[paced][keep];
        const double seconds = median(f.seconds);
        std::printf("    %-44s %9.0f %10.2f %12.2f\n",
                    keep ? "threads kept between URLs (after)" : "a thread per URL (before)",
                    f.urls / seconds, 1e6 * seconds / f.urls, median(f.cpu_us_per_url));
      }
      std::printf(
          "    CPU per URL, after / before: %.2f\n",
          median(figures[paced][1].cpu_us_per_url) / median(figures[paced][0].cpu_us_per_url));
    }
    const double kept_seconds = median(kept.seconds);
    const double per_url_seconds = median(per_url.seconds);
    std::printf("  %-46s %9.0f %10.2f\n", "bare store work (one thread)", kept.urls / store_seconds,
                1e6 * store_seconds / kept.urls);
    std::printf("  ratio engine/store, first driver: after %.2f, before %.2f (target <= 2)\n",
                kept_seconds / store_seconds, per_url_seconds / store_seconds);
    std::printf("  thread start+join: %7.2f us; hand-over to a waiting thread: %7.2f us\n",
                1e6 * thread_seconds, 1e6 * hand_over_seconds);

    if (argc == 2 && std::string(argv[1]) == "overhead") {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
      return result;
    }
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
