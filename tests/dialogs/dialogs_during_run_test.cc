// The dialogs while a real run is in progress: the real pipeline fetches the
// task's start URL from a loopback server that holds its answer, so the run
// stays in progress while the dialogs are used.
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <filesystem>
#include <memory>

#include "base/program_paths.h"
#include "store/store.h"
#include "tests/dialogs/dialog_test_support.h"
#include "ui/data_view_dialog.h"
#include "ui/properties_sheet.h"
#include "ui/record_table_model.h"
#include "ui/user_agent_dialog.h"

namespace trelliq::ui {
namespace {

using store::StoreTable;
using testing::Child;
using testing::Click;

}  // namespace

// Opens the properties sheet, the user-agent dialog and a data view one after another, each in its
// own test, against a run that is really going on. init() starts that run and leaves a worker
// waiting on the held server, so the state under test cannot end by itself while a dialog is used.
// The first two dialogs are told of the run by a flag given to their constructor; the data view
// works on the run's own store instead. Two tests check that nothing was changed, the third that
// rows can move while the run goes on.
class DialogsDuringRunTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void propertiesAreReadOnlyAndOkChangesNothing();
  void userAgentCannotChangeButTheLookUpWorks();
  void dataViewsReadAndMoveWithoutStoppingTheRun();

 private:
  // Declared before run_, so it is destroyed after it: the run's task file lies in this folder.
  std::unique_ptr<testing::ProgramFolder> folder_;
  std::unique_ptr<testing::HeldRun> run_;
  // Not owned: the run owns the task, so this pointer is good only until run_ is reset.
  task::CrawlTask* task_ = nullptr;
};

// The folder comes first because the task is created in it, and Start() needs the task. A QVERIFY
// that fails here keeps the test function from running, so the tests can use task_ without
// checking it.
void DialogsDuringRunTest::init() {
  folder_ = std::make_unique<testing::ProgramFolder>();
  folder_->UseRecordingBrowser();
  run_ = std::make_unique<testing::HeldRun>();
  task_ = run_->CreateTask(*folder_);
  QVERIFY(task_ != nullptr);
  QVERIFY(run_->Start());
  QVERIFY(run_->control().running());
}

// Waiting answers end first, so that none acts on a window of the next test. The run goes before
// the folder because its destructor still has to end the run and close a task stored there.
void DialogsDuringRunTest::cleanup() {
  testing::CancelPendingAnswers();
  run_.reset();
  folder_.reset();
}

void DialogsDuringRunTest::propertiesAreReadOnlyAndOkChangesNothing() {
  // A reference to the task's live settings, the same object the sheet is given, so anything OK
  // wrote back would show in the comparisons at the end.
  task::TaskSettings& settings = task_->settings();
  // The run took its own copy; what the sheet would change shows here.
  settings.conn_timeout = 6500;
  settings.allow_image = true;
  settings.keep_file_names = false;
  settings.includeds = {"http://in.example/"};
  settings.excludeds = {"http://in.example/x"};
  PropertiesSheet sheet(settings, run_->control().running());
  sheet.show();
  QVERIFY(QTest::qWaitForWindowExposed(&sheet));
  auto* pages = Child<QTabWidget>(&sheet, "pages");
  // Brings every page to the front once, so that whatever a page does on being shown has happened
  // before its fields are checked.
  for (int page = 0; page < pages->count(); ++page) pages->setCurrentIndex(page);

  for (const char* name :
       {"maxThread", "connTimeout", "secMaxRunning", "kbMaxDownloadSpeed", "fileTimeout"}) {
    QVERIFY2(!Child<QLineEdit>(&sheet, name)->isEnabled(), name);
  }
  // 6500 is shown in whole thousands as 6. The odd 500 is deliberate test data: a sheet that wrote
  // its field back would store 6000, and the check for 6500 after OK would fail.
  QCOMPARE(Child<QLineEdit>(&sheet, "connTimeout")->text(), QStringLiteral("6"));
  for (const char* name : {"includeAdd", "includeImport", "includeDelete", "excludeAdd",
                           "excludeImport", "excludeDelete"}) {
    QVERIFY2(!Child<QPushButton>(&sheet, name)->isEnabled(), name);
  }
  for (const char* name : {"includeEntry", "excludeEntry"}) {
    QVERIFY2(!Child<QLineEdit>(&sheet, name)->isEnabled(), name);
  }
  // Buttons that only read the settings stay usable during a run.
  for (const char* name : {"includeExport", "excludeExport", "copy", "export"}) {
    QVERIFY2(Child<QPushButton>(&sheet, name)->isEnabled(), name);
  }
  // Exporting still works.
  const std::string path = folder_->File("scopes.txt");
  // Set up before the click, which returns only once the file dialog has been answered; the file
  // can therefore be read straight after it.
  testing::AnswerNextFileDialog(&sheet, QString::fromStdString(path));
  Click(Child<QPushButton>(&sheet, "excludeExport"));
  QCOMPARE(task::testing::ReadFile(path), std::string("http://in.example/x\r\n"));

  Click(Child<QPushButton>(&sheet, "ok"));
  QCOMPARE(sheet.result(), int(QDialog::Accepted));
  QCOMPARE(settings.conn_timeout, 6500);
  QVERIFY(settings.allow_image);
  QVERIFY(!settings.keep_file_names);
  QCOMPARE(settings.includeds, std::vector<std::string>{"http://in.example/"});
  QCOMPARE(settings.excludeds, std::vector<std::string>{"http://in.example/x"});
  QVERIFY(run_->control().running());
}

