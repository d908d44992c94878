// crawl and stats: a run of a task driven in real time by the four timers of
// run control, and the statistics tree as text.
//
// The command's own thread is run control's thread: it waits in poll() for
// the next timer or a signal. SIGINT, SIGTERM and SIGHUP are blocked before
// the task opens (every thread started later inherits the mask) and read through a
// signalfd, so a signal never interrupts a store write; the first one stops
// the run as the Stop command does, and later ones only say that the run is
// still being stopped: nothing held in memory is ever abandoned.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>

#include "base/program_paths.h"
#include "base/program_settings.h"
#include "base/resource_strings.h"
#include "cli/cli_internal.h"
#include "engine/run_control.h"
#include "engine/statistics.h"
#include "pipeline/run_wiring.h"

namespace trelliq::cli {
namespace {

using Clock = std::chrono::steady_clock;
using engine::RunTimer;

constexpr std::array<RunTimer, 4> kTimers = {RunTimer::kRefresh, RunTimer::kAdmit,
                                             RunTimer::kFinish, RunTimer::kLimit};
int TimerIndex(RunTimer timer) {
  return static_cast<int>(timer) - static_cast<int>(RunTimer::kRefresh);
}

// The tests shorten the timers by this factor (1 to 100) to crawl large
// sites quickly; the pacing rules stay the same, only faster.
int TimerScale() {
  const char* text = std::getenv("TRELLIQ_TIMER_SCALE");
  if (text == nullptr) return 1;
  const auto value = ParseUnsigned(text, 100);
  return value && *value >= 1 ? static_cast<int>(*value) : 1;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Blocks the stop signals for this thread and every thread it starts, and
// restores the old mask when it goes.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    // Output to a closed pipe must not kill the run before it has stored
    // everything.
    old_pipe_ = signal(SIGPIPE, SIG_IGN);
  }
  ~BlockedSignals() {
    signal(SIGPIPE, old_pipe_);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;
  const sigset_t& set() const { return set_; }

 private:
  sigset_t set_;
  sigset_t old_;
  sighandler_t old_pipe_;
};

std::string StatText(int id) { return std::string(ResourceString(id)); }

std::int64_t GroupValue(const engine::StatisticsTree& tree, int label_id) {
  const std::string label = StatText(label_id);
  for (const auto& node : tree.nodes()) {
    if (!node.leaf && node.label == label) return node.value;
  }
  return 0;
}

class CliFrontEnd final : public engine::RunFrontEnd {
 public:
  CliFrontEnd(Console& console, bool print_log, int timer_scale)
      : console_(console), print_log_(print_log), timer_scale_(timer_scale) {}

  // From now on a change of state is printed (the open task's "loaded" is not).
  void ShowStates() { show_states_ = true; }

  void SetStatusText(engine::StatusPart part, const std::string& text) override {
    std::string& shown = status_[static_cast<int>(part)];
    if (shown == text) return;
    shown = text;
    if (part == engine::StatusPart::kState && show_states_ && !console_.interactive &&
        !text.empty()) {
      console_.out << text << '\n';
      console_.out.flush();
    }
  }

  // Each timer keeps its own rhythm from the moment it was started; run
  // control does not care which of two timers due together fires first.
  void StartTimer(RunTimer timer, int interval_ms) override {
    const auto interval = std::chrono::milliseconds(std::max(1, interval_ms / timer_scale_));
    timers_[TimerIndex(timer)] = Slot{true, interval, Clock::now() + interval};
  }
  void StopTimer(RunTimer timer) override { timers_[TimerIndex(timer)].active = false; }

  void ShowStatistics(const engine::StatisticsTree& tree) override {
    pending_ = GroupValue(tree, kStrStatPending);
    processed_ = GroupValue(tree, kStrStatProcessed);
  }

  void AppendRunLogs(const engine::RunLogDrain& drained) override {
    if (!print_log_) return;
    for (const auto& entry : drained.failed) PrintLogLine(kStrStatFailed, entry);
    for (const auto& entry : drained.filtered) PrintLogLine(kStrStatFiltered, entry);
    for (const auto& entry : drained.pages) PrintLogLine(kStrStatPages, entry);
    console_.out.flush();
  }

  void RunEnded(const engine::RunEndInfo& info) override { end_ = info; }

  void ShowWarning(const std::string& message) override {
    EndStatusLine();
    console_.err << "trelliq-cli: " << message << '\n';
    console_.err.flush();
  }

  // The timer that is due next, and when; none when no timer runs.
  std::optional<std::pair<RunTimer, Clock::time_point>> NextTimer() const {
    std::optional<std::pair<RunTimer, Clock::time_point>> next;
    for (RunTimer timer : kTimers) {
      const Slot& slot = timers_[TimerIndex(timer)];
      if (slot.active && (!next || slot.due < next->second)) next.emplace(timer, slot.due);
    }
    return next;
  }
  // Schedules the next tick of a timer that has fired.
  void Rearm(RunTimer timer, Clock::time_point now) {
    Slot& slot = timers_[TimerIndex(timer)];
    slot.due += slot.interval;
    while (slot.due <= now) slot.due += slot.interval;  // never catch up in bursts
  }

  // The live status line: state, running time, speed, pending and processed.
  void DrawStatusLine() {
    if (!console_.interactive) return;
    console_.out << "\r\x1b[K" << StatusLine();
    console_.out.flush();
    line_drawn_ = true;
  }
  void EndStatusLine() {
    if (line_drawn_) console_.out << "\r\x1b[K";
    line_drawn_ = false;
  }

  std::string StatusLine() const {
    std::ostringstream line;
    line << status_[0];
    if (!status_[1].empty()) line << "  " << status_[1];
    if (!status_[2].empty()) line << "  " << status_[2];
    line << "  " << StatText(kStrStatPending) << ' ' << pending_ << "  "
         << StatText(kStrStatProcessed) << ' ' << processed_;
    return line.str();
  }

