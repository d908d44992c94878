// Nothing is lost when a crawl is killed: a child process crawls the tree
// site and is killed with SIGKILL at a random moment; the task, opened
// again, holds a state from which resuming reaches the same tables as a
// crawl that was never interrupted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/program_paths.h"
#include "task/crawl_task.h"
#include "tests/engine/crash_site.h"
#include "tests/engine/engine_fixture.h"

namespace trelliq::engine {
namespace {

using Clock = std::chrono::steady_clock;

// "Taken" is not in this list because it is compared with empty, not with the reference.
constexpr const char* kRecordTables[] = {"Queue", "Page", "Filtered", "Failed", "Deleted"};
// Each group runs five seeds in a row: group 3 has 3 * 5 + 0 = 15 to 3 * 5 + 4 = 19.
constexpr int kTrialsPerGroup = 5;

pid_t StartChild(const std::string& task_path) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl(TRELLIQ_CRASH_CHILD, TRELLIQ_CRASH_CHILD, task_path.c_str(), nullptr);
    // Reached only when execl fails. _exit leaves the test's exit handlers and buffered output,
    // which fork has copied, untouched, and 127 matches neither exit code that the test accepts.
    _exit(127);
  }
  return pid;
}

// Waits for the child; its exit code, or 128 + the signal that ended it.
int WaitChild(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CrashTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(testing::UseTemplateIn(dir_.File("program")));
    // Called for the start URLs alone; the returned script is dropped, since the child program
    // builds the same site for itself.
    testing::CrashSite(start_urls_);
  }
  void TearDown() override { OverrideProgramDir(""); }

  std::string NewTask(const std::string& name) {
    const std::string path = dir_.File(name + ".TRQv8");
    const Status created = task::CrawlTask::CreateTask(path, testing::kCrashDepth, start_urls_);
    EXPECT_TRUE(created.ok()) << created.message();
    return path;
  }
  static std::string DatabaseOf(const std::string& task_path) { return task_path + ".files/_.mdb"; }

  testing::TempDir dir_;
  std::vector<std::string> start_urls_;
};

// The three rules a task must meet when it is opened after a kill.
void CheckReopenedState(const testing::Snapshot& s) {
  EXPECT_TRUE(s.rows.at("Taken").empty()) << "opening put every taken record back";
  std::set<std::uint32_t> stored;
  for (const char* table : kRecordTables) {
    stored.insert(s.ids.at(table).begin(), s.ids.at(table).end());
  }
  // A history id without a record would be a lost URL: it counts as known, so later links to it
  // are refused, yet no table holds it.
  int orphans = 0;
  for (std::uint32_t id : s.history) orphans += stored.count(id) == 0 ? 1 : 0;
  EXPECT_EQ(orphans, 0) << "history ids without a record";
  std::map<std::string, int> seen;
  // Counts every URL across these four tables together, so a URL that is both queued and filed is
  // found as well as one stored twice in a single table.
  for (const char* table : {"Queue", "Page", "Filtered", "Failed"}) {
    const bool status = std::string(table) == "Page" || std::string(table) == "Failed";
    for (const std::string& url : testing::UrlsOf(s.rows.at(table), status)) ++seen[url];
  }
  int twice = 0;
  for (const auto& [url, n] : seen) twice += n > 1 ? 1 : 0;
  EXPECT_EQ(twice, 0) << "URLs stored twice";
}

void ExpectSameTables(const testing::Snapshot& expected, const testing::Snapshot& actual) {
  for (const char* table : kRecordTables) {
    // The sizes are compared apart because the row comparison yields only true or false; a failure
    // then shows how many rows are missing or extra.
    EXPECT_EQ(expected.rows.at(table).size(), actual.rows.at(table).size()) << table;
    EXPECT_TRUE(expected.rows.at(table) == actual.rows.at(table)) << table << " differs";
  }
  EXPECT_TRUE(actual.rows.at("Taken").empty());
  EXPECT_EQ(expected.history, actual.history);
}

TEST_P(CrashTest, AKilledCrawlResumesToTheSameTables) {
  const std::string reference = NewTask("reference");
  // The timed run includes the child's start-up, so it matches what a trial's delay has to cover.
  const auto started = Clock::now();
  ASSERT_EQ(WaitChild(StartChild(reference)), 0);
  const auto reference_time = Clock::now() - started;
  const testing::Snapshot expected = testing::ReadSnapshot(DatabaseOf(reference));
  ASSERT_TRUE(expected.ok) << expected.error;
  // A history this large shows that the crawl really covered the tree; equal but nearly empty
  // tables would prove little.
  ASSERT_GT(expected.history.size(), 2000u);

  for (int trial = 0; trial < kTrialsPerGroup; ++trial) {
    const int seed = GetParam() * kTrialsPerGroup + trial;
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The seed fixes the fraction of the reference time, not the exact point in the crawl. With a
    // reference of 2 s, the delay lies between 40 ms and 2 s.
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(reference_time) *
                       std::uniform_real_distribution<double>(0.02, 1.0)(random);
    const std::string path = NewTask("trial" + std::to_string(seed));
    const pid_t child = StartChild(path);
    // A failed fork gives -1, and kill with -1 would signal every process this one is allowed to
    // signal, so the test must end here.
    ASSERT_GT(child, 0);
    // The kill lands at a random moment of the crawl.
    std::this_thread::sleep_for(delay);
    // The child has not been waited for yet, so its pid cannot belong to another process even if
    // it has already ended.
    kill(child, SIGKILL);
    const int ended = WaitChild(child);
    // 0 is accepted because the delay can reach the whole reference time, and the child may then
    // finish before the kill.
    ASSERT_TRUE(ended == 128 + SIGKILL || ended == 0) << ended;

    {
      Status status;
      // The enclosing scope closes this task before the next child opens the same path.
      auto reopened = task::CrawlTask::Open(path, status);
      ASSERT_TRUE(reopened) << status.message();
      const testing::Snapshot after_kill = testing::ReadSnapshot(DatabaseOf(path));
      ASSERT_TRUE(after_kill.ok) << after_kill.error;
      CheckReopenedState(after_kill);
    }
    ASSERT_EQ(WaitChild(StartChild(path)), 0);
    const testing::Snapshot resumed = testing::ReadSnapshot(DatabaseOf(path));
    ASSERT_TRUE(resumed.ok) << resumed.error;
    ExpectSameTables(expected, resumed);
    // Only tidies up between trials: with an error code passed in, a failed removal neither throws
    // nor fails the trial.
    std::error_code ignored;
    std::filesystem::remove_all(path + ".files", ignored);
  }
}

// The upper bound is excluded, so the groups are 0 to 3 and the seeds 0 to 19.
INSTANTIATE_TEST_SUITE_P(Seeds, CrashTest, ::testing::Range(0, 4));

}  // namespace
}  // namespace trelliq::engine
