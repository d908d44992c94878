/*
 * Drives RunControl through whole runs with a manual clock, a recording front end and pages of
 * scripted outcome, while the workers run beside the test. Timers never fire by themselves: a test
 * calls the ticks directly or lets Step() deliver them, so simulated seconds pass only where it
 * says so. Open() creates the task, scripts its pages and gives the task to a new RunControl;
 * after Run() the checks read what reached the front end, the store and the engine. As workers are
 * concurrent, a test waits until they are busy or have ended before it relies on counts.
 */
#include "engine/run_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/url_helpers.h"
#include "engine/statistics.h"
#include "store/store.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/scripted_pipeline.h"
#include "tests/store/page_damage.h"

namespace trelliq::engine {
namespace {

using store::StoreTable;
using store::UrlRecord;
using testing::Scripted;
using testing::ScriptedCase;
using testing::ScriptedPipeline;

constexpr const char* kRunning = "正在运行中……";
constexpr const char* kStopping = "正在停止，需等几秒……";

std::string Url(const std::string& path) { return "http://site.example/" + path; }

// A page that holds its worker until the run stops, so a test can catch the run with work in hand.
ScriptedCase Waiting() {
  ScriptedCase c;
  c.outcome = Scripted::kWaitForStop;
  return c;
}

// The manual clock and the free space the test chooses.
class ManualEnvironment final : public RunEnvironment {
 public:
  std::time_t Now() override { return now_; }
  // An empty result stands for a query that failed. The folder is kept so that a test can check
  // which one was asked about.
  std::optional<std::uint64_t> FreeDiskBytes(const std::string& folder) override {
    asked_folder = folder;
    return free_bytes;
  }
  void Advance(std::time_t seconds) { now_ += seconds; }
  // One TiB, far above the 102,400,000 bytes at which a run stops, so the disk ends a run only in
  // the test that lowers this.
  std::optional<std::uint64_t> free_bytes = std::uint64_t{1} << 40;
  std::string asked_folder;

 private:
  // A fixed start that only Advance() moves, which keeps elapsed times exact however long the
  // workers really take.
  std::time_t now_ = 1'700'000'000;
};

// Records what run control shows, and keeps the timers it asked for.
class RecordingFrontEnd final : public RunFrontEnd {
 public:
  void SetStatusText(StatusPart part, const std::string& text) override {
    status[part] = text;
    // The map holds just the latest text of each part; the history lets a test count how often a
    // run was reported as ended.
    if (part == StatusPart::kState) state_history.push_back(text);
  }
  void SetTrayTip(const std::string& tip) override { tray_tip = tip; }
  std::string Caption() const override { return caption; }
  void UpdateToolbarStates(const ToolbarStates& states) override { toolbar = states; }
  // The map mirrors which timers are running: starting one again replaces its interval and
  // stopping it removes the entry.
  void StartTimer(RunTimer timer, int interval_ms) override { timers[timer] = interval_ms; }
  void StopTimer(RunTimer timer) override { timers.erase(timer); }
  void ShowStatistics(const StatisticsTree& tree) override {
    ++statistics_shown;
    // A copy of the nodes as they were shown, so a later change of the tree is visible here only
    // after another call.
    shown_tree = tree.nodes();
  }
  void ClearRunLogs() override { ++log_clears; }
  void AppendRunLogs(const RunLogDrain& drained) override {
    // Run control must not hand over a drain that has nothing in it.
    EXPECT_FALSE(drained.empty());
    // The parameter hides the member of the same name, hence the this->.
    for (const RunLogEntry& e : drained.pages) this->drained.push_back(e.url);
    // Each call adds exactly three lists, empty ones included, so a reader can walk the entries in
    // steps of three.
    for (const auto* log : {&drained.failed, &drained.filtered, &drained.pages}) {
      entries.push_back(*log);
    }
  }
  void RunStateChanged(RunState state) override { states.push_back(state); }
  void RunEnded(const RunEndInfo& info) override { ends.push_back(info); }

  std::map<StatusPart, std::string> status;
  std::vector<std::string> state_history;
  std::string tray_tip;
  std::string caption = "t - Trelliq";
  ToolbarStates toolbar;
  std::map<RunTimer, int> timers;
  int statistics_shown = 0;
  std::vector<StatNode> shown_tree;
  int log_clears = 0;
  std::vector<std::string> drained;  // URLs of the page log
  // Every drain as three lists in the order failed, filtered, pages.
  std::vector<std::vector<RunLogEntry>> entries;
  std::vector<RunState> states;
  std::vector<RunEndInfo> ends;
};

// The value a node of the tree shows, found by its text's label and, for a
// leaf, its table and level.
std::int64_t LeafValue(const std::vector<StatNode>& nodes, StoreTable table, int level) {
  for (const StatNode& node : nodes) {
    if (node.leaf && node.table == static_cast<int>(table) && node.level == level) {
      return node.value;
    }
  }
  // -1 tells a level that the tree does not have from a leaf that shows 0.
  return -1;
}

// Holds one task, its run control and the doubles around them. Tests that loop over cases call
// TearDown() and SetUp() themselves; this drops the task and the control before the next Open(),
// but the clock, the front end, the step count and the timer order carry over.
class RunControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(testing::UseTemplateIn(dir_.File("program")));
  }
  void TearDown() override {
    // Run control has the task by plain pointer and may still have a run to end, so it must go
    // before the task.
    control_.reset();
    task_.reset();
    OverrideProgramDir("");
  }

