/*
 * Takes one crawl run at a time through idle, running and stopping, and reports each change to the
 * front end. Run builds the engine and starts the refresh, admit and limit timers; OnTimer leads
 * from there to the ticks that show progress, start workers, move between levels and check the
 * limits. Stop trades those three timers for the finishing one, whose tick tears the run down once
 * no worker is live. The engine exists only from Run to that teardown, so code that dereferences
 * it first makes sure that a run is active.
 */
#include "engine/run_control.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "base/fixed_text.h"
#include "base/resource_strings.h"
#include "base/time_format.h"
#include "engine/statistics.h"

namespace trelliq::engine {
namespace {

// Turns the ids 1001 to 1004 into indexes 0 to 3 of timers_, so kFinish gives 1003 - 1001 = 2. A
// further timer has to continue the numbering and needs a larger array.
int TimerIndex(RunTimer timer) {
  return static_cast<int>(timer) - static_cast<int>(RunTimer::kRefresh);
}

RunLogEntry LogEntry(const store::UrlRecord& record) {
  RunLogEntry entry;
  entry.timestamp = record.timestamp.str();
  entry.level = record.level;
  entry.url = record.url.str();
  entry.charset = record.charset.empty() ? std::string("-") : record.charset.str();
  entry.status_code = record.status_code;
  entry.reason = record.reason.str();
  entry.title = record.title.str();
  return entry;
}

std::string TaskFileFolder(const task::CrawlTask& task) {
  std::filesystem::path folder = std::filesystem::path(task.task_file_path()).parent_path();
  // A bare file name has an empty parent path; "." makes the disk check look at the current
  // directory instead.
  return folder.empty() ? std::string(".") : folder.string();
}

}  // namespace

std::optional<std::uint64_t> FreeDiskBytes(const std::string& folder) {
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  // Both factors are widened first, so the product is computed in 64 bits. 25,000 free blocks of
  // 4,096 bytes give 102,400,000, which is exactly kMinFreeDiskBytes and already stops a run.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::time_t SystemEnvironment::Now() { return std::time(nullptr); }

std::optional<std::uint64_t> SystemEnvironment::FreeDiskBytes(const std::string& folder) {
  // The qualified name picks the free function; unqualified, the call would find this method and
  // recurse.
  return engine::FreeDiskBytes(folder);
}

RunControl::RunControl(RunFrontEnd& front_end, RunEnvironment& environment,
                       ProcessorFactory factory)
    : front_end_(front_end), environment_(environment), factory_(std::move(factory)) {}

// Blocks until the workers have ended and still calls the front end, which must therefore outlive
// this object.
RunControl::~RunControl() { EndRun(); }

void RunControl::SetOpenTask(task::CrawlTask* task) {
  // The run ends while task_ still points to the old task, because the last refresh in FinishTick
  // counts that task's store. Setting the same task again leaves its run going.
  if (task != task_ && running()) EndRun();
  task_ = task;
  front_end_.UpdateToolbarStates(CurrentToolbarStates());
  if (task_ != nullptr) {
    SetStatus(StatusPart::kState, std::string(ResourceString(kStrTaskLoaded)));
    statistics_.FillTree(task_->settings().max_depth);
    RefreshStatistics();
  } else {
    SetStatus(StatusPart::kState, std::string(ResourceString(kStrNoTaskLoaded)));
    SetStatus(StatusPart::kRunningTime, "");
    SetStatus(StatusPart::kSpeed, "");
    statistics_.ClearTree();
    front_end_.ShowStatistics(statistics_);
  }
}

void RunControl::SetStatus(StatusPart part, const std::string& text) {
  front_end_.SetStatusText(part, text);
}

void RunControl::SetState(RunState state) {
  if (state == state_) return;
  state_ = state;
  front_end_.RunStateChanged(state);
}

// Needs an open task. Between runs the engine pointer passed on is null.
void RunControl::RefreshStatistics() {
  statistics_.RefreshCounts(task_->store(), engine_.get());
  front_end_.ShowStatistics(statistics_);
}

void RunControl::DrainLogs() {
  RunLogDrain drained;
  store::UrlRecord record{};
  const auto drain = [&](auto pop, std::vector<RunLogEntry>& into) {
    while ((engine_.get()->*pop)(record)) {
      into.push_back(LogEntry(record));
      // Starts each pop from a blank record, so that nothing of the previous entry can carry over.
      record = store::UrlRecord{};
    }
  };
  drain(&CrawlEngine::PopFailedLog, drained.failed);
  drain(&CrawlEngine::PopFilteredLog, drained.filtered);
  drain(&CrawlEngine::PopPageLog, drained.pages);
  if (!drained.empty()) front_end_.AppendRunLogs(drained);
}

// While a run is stopping, all three come out false: it still counts as running, but can't be
// stopped from the toolbar again.
ToolbarStates RunControl::CurrentToolbarStates() const {
  ToolbarStates states;
  states.new_and_open = !running();
  states.run = task_ != nullptr && !running();
  states.stop = state_ == RunState::kRunning;
  return states;
}

void RunControl::StartTimer(RunTimer timer, int interval_ms) {
  timers_[TimerIndex(timer)] = true;
  front_end_.StartTimer(timer, interval_ms);
}

void RunControl::StopTimer(RunTimer timer) {
  timers_[TimerIndex(timer)] = false;
  front_end_.StopTimer(timer);
}

bool RunControl::IsTimerRunning(RunTimer timer) const { return timers_[TimerIndex(timer)]; }

void RunControl::OnTimer(RunTimer timer) {
  // Drops a tick that was already due when its timer was stopped, such as an admission firing just
  // after Stop.
  if (!IsTimerRunning(timer)) return;
  switch (timer) {
    case RunTimer::kRefresh:
      RefreshTick();
      break;
    case RunTimer::kAdmit:
      AdmitTick();
      break;
    case RunTimer::kFinish:
      FinishTick();
      break;
    case RunTimer::kLimit:
      LimitTick();
      break;
  }
}

Status RunControl::Run() {
  if (running()) return Status::Ok();
  if (task_ == nullptr) return Status::Error("没有打开的任务（请先打开或新建任务）");
  // The pipeline is made before any member changes, so a failure here leaves the control idle with
  // nothing to undo.
  std::unique_ptr<UrlProcessor> processor = factory_ ? factory_(*task_) : nullptr;
  if (processor == nullptr) {
    return Status::Error("无法准备处理网页的组件，运行没有开始（请检查程序的安装后再试）");
  }
  speed_samples_.clear();
  start_time_ = environment_.Now();
  engine_ = std::make_unique<CrawlEngine>(*task_, std::move(processor));
  stopping_.store(false, std::memory_order_release);
  StartTimer(RunTimer::kRefresh, kRefreshIntervalMs);
  StartTimer(RunTimer::kAdmit, kAdmitIntervalMs);
  StartTimer(RunTimer::kLimit, kLimitIntervalMs);
  SetState(RunState::kRunning);
  front_end_.UpdateToolbarStates(CurrentToolbarStates());
  SetStatus(StatusPart::kState, std::string(ResourceString(kStrRunning)));
  front_end_.ClearRunLogs();
  return Status::Ok();
}

void RunControl::AdmitTick() {
  if (state_ != RunState::kRunning) return;
  const int live = engine_->LiveWorkerCount();
  if (live >= engine_->settings().max_thread) return;
  // No worker starts, and no level change or completion is decided, while
  // the speed is at the limit.
  if (static_cast<float>(engine_->settings().kb_max_download_speed) <= current_speed_) return;
  const int level = engine_->current_level();
  // Ended workers still count against the thread limit until they are
  // reaped, but not as work in progress: counting them there would start a
  // new worker at every admission that comes just before the reaping, and a
  // finished level would never be left.
  const int busy = live - engine_->EndedWorkerCount();
  // With 3 live workers of which 1 has ended, 2 are busy and another starts without a look at the
  // store. With all 3 ended, the queue count below decides. Each tick starts one worker at most.
  if (busy > 0) {
    engine_->SpawnWorker();
    return;
  }
  const std::optional<std::uint32_t> pending = CountAtLevel(
      task_->store(), engine_.get(), static_cast<int>(store::StoreTable::kQueue), level);
  // A count that could not be read decides nothing: no level change, no
  // completion; a later tick reads again.
  if (!pending) return;
  if (*pending > 0) {
    engine_->SpawnWorker();
    return;
  }
  // Reached only with no busy worker and an empty queue at this level, so no work in progress is
  // left behind.
  if (!engine_->AdvanceLevel()) Stop(StopReason::kCompleted);
}

std::string RunControl::TrayTip(const std::string& speed_text) const {
  std::string tip = front_end_.Caption();
  if (!speed_text.empty()) tip += "\n" + speed_text;
  // Cuts by characters but resizes in bytes. The caption comes first, so a long one pushes out the
  // speed.
  tip.resize(Utf8PrefixBytes(tip, kTrayTipChars));
  return tip;
}

void RunControl::RefreshTick() {
  if (task_ != nullptr) RefreshStatistics();
  if (task_ == nullptr || !running()) return;
  const std::int64_t bytes = engine_->GetBytes();
  if (static_cast<int>(speed_samples_.size()) >= kSpeedSamples) speed_samples_.pop_front();
  // A single sample gives speed 0, as front and back are the same. Samples of 0 and 307,200 bytes
  // give 307,200 / 30 / 1024 = 10 KB/s.
  speed_samples_.push_back(bytes);
  // Always divided by the full window, also while it is still filling.
  current_speed_ = static_cast<float>(
      static_cast<double>(speed_samples_.back() - speed_samples_.front()) / kSpeedSamples / 1024.0);
  // The capped value equals the limit, which is why AdmitTick holds back on equality too.
  const auto limit = static_cast<float>(engine_->settings().kb_max_download_speed);
  if (limit < current_speed_) current_speed_ = limit;

  char speed_text[64];
  std::snprintf(speed_text, sizeof speed_text, "%.2f KB/s", static_cast<double>(current_speed_));
  SetStatus(StatusPart::kSpeed, speed_text);
  front_end_.SetTrayTip(TrayTip(speed_text));
  SetStatus(StatusPart::kRunningTime, FormatElapsed(start_time_, environment_.Now()));
  DrainLogs();
}

void RunControl::LimitTick() {
  if (task_ == nullptr || state_ != RunState::kRunning) return;
  const std::optional<std::uint64_t> free_bytes =
      environment_.FreeDiskBytes(TaskFileFolder(*task_));
  // Free space that can't be read doesn't stop the run.
  if (free_bytes && *free_bytes <= kMinFreeDiskBytes) {
    Stop(StopReason::kDiskLow);
    return;
  }
  if (environment_.Now() - start_time_ > engine_->settings().sec_max_running) {
    Stop(StopReason::kTimeout);
    return;
  }
  // Reaping lowers the live count that AdmitTick holds against the thread limit. Once the run is
  // stopping, FinishTick does it instead.
  engine_->ReapWorkers();
}

// A second call while stopping replaces the reason and its text and restarts the finishing timer,
// but SetState doesn't announce the state again.
void RunControl::Stop(StopReason reason) {
  if (!running()) return;
  StopTimer(RunTimer::kRefresh);
  StopTimer(RunTimer::kAdmit);
  StopTimer(RunTimer::kLimit);
  stopping_.store(true, std::memory_order_release);
  engine_->SetStopping();
  last_stop_reason_ = reason;
  stop_reason_ = std::string(ResourceString(static_cast<int>(reason)));
  SetState(RunState::kStopping);
  front_end_.UpdateToolbarStates(CurrentToolbarStates());
  engine_->FlushBuffers();
  StartTimer(RunTimer::kFinish, kFinishIntervalMs);
  SetStatus(StatusPart::kSpeed, "");
  SetStatus(StatusPart::kState, std::string(ResourceString(kStrStopping)));
}

void RunControl::FinishTick() {
  if (!running()) return;
  engine_->ReapWorkers();
  // Not done yet: the finishing timer comes back in 250 ms.
  if (engine_->LiveWorkerCount() > 0) return;
  if (state_ != RunState::kStopping) return;
  engine_->FlushBuffers();
  // Last chance to drain the run logs and show the counts, as both need the engine. It also writes
  // a speed and a tray tip, hence the clearing of both further down.
  RefreshTick();
  engine_->FlushBuffers();
  // Every worker has ended and the buffers are empty, so the engine's own
  // last flush writes nothing: its failure counts are final here.
  RunEndInfo info;
  info.reason = last_stop_reason_.value_or(StopReason::kByUser);
  // Read before the reset below, since the counts go with the engine.
  info.write_failures = engine_->WriteFailures();
  info.read_failures = engine_->ReadFailures();
  engine_.reset();  // destroys the pipeline too
  stopping_.store(false, std::memory_order_release);
  // The run is over; its finishing timer has nothing left to do.
  StopTimer(RunTimer::kFinish);
  SetState(RunState::kIdle);
  front_end_.UpdateToolbarStates(CurrentToolbarStates());
  SetStatus(StatusPart::kSpeed, "");
  SetStatus(StatusPart::kState, FormatResourceString(kStrStoppedFormat, stop_reason_.c_str()));
  front_end_.SetTrayTip(TrayTip(""));
  // Comes last, so the front end finds the control idle, with no engine, when it is told.
  front_end_.RunEnded(info);
}

void RunControl::EndRun() {
  if (!running()) return;
  if (state_ != RunState::kStopping) Stop(StopReason::kByUser);
  // Stop has to come first, so that the workers know to end before this blocks on them. FinishTick
  // is then called directly rather than waiting for its timer.
  engine_->JoinWorkers();
  FinishTick();
}

}  // namespace trelliq::engine
