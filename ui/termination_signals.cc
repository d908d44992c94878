/*
 * Carries a termination signal from its handler into the Qt event loop: the handler writes one
 * byte to a pipe, the notifier wakes Read, and Read emits Received for each byte. The write end is
 * a global because a handler has no object to reach it through.
 */
#include "ui/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>

namespace trelliq::ui {
namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> write_fd{-1};
struct sigaction previous[kSignals.size()];

void OnSignal(int signal_number) {
  // The write may change errno, which the interrupted code may be about to read.
  const int saved_errno = errno;
  const int fd = write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  int fds[2];
  // Non-blocking ends keep the handler from hanging on a full pipe and let the loop in Read stop
  // at an empty one.
  if (write_fd.load() >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_fd_ = fds[0];
  write_fd.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &action, &previous[i]);
  notifier_ = new QSocketNotifier(read_fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Read);
}

TerminationSignals::~TerminationSignals() {
  if (notifier_ == nullptr) return;
  // The handlers go back before the pipe closes, so a later signal does not write to a closed
  // descriptor.
  for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &previous[i], nullptr);
  const int fd = write_fd.exchange(-1);
  ::close(fd);
  ::close(read_fd_);
}

void TerminationSignals::Read() {
  unsigned char byte = 0;
  while (::read(read_fd_, &byte, 1) == 1) emit Received(byte);
}

}  // namespace trelliq::ui