  void Open(const std::vector<std::string>& start_urls, int max_depth,
            std::map<std::string, ScriptedCase> cases = {}, ScriptedCase fallback = {}) {
    Status status;
    task_ = testing::CreateOpenTask(dir_.File("t.TRQv8"), max_depth, start_urls, status);
    ASSERT_TRUE(task_) << status.message();
    // Kept in the fixture because the factory below copies them into each pipeline it makes, and a
    // test may run the same task twice.
    cases_ = std::move(cases);
    fallback_ = std::move(fallback);
    control_ = std::make_unique<RunControl>(front_end_, environment_, [this](task::CrawlTask&) {
      auto pipeline = std::make_unique<ScriptedPipeline>(cases_, fallback_);
      // The factory gives the pipeline away and keeps only this plain pointer, so tests read it
      // only while a run is active.
      pipeline_ = pipeline.get();
      return pipeline;
    });
    control_->SetOpenTask(task_.get());
  }
  task::TaskSettings& settings() { return task_->settings(); }
  // Usable only during a run: the control's engine is null once the run has ended.
  CrawlEngine& engine() { return *control_->engine(); }

  // One 250 ms step of the timers that are due, in the order of `order_`;
  // the admission and finishing timers are due at every step, the others at
  // every fourth, when the clock moves on a second.
  void Step() {
    // Counted from 1, so steps 4, 8, 12 and so on complete a second. The clock moves before the
    // ticks, which therefore see the new time.
    ++step_;
    const bool whole_second = step_ % 4 == 0;
    if (whole_second) environment_.Advance(1);
    for (RunTimer timer : order_) {
      const bool every_second = timer == RunTimer::kLimit || timer == RunTimer::kRefresh;
      // Timers are offered whatever the state of the run; this relies on run control ignoring the
      // tick of a timer that is not running.
      if (!every_second || whole_second) control_->OnTimer(timer);
    }
  }
  // Waits until every started worker has ended (they stay unreaped).
  void SettleWorkers() {
    // The step before may have ended the run, and the engine is gone with it.
    if (control_->engine() == nullptr) return;
    // An ended worker still counts as live until it is reaped, so equal counts mean that none is
    // at work. A page that waits for the stop would keep them apart.
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return engine().EndedWorkerCount() == engine().LiveWorkerCount(); }));
  }
  // Steps, letting the workers end after each step, until the run is idle.
  int RunToEnd(int max_steps = 2000) {
    int steps = 0;
    // The bound turns a run that does not end into a failed check instead of a hang; the default
    // of 2000 steps is 500 simulated seconds.
    while (control_->running() && steps < max_steps) {
      Step();
      SettleWorkers();
      ++steps;
    }
    return steps;
  }

  testing::TempDir dir_;
  ManualEnvironment environment_;
  RecordingFrontEnd front_end_;
  std::unique_ptr<task::CrawlTask> task_;
  std::map<std::string, ScriptedCase> cases_;
  ScriptedCase fallback_;
  ScriptedPipeline* pipeline_ = nullptr;
  std::unique_ptr<RunControl> control_;
  int step_ = 0;
  std::vector<RunTimer> order_ = {RunTimer::kAdmit, RunTimer::kLimit, RunTimer::kRefresh,
                                  RunTimer::kFinish};
};

