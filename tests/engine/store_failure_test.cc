// A run over a store that fails to read, or that another connection keeps
// locked: reads that fail decide nothing (no level change, no completion,
// the statistics keep their last counts) and are counted; the once-a-second
// refresh never waits behind a write.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/crawl_engine.h"
#include "engine/run_control.h"
#include "engine/statistics.h"
#include "store/store.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/scripted_pipeline.h"
#include "tests/store/page_damage.h"

namespace trelliq::engine {
namespace {

using store::StoreTable;
using store::UrlRecord;
using store::testing::PageDamage;
using testing::ScriptedCase;
using testing::ScriptedPipeline;

std::string Url(const std::string& path) { return "http://site.example/" + path; }

class QuietFrontEnd final : public RunFrontEnd {};

class FixedEnvironment final : public RunEnvironment {
 public:
  std::time_t Now() override { return 1'700'000'000; }
  std::optional<std::uint64_t> FreeDiskBytes(const std::string&) override {
    return std::uint64_t{1} << 40;
  }
};

class StoreFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(testing::UseTemplateIn(dir_.File("program")));
  }
  void TearDown() override {
    control_.reset();
    task_.reset();
    OverrideProgramDir("");
  }

  void Open(const std::vector<std::string>& start_urls, int max_depth,
            std::map<std::string, ScriptedCase> cases = {}) {
    Status status;
    task_ = testing::CreateOpenTask(dir_.File("t.TRQv8"), max_depth, start_urls, status);
    ASSERT_TRUE(task_) << status.message();
    cases_ = std::move(cases);
    control_ = std::make_unique<RunControl>(front_end_, environment_, [this](task::CrawlTask&) {
      auto pipeline = std::make_unique<ScriptedPipeline>(cases_);
      pipeline_ = pipeline.get();
      return pipeline;
    });
    control_->SetOpenTask(task_.get());
    ASSERT_TRUE(control_->Run().ok());
  }
  CrawlEngine& engine() { return *control_->engine(); }

  // One admission, then the worker it started (if any) to its end, reaped.
  void AdmitAndWait() {
    control_->AdmitTick();
    if (control_->engine() == nullptr) return;
    engine().JoinWorkers();
  }
  // Admission ticks until the run stops by itself (at most `limit`).
  bool RunsToCompletion(int limit = 200) {
    for (int i = 0; i < limit && control_->state() == RunState::kRunning; ++i) AdmitAndWait();
    if (control_->state() != RunState::kStopping) return false;
    control_->FinishTick();
    return control_->state() == RunState::kIdle;
  }

