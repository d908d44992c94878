/*
 * Runs programs by fork and exec and gathers what they write, either through two pipes or through
 * a pseudo-terminal. The ChildProcess constructor starts the child; Wait and WaitForOutput then
 * loop over Collect, which polls both pipes and appends to out_ and err_. A descriptor of -1 marks
 * a stream that has ended, and a set result_ marks a child already reaped, whose pid must not be
 * used again. RunProcess wraps this in one call with a kill at the deadline, while RunOnTerminal
 * has its own loop, because a terminal merges both streams into one.
 */
#include "tests/cli/subprocess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace trelliq::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Reads until the pipe is empty, which needs a non-blocking descriptor. `fd` is a reference so
// that closing it also sets the caller's member to -1.
void ReadAvailable(int& fd, std::string& into) {
  if (fd < 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    close(fd);  // end of file or an error: the child closed its end
    fd = -1;
    return;
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extra_env, bool unprivileged) {
  const bool drop = unprivileged && geteuid() == 0;
  // Everything the child needs is prepared before fork(): between fork() and
  // exec only async-signal-safe calls are allowed.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) env_storage.emplace_back(*e);
  for (const auto& e : extra_env) env_storage.push_back(e);
  // Pointers are taken only once env_storage is complete; a later push_back could move the strings
  // and leave them dangling.
  std::vector<char*> env;
  for (auto& e : env_storage) env.push_back(e.data());
  env.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile, where an open write
  // end would hold back end of file. The copies made by dup2 below do not inherit the flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A child outlives no test: should the test process die (a crash, a
    // closed pipe, a time-out kill), the child is sent SIGTERM.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before prctl took effect, in which case no signal would come; a
    // changed parent pid shows this.
    if (getppid() != parent) _exit(127);
    // Default signal handling and an empty mask, whatever the runner set up.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    // Ignored signals and the signal mask survive exec, hence the reset. The calls for SIGKILL and
    // SIGSTOP fail, which does no harm.
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    // The user is changed last, since without superuser rights the group calls would be refused.
    // Status 126 marks a failure here, 127 a failed exec.
    if (drop && (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedGid) != 0 ||
                 setuid(kUnprivilegedUid) != 0)) {
      _exit(126);
    }
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  if (pid > 0) pid_ = pid;
  // The parent must give up its copies of the write ends, or reading would never reach end of file
  // and Wait would not finish draining.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  // Once result_ is set the child has been reaped, and the system may have given its pid to
  // another process.
  if (pid_ > 0 && !result_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void ChildProcess::Signal(int signal_number) {
  if (pid_ > 0 && !result_) kill(pid_, signal_number);
}

void ChildProcess::Collect(int timeout_ms) {
  // poll skips negative descriptors, so a stream that has ended needs no case of its own.
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ >= 0 || err_fd_ >= 0) poll(fds, 2, timeout_ms);
  ReadAvailable(out_fd_, out_);
  ReadAvailable(err_fd_, err_);
}

// An empty result leaves the child running, so the caller may signal it and wait again. After the
// end, further calls return the stored result.
std::optional<ProcessResult> ChildProcess::Wait(std::chrono::milliseconds deadline) {
  if (result_) return result_;
  if (pid_ <= 0) return std::nullopt;
  const auto end = Clock::now() + deadline;
  for (;;) {
    // Reading before each check keeps the pipes from filling up; a child blocked on a full pipe
    // would never exit.
    Collect(20);
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Whatever the child wrote last is still in the pipes.
      while (out_fd_ >= 0 || err_fd_ >= 0) Collect(100);
      ProcessResult result;
      if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
      result.out = out_;
      result.err = err_;
      result_ = result;
      return result_;
    }
    if (Clock::now() >= end) return std::nullopt;
  }
}

// Searches all stdout collected since the start, so text that arrived before the call counts too.
// Gives up early when both streams have ended.
bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (out_.find(text) == std::string::npos) {
    if (Clock::now() >= end || (out_fd_ < 0 && err_fd_ < 0)) return false;
    Collect(20);
  }
  return true;
}

ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extra_env,
                         std::chrono::milliseconds deadline, bool unprivileged) {
  ChildProcess child(argv, extra_env, unprivileged);
  if (!child.started()) {
    ProcessResult failed;
    failed.err = "could not start " + argv[0] + ": " + std::strerror(errno);
    return failed;
  }
  if (auto result = child.Wait(deadline)) return *result;
  child.Signal(SIGKILL);
  // The second wait reaps the killed child and picks up its remaining output.
  auto result = child.Wait(std::chrono::seconds(10));
  ProcessResult killed = result.value_or(ProcessResult{});
  killed.signal = SIGKILL;
  return killed;
}

std::string RunOnTerminal(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env, int columns,
                          std::chrono::milliseconds deadline) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) env_storage.emplace_back(*e);
  for (const auto& e : extra_env) env_storage.push_back(e);
  std::vector<char*> env;
  for (auto& e : env_storage) env.push_back(e.data());
  env.push_back(nullptr);

  winsize size{};
  size.ws_row = 24;
  size.ws_col = static_cast<unsigned short>(columns);
  int master = -1;
  // The child gets the terminal as stdin, stdout and stderr. Its exit status is not reported, and
  // a failed fork gives an empty string.
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return {};
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  std::string out;
  const auto end = Clock::now() + deadline;
  char buffer[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // The 50 ms limit lets the loop check the deadline while the child is silent.
    if (poll(&p, 1, 50) > 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // EIO: the child closed the terminal
    }
    if (Clock::now() >= end) {
      kill(pid, SIGKILL);
      break;
    }
  }
  close(master);
  waitpid(pid, nullptr, 0);
  return out;
}

}  // namespace trelliq::testing