// The root is level 0, a and b are level 1, a/1 and a/2 level 2: 1 + 2 + 2 makes five pages. URLs
// without a case get the fallback, a page without links.
TEST_F(RunControlTest, ARunCrawlsEveryLevelAndEndsCompleted) {
  ScriptedCase root;
  root.anchors = {Url("a"), Url("b")};
  ScriptedCase a;
  a.anchors = {Url("a/1"), Url("a/2")};
  Open({Url("root")}, 2, {{Url("root"), root}, {Url("a"), a}});
  EXPECT_EQ(front_end_.status[StatusPart::kState], "已载入任务");
  EXPECT_TRUE(front_end_.toolbar.run);

  ASSERT_TRUE(control_->Run().ok());
  EXPECT_EQ(control_->state(), RunState::kRunning);
  EXPECT_EQ(front_end_.status[StatusPart::kState], kRunning);
  EXPECT_FALSE(front_end_.toolbar.run);
  EXPECT_TRUE(front_end_.toolbar.stop);
  EXPECT_FALSE(front_end_.toolbar.new_and_open);
  EXPECT_EQ(front_end_.log_clears, 1);
  // The whole map is compared, so the finishing timer must not be running yet; it starts with the
  // stop.
  const std::map<RunTimer, int> run_timers = {
      {RunTimer::kRefresh, 1000}, {RunTimer::kAdmit, 250}, {RunTimer::kLimit, 1000}};
  EXPECT_EQ(front_end_.timers, run_timers);
  EXPECT_EQ(pipeline_->Processed(), 0);  // the first worker starts at the first tick

  RunToEnd();
  EXPECT_FALSE(control_->running());
  EXPECT_EQ(control_->engine(), nullptr);
  EXPECT_EQ(control_->stop_reason(), "已完成");
  EXPECT_EQ(front_end_.status[StatusPart::kState], "停止(已完成)");
  EXPECT_EQ(front_end_.status[StatusPart::kSpeed], "");
  EXPECT_EQ(front_end_.tray_tip, "t - Trelliq");
  EXPECT_TRUE(front_end_.toolbar.run);
  EXPECT_FALSE(front_end_.toolbar.stop);
  EXPECT_TRUE(front_end_.timers.empty());
  EXPECT_EQ(task_->store().StoredCount(StoreTable::kPage, 0), 1u);
  EXPECT_EQ(task_->store().StoredCount(StoreTable::kPage, 1), 2u);
  EXPECT_EQ(task_->store().StoredCount(StoreTable::kPage, 2), 2u);
  EXPECT_EQ(task_->store().TakenCount(), 0);
  std::sort(front_end_.drained.begin(), front_end_.drained.end());
  EXPECT_EQ(front_end_.drained.size(), 5u);  // the last refresh drains the logs
}

TEST_F(RunControlTest, TheFrontEndGetsStatisticsLogsStatesAndTheEndAsData) {
  ScriptedCase root;
  root.anchors = {Url("a"), Url("gone")};
  ScriptedCase gone;
  gone.outcome = Scripted::kFailed;
  gone.status_code = 404;
  gone.reason = "Not Found";
  ScriptedCase outside;
  outside.outcome = Scripted::kFiltered;
  Open({Url("root"), Url("outside")}, 1,
       {{Url("root"), root}, {Url("gone"), gone}, {Url("outside"), outside}});
  // Opening the task shows its tree, filled for its depth and counted.
  EXPECT_EQ(front_end_.statistics_shown, 1);
  EXPECT_EQ(front_end_.shown_tree.size(), control_->statistics().nodes().size());
  EXPECT_EQ(LeafValue(front_end_.shown_tree, StoreTable::kQueue, 0), 2);
  EXPECT_EQ(LeafValue(front_end_.shown_tree, StoreTable::kQueue, 1), 0);
  EXPECT_EQ(LeafValue(front_end_.shown_tree, StoreTable::kQueue, 2), -1);  // depth 1: no level 2
  // The first node is the total of the tree: so far just the two start URLs.
  EXPECT_EQ(front_end_.shown_tree.front().value, 2);
  EXPECT_FALSE(control_->last_stop_reason().has_value());

  ASSERT_TRUE(control_->Run().ok());
  RunToEnd();
  ASSERT_FALSE(control_->running());
  // A run that completes by itself also passes through the stopping state before it is idle.
  const std::vector<RunState> states = {RunState::kRunning, RunState::kStopping, RunState::kIdle};
  EXPECT_EQ(front_end_.states, states);
  ASSERT_EQ(front_end_.ends.size(), 1u);
  EXPECT_EQ(front_end_.ends[0].reason, StopReason::kCompleted);
  EXPECT_EQ(front_end_.ends[0].write_failures, 0);
  EXPECT_EQ(front_end_.ends[0].read_failures, 0);
  EXPECT_EQ(control_->last_stop_reason(), StopReason::kCompleted);

  // Every entry reached the front end once, with its seven columns.
  std::vector<RunLogEntry> failed, filtered, pages;
  // Every drain left three lists: i is failed, i + 1 filtered and i + 2 pages.
  for (std::size_t i = 0; i < front_end_.entries.size(); i += 3) {
    failed.insert(failed.end(), front_end_.entries[i].begin(), front_end_.entries[i].end());
    filtered.insert(filtered.end(), front_end_.entries[i + 1].begin(),
                    front_end_.entries[i + 1].end());
    pages.insert(pages.end(), front_end_.entries[i + 2].begin(), front_end_.entries[i + 2].end());
  }
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].url, Url("gone"));
  EXPECT_EQ(failed[0].level, 1u);
  EXPECT_EQ(failed[0].status_code, 404u);
  EXPECT_EQ(failed[0].reason, "Not Found");
  EXPECT_EQ(failed[0].charset, "utf-8");  // the linking page's
  // A failed outcome leaves the title as the link set it; only a processed page gets a "title of"
  // text.
  EXPECT_EQ(failed[0].title, "from " + Url("root"));
  EXPECT_EQ(failed[0].timestamp.size(), 19u);
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(filtered[0].url, Url("outside"));
  EXPECT_EQ(filtered[0].charset, "-");  // a start URL has none
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].url, Url("root"));
  EXPECT_EQ(pages[0].status_code, 200u);
  // Links are counted when the sink accepts them, so "gone" counts here although it fails later.
  EXPECT_EQ(pages[0].reason, "OK:Anchor=2,Other=0");
  EXPECT_EQ(pages[0].title, "title of " + Url("root"));

  // The last tree shown holds the stored outcomes.
  EXPECT_EQ(LeafValue(front_end_.shown_tree, StoreTable::kPage, 0), 1);
  EXPECT_EQ(LeafValue(front_end_.shown_tree, StoreTable::kPage, 1), 1);
  EXPECT_EQ(LeafValue(front_end_.shown_tree, StoreTable::kFailed, 1), 1);
  EXPECT_EQ(LeafValue(front_end_.shown_tree, StoreTable::kFiltered, 0), 1);
  EXPECT_EQ(LeafValue(front_end_.shown_tree, StoreTable::kQueue, 1), 0);

  // A refresh called directly, as after a data view changed records.
  const std::uint32_t ids[] = {HashUrl(Url("gone"))};
  ASSERT_EQ(task_->store().MoveRows(StoreTable::kFailed, ids, StoreTable::kQueue, "2024-01-01"), 1);
  // No run is active here, yet the tree has to be counted again.
  control_->RefreshTick();
  EXPECT_EQ(LeafValue(front_end_.shown_tree, StoreTable::kQueue, 1), 1);
  EXPECT_EQ(LeafValue(front_end_.shown_tree, StoreTable::kFailed, 1), 0);

  // Closing the task empties the tree.
  control_->SetOpenTask(nullptr);
  EXPECT_TRUE(front_end_.shown_tree.empty());
  EXPECT_TRUE(control_->statistics().empty());
}