void DialogsDuringRunTest::userAgentCannotChangeButTheLookUpWorks() {
  // Taken before the dialog exists, so the comparison at the end covers opening it as well as
  // using it.
  const std::string reg_ini = task::testing::ReadFile(RegIniPath());
  UserAgentDialog dialog(run_->control().running());
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  for (const char* name : {"userAgent", "acceptLanguage", "ok"}) {
    QVERIFY2(!Child<QWidget>(&dialog, name)->isEnabled(), name);
  }
  QCOMPARE(Child<QLineEdit>(&dialog, "acceptLanguage")->text(), QStringLiteral("zh-cn"));
  // The page is put in place before the click so that the look-up has a file to open.
  std::filesystem::create_directories(folder_->program_dir() + "/manual");
  task::testing::WriteFile(folder_->program_dir() + "/manual/useragent.html", "<html></html>");
  auto* look_up = Child<QPushButton>(&dialog, "lookUp");
  QVERIFY(look_up->isEnabled());
  Click(look_up);
  // The browser is a separate process that writes its log in its own time, hence the polling. One
  // logged line means one argument in all, so a single launch.
  QTRY_COMPARE(folder_->BrowserLog().size(), std::size_t{1});
  QVERIFY(folder_->BrowserLog().front().ends_with("/manual/useragent.html"));
  // Enter does not press the disabled OK; the file stays as it was.
  QTest::keyClick(&dialog, Qt::Key_Return);
  Click(Child<QPushButton>(&dialog, "cancel"));
  QCOMPARE(task::testing::ReadFile(RegIniPath()), reg_ini);
}

void DialogsDuringRunTest::dataViewsReadAndMoveWithoutStoppingTheRun() {
  // Failed rows at the level the run is working on, on the run's server.
  std::vector<store::UrlRecord> failed = testing::NumberedRecords(1, 3, 0);
  for (std::size_t i = 0; i < failed.size(); ++i) {
    failed[i].url.Assign(run_->StartUrl() + "?again=" + std::to_string(i));
  }
  testing::InsertRecords(task_->store(), StoreTable::kFailed, failed);
  // Both are set by the callback. Reading the queue inside it, rather than after the move, shows
  // that the row was already stored there when the refresh was asked for.
  int refreshes = 0;
  std::uint32_t queue_at_refresh = 0;
  DataViewDialog dialog(*task_, StoreTable::kFailed, [&] {
    ++refreshes;
    queue_at_refresh = testing::Count(task_->store().StoredCount(StoreTable::kQueue, 0));
  });
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  // The spy must exist before the click, and wait() counts only signals that arrive while it
  // waits, so the query has to finish through the event loop.
  QSignalSpy read(&dialog, &DataViewDialog::queryFinished);
  Click(Child<QPushButton>(&dialog, "query"));
  QVERIFY(read.wait(20000));
  QCOMPARE(dialog.model().rowCount(), 3);

  // The start URL is with the waiting worker, so Queue is empty at level 0.
  QCOMPARE(testing::Count(task_->store().StoredCount(StoreTable::kQueue, 0)), 0u);
  auto* view = Child<QTableView>(&dialog, "records");
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                    view->visualRect(view->model()->index(0, 3)).center());
  QSignalSpy moved(&dialog, &DataViewDialog::moveFinished);
  QTest::keyClick(view, Qt::Key_M, Qt::ControlModifier);
  QVERIFY(moved.wait(20000));
  // The signal's first argument is the number of rows moved: one of three, which leaves two in the
  // model.
  QCOMPARE(moved.front().at(0).toInt(), 1);
  QCOMPARE(refreshes, 1);
  QCOMPARE(queue_at_refresh, 1u);
  QCOMPARE(dialog.model().rowCount(), 2);
  QVERIFY(run_->control().running());

  // The run goes on and takes the moved row from the queue.
  run_->Release();
  // The comma expression calls both ticks on every poll and then tests the queue, so the run is
  // driven from here until the moved row is taken. The inner parentheses keep the commas inside
  // one macro argument.
  QTRY_VERIFY_WITH_TIMEOUT((run_->control().LimitTick(), run_->control().AdmitTick(),
                            testing::Count(task_->store().StoredCount(StoreTable::kQueue, 0)) == 0),
                           20000);
  Click(Child<QPushButton>(&dialog, "close"));
}

}  // namespace trelliq::ui

// Supplies main() with a QApplication and runs the private slots as tests. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(trelliq::ui::DialogsDuringRunTest)
#include "dialogs_during_run_test.moc"
