/*
 * Lets a test answer windows that block their caller, and supplies the folders, tasks and records
 * that dialog tests work on. A test arms an answer first and then triggers the window; a timer
 * polls for it from whatever event loop is running, acts on it and deletes itself. The timers are
 * kept in one shared list, so that a test's cleanup can end those that found nothing. HeldRun goes
 * further and keeps a real crawl under way by holding back its server's reply until it is
 * released.
 */
#include "tests/dialogs/dialog_test_support.h"

#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/program_paths.h"
#include "pipeline/pipeline.h"
#include "store/store.h"

namespace trelliq::ui::testing {
namespace {

// How long a helper waits for the window it is to answer.
constexpr int kAnswerTimeoutMs = 10000;

// The polls still waiting, so that a test can end those it left.
std::vector<QPointer<QTimer>>& PendingPolls() {
  // The guarded pointers turn null when a poll deletes its timer, so finished entries may stay in
  // the list harmlessly.
  static std::vector<QPointer<QTimer>> polls;
  return polls;
}

// Polls `find` from the event loop (also from the nested loop of a modal
// window) until it returns true or the time is up.
void PollUntil(std::function<bool()> find) {
  // The timer has no parent and ends itself after the answer or the time-out. A time-out is not
  // reported here: the test notices it by what the answer failed to bring about.
  auto* timer = new QTimer;
  PendingPolls().emplace_back(timer);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, find = std::move(find)] {
    // The search comes before the clock, so a window that is there on the last tick is still
    // answered.
    if (find() || clock->elapsed() > kAnswerTimeoutMs) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

}  // namespace

ProgramFolder::ProgramFolder() {
  // The folder has to exist before the template can be copied into it, and it is complete before
  // the program is pointed at it.
  std::filesystem::create_directory(program_dir());
  std::filesystem::copy_file(TRELLIQ_TEST_TEMPLATE, program_dir() + "/_dbt");
  OverrideProgramDir(program_dir());
}

ProgramFolder::~ProgramFolder() { OverrideProgramDir(""); }

void ProgramFolder::UseRecordingBrowser() {
  const std::string script = File("browser.sh");
  // The script appends each of its arguments to the log as a line of its own. The log's path
  // stands in single quotes, so it may hold spaces but no single quote.
  task::testing::WriteFile(script,
                           "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + File("browser.log") + "'\n");
  ::chmod(script.c_str(), 0755);
  // Appended, so that settings already in the file stay. The temporary stream is closed at the end
  // of the statement, and the lines are on disk when the method returns.
  std::ofstream(program_dir() + "/reg.ini", std::ios::app) << "[reg]\nbrowser=" << script << "\n";
}

std::vector<std::string> ProgramFolder::BrowserLog() const {
  std::istringstream in(task::testing::ReadFile(File("browser.log")));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::unique_ptr<task::CrawlTask> ProgramFolder::CreateTask(const std::string& name,
                                                           const std::vector<std::string>& urls,
                                                           int max_depth) {
  const std::string path = File(name);
  // The task is created as a file and then opened from it. Callers learn of a failure by the null
  // pointer alone, as the status is not passed on.
  if (!task::CrawlTask::CreateTask(path, max_depth, urls).ok()) return nullptr;
  Status status;
  return task::CrawlTask::Open(path, status);
}

std::vector<store::UrlRecord> NumberedRecords(int first, int n, std::uint32_t level) {
  std::vector<store::UrlRecord> records(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int number = first + i;
    char digits[16];
    // Padded to six digits, so that the URLs sort as text in the same order as the numbers.
    std::snprintf(digits, sizeof digits, "%06d", number);
    store::UrlRecord& r = records[static_cast<std::size_t>(i)];
    r.id = static_cast<std::uint32_t>(number);
    r.status_code = 404;
    r.level = level;
    r.url.Assign(std::string("http://site.example/p") + digits + ".html");
    r.referrer.Assign("http://site.example/");
    r.title.Assign(std::string("标题 ") + digits);
    r.charset.Assign("utf-8");
    r.extension.Assign("html");
    r.reason.Assign("Not Found");
    r.updated.Assign("Mon, 01 Jan 2024 00:00:00 GMT");
    char stamp[32];
    // One second per number: 3725 gives 01:02:05. Time order is number order up to 86399; 86400
    // starts again at 00:00:00.
    std::snprintf(stamp, sizeof stamp, "2024-01-01 %02d:%02d:%02d", number / 3600 % 24,
                  number / 60 % 60, number % 60);
    r.timestamp.Assign(stamp);
  }
  return records;
}

void InsertRecords(store::CrawlStore& store, store::StoreTable table,
                   const std::vector<store::UrlRecord>& records) {
  const int n = static_cast<int>(records.size());
  // Cut into batches of at most kBatchRows, the last one taking what is left. An empty list
  // inserts nothing.
  for (int first = 0; first < n; first += store::kBatchRows) {
    store.InsertBatch(table, records.data() + first, std::min(store::kBatchRows, n - first));
  }
}

std::vector<store::UrlRecord> TableRows(store::CrawlStore& store, store::StoreTable table) {
  std::vector<store::UrlRecord> rows;
  // The limit of 1 << 30 rows, over a thousand million, stands for no limit.
  store.ReadSorted(table, store::SortKey::kTime, false, 1 << 30,
                   [&](const store::UrlRecord& r) { rows.push_back(r); });
  return rows;
}

void Type(QLineEdit* edit, const QString& text) {
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Delete);
  for (QChar c : text) {
    // Key clicks are made from ASCII characters. The others are inserted at the cursor, which
    // moves on with each, so mixed text keeps its order.
    if (c.unicode() < 0x80) {
      QTest::keyClicks(edit, QString(c));
    } else {
      edit->insert(QString(c));
    }
  }
}

QStringList Entries(const QListWidget* list) {
  QStringList entries;
  for (int i = 0; i < list->count(); ++i) entries << list->item(i)->text();
  return entries;
}

void ClickRow(QListWidget* list, int row, Qt::KeyboardModifiers modifiers) {
  QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                    list->visualItemRect(list->item(row)).center());
}

void CancelPendingAnswers() {
  for (const QPointer<QTimer>& timer : PendingPolls()) {
    // Only polls still waiting have a timer left; the finished ones have become null.
    if (timer) timer->deleteLater();
  }
  PendingPolls().clear();
}

void AnswerNextModal(QWidget* except, std::function<bool(QWidget*)> answer) {
  // Guarded, because the window to be skipped may be gone before the poll ends.
  QPointer<QWidget> skip(except);
  PollUntil([skip, answer = std::move(answer)] {
    QWidget* modal = QApplication::activeModalWidget();
    // Returning false keeps the poll going, and so does an answer that finds the wrong kind of
    // window.
    if (modal == nullptr || modal == skip.data()) return false;
    return answer(modal);
  });
}

void CloseNextMessageBox(QWidget* except, SeenMessage* seen) {
  AnswerNextModal(except, [seen](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box == nullptr) return false;
    // Everything is read before the click, which closes the box. `seen` is written from the poll,
    // so it has to outlive it; its `shown` flag tells the test that a box came.
    seen->title = box->windowTitle();
    seen->text = box->text();
    seen->icon = box->icon();
    seen->shown = true;
    box->buttons().front()->click();
    return true;
  });
}

void AnswerNextFileDialog(QWidget* except, const QString& path, QStringList* filters,
                          QString* default_suffix) {
  AnswerNextModal(except, [path, filters, default_suffix](QWidget* widget) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    if (dialog == nullptr) return false;
    if (filters != nullptr) *filters = dialog->nameFilters();
    if (default_suffix != nullptr) *default_suffix = dialog->defaultSuffix();
    // An empty path stands for a user who cancels.
    if (path.isEmpty()) {
      dialog->reject();
    } else {
      dialog->selectFile(path);
      // Called through the base class, where accept is public; being virtual, it still runs the
      // file dialog's own version.
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept checks the name
    }
    return true;
  });
}