TEST_F(RunControlTest, TheEndOfARunTellsTheStoreReadsThatFailed) {
  ScriptedCase start;
  start.anchors = {Url("a")};
  Open({Url("start")}, 1, {{Url("start"), start}});
  ASSERT_TRUE(control_->Run().ok());
  control_->AdmitTick();  // the start page
  SettleWorkers();
  {
    // Counts cannot be read meanwhile: the run neither ends nor moves on.
    store::testing::PageDamage damage(task_->database_path(), {"RowCounts"});
    // Eight steps are two seconds, so the ticks that come once a second meet the failing counts as
    // well.
    for (int i = 0; i < 8; ++i) Step();
    EXPECT_EQ(control_->state(), RunState::kRunning);
  }
  RunToEnd();
  ASSERT_EQ(front_end_.ends.size(), 1u);
  EXPECT_EQ(front_end_.ends[0].reason, StopReason::kCompleted);
  // Failures met on the way are reported even though the run recovered and completed.
  EXPECT_GT(front_end_.ends[0].read_failures, 0);
  EXPECT_EQ(front_end_.ends[0].write_failures, 0);
  EXPECT_EQ(task_->store().StoredCount(StoreTable::kPage, 1), 1u);
}

TEST_F(RunControlTest, TimersDueTogetherMayFireInAnyOrder) {
  const std::vector<std::vector<RunTimer>> orders = {
      {RunTimer::kAdmit, RunTimer::kLimit, RunTimer::kRefresh, RunTimer::kFinish},
      {RunTimer::kFinish, RunTimer::kRefresh, RunTimer::kLimit, RunTimer::kAdmit},
      {RunTimer::kLimit, RunTimer::kAdmit, RunTimer::kFinish, RunTimer::kRefresh},
      {RunTimer::kRefresh, RunTimer::kFinish, RunTimer::kAdmit, RunTimer::kLimit},
  };
  // Stays -1 until the first of the eight runs sets the total that the others must match.
  std::int64_t total = -1;
  for (int threads : {1, 6}) {
    for (const auto& order : orders) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, order starting with timer "
                                        << static_cast<int>(order.front()));
      TearDown();
      SetUp();
      std::vector<std::string> start_urls;
      auto site = testing::TreeSite("http://site.example/", 2, 3, 2, start_urls);
      Open(start_urls, 2, site);
      settings().max_thread = threads;
      order_ = order;
      ASSERT_TRUE(control_->Run().ok());
      RunToEnd(4000);
      EXPECT_FALSE(control_->running());
      EXPECT_EQ(control_->last_stop_reason(), StopReason::kCompleted);
      EXPECT_EQ(front_end_.ends.size(), 1u);
      const StatisticsTree& tree = control_->statistics();
      EXPECT_EQ(tree.nodes()[1].value, 0) << "pending";
      // Every order and thread count reaches the same total.
      if (total < 0) total = tree.nodes()[0].value;
      EXPECT_EQ(tree.nodes()[0].value, total);
      EXPECT_GT(total, 10);
      EXPECT_EQ(task_->store().TakenCount(), 0);
      // Assigned in place, because control_ still refers to this object. A fresh recorder lets
      // ends.size() count one run at a time.
      front_end_ = RecordingFrontEnd{};
    }
  }
}

