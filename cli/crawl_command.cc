// crawl and stats: a run of a task driven in real time by the four timers of
// run control, and the statistics tree as text or data.
//
// The command's own thread is run control's thread: it waits in poll() for
// the next timer or a signal. SIGINT, SIGTERM and SIGHUP are blocked before
// the task opens (every thread started later inherits the mask) and read
// through a signalfd, so a signal never interrupts a store write; the first
// one stops the run as the Stop command does, and later ones only say that
// the run is still being stopped: nothing held in memory is ever abandoned.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "base/resource_strings.h"
#include "base/url_helpers.h"
#include "cli/cli_internal.h"
#include "cli/messages.h"
#include "cli/text_output.h"
#include "engine/run_control.h"
#include "engine/statistics.h"
#include "pipeline/run_wiring.h"

namespace trelliq::cli {
namespace {

using Clock = std::chrono::steady_clock;
using engine::RunTimer;
using engine::StatusPart;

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

// The value of the group node whose label is string `label_id`.
std::int64_t GroupValue(const engine::StatisticsTree& tree, int label_id) {
  const std::string label = StatText(label_id);
  for (const auto& node : tree.nodes()) {
    if (!node.leaf && node.label == label) return node.value;
  }
  return 0;
}

// The names of states and stop reasons in the progress lines.
const char* StateName(engine::RunState state) {
  switch (state) {
    case engine::RunState::kRunning:
      return "running";
    case engine::RunState::kStopping:
      return "stopping";
    case engine::RunState::kIdle:
      break;
  }
  return "ended";
}

const char* ReasonName(engine::StopReason reason) {
  switch (reason) {
    case engine::StopReason::kCompleted:
      return "completed";
    case engine::StopReason::kTimeout:
      return "time_limit";
    case engine::StopReason::kDiskLow:
      return "disk_low";
    case engine::StopReason::kByUser:
      break;
  }
  return "stopped";
}

class CliFrontEnd final : public engine::RunFrontEnd {
 public:
  struct Options {
    bool print_log = false;
    bool progress = false;  // JSON progress lines on a non-terminal
    int timer_scale = 1;
  };

  CliFrontEnd(Console& console, const Options& options) : console_(console), options_(options) {}

  // From now on a change of state is printed (the open task's "loaded" is not).
  void ShowStates() { show_states_ = true; }

  void SetStatusText(StatusPart part, const std::string& text) override {
    status_[static_cast<int>(part)] = text;
    if (part != StatusPart::kState) return;
    // The stopping text is shown only once a stop has to wait for workers
    // (StopWaits); a stop that finds none ends before it would be read.
    if (text == ResourceString(kStrStopping)) return;
    ShowState(text);
  }

  // A finishing tick found workers still busy.
  void StopWaits() {
    if (state_shown_ != ResourceString(kStrStopping)) ShowState(StatText(kStrStopping));
  }

  // Each timer keeps its own rhythm from the moment it was started; run
  // control does not care which of two timers due together fires first.
  void StartTimer(RunTimer timer, int interval_ms) override {
    const auto interval =
        std::chrono::milliseconds(std::max(1, interval_ms / options_.timer_scale));
    timers_[TimerIndex(timer)] = Slot{true, interval, Clock::now() + interval};
  }
  void StopTimer(RunTimer timer) override { timers_[TimerIndex(timer)].active = false; }

  void ShowStatistics(const engine::StatisticsTree& tree) override {
    pending_ = GroupValue(tree, kStrStatPending);
    processed_ = GroupValue(tree, kStrStatProcessed);
    pages_ = GroupValue(tree, kStrStatPages);
    failed_ = GroupValue(tree, kStrStatFailed);
    filtered_ = GroupValue(tree, kStrStatFiltered);
  }

  void AppendRunLogs(const engine::RunLogDrain& drained) override {
    if (!options_.print_log) return;
    for (const auto& entry : drained.failed) PrintLogLine(kStrStatFailed, entry);
    for (const auto& entry : drained.filtered) PrintLogLine(kStrStatFiltered, entry);
    for (const auto& entry : drained.pages) PrintLogLine(kStrStatPages, entry);
    console_.out.flush();
  }