  testing::TempDir dir_;
  QuietFrontEnd front_end_;
  FixedEnvironment environment_;
  std::map<std::string, ScriptedCase> cases_;
  std::unique_ptr<task::CrawlTask> task_;
  std::unique_ptr<RunControl> control_;
  ScriptedPipeline* pipeline_ = nullptr;
};

std::vector<std::string> Texts(const StatisticsTree& tree) {
  std::vector<std::string> texts;
  for (const StatNode& node : tree.nodes()) texts.push_back(node.text);
  return texts;
}

TEST_F(StoreFailureTest, CountsThatCannotBeReadNeitherEndALevelNorTheRun) {
  ScriptedCase start;
  start.anchors = {Url("a")};
  Open({Url("start")}, 1, {{Url("start"), start}});
  AdmitAndWait();  // the start page, with its link buffered
  ASSERT_EQ(engine().current_level(), 0);
  StatisticsTree tree;
  tree.FillTree(1);
  tree.RefreshCounts(task_->store(), &engine());
  const std::vector<std::string> before = Texts(tree);
  ASSERT_EQ(tree.nodes()[4].text, "已处理:1");

  {
    PageDamage damage(task_->database_path(), {"RowCounts"});
    for (int i = 0; i < 5; ++i) AdmitAndWait();
    // Level 0 has nothing left, but nobody can know that now.
    EXPECT_EQ(engine().current_level(), 0);
    EXPECT_EQ(control_->state(), RunState::kRunning);
    EXPECT_EQ(engine().LiveWorkerCount(), 0);
    EXPECT_GE(engine().ReadFailures(), 5);
    EXPECT_EQ(CountAtLevel(task_->store(), &engine(), 0, 0), std::nullopt);
    const int failures = engine().ReadFailures();
    tree.RefreshCounts(task_->store(), &engine());
    EXPECT_EQ(Texts(tree), before) << "the leaves keep their last counts";
    EXPECT_GT(engine().ReadFailures(), failures);
  }
  // Readable again, the run goes on to its end.
  EXPECT_TRUE(RunsToCompletion());
  EXPECT_EQ(task_->store().StoredCount(StoreTable::kPage, 0), 1u);
  EXPECT_EQ(task_->store().StoredCount(StoreTable::kPage, 1), 1u);
}

TEST_F(StoreFailureTest, ABatchThatCannotBeTakenHandsOutNothingAndEndsNothing) {
  Open({Url("s0"), Url("s1"), Url("s2")}, 1);
  {
    PageDamage damage(task_->database_path(), {"Queue", "Queue_level"});
    for (int i = 0; i < 4; ++i) AdmitAndWait();
    EXPECT_EQ(pipeline_->Processed(), 0);
    EXPECT_EQ(engine().current_level(), 0);
    EXPECT_EQ(control_->state(), RunState::kRunning);
    EXPECT_GE(engine().ReadFailures(), 4);
    EXPECT_EQ(engine().BatchRemaining(), 0);
  }
  EXPECT_TRUE(RunsToCompletion());
  EXPECT_EQ(task_->store().StoredCount(StoreTable::kPage, 0), 3u);
  EXPECT_EQ(task_->store().TakenCount(), 0);
}

// The refresh a front end runs once a second, while a worker's store call
// waits for the write lock that another connection holds for 3 s: it
// returns at once with the counts it had. The 1 s bound only catches a
// refresh that waits; it is not a measure of speed.
TEST_F(StoreFailureTest, TheRefreshNeverWaitsBehindAWrite) {
  std::vector<std::string> urls;
  for (int i = 0; i < 100; ++i) urls.push_back(Url("u" + std::to_string(i)));
  Open(urls, 1);
  StatisticsTree tree;
  tree.FillTree(1);
  tree.RefreshCounts(task_->store(), &engine());
  const std::vector<std::string> before = Texts(tree);
  ASSERT_EQ(tree.nodes()[2].text, "层0: 100");

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(task_->database_path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto locked_at = std::chrono::steady_clock::now();
  std::thread holder([&] {
    std::this_thread::sleep_until(locked_at + std::chrono::seconds(3));
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  });
  // The worker's refill of the batch waits for the lock, inside the engine's
  // record lock.
  control_->AdmitTick();
  ASSERT_TRUE(testing::WaitUntil([&] { return !engine().TransferMark().has_value(); },
                                 std::chrono::seconds(2)));
  const auto started = std::chrono::steady_clock::now();
  tree.RefreshCounts(task_->store(), &engine());
  const auto took = std::chrono::steady_clock::now() - started;
  const bool still_locked = std::chrono::steady_clock::now() < locked_at + std::chrono::seconds(3);
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_TRUE(still_locked) << "the refresh came back only when the write was done";
  EXPECT_EQ(Texts(tree), before);
  holder.join();
  sqlite3_close(raw);

  engine().JoinWorkers();
  tree.RefreshCounts(task_->store(), &engine());
  EXPECT_EQ(tree.nodes()[2].text, "层0: 99");
  EXPECT_EQ(tree.nodes()[6].text, "层0: 1");
  EXPECT_EQ(engine().ReadFailures(), 0);
  EXPECT_EQ(engine().WriteFailures(), 0);
}

}  // namespace
}  // namespace trelliq::engine
