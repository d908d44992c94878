// peer_crawl_driver [--home DIR] TASK: crawls a task to its end with the
// real pipeline, keeping up to the task's maxThread workers busy: a new
// worker starts as soon as one ends, without run control's 250 ms admission
// pacing, its once-a-second reaping or its speed limit. For the comparison
// with other crawlers (bench/peers/run.sh); not a product option.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/program_paths.h"
#include "base/program_settings.h"
#include "engine/crawl_engine.h"
#include "engine/statistics.h"
#include "pipeline/pipeline.h"
#include "store/url_record.h"
#include "task/crawl_task.h"

using namespace trelliq;

namespace {

std::uint64_t StoredTotal(store::CrawlStore& store, store::StoreTable table) {
  std::uint64_t total = 0;
  for (int level = 0; level <= store::kMaxLevel; ++level) {
    total += store.StoredCount(table, level).value_or(0);
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  if (arg + 1 < argc && std::string(argv[arg]) == "--home") {
    OverrideProgramDir(argv[arg + 1]);
    arg += 2;
  }
  if (arg + 1 != argc) {
    std::fprintf(stderr, "usage: peer_crawl_driver [--home DIR] TASK\n");
    return 2;
  }
  Status status;
  auto task = task::CrawlTask::Open(argv[arg], status);
  if (!task) {
    std::fprintf(stderr, "peer_crawl_driver: %s\n", status.message().c_str());
    return 1;
  }
  pipeline::PipelineOptions options;
  options.program = ReadProgramSettings();
  auto processor = pipeline::CreatePipeline(options);
  if (!processor) {
    std::fprintf(stderr, "peer_crawl_driver: the pipeline could not be created\n");
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  {
    engine::CrawlEngine engine(*task, std::move(processor));
    const int max_workers = engine.settings().max_thread;
    for (;;) {
      engine.ReapWorkers();
      const int live = engine.LiveWorkerCount();
      // All workers busy: nothing to decide until one ends. (A count reads
      // the store, which costs as much as a small page's link walk.)
      if (live >= max_workers) {
        engine.WaitForEndedWorker(std::chrono::milliseconds(50));
        continue;
      }
      // A count not known now is taken as pending: it never ends a level.
      const bool pending =
          engine::CountAtLevel(task->store(), &engine, 0, engine.current_level()).value_or(1) > 0;
      if (pending) {
        // No thread now: the next round tries again.
        if (!engine.SpawnWorker()) engine.WaitForEndedWorker(std::chrono::milliseconds(50));
        continue;
      }
      if (live == 0) {
        if (!engine.AdvanceLevel()) break;
        continue;
      }
      engine.WaitForEndedWorker(std::chrono::milliseconds(50));
    }
  }  // the engine writes everything back and ends the pipeline
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  const std::uint64_t pages = StoredTotal(task->store(), store::StoreTable::kPage);
  const std::uint64_t failed = StoredTotal(task->store(), store::StoreTable::kFailed);
  const std::uint64_t filtered = StoredTotal(task->store(), store::StoreTable::kFiltered);
  std::printf(
      "urls=%llu pages=%llu failed=%llu filtered=%llu seconds=%.3f cpu=%.3f maxrss_kb=%ld\n",
      static_cast<unsigned long long>(pages + failed + filtered),
      static_cast<unsigned long long>(pages), static_cast<unsigned long long>(failed),
      static_cast<unsigned long long>(filtered), seconds, cpu, usage.ru_maxrss);
  return 0;
}
