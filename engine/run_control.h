// Run control: starts a run of the open task, supervises it from four
// timers, stops it when the user asks or a limit is reached, waits for the
// workers to end and tears the run down.
//
// It talks to its front end (the desktop app, the command line) only through
// RunFrontEnd, handing over plain data (status texts, the statistics tree,
// drained log entries, the state and the end of a run), and is driven by it:
// the front end runs the timers that RunFrontEnd::StartTimer asks for and
// calls OnTimer when one fires, in any order when several are due at once.
// Nothing here waits for a worker except EndRun: a stop returns at once, the
// finishing timer polls until the last worker has ended, and
// RunFrontEnd::RunEnded says when the run is over. Time and free disk space
// come from a RunEnvironment, so that tests can use a manual clock.
// Everything here runs on the front end's thread, except IsStopping(), which
// any thread may read.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "engine/crawl_engine.h"
#include "engine/statistics.h"
#include "engine/url_processor.h"
#include "task/crawl_task.h"

namespace trelliq::engine {

// The four timers and their handlers.
enum class RunTimer : int {
  kRefresh = 1001,  // 1000 ms, RefreshTick
  kAdmit = 1002,    // 250 ms, AdmitTick
  kFinish = 1003,   // 250 ms, FinishTick
  kLimit = 1004,    // 1000 ms, LimitTick
};
inline constexpr int kRefreshIntervalMs = 1000;
inline constexpr int kAdmitIntervalMs = 250;
inline constexpr int kFinishIntervalMs = 250;
inline constexpr int kLimitIntervalMs = 1000;

// Why a run ended; the values are the ids of the reason strings.
enum class StopReason : int {
  kTimeout = 215,    // the running-time limit has passed
  kByUser = 216,     // the Stop command
  kCompleted = 217,  // the last level is exhausted
  kDiskLow = 218,    // the task's volume is nearly full
};

enum class RunState { kIdle, kRunning, kStopping };

// Free bytes at or below this stop a run.
inline constexpr std::uint64_t kMinFreeDiskBytes = 102'400'000;
// The speed is a moving window of this many one-second samples.
inline constexpr int kSpeedSamples = 30;
// The tray tip holds this many characters.
inline constexpr std::size_t kTrayTipChars = 63;

// Which toolbar commands are available.
struct ToolbarStates {
  bool new_and_open = true;  // new task, open task: no run active
  bool run = false;          // a task is open and no run active
  bool stop = false;         // a run is active and not stopping
};

// The fields of the status bar.
enum class StatusPart : int { kState = 0, kRunningTime = 1, kSpeed = 2 };

// One run-log entry as a front end shows it: the seven columns of a log row.
struct RunLogEntry {
  std::string timestamp;  // "2024-02-09 07:05:03"
  std::uint32_t level = 0;
  std::string url;
  std::string charset;  // the hidden encoding column; "-" when none
  std::uint32_t status_code = 0;
  std::string reason;  // status description
  std::string title;   // content description
};

// What one refresh drained from the engine's three run logs, oldest first in each.
struct RunLogDrain {
  std::vector<RunLogEntry> failed, filtered, pages;
  bool empty() const { return failed.empty() && filtered.empty() && pages.empty(); }
};

// Told once, when a run has ended: the last worker ended and everything was written.
struct RunEndInfo {
  StopReason reason = StopReason::kByUser;
  int write_failures = 0;  // store writes of the run that failed
  int read_failures = 0;   // store reads of the run that failed
};

// What run control shows and asks of its front end. Every method has a
// do-nothing default, and every call comes on run control's thread.
class RunFrontEnd {
 public:
  virtual ~RunFrontEnd() = default;
  virtual void SetStatusText(StatusPart /*part*/, const std::string& /*text*/) {}
  virtual void SetTrayTip(const std::string& /*tip*/) {}
  // The main window's caption, the first line of the tray tip.
  virtual std::string Caption() const { return {}; }
  virtual void UpdateToolbarStates(const ToolbarStates& /*states*/) {}
  // Start (or restart) a repeating timer; stop one. OnTimer ignores timers
  // that are not running, so a late tick does no harm, and timers due at
  // the same moment may fire in any order.
  virtual void StartTimer(RunTimer /*timer*/, int /*interval_ms*/) {}
  virtual void StopTimer(RunTimer /*timer*/) {}
  // The statistics tree as data after every refresh (RefreshTick with a task
  // open) and after SetOpenTask (filled for the task's depth and counted;
  // empty when no task is open).
  virtual void ShowStatistics(const StatisticsTree& /*tree*/) {}
  // Empty the three run-log lists (a run starts).
  virtual void ClearRunLogs() {}
  // Entries drained at a refresh during a run (also the last refresh before
  // the engine goes); never called with an empty drain.
  virtual void AppendRunLogs(const RunLogDrain& /*drained*/) {}
  // kRunning at Run, kStopping when a stop begins, kIdle when the run has ended.
  virtual void RunStateChanged(RunState /*state*/) {}
  virtual void RunEnded(const RunEndInfo& /*info*/) {}
  // A problem that does not stop the run (an unreadable cookie source, a
  // jar that cannot be written), told once each, on the front end's thread.
  virtual void ShowWarning(const std::string& /*message*/) {}
};

// Time and disk space as run control sees them.
class RunEnvironment {
 public:
  virtual ~RunEnvironment() = default;
  virtual std::time_t Now() = 0;
  // Bytes available to the user on the volume of `folder`; none when unknown.
  virtual std::optional<std::uint64_t> FreeDiskBytes(const std::string& folder) = 0;
};

// The real clock and statvfs.
class SystemEnvironment final : public RunEnvironment {
 public:
  std::time_t Now() override;
  std::optional<std::uint64_t> FreeDiskBytes(const std::string& folder) override;
};

// statvfs of `folder`: f_bavail * f_frsize; none when the call fails.
std::optional<std::uint64_t> FreeDiskBytes(const std::string& folder);

// Creates the pipeline of a run; null when it cannot.
using ProcessorFactory = std::function<std::unique_ptr<UrlProcessor>(task::CrawlTask&)>;

class RunControl {
 public:
  RunControl(RunFrontEnd& front_end, RunEnvironment& environment, ProcessorFactory factory);
  // Ends a run in progress first (EndRun).
  ~RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // The open task, or null. Changing or clearing it during a run ends the
  // run first. Sets the state text ("task loaded" or "no task loaded") and
  // the toolbar states, fills and counts the statistics tree for the task's
  // depth (empties it for none) and shows it. The task must stay alive while
  // it is set here.
  void SetOpenTask(task::CrawlTask* task);
  task::CrawlTask* open_task() const { return task_; }