TEST_F(RunControlTest, OneThreadStartsAWorkerOnlyAfterTheLastOneWasReaped) {
  std::vector<std::string> urls;
  for (int i = 0; i < 20; ++i) urls.push_back(Url("u" + std::to_string(i)));
  Open(urls, 0);
  settings().max_thread = 1;
  ASSERT_TRUE(control_->Run().ok());
  int most_live = 0;
  // The worker admitted at step 1 is reaped at step 4, after that step's admission, so the next
  // ones start at steps 5, 9 and 13: four URLs in sixteen steps.
  for (int i = 0; i < 16; ++i) {  // four seconds
    Step();
    SettleWorkers();
    most_live = std::max(most_live, engine().LiveWorkerCount());
  }
  EXPECT_EQ(most_live, 1);
  // A slot is freed once a second by the limit tick: one URL per second.
  EXPECT_EQ(pipeline_->Processed(), 4);
}

TEST_F(RunControlTest, AdmissionJustBeforeTheReapingStillLeavesAFinishedLevel) {
  // Step() admits before it reaps. With free slots, a worker that has ended
  // but waits for its reaping must not count as work left on the level, or
  // every admission would start another worker and the run would never end.
  ScriptedCase root;
  root.anchors = {Url("a"), Url("b"), Url("c")};
  Open({Url("root")}, 1, {{Url("root"), root}});
  // Six slots for at most three URLs on a level, so a lack of slots never holds admission back.
  settings().max_thread = 6;
  ASSERT_TRUE(control_->Run().ok());
  const int steps = RunToEnd(400);
  EXPECT_FALSE(control_->running()) << "after " << steps << " steps";
  EXPECT_EQ(control_->stop_reason(), "已完成");
  EXPECT_EQ(task_->store().StoredCount(StoreTable::kPage, 1), 3u);
}

TEST_F(RunControlTest, EmptyLevelsArePassedOneTickEach) {
  Open({Url("s0"), Url("s1")}, 5);
  // A resumed task whose Queue holds only level 3 rows.
  UrlRecord rows[2];
  int n = 2;
  task_->store().FetchLevelBatch(rows, n, 0);
  ASSERT_EQ(n, 2);
  // The same URLs and ids go back at level 3, which the depth of 5 allows, and the levels before
  // it are left empty.
  for (UrlRecord& r : rows) r.level = 3;
  const std::uint32_t ids[] = {rows[0].id, rows[1].id};
  const store::RecordBatch batch{StoreTable::kQueue, rows, 2};
  ASSERT_TRUE(task_->store().Write({std::span(&batch, 1), {}, ids}));

  ASSERT_TRUE(control_->Run().ok());
  // The run begins at level 0. A tick that finds the level empty only moves on by one and starts
  // no worker, so three ticks reach level 3 and the fourth admits a URL there.
  for (int level = 1; level <= 3; ++level) {
    control_->AdmitTick();
    EXPECT_EQ(engine().current_level(), level);
    EXPECT_EQ(engine().LiveWorkerCount(), 0);
  }
  control_->AdmitTick();
  EXPECT_EQ(engine().current_level(), 3);
  EXPECT_EQ(engine().LiveWorkerCount(), 1);
}

TEST_F(RunControlTest, AtTheSpeedLimitNoWorkerStartsAndTheSpeedShowsTheLimit) {
  ScriptedCase heavy;
  heavy.bytes = 300 * 30 * 1024;  // 300 KB/s over the 30-second window
  std::vector<std::string> urls;
  for (int i = 0; i < 5; ++i) urls.push_back(Url("h" + std::to_string(i)));
  Open(urls, 0, {}, heavy);
  settings().kb_max_download_speed = 256;
  settings().max_thread = 6;
  ASSERT_TRUE(control_->Run().ok());
  // The speed is the growth from the oldest sample to the newest, so a zero sample has to come
  // before the download; otherwise its bytes would already be in the oldest one and show no
  // growth.
  control_->RefreshTick();  // first sample: 0 bytes
  control_->AdmitTick();
  SettleWorkers();
  ASSERT_EQ(pipeline_->Processed(), 1);
  control_->RefreshTick();
  // The page brought 9,216,000 bytes, and 9,216,000 / 30 / 1024 is 300 KB/s; the value is held at
  // the limit of 256.
  EXPECT_FLOAT_EQ(control_->current_speed(), 256.0f);
  EXPECT_EQ(front_end_.status[StatusPart::kSpeed], "256.00 KB/s");
  EXPECT_EQ(front_end_.tray_tip, "t - Trelliq\n256.00 KB/s");
  for (int i = 0; i < 8; ++i) control_->AdmitTick();
  // The one live worker has ended but no limit tick reaps it. Five of the six slots are free, so
  // only the speed keeps the next URL waiting.
  EXPECT_EQ(engine().LiveWorkerCount(), 1);  // none started, and the run goes on
  EXPECT_TRUE(control_->running());
}

