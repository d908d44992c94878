// What the dialog tests share: a program folder with the built template
// database and its own reg.ini, tasks created in it, answers to the modal
// windows a dialog opens (message boxes, file dialogs, context menus), and a
// real run held in progress by a loopback server that answers only when told.
#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QString>
#include <QTest>

#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/run_control.h"
#include "store/url_record.h"
#include "task/crawl_task.h"
#include "tests/fetch/loopback_server.h"
#include "tests/task/temp_dir.h"

class QMenu;
class QWidget;

namespace trelliq::ui::testing {

// A scratch folder that stands in for the program's folder (the template
// database, reg.ini) for as long as it lives.
class ProgramFolder {
 public:
  ProgramFolder();
  ~ProgramFolder();
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  // A path inside the scratch folder (not the program folder).
  std::string File(const std::string& name) const { return dir_.File(name); }
  QString QFile(const std::string& name) const { return QString::fromStdString(File(name)); }
  std::string program_dir() const { return dir_.File("program"); }
  // Makes the browser a script that appends its arguments, one per line, to
  // File("browser.log"); BrowserLog() reads them.
  void UseRecordingBrowser();
  std::vector<std::string> BrowserLog() const;

  // Creates a task file in the scratch folder and opens it.
  std::unique_ptr<task::CrawlTask> CreateTask(const std::string& name,
                                              const std::vector<std::string>& urls,
                                              int max_depth = 3);

 private:
  task::testing::TempDir dir_;
};

// `n` records for a table, numbered from `first`: id, URL, time stamp and
// extension all sort in the same order as the numbers unless told otherwise.
std::vector<store::UrlRecord> NumberedRecords(int first, int n, std::uint32_t level = 1);
// Inserts records in batches of 60.
void InsertRecords(store::CrawlStore& store, store::StoreTable table,
                   const std::vector<store::UrlRecord>& records);
// A count of the store as a number, whether the store's StoredCount gives
// the number itself or none for a failed read (then the largest number).
inline std::uint32_t Count(std::uint32_t n) { return n; }
inline std::uint32_t Count(const std::optional<std::uint32_t>& n) {
  return n.value_or(std::numeric_limits<std::uint32_t>::max());
}

// Every record of a table, in time-stamp order.
std::vector<store::UrlRecord> TableRows(store::CrawlStore& store, store::StoreTable table);

// ---- Driving widgets ---------------------------------------------------------

template <typename T>
T* Child(QWidget* parent, const char* name) {
  return parent->findChild<T*>(QLatin1String(name));
}

inline void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

// Replaces an edit's text by typing, as a user would; text beyond ASCII
// arrives as an input method or a paste would bring it.
void Type(QLineEdit* edit, const QString& text);

// A list's entries, in order.
QStringList Entries(const QListWidget* list);

// Clicks a row of a list with Ctrl held (adds it to the selection), or
// without (selects it alone).
void ClickRow(QListWidget* list, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// ---- Modal windows ------------------------------------------------------------

// What a message box showed.
struct SeenMessage {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool shown = false;
};

// Answers the next modal window other than `except` (the dialog under test)
// for which `answer` returns true; gives up after a few seconds. Call it
// before the click that opens the window.
void AnswerNextModal(QWidget* except, std::function<bool(QWidget*)> answer);
// Records the next message box and presses its only button.
void CloseNextMessageBox(QWidget* except, SeenMessage* seen);
// Chooses `path` in the next file dialog (empty: cancels it); records the
// dialog's name filters and default suffix when asked.
void AnswerNextFileDialog(QWidget* except, const QString& path, QStringList* filters = nullptr,
                          QString* default_suffix = nullptr);
// Ends the answers that are still waiting (a test's cleanup calls it).
void CancelPendingAnswers();
// Runs `answer` on the next context menu; it must close the menu (trigger
// an action or hide it).
void AnswerNextPopup(std::function<void(QMenu*)> answer);

// ---- A run held in progress ---------------------------------------------------

// A loopback server whose pages answer only after Release(), so that a run
// of a task whose start URL is on it stays in progress; a real pipeline.
class HeldRun {
 public:
  HeldRun();
  ~HeldRun();  // releases the server, ends the run, closes the task
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  std::string StartUrl() const { return server_.Url("/start"); }
  // The task of the run, whose start URL is StartUrl(); owned by the run.
  task::CrawlTask* CreateTask(ProgramFolder& folder);
  // Runs the task until a worker waits on the server; false when that did
  // not happen within a few seconds.
  bool Start();
  // Lets the server answer; the run can then end.
  void Release();
  engine::RunControl& control() { return *control_; }

 private:
  trelliq::testing::LoopbackServer server_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;  // guarded by mutex_
  engine::RunFrontEnd front_end_;
  engine::SystemEnvironment environment_;
  std::unique_ptr<engine::RunControl> control_;
  std::unique_ptr<task::CrawlTask> task_;
};

}  // namespace trelliq::ui::testing
