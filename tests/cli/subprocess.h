// Child processes for the tests: run a program with an argument vector
// (never a shell), collect its output, send it signals, wait with a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace trelliq::testing {

struct ProcessResult {
  int exit_code = -1;  // the exit status, or -1 when it died by a signal
  int signal = 0;      // the signal that ended it, or 0
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the given arguments; extra_env entries
  // ("NAME=value") are added to this process's environment. `unprivileged`
  // runs it as kUnprivilegedUid when this process is the superuser, whom
  // file modes do not stop (for tests of permissions).
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
               bool unprivileged = false);
  ~ChildProcess();  // kills and reaps a child that is still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Signal(int signal_number);
  // Reads output until the child has ended or the deadline passes; nothing
  // when it is still running then.
  std::optional<ProcessResult> Wait(std::chrono::milliseconds deadline);
  // Output collected so far (Wait, WaitForOutput and Poll collect it).
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // Collects output until `text` appears in stdout or the deadline passes.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds deadline);

 private:
  void Collect(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<ProcessResult> result_;
};

// Runs a program to its end (at most `deadline`); a child still running then
// is killed and reported with signal SIGKILL.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extra_env = {},
                         std::chrono::milliseconds deadline = std::chrono::seconds(60),
                         bool unprivileged = false);

// Runs a program on a pseudo-terminal `columns` wide to its end (at most
// `deadline`) and gives what it wrote there, as the terminal received it.
std::string RunOnTerminal(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env, int columns,
                          std::chrono::milliseconds deadline = std::chrono::seconds(60));

// The user and group that unprivileged children run as.
inline constexpr uid_t kUnprivilegedUid = 65534;
inline constexpr gid_t kUnprivilegedGid = 65534;

}  // namespace trelliq::testing