TEST_F(RunControlTest, TheSpeedIsTheWindowOfThirtySamplesAlwaysDividedByThirty) {
  Open({Url("s")}, 0);
  settings().kb_max_download_speed = 256;
  ASSERT_TRUE(control_->Run().ok());
  struct Sample {
    std::int64_t add;  // bytes reported before the refresh
    const char* shown;
  };
  std::vector<Sample> samples = {{0, "0.00 KB/s"}, {30720, "1.00 KB/s"}, {30720, "2.00 KB/s"}};
  for (int i = 0; i < 27; ++i) samples.push_back({0, "2.00 KB/s"});  // 30 samples now
  samples.push_back({0, "1.00 KB/s"});  // the first 30720 leave the window
  samples.push_back({0, "0.00 KB/s"});
  samples.push_back({15360, "0.50 KB/s"});
  // Each refresh samples the running byte total. After 30 samples the window spans 0 to 61440, and
  // 61440 / 30 / 1024 is 2.00. The next sample pushes out the 0, leaving 61440 - 30720, or 1.00;
  // the one after that leaves no growth. The divisor is 30 even when the window holds only two
  // samples.
  for (std::size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    engine().AddBytes(samples[i].add);
    control_->RefreshTick();
    EXPECT_EQ(front_end_.status[StatusPart::kSpeed], samples[i].shown);
    EXPECT_LE(control_->speed_samples().size(), 30u);
  }
}

TEST_F(RunControlTest, TheRunningTimeLimitStopsTheRunAfterItHasPassed) {
  struct LimitCase {
    int sec_max_running;
    int first_stop_second;
  };
  // The elapsed time must exceed the limit, not just reach it: a limit of 0 stops at second 1, and
  // a limit of 3 still runs at second 3 and stops at 4.
  for (const LimitCase& c : {LimitCase{0, 1}, LimitCase{3, 4}}) {
    SCOPED_TRACE(c.sec_max_running);
    TearDown();
    SetUp();
    Open({Url("s")}, 0, {{Url("s"), Waiting()}});
    settings().sec_max_running = c.sec_max_running;
    ASSERT_TRUE(control_->Run().ok());
    int stopped_at = 0;
    for (int second = 1; second <= 10 && stopped_at == 0; ++second) {
      environment_.Advance(1);
      // Only the limit tick is fired, so no worker starts, and without a finishing tick the run
      // stays in the stopping state for the check.
      control_->OnTimer(RunTimer::kLimit);
      if (control_->state() == RunState::kStopping) stopped_at = second;
    }
    EXPECT_EQ(stopped_at, c.first_stop_second);
    EXPECT_EQ(control_->stop_reason(), "运行超时");
    control_->EndRun();
    EXPECT_EQ(front_end_.status[StatusPart::kState], "停止(运行超时)");
  }
}

TEST_F(RunControlTest, LowDiskSpaceStopsTheRun) {
  struct DiskCase {
    std::optional<std::uint64_t> free_bytes;
    bool stops;
  };
  // The limit itself counts as too little: 102,400,000 stops the run and one byte more does not.
  // An unknown amount must not stop it.
  const DiskCase cases[] = {{102'400'000, true},
                            {102'399'999, true},
                            {0, true},
                            {102'400'001, false},
                            {std::nullopt, false}};  // the query failed
  for (const DiskCase& c : cases) {
    SCOPED_TRACE(c.free_bytes ? std::to_string(*c.free_bytes) : "unknown");
    TearDown();
    SetUp();
    Open({Url("s")}, 0);
    ASSERT_TRUE(control_->Run().ok());
    environment_.free_bytes = c.free_bytes;
    environment_.Advance(1);
    control_->OnTimer(RunTimer::kLimit);
    EXPECT_EQ(control_->state() == RunState::kStopping, c.stops);
    // The space that matters is that of the folder holding the task file.
    EXPECT_EQ(environment_.asked_folder, dir_.path());
    if (c.stops) {
      EXPECT_EQ(control_->stop_reason(), "磁盘空间不足");
    }
  }
}

TEST_F(RunControlTest, TheRunningTimeShowsHoursUpToTwentyFour) {
  struct TimeCase {
    std::time_t elapsed;
    const char* shown;
  };
  Open({Url("s")}, 0);
  settings().sec_max_running = 72000;
  ASSERT_TRUE(control_->Run().ok());
  std::time_t now = 0;
  // 90184 seconds are 25 h 3 min 4 s: the hours are held at 24 while minutes and seconds go on.
  for (const TimeCase& c : {TimeCase{0, "00:00:00"}, TimeCase{3661, "01:01:01"},
                            TimeCase{86399, "23:59:59"}, TimeCase{90184, "24:03:04"}}) {
    // The table gives times since the start, so the clock moves by the difference: from 3661 to
    // 86399 it is 82738 seconds.
    environment_.Advance(c.elapsed - now);
    now = c.elapsed;
    // The refresh tick does not check the time limit, so the run can be shown past its 72000
    // seconds.
    control_->RefreshTick();
    EXPECT_EQ(front_end_.status[StatusPart::kRunningTime], c.shown);
  }
}

