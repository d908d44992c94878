#include "base/browser.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "base/program_settings.h"

extern char** environ;

namespace trelliq {
namespace {

constexpr const char* kDefaultBrowser = "xdg-open";

class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

}  // namespace

std::string BrowserCommand() {
  std::string command = ReadProgramSettings().browser;
  return command.empty() ? kDefaultBrowser : command;
}

std::vector<std::string> BrowserArguments(const std::string& url) {
  return {BrowserCommand(), url};
}

bool OpenInBrowser(const std::string& url) {
  // A text starting with "-" would reach the browser as an option.
  if (url.empty() || url.front() == '-') return false;
  std::vector<std::string> arguments = BrowserArguments(url);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  SpawnFileActions actions;
  if (!actions.ok()) return false;
  // The browser reads nothing of ours and inherits no descriptor beyond the
  // standard output and error.
  if (::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
      ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3) != 0) {
    return false;
  }
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ) != 0) {
    return false;
  }
  // The caller never waits for the browser; a detached waiter reaps it so
  // that no zombie is left behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace trelliq
