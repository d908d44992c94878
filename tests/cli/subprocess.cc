#include "tests/cli/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace trelliq::testing {
namespace {

using Clock = std::chrono::steady_clock;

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
                           const std::vector<std::string>& extra_env) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  // The child gets default signal handling and an empty mask, whatever the
  // test runner set up.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) env_storage.emplace_back(*e);
  for (const auto& e : extra_env) env_storage.push_back(e);
  std::vector<char*> env;
  for (auto& e : env_storage) env.push_back(e.data());
  env.push_back(nullptr);

  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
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
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ >= 0 || err_fd_ >= 0) poll(fds, 2, timeout_ms);
  ReadAvailable(out_fd_, out_);
  ReadAvailable(err_fd_, err_);
}

std::optional<ProcessResult> ChildProcess::Wait(std::chrono::milliseconds deadline) {
  if (result_) return result_;
  if (pid_ <= 0) return std::nullopt;
  const auto end = Clock::now() + deadline;
  for (;;) {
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
                         std::chrono::milliseconds deadline) {
  ChildProcess child(argv, extra_env);
  if (!child.started()) {
    ProcessResult failed;
    failed.err = "could not start " + argv[0] + ": " + std::strerror(errno);
    return failed;
  }
  if (auto result = child.Wait(deadline)) return *result;
  child.Signal(SIGKILL);
  auto result = child.Wait(std::chrono::seconds(10));
  ProcessResult killed = result.value_or(ProcessResult{});
  killed.signal = SIGKILL;
  return killed;
}

}  // namespace trelliq::testing