  const std::string& status(engine::StatusPart part) const {
    return status_[static_cast<int>(part)];
  }
  const std::optional<engine::RunEndInfo>& end() const { return end_; }

 private:
  struct Slot {
    bool active = false;
    std::chrono::milliseconds interval{0};
    Clock::time_point due{};
  };

  void PrintLogLine(int label_id, const engine::RunLogEntry& e) {
    EndStatusLine();
    console_.out << e.timestamp << "  " << e.level << "  " << StatText(label_id) << "  "
                 << e.status_code << "  " << e.url;
    if (!e.reason.empty()) console_.out << "  " << e.reason;
    if (!e.title.empty()) console_.out << "  " << e.title;
    console_.out << '\n';
  }

  Console& console_;
  bool print_log_;
  int timer_scale_;
  std::array<Slot, 4> timers_{};
  std::string status_[3];
  std::int64_t pending_ = 0;
  std::int64_t processed_ = 0;
  std::optional<engine::RunEndInfo> end_;
  bool line_drawn_ = false;
  bool show_states_ = false;
};

}  // namespace

void PrintStatisticsTree(std::ostream& out, const engine::StatisticsTree& tree) {
  const auto& nodes = tree.nodes();
  for (const auto& node : nodes) {
    int depth = 0;
    for (int p = node.parent; p >= 0; p = nodes[static_cast<std::size_t>(p)].parent) ++depth;
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << node.text << '\n';
  }
}

int RunCrawl(const std::vector<std::string>& args, Console& console) {
  int exit_code = kExitOk;
  const auto parsed = ParseOrFail(args, {{"log", false}}, "crawl", console, exit_code);
  if (!parsed) return exit_code;
  if (parsed->positional.size() != 1) return UsageError(console, "crawl", "需要一个任务文件");
  const std::string path = AbsolutePath(parsed->positional[0]);

  // Blocked before the task opens: the store starts a thread of its own,
  // and a thread that left them open would take the signal and end the
  // process with everything held in memory.
  BlockedSignals blocked;
  auto task = OpenTaskOrFail(path, console);
  if (!task) return kExitFailure;

  FileDescriptor signals(signalfd(-1, &blocked.set(), SFD_CLOEXEC | SFD_NONBLOCK));
  if (signals.get() < 0) return Fail(console, kExitFailure, "无法接收停止信号（signalfd 失败）");

  CliFrontEnd front_end(console, parsed->Has("log"), TimerScale());
  engine::SystemEnvironment environment;
  engine::RunControl control(
      front_end, environment,
      pipeline::MakeRunPipelineFactory(
          [&front_end](const std::string& message) { front_end.ShowWarning(message); }));
  control.SetOpenTask(task.get());

  console.out << "任务：" << path << "（按 Ctrl+C 叫停）\n";
  console.out.flush();
  front_end.ShowStates();
  if (const Status started = control.Run(); !started) {
    return Fail(console, kExitFailure, "无法开始运行：" + started.message());
  }

  bool stop_requested = false;
  while (control.running()) {
    const auto next = front_end.NextTimer();
    int timeout_ms = 1000;
    if (next) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next->second - Clock::now());
      timeout_ms = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 1000));
    }
    pollfd wait_for{signals.get(), POLLIN, 0};
    if (poll(&wait_for, 1, timeout_ms) > 0) {
      signalfd_siginfo info;
      while (read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        front_end.EndStatusLine();
        if (!stop_requested && control.state() == engine::RunState::kRunning) {
          stop_requested = true;
          control.Stop(engine::StopReason::kByUser);
        } else {
          console.out << StatText(kStrStopping) << "（正在等待线程结束并保存全部记录）\n";
        }
        console.out.flush();
      }
    }
    const auto now = Clock::now();
    while (control.running()) {
      const auto due = front_end.NextTimer();
      if (!due || due->second > now) break;
      front_end.Rearm(due->first, now);
      control.OnTimer(due->first);
      if (due->first == RunTimer::kRefresh) front_end.DrawStatusLine();
    }
  }
  front_end.EndStatusLine();
  const std::string& state = front_end.status(engine::StatusPart::kState);
  const std::string& elapsed = front_end.status(engine::StatusPart::kRunningTime);
  if (console.interactive) console.out << state << '\n';
  console.out << "运行时间：" << (elapsed.empty() ? "00:00:00" : elapsed) << "\n\n";
  control.RefreshTick();  // the counts once the engine is gone
  PrintStatisticsTree(console.out, control.statistics());
  console.out.flush();
  const int write_failures = front_end.end() ? front_end.end()->write_failures : 0;
  if (write_failures > 0) {
    return Fail(console, kExitFailure,
                "有 " + std::to_string(write_failures) +
                    " 次写入数据库失败，部分记录可能没有保存（请检查磁盘空间和任务文件夹的权限）");
  }
  return kExitOk;
}

int RunStats(const std::vector<std::string>& args, Console& console) {
  int exit_code = kExitOk;
  const auto parsed = ParseOrFail(args, {}, "stats", console, exit_code);
  if (!parsed) return exit_code;
  if (parsed->positional.size() != 1) return UsageError(console, "stats", "需要一个任务文件");
  auto task = OpenTaskOrFail(AbsolutePath(parsed->positional[0]), console);
  if (!task) return kExitFailure;
  engine::StatisticsTree tree;
  tree.FillTree(task->settings().max_depth);
  tree.RefreshCounts(task->store(), nullptr);
  PrintStatisticsTree(console.out, tree);
  return kExitOk;
}

}  // namespace trelliq::cli
