// Run control: starts a run of the open task, supervises it from four
// timers, stops it when the user asks or a limit is reached, waits for the
// workers to end and tears the run down.
//
// It talks to its front end (the desktop app, the command line) only through
// RunFrontEnd and is driven by it: the front end runs the timers that
// RunFrontEnd::StartTimer asks for and calls OnTimer when one fires. Time
// and free disk space come from a RunEnvironment, so that tests can use a
// manual clock. Everything here runs on the front end's thread, except
// IsStopping(), which any thread may read.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/status.h"
#include "engine/crawl_engine.h"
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

// What run control shows and asks of its front end. Every method has a
// do-nothing default.
class RunFrontEnd {
 public:
  virtual ~RunFrontEnd() = default;
  // Part 0: the state; part 1: the running time; part 2: the speed.
  virtual void SetStatusText(int /*part*/, const std::string& /*text*/) {}
  virtual void SetTrayTip(const std::string& /*tip*/) {}
  // The main window's caption, the first line of the tray tip.
  virtual std::string Caption() const { return {}; }
  virtual void UpdateToolbarStates(const ToolbarStates& /*states*/) {}
  // Start (or restart) a repeating timer; stop one. OnTimer ignores timers
  // that are not running, so a late tick does no harm.
  virtual void StartTimer(RunTimer /*timer*/, int /*interval_ms*/) {}
  virtual void StopTimer(RunTimer /*timer*/) {}
  // Recount the statistics (CountAtLevel with run control's engine()).
  virtual void RefreshStatistics() {}
  // Empty the three run-log lists (a run starts).
  virtual void ClearRunLogs() {}
  // Move the run logs' entries into the lists (Pop*Log of the engine).
  virtual void DrainLogs(CrawlEngine& /*engine*/) {}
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
  // run first. Sets status part 0 ("task loaded" or "no task loaded") and
  // the toolbar states. The task must stay alive while it is set here.
  void SetOpenTask(task::CrawlTask* task);
  task::CrawlTask* open_task() const { return task_; }

  // Starts a run of the open task; does nothing when a run is active. Fails
  // (and stays idle) when no task is open or the pipeline cannot be created.
  Status Run();
  // Begins ending the run, remembering the reason; a later Stop during the
  // same stopping replaces the reason. Does nothing when no run is active.
  void Stop(StopReason reason);
  // Ends a run in progress and returns once it has ended: Stop (by the user)
  // unless stopping already, wait for every worker, write everything back,
  // destroy the engine. What closing the task or leaving the program calls.
  void EndRun();

  // Calls the handler of `timer` if that timer is running.
  void OnTimer(RunTimer timer);
  // The handlers. RefreshTick may also be called directly at any time.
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
  // The reason text of the last Stop.
  const std::string& stop_reason() const { return stop_reason_; }
  // The engine of the active run, or null.
  CrawlEngine* engine() const { return engine_.get(); }

 private:
  void StartTimer(RunTimer timer, int interval_ms);
  void StopTimer(RunTimer timer);
  ToolbarStates CurrentToolbarStates() const;
  std::string TrayTip(const std::string& speed_text) const;

  RunFrontEnd& front_end_;
  RunEnvironment& environment_;
  ProcessorFactory factory_;
  task::CrawlTask* task_ = nullptr;
  std::unique_ptr<CrawlEngine> engine_;

  RunState state_ = RunState::kIdle;
  std::atomic<bool> stopping_{false};
  bool timers_[4] = {false, false, false, false};
  std::time_t start_time_ = 0;
  std::deque<std::int64_t> speed_samples_;  // at most kSpeedSamples, oldest first
  float current_speed_ = 0.0f;
  std::string stop_reason_;
};

}  // namespace trelliq::engine
