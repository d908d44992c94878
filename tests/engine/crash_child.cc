// The crawl that the crash test kills: opens a task (which puts back what a
// killed run left in the journal), runs the engine directly over the
// scripted tree site with six workers until the last level is done, and
// exits 0. Usage: engine_crash_child <task file>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "engine/crawl_engine.h"
#include "task/crawl_task.h"
#include "tests/engine/crash_site.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/scripted_pipeline.h"

int main(int argc, char** argv) {
  using namespace trelliq;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <task file>\n", argv[0]);
    return 2;
  }
  Status status;
  std::unique_ptr<task::CrawlTask> task = task::CrawlTask::Open(argv[1], status);
  if (!task) {
    std::fprintf(stderr, "cannot open the task: %s\n", status.message().c_str());
    return 2;
  }
  std::vector<std::string> start_urls;
  auto site = engine::testing::CrashSite(start_urls);
  {
    engine::CrawlEngine engine(
        *task, std::make_unique<engine::testing::ScriptedPipeline>(std::move(site)));
    engine::testing::DriveToEnd(engine, *task, engine::testing::kCrashWorkers);
  }
  std::printf("done\n");
  return 0;
}