  void RunStateChanged(engine::RunState state) override { state_ = state; }
  void RunEnded(const engine::RunEndInfo& info) override { end_ = info; }

  void ShowWarning(const std::string& message) override {
    EndStatusLine();
    Note(console_, message);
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

  // Once a second: the live status line on a terminal, or a progress line.
  void ShowProgress() {
    if (console_.interactive) {
      DrawStatusLine();
    } else if (options_.progress) {
      console_.out << ProgressLine(nullptr) << '\n';
      console_.out.flush();
    }
  }
  void ShowEnd() {
    EndStatusLine();
    if (options_.progress && !console_.interactive && end_) {
      console_.out << ProgressLine(&*end_) << '\n';
    }
  }

  void DrawStatusLine() {
    if (!console_.interactive) return;
    const int columns = console_.terminal_columns ? console_.terminal_columns() : 0;
    // One column short of the width: a line that fills it would wrap on
    // some terminals, and the next redraw would then stack a second line.
    const std::string line = columns > 1 ? FitWidth(StatusLine(), columns - 1) : StatusLine();
    console_.out << "\r\x1b[K" << line;
    console_.out.flush();
    line_drawn_ = true;
  }
  void EndStatusLine() {
    if (line_drawn_) console_.out << "\r\x1b[K";
    line_drawn_ = false;
  }

  const std::string& status(StatusPart part) const { return status_[static_cast<int>(part)]; }
  const std::optional<engine::RunEndInfo>& end() const { return end_; }

 private:
  struct Slot {
    bool active = false;
    std::chrono::milliseconds interval{0};
    Clock::time_point due{};
  };

  void ShowState(const std::string& text) {
    state_shown_ = text;
    if (!show_states_ || text.empty()) return;
    if (console_.interactive) {
      DrawStatusLine();
    } else if (!options_.progress) {
      console_.out << text << '\n';
      console_.out.flush();
    }
  }

  std::string StatusLine() const {
    std::ostringstream line;
    line << state_shown_;
    if (!status(StatusPart::kRunningTime).empty()) line << "  " << status(StatusPart::kRunningTime);
    if (!status(StatusPart::kSpeed).empty()) line << "  " << status(StatusPart::kSpeed);
    line << "  " << StatText(kStrStatPending) << ' ' << pending_ << "  "
         << StatText(kStrStatProcessed) << ' ' << processed_;
    return line.str();
  }

  // {"state":..,"time":..,"speed_kbps":..,"pending":.., ...} on one line.
  std::string ProgressLine(const engine::RunEndInfo* end) const {
    std::ostringstream line;
    const std::string& speed = status(StatusPart::kSpeed);
    line << "{\"state\":\"" << (end ? "ended" : StateName(state_)) << '"';
    if (end) line << ",\"reason\":\"" << ReasonName(end->reason) << '"';
    line << ",\"time\":" << JsonString(status(StatusPart::kRunningTime)) << ",\"speed_kbps\":"
         << (speed.empty() ? std::string("0") : speed.substr(0, speed.find(' ')))
         << ",\"pending\":" << pending_ << ",\"processed\":" << processed_
         << ",\"pages\":" << pages_ << ",\"failed\":" << failed_ << ",\"filtered\":" << filtered_;
    if (end) {
      line << ",\"write_failures\":" << end->write_failures
           << ",\"read_failures\":" << end->read_failures;
    }
    line << '}';
    return line.str();
  }

  void PrintLogLine(int label_id, const engine::RunLogEntry& e) {
    EndStatusLine();
    console_.out << e.timestamp << "  " << e.level << "  " << StatText(label_id) << "  "
                 << e.status_code << "  " << Visible(e.url);
    if (!e.reason.empty()) {
      console_.out << "  " << Visible(e.reason);
      if (const std::string_view gloss = OutcomeGloss(e.reason); !gloss.empty()) {
        console_.out << "（" << gloss << "）";
      }
    }
    if (!e.title.empty()) console_.out << "  " << Visible(e.title);
    console_.out << '\n';
  }

  Console& console_;
  const Options options_;
  std::array<Slot, 4> timers_{};
  std::string status_[3];
  std::string state_shown_;
  engine::RunState state_ = engine::RunState::kIdle;
  std::int64_t pending_ = 0;
  std::int64_t processed_ = 0;
  std::int64_t pages_ = 0;
  std::int64_t failed_ = 0;
  std::int64_t filtered_ = 0;
  std::optional<engine::RunEndInfo> end_;
  bool line_drawn_ = false;
  bool show_states_ = false;
};

// What the pipeline's own outcome codes mean, for a code.ini without them.
std::string_view OutcomeCodeGloss(std::uint32_t code) {
  switch (code) {
    case 1000:
      return msg::kGlossInvalidMime;
    case 1001:
      return msg::kGlossInvalidSize;
    case 1002:
      return msg::kGlossFileNull;
    case 1003:
      return msg::kGlossTimeout;
    case 1004:
      return msg::kGlossTerminated;
    case 1005:
      return msg::kGlossGzipFail;
    default:
      return {};
  }
}

// Page and Failed by status code, each code with its description.
void PrintCodeSummary(std::ostream& out, store::CrawlStore& store) {
  const std::pair<store::StoreTable, int> tables[] = {{store::StoreTable::kPage, kStrStatPages},
                                                      {store::StoreTable::kFailed, kStrStatFailed}};
  for (const auto& [table, label] : tables) {
    std::map<std::uint32_t, std::uint64_t> counts;
    if (!store.ReadSorted(table, store::SortKey::kCode, false, INT_MAX,
                          [&](const store::UrlRecord& r) { ++counts[r.status_code]; }) ||
        counts.empty()) {
      continue;
    }
    out << Say(msg::kByCode, {StatText(label)}) << '\n';
    for (const auto& [code, count] : counts) {
      std::string description = DescribeCode(static_cast<std::int32_t>(code));
      if (description.empty()) description = OutcomeCodeGloss(code);
      out << Visible(
                 Say(msg::kCodeLine, {std::to_string(code), std::to_string(count), description}))
          << '\n';
    }
  }
}

}  // namespace

int CrawlExitCode(const engine::RunEndInfo& end) {
  if (end.write_failures > 0 || end.read_failures > 0) return kExitFailure;
  switch (end.reason) {
    case engine::StopReason::kCompleted:
      return kExitOk;
    case engine::StopReason::kTimeout:
      return kExitTimeLimit;
    case engine::StopReason::kDiskLow:
      return kExitDiskLow;
    case engine::StopReason::kByUser:
      break;
  }
  return kExitInterrupted;
}

void PrintStatisticsTree(std::ostream& out, const engine::StatisticsTree& tree) {
  const auto& nodes = tree.nodes();
  for (const auto& node : nodes) {
    int depth = 0;
    for (int p = node.parent; p >= 0; p = nodes[static_cast<std::size_t>(p)].parent) ++depth;
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << node.text << '\n';
  }
}

void PrintStatisticsJson(std::ostream& out, const engine::StatisticsTree& tree) {
  const auto& nodes = tree.nodes();
  if (nodes.empty()) {
    out << "{}\n";
    return;
  }
  const std::function<void(int, int)> write = [&](int index, int indent) {
    const engine::StatNode& node = nodes[static_cast<std::size_t>(index)];
    const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
    out << pad << "{\"label\":" << JsonString(node.label) << ",\"value\":" << node.value;
    if (node.leaf) {
      out << ",\"table\":"
          << JsonString(store::TableName(static_cast<store::StoreTable>(node.table)))
          << ",\"level\":" << node.level << '}';
      return;
    }
    out << ",\"children\":[";
    bool first = true;
    for (int child = index + 1; child < static_cast<int>(nodes.size()); ++child) {
      if (nodes[static_cast<std::size_t>(child)].parent != index) continue;
      out << (first ? "\n" : ",\n");
      first = false;
      write(child, indent + 1);
    }
    out << ']' << '}';
  };
  write(0, 0);
  out << '\n';
}

int RunCrawl(const std::vector<std::string>& args, Console& console) {
  int exit_code = kExitOk;
  const auto parsed =
      ParseOrFail(args, {{"log", false}, {"progress", false}}, "crawl", console, exit_code);
  if (!parsed) return exit_code;
  if (parsed->positional.size() != 1) {
    return UsageError(console, "crawl", std::string(msg::kNeedOneTaskFile));
  }
  const std::string path = TaskFileArgument(parsed->positional[0]);

  // Blocked before the task opens: the store starts a thread of its own,
  // and a thread that left them open would take the signal and end the
  // process with everything held in memory.
  BlockedSignals blocked;
  auto task = OpenTaskOrFail(path, console);
  if (!task) return kExitFailure;

  FileDescriptor signals(signalfd(-1, &blocked.set(), SFD_CLOEXEC | SFD_NONBLOCK));
  if (signals.get() < 0) return Fail(console, kExitFailure, std::string(msg::kNoSignals));

  CliFrontEnd::Options options;
  options.print_log = parsed->Has("log");
  options.progress = parsed->Has("progress");
  options.timer_scale = TimerScale();
  CliFrontEnd front_end(console, options);
  engine::SystemEnvironment environment;
  engine::RunControl control(
      front_end, environment,
      pipeline::MakeRunPipelineFactory(
          [&front_end](const std::string& message) { front_end.ShowWarning(message); }));
  control.SetOpenTask(task.get());

  console.out << Say(msg::kCrawlHeader, {Visible(path)}) << '\n';
  console.out.flush();
  front_end.ShowStates();
  if (const Status started = control.Run(); !started) {
    return Fail(console, kExitFailure, Say(msg::kCannotStart, {started.message()}));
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
          console.out << Say(msg::kStillStopping, {StatText(kStrStopping)}) << '\n';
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
      if (due->first == RunTimer::kRefresh) front_end.ShowProgress();
      if (due->first == RunTimer::kFinish && control.state() == engine::RunState::kStopping) {
        front_end.StopWaits();
      }
    }
  }
  front_end.ShowEnd();
  const std::string& state = front_end.status(StatusPart::kState);
  const std::string& elapsed = front_end.status(StatusPart::kRunningTime);
  if (console.interactive || parsed->Has("progress")) console.out << state << '\n';
  console.out << Say(msg::kRunningTime, {elapsed.empty() ? "00:00:00" : elapsed}) << "\n\n";
  control.RefreshTick();  // the counts once the engine is gone
  PrintStatisticsTree(console.out, control.statistics());
  console.out << '\n';
  PrintCodeSummary(console.out, task->store());
  console.out.flush();
  if (!front_end.end()) return kExitFailure;  // cannot happen: the loop ends with the run
  const engine::RunEndInfo& end = *front_end.end();
  if (end.write_failures > 0) {
    Fail(console, kExitFailure, Say(msg::kWriteFailures, {std::to_string(end.write_failures)}));
  }
  if (end.read_failures > 0) {
    Fail(console, kExitFailure, Say(msg::kReadFailures, {std::to_string(end.read_failures)}));
  }
  return CrawlExitCode(end);
}

int RunStats(const std::vector<std::string>& args, Console& console) {
  int exit_code = kExitOk;
  const auto parsed = ParseOrFail(args, {{"format", true}}, "stats", console, exit_code);
  if (!parsed) return exit_code;
  if (parsed->positional.size() != 1) {
    return UsageError(console, "stats", std::string(msg::kNeedOneTaskFile));
  }
  const std::string format = parsed->Last("format").value_or("text");
  if (format != "text" && format != "json") {
    return UsageError(console, "stats", std::string(msg::kStatsFormats));
  }
  auto task = OpenSnapshotOrFail(TaskFileArgument(parsed->positional[0]), console);
  if (!task) return kExitFailure;
  engine::StatisticsTree tree;
  tree.FillTree(task->settings().max_depth);
  tree.RefreshCounts(task->store(), nullptr);
  if (format == "json") {
    PrintStatisticsJson(console.out, tree);
  } else {
    PrintStatisticsTree(console.out, tree);
  }
  return kExitOk;
}

}  // namespace trelliq::cli