void AnswerNextPopup(std::function<void(QMenu*)> answer) {
  PollUntil([answer = std::move(answer)] {
    // A menu on its way in or out is not answered; the poll waits until it is visible.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr || !menu->isVisible()) return false;
    answer(menu);
    return true;
  });
}

HeldRun::HeldRun() {
  server_.Serve("/start", [this](const trelliq::testing::ReceivedRequest&) {
    std::unique_lock lock(mutex_);
    // Blocks the server's handler, and with it the run's request. The flag is tested as well as
    // the signal, so a release that comes before the request is not missed.
    released_cv_.wait(lock, [this] { return released_; });
    return trelliq::testing::HtmlReply("<html><body>held</body></html>");
  });
  const std::string home = ProgramFile("home");
  control_ =
      std::make_unique<engine::RunControl>(front_end_, environment_, [home](task::CrawlTask&) {
        pipeline::PipelineOptions options;
        options.program = ReadProgramSettings();
        options.home_dir = home;  // no browser profile, so no cookies of the user's
        return pipeline::CreatePipeline(options);
      });
}

HeldRun::~HeldRun() {
  // The reply is let go first, since ending the run could otherwise wait on a request that is
  // never answered.
  Release();
  control_.reset();  // ends the run before its task goes
  task_.reset();
}

task::CrawlTask* HeldRun::CreateTask(ProgramFolder& folder) {
  task_ = folder.CreateTask("run.TRQv8", {StartUrl()});
  // HeldRun keeps the task; the caller's pointer is good until another is created or HeldRun goes.
  return task_.get();
}

bool HeldRun::Start() {
  if (task_ == nullptr) return false;
  // The run waits on the server well within its network time-out.
  task_->settings().conn_timeout = 15000;
  // With one thread the run has a single request under way, the one that is held.
  task_->settings().max_thread = 1;
  control_->SetOpenTask(task_.get());
  if (!control_->Run().ok()) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // The run is driven from this loop until the server has seen the request. Only then does Start
    // return true, so the caller can rely on a crawl that is truly busy; after ten seconds it
    // gives up.
    control_->AdmitTick();
    if (!server_.RequestsFor("/start").empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void HeldRun::Release() {
  {
    // The lock ends before the notification, so that the woken handler can take the mutex at once.
    // Once set, the flag stays set and later requests are answered without waiting.
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

}  // namespace trelliq::ui::testing