TEST_F(RunControlTest, StopWaitsForBusyWorkersWhichEndTheirUrlAsTerminated) {
  ScriptedCase busy;
  busy.outcome = Scripted::kWaitForStop;
  std::vector<std::string> urls;
  for (int i = 0; i < 5; ++i) urls.push_back(Url("d" + std::to_string(i)));
  Open(urls, 0, {}, busy);
  settings().max_thread = 3;
  ASSERT_TRUE(control_->Run().ok());
  // Each admission tick starts one worker, so three of the five URLs are taken up.
  for (int i = 0; i < 3; ++i) control_->OnTimer(RunTimer::kAdmit);
  // A started worker may not have reached its page yet; the counts below need all three inside it.
  ASSERT_TRUE(testing::WaitUntil([&] { return pipeline_->Busy() == 3; }));

  control_->Stop(StopReason::kByUser);  // returns at once; the run ends later
  EXPECT_TRUE(control_->IsStopping());
  EXPECT_EQ(control_->state(), RunState::kStopping);
  EXPECT_TRUE(front_end_.ends.empty());
  EXPECT_EQ(front_end_.status[StatusPart::kState], kStopping);
  EXPECT_FALSE(front_end_.toolbar.stop);
  EXPECT_FALSE(front_end_.toolbar.run);
  // Refresh, admission and limit timers must be gone, which comparing the whole map proves.
  const std::map<RunTimer, int> stop_timers = {{RunTimer::kFinish, 250}};
  EXPECT_EQ(front_end_.timers, stop_timers);
  // The other two URLs went back to Queue when the stop flushed the batch.
  EXPECT_EQ(task_->store().StoredCount(StoreTable::kQueue, 0), 2u);
  // Ticks of killed timers do nothing.
  control_->OnTimer(RunTimer::kAdmit);
  EXPECT_EQ(engine().LiveWorkerCount(), 3);

  // The workers notice the stop in their own time, so the finishing tick is repeated until it
  // finds that they have ended.
  ASSERT_TRUE(testing::WaitUntil([&] {
    control_->OnTimer(RunTimer::kFinish);
    return !control_->running();
  }));
  EXPECT_EQ(front_end_.status[StatusPart::kState], "停止(被叫停)");
  EXPECT_FALSE(control_->IsStopping());
  ASSERT_EQ(front_end_.ends.size(), 1u);
  EXPECT_EQ(front_end_.ends[0].reason, StopReason::kByUser);
  std::vector<UrlRecord> pages;
  task_->store().ReadSorted(StoreTable::kPage, store::SortKey::kUrl, false, 10,
                            [&](const UrlRecord& r) { pages.push_back(r); });
  ASSERT_EQ(pages.size(), 3u);
  // A page cut off by the stop is stored as a page with the status and reason the pipeline gave
  // it; it does not go back to Queue.
  for (const UrlRecord& r : pages) {
    EXPECT_EQ(r.status_code, 1004u);
    EXPECT_EQ(r.reason.str(), "Terminated");
  }
  EXPECT_EQ(task_->store().StoredCount(StoreTable::kQueue, 0), 2u);
  EXPECT_EQ(task_->store().TakenCount(), 0);
}

TEST_F(RunControlTest, ASecondStopReplacesTheReasonAndTheRunEndsOnce) {
  Open({Url("s")}, 0, {{Url("s"), Waiting()}});
  ASSERT_TRUE(control_->Run().ok());
  control_->OnTimer(RunTimer::kAdmit);
  ASSERT_TRUE(testing::WaitUntil([&] { return pipeline_->Busy() == 1; }));
  control_->Stop(StopReason::kByUser);
  // Already stopping: only the reason changes, and no second stopping state is reported.
  control_->Stop(StopReason::kTimeout);
  EXPECT_EQ(front_end_.timers.count(RunTimer::kFinish), 1u);
  ASSERT_TRUE(testing::WaitUntil([&] {
    control_->OnTimer(RunTimer::kFinish);
    return !control_->running();
  }));
  // After the end a late finishing tick and another stop must both change nothing; a second end
  // would show in the counts below.
  control_->FinishTick();
  control_->Stop(StopReason::kByUser);  // no run: nothing
  // rfind() at position 0 can match only at the start, so this counts the texts that begin with
  // the end message.
  const auto ended = std::count_if(front_end_.state_history.begin(), front_end_.state_history.end(),
                                   [](const std::string& s) { return s.rfind("停止(", 0) == 0; });
  EXPECT_EQ(ended, 1);
  ASSERT_EQ(front_end_.ends.size(), 1u);
  EXPECT_EQ(front_end_.ends[0].reason, StopReason::kTimeout);
  const std::vector<RunState> states = {RunState::kRunning, RunState::kStopping, RunState::kIdle};
  EXPECT_EQ(front_end_.states, states);
  EXPECT_EQ(front_end_.status[StatusPart::kState], "停止(运行超时)");
}