  // Starts a run of the open task; does nothing when a run is active. Fails
  // (and stays idle) when no task is open or the pipeline cannot be created.
  Status Run();
  // Begins ending the run, remembering the reason, and returns at once: the
  // finishing timer then waits for the workers, and RunEnded tells when the
  // run is over. A later Stop during the same stopping replaces the reason.
  // Does nothing when no run is active.
  void Stop(StopReason reason);
  // Ends a run in progress and returns once it has ended: Stop (by the user)
  // unless stopping already, block until every worker has ended, write
  // everything back, destroy the engine. For destructors and for a front end
  // that has nothing else to do meanwhile; a window stops with Stop instead.
  void EndRun();

  // Calls the handler of `timer` if that timer is running.
  void OnTimer(RunTimer timer);
  // The handlers. RefreshTick may also be called directly at any time (after
  // a data view changed records): it recounts and shows the statistics.
  void RefreshTick();
  void AdmitTick();
  void FinishTick();
  void LimitTick();

  bool running() const { return state_ != RunState::kIdle; }
  RunState state() const { return state_; }
  // True from Stop until the run has ended; lock-free, any thread.
  bool IsStopping() const { return stopping_.load(std::memory_order_acquire); }
  bool IsTimerRunning(RunTimer timer) const;
  std::time_t start_time() const { return start_time_; }
  const std::deque<std::int64_t>& speed_samples() const { return speed_samples_; }
  float current_speed() const { return current_speed_; }
  // The reason of the last Stop, none before the first; and its text.
  std::optional<StopReason> last_stop_reason() const { return last_stop_reason_; }
  const std::string& stop_reason() const { return stop_reason_; }
  // The engine of the active run, or null.
  CrawlEngine* engine() const { return engine_.get(); }
  // The open task's statistics as last counted; empty when no task is open.
  const StatisticsTree& statistics() const { return statistics_; }

 private:
  void StartTimer(RunTimer timer, int interval_ms);
  void StopTimer(RunTimer timer);
  ToolbarStates CurrentToolbarStates() const;
  std::string TrayTip(const std::string& speed_text) const;
  void SetStatus(StatusPart part, const std::string& text);
  void SetState(RunState state);
  void RefreshStatistics();
  void DrainLogs();

  RunFrontEnd& front_end_;
  RunEnvironment& environment_;
  ProcessorFactory factory_;
  task::CrawlTask* task_ = nullptr;
  std::unique_ptr<CrawlEngine> engine_;
  StatisticsTree statistics_;

  RunState state_ = RunState::kIdle;
  std::atomic<bool> stopping_{false};
  bool timers_[4] = {false, false, false, false};
  std::time_t start_time_ = 0;
  std::deque<std::int64_t> speed_samples_;  // at most kSpeedSamples, oldest first
  float current_speed_ = 0.0f;
  std::optional<StopReason> last_stop_reason_;
  std::string stop_reason_;
};

}  // namespace trelliq::engine
