/*
 * Runs a real nginx as a child process for end-to-end tests. The constructor fills in a
 * configuration template, starts nginx and probes its port by connecting until it answers, with a
 * fresh port for each new attempt. The outcome is kept in port_: zero means that nginx is not
 * running and error_ says why, while a positive port goes with a process_ that the destructor has
 * to stop.
 */
#include "tests/e2e/nginx_server.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/cli/test_support.h"

namespace trelliq::testing {
namespace {

sockaddr_in Loopback2(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
  return address;
}

// A port on 127.0.0.2 that nobody listens on at this moment.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // Port 0 lets the kernel choose; getsockname then reads the chosen number back. If any call
  // fails, the result stays 0.
  sockaddr_in address = Loopback2(0);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool Answers(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address = Loopback2(port);
  // A completed connection is answer enough: no request is sent, and the socket is closed at once.
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a value that contains its own placeholder is
  // not expanded again. `from` must not be empty, as an empty text is found at every position.
  for (auto pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

std::string NginxServer::Executable() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

NginxServer::NginxServer(const std::string& root, const std::string& run_folder) {
  const std::string nginx = Executable();
  if (nginx.empty()) {
    error_ = "nginx is not installed (bash scripts/setup.sh installs it)";
    return;
  }
  std::filesystem::create_directories(run_folder);
  const std::string config_template =
      ReadWholeFile(std::string(TRELLIQ_SOURCE_DIR) + "/samples/nginx.conf.in");
  if (config_template.empty()) {
    error_ = "samples/nginx.conf.in is missing";
    return;
  }
  std::string user_line;
  if (geteuid() == 0) {
    // As root, nginx's workers would otherwise read the site as "nobody".
    const passwd* user = getpwuid(geteuid());
    const group* group = getgrgid(getegid());
    // Without both names user_line stays empty, and @USER_LINE@ is simply removed from the
    // configuration.
    if (user != nullptr && group != nullptr) {
      user_line = std::string("user ") + user->pw_name + " " + group->gr_name + ";";
    }
  }
  // A port can be taken between the probe and nginx's bind: try a few.
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    const int port = FreePort();
    std::string config = config_template;
    ReplaceAll(config, "@ROOT@", root);
    ReplaceAll(config, "@RUN@", run_folder);
    ReplaceAll(config, "@PORT@", std::to_string(port));
    ReplaceAll(config, "@USER_LINE@", user_line);
    WriteWholeFile(run_folder + "/nginx.conf", config);
    // "daemon off;" keeps nginx's master as the direct child, so Wait and Signal reach nginx
    // itself and not a launcher that has already exited. The -e log is the file that error_ quotes
    // on failure.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{nginx, "-p", run_folder, "-e", run_folder + "/error.log", "-c",
                                 run_folder + "/nginx.conf", "-g", "daemon off;"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Answers(port)) {
        port_ = port;
        break;
      }
      // The wait is also the pause between two probes: 20 ms each, so up to about 500 probes in
      // the 10 seconds.
      if (process_->Wait(std::chrono::milliseconds(20))) break;  // it gave up
    }
    // Dropping the child of a failed attempt leaves process_ set only when port_ is, which the
    // destructor relies on.
    if (port_ == 0) process_.reset();
  }
  if (port_ == 0) error_ = "nginx did not start: " + ReadWholeFile(run_folder + "/error.log");
}

NginxServer::~NginxServer() {
  if (!process_) return;
  // SIGTERM asks nginx for a fast shutdown; SIGKILL follows only if it has not ended within 10
  // seconds.
  process_->Signal(SIGTERM);
  if (!process_->Wait(std::chrono::seconds(10))) process_->Signal(SIGKILL);
}

std::string NginxServer::Origin() const { return "http://127.0.0.2:" + std::to_string(port_); }

}  // namespace trelliq::testing