TEST_F(RunControlTest, ClosingTheTaskDuringARunEndsTheRunFirst) {
  ScriptedCase busy;
  busy.outcome = Scripted::kWaitForStop;
  busy.anchors = {Url("never")};
  std::vector<std::string> urls;
  for (int i = 0; i < 10; ++i) urls.push_back(Url("c" + std::to_string(i)));
  Open(urls, 1, {}, busy);
  settings().max_thread = 6;
  ASSERT_TRUE(control_->Run().ok());
  for (int i = 0; i < 6; ++i) control_->OnTimer(RunTimer::kAdmit);
  ASSERT_TRUE(testing::WaitUntil([&] { return pipeline_->Busy() == 6; }));

  // Comes back only when the run is over, without a tick from the test: the six busy pages are
  // stored and the four waiting URLs are in Queue.
  control_->SetOpenTask(nullptr);
  EXPECT_FALSE(control_->running());
  EXPECT_EQ(control_->engine(), nullptr);
  EXPECT_EQ(front_end_.status[StatusPart::kState], "未载入任务");
  EXPECT_EQ(task_->store().StoredCount(StoreTable::kPage, 0), 6u);
  EXPECT_EQ(task_->store().StoredCount(StoreTable::kQueue, 0), 4u);
  EXPECT_EQ(task_->store().TakenCount(), 0);
  EXPECT_EQ(control_->Run().ok(), false);  // no task open

  // Leaving the program: run control goes before the task.
  control_->SetOpenTask(task_.get());
  ASSERT_TRUE(control_->Run().ok());
  // One tick makes one page busy in the new run, whose pipeline the factory has put into
  // pipeline_. Cut off, it adds to the six stored before: seven.
  control_->OnTimer(RunTimer::kAdmit);
  ASSERT_TRUE(testing::WaitUntil([&] { return pipeline_->Busy() == 1; }));
  // The destructor has to end the run itself, while the task is still there to take the page that
  // was cut off.
  control_.reset();
  EXPECT_EQ(task_->store().StoredCount(StoreTable::kPage, 0), 7u);
  EXPECT_EQ(task_->store().TakenCount(), 0);
}

TEST_F(RunControlTest, RunDoesNothingWhileARunIsActiveAndNeedsAPipeline) {
  Open({Url("s")}, 0);
  ASSERT_TRUE(control_->Run().ok());
  // The engine's address shows that the second Run() kept the active run and did not begin
  // another.
  CrawlEngine* first = control_->engine();
  EXPECT_TRUE(control_->Run().ok());
  EXPECT_EQ(control_->engine(), first);
  control_->EndRun();

  // The factory yields no pipeline; Run() has to report that with a message and stay idle.
  RunControl broken(front_end_, environment_, [](task::CrawlTask&) { return nullptr; });
  broken.SetOpenTask(task_.get());
  const Status status = broken.Run();
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(status.message().empty());
  EXPECT_FALSE(broken.running());
}

TEST_F(RunControlTest, TheTrayTipIsCutToSixtyThreeCharacters) {
  Open({Url("s")}, 0);
  // Chinese characters make the number of bytes differ from the number of characters. Caption and
  // line break still fit, so the cut falls in the speed text.
  front_end_.caption = std::string(40, 'x') + "任务名称很长很长很长很长很长很长很长很长";
  ASSERT_TRUE(control_->Run().ok());
  control_->RefreshTick();
  std::size_t chars = 0;
  // A UTF-8 byte of the form 10xxxxxx continues a character, so counting the others counts
  // characters: a Chinese one here has three bytes and counts once.
  for (unsigned char c : front_end_.tray_tip) chars += (c & 0xC0) != 0x80;
  EXPECT_EQ(chars, 63u);
  EXPECT_EQ(front_end_.tray_tip.rfind(front_end_.caption + "\n", 0), 0u);
}

TEST(FreeDiskBytesTest, ReadsTheVolumeOfAFolderAndNothingForAMissingOne) {
  testing::TempDir dir;
  const std::optional<std::uint64_t> free_bytes = FreeDiskBytes(dir.path());
  ASSERT_TRUE(free_bytes.has_value());
  EXPECT_GT(*free_bytes, 0u);
  // A missing folder gives no value rather than 0, because 0 free bytes would stop a run and an
  // unknown amount does not.
  EXPECT_FALSE(FreeDiskBytes(dir.File("missing/folder")).has_value());
}

}  // namespace
}  // namespace trelliq::engine
