// What the desktop app's tests share: a program folder of their own, tasks
// made with the real task code, a site on 127.0.0.2, a gate that holds a
// run's workers on demand, and helpers that answer modal boxes and wait
// while the event loop runs.
#pragma once

#include <QMessageBox>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_control.h"
#include "task/task_settings.h"
#include "tests/fetch/loopback_server.h"
#include "ui/main_window.h"

namespace trelliq::ui::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);

// A program folder for one test (the template database, code.ini and a
// reg.ini whose browser is a script that writes each URL it is given to a
// log), in force until it goes.
class ProgramFolder {
 public:
  ProgramFolder();
  ~ProgramFolder();
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;
  const std::string& path() const { return dir_.path(); }
  // Lines the browser script was given, oldest first.
  std::vector<std::string> OpenedUrls() const;
  // Sets a key of reg.ini's section "reg". No cookies of the user's own
  // browser reach a test: "cookieSource" is an empty cookie file unless a
  // test names another.
  void SetSetting(const std::string& key, const std::string& value);

 private:
  void WriteSettings();
  TempDir dir_;
  std::map<std::string, std::string> settings_;
};

// Creates a task file with start URLs and the given settings.
std::string MakeTask(const std::string& folder, const std::string& name, int max_depth,
                     const std::vector<std::string>& start_urls,
                     const std::function<void(task::TaskSettings&)>& adjust = {});

// Rows of a table (at a level, or all levels) read straight from a task's
// database file.
std::int64_t StoredRows(const std::string& database_path, const std::string& table,
                        std::optional<int> level = std::nullopt);

// Runs the event loop until `condition` holds or `timeout_ms` passed.
bool WaitFor(const std::function<bool()>& condition, int timeout_ms = 20000);

// Holds a run's workers before they process their URL, until released.
// Wraps a factory of the real pipeline; a held worker has taken its record
// and sits in the pipeline's place.
class ProcessorGate {
 public:
  ProcessorGate() : state_(std::make_shared<State>()) {}
  engine::ProcessorFactory Wrap(engine::ProcessorFactory real) const;
  void Hold();
  void Release();
  int waiting() const;  // workers held right now
  int passed() const;   // workers let through so far

  struct State {
    mutable std::mutex mutex;
    std::condition_variable opened;
    bool held = false;  // guarded by mutex
    int waiting = 0;    // guarded by mutex
    std::atomic<int> passed{0};
  };

 private:
  std::shared_ptr<State> state_;
};

// Pages of a small site: "/" links to /p1.html ... /pN.html, which link
// nowhere.
void ServeSite(trelliq::testing::LoopbackServer& server, int pages);

// What a modal message box showed and which button the answerer clicked.
struct AnsweredBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString default_button;
  QStringList buttons;
};

// Waits in the background for the next modal QMessageBox, records it and
// clicks the button with `button_text`. Runs while the box's own event loop
// does, so it is armed before the call that shows the box.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(QString button_text);
  ~BoxAnswerer();
  bool answered() const { return answered_; }
  const AnsweredBox& box() const { return box_; }

 private:
  void Poll();
  QString button_text_;
  bool answered_ = false;
  AnsweredBox box_;
  class QTimer* timer_;
};

// Another process that holds a task file's lock (flock(1)) until it goes.
// Started with posix_spawn, which ThreadSanitizer follows, not fork.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  // True once the other process holds the lock.
  bool WaitLocked(int timeout_ms = 10000);
  void Release();

 private:
  int pid_ = -1;
  int output_ = -1;
};

// Dialog openers that only count their calls (the real dialogs live elsewhere).
struct RecordingOpeners {
  int new_task = 0;
  int properties = 0;
  int user_agent = 0;
  std::vector<int> data_views;
  QString new_task_result;
  DialogOpeners Openers();
};

}  // namespace trelliq::ui::testing
