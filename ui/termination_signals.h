// SIGTERM, SIGINT and SIGHUP end the desktop program as a confirmed exit
// does (a crawl in progress is stopped and waited for, so that everything
// it holds in memory is written) instead of killing it on the spot.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace trelliq::ui {

// Installs the handlers for its lifetime; one instance at a time. The
// handler only writes the signal's number to a pipe (with SA_RESTART, so
// no call of another thread fails for it); the UI thread reads it.
class TerminationSignals final : public QObject {
  Q_OBJECT

 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  // Restores the previous handlers.
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  bool installed() const { return notifier_ != nullptr; }

 signals:
  void Received(int signal_number);

 private:
  void Read();

  int read_fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace trelliq::ui
