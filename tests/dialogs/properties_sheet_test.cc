// The task properties sheet, driven as a user drives it: pages visited or
// not, edits typed, scope buttons, OK and Cancel.
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <memory>

#include "task/task_settings.h"
#include "tests/dialogs/dialog_test_support.h"
#include "ui/properties_sheet.h"

namespace trelliq::ui {
namespace {

using testing::Child;
using testing::Click;
using testing::Entries;
using testing::SeenMessage;
using testing::Type;

// Drives a PropertiesSheet through its widgets, found by object name, and checks what reaches the
// task settings. init() gives every test and data row a new program folder and fresh sample
// settings, and OpenSheet() builds the sheet on those settings. Tests change settings_ before
// opening if they need other input, call ShowPage() to make a page count as visited, then click OK
// or Cancel and compare settings_ itself, since the sheet writes into that object. This array
// holds the performance edits in the order in which the data rows list their values.
const char* const kPerformanceEdits[] = {"maxThread", "connTimeout", "secMaxRunning",
                                         "kbMaxDownloadSpeed", "fileTimeout"};

// Returns a new object on each call, so a test can change settings_ and still compare with the
// untouched values. Several values are picked to show a change: 6500 ms is no whole number of
// seconds, and the three switches are the opposite of what OK on the general page stores.
task::TaskSettings SampleSettings() {
  task::TaskSettings settings;
  settings.max_depth = 3;
  settings.max_thread = 2;
  settings.conn_timeout = 6500;
  settings.sec_max_running = 3600;
  settings.kb_max_download_speed = 64;
  settings.file_timeout = 90;
  settings.urls = {"http://start.example/a", "http://start.example/b", "http://start.example/c"};
  settings.includeds = {"http://in.example/1", "http://in.example/2"};
  settings.excludeds = {"http://in.example/1/private"};
  settings.allow_image = true;
  settings.jpeg_fallback = true;
  settings.keep_file_names = false;
  return settings;
}

// Switches pages by a real click on the middle of the tab, which is what makes the sheet treat the
// page as shown. A failed compare here marks the test as failed but returns only from this helper,
// not from the test that called it.
void ShowPage(PropertiesSheet& sheet, int page) {
  auto* pages = Child<QTabWidget>(&sheet, "pages");
  QTest::mouseClick(pages->tabBar(), Qt::LeftButton, Qt::NoModifier,
                    pages->tabBar()->tabRect(page).center());
  QCOMPARE(pages->currentIndex(), page);
}

}  // namespace

// Each private slot is a test, except init() and cleanup(), which Qt Test runs around every test
// and every data row, and the slots ending in _data, which supply the rows for the slot of the
// same name.
class PropertiesSheetTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void opensOnTheGeneralPageWithThreePagesAndTwoButtons();
  void generalPageCopiesAndExportsTheStartUrls();
  void performanceEditsAreClampedOnOk_data();
  void performanceEditsAreClampedOnOk();
  void aTimeOutOfSixAndAHalfSecondsBecomesSix();
  void aPageNeverShownTakesNothingOver();
  void cancelTakesNothingOver();
  void scopeAddRules_data();
  void scopeAddRules();
  void exportWritesTheGroupItBelongsTo();
  void importStopsAtTheFirstLineThatIsNoScope();
  void deleteSelectsTheEntryThatTakesItsPlace();

 private:
  // Gives null when the window does not appear in time, so callers must check the result before
  // using it.
  std::unique_ptr<PropertiesSheet> OpenSheet(bool run_active = false);

  std::unique_ptr<testing::ProgramFolder> folder_;
  // The sheet works on this object directly, so it has to outlive the sheet. The tests ensure that
  // by keeping the sheet in a local variable.
  task::TaskSettings settings_;
};

void PropertiesSheetTest::init() {
  folder_ = std::make_unique<testing::ProgramFolder>();
  settings_ = SampleSettings();
}

// Drops answers that were armed for a dialog or message box that never came, for instance after a
// failed check, so that they cannot act on the next test.
void PropertiesSheetTest::cleanup() {
  testing::CancelPendingAnswers();
  folder_.reset();
}

std::unique_ptr<PropertiesSheet> PropertiesSheetTest::OpenSheet(bool run_active) {
  auto sheet = std::make_unique<PropertiesSheet>(settings_, run_active);
  sheet->show();
  // QVERIFY expands to a plain return and cannot be used in a function with a return value, so
  // failure is passed on as null.
  if (!QTest::qWaitForWindowExposed(sheet.get())) return nullptr;
  return sheet;
}

void PropertiesSheetTest::opensOnTheGeneralPageWithThreePagesAndTwoButtons() {
  auto sheet = OpenSheet();
  QVERIFY(sheet);
  QCOMPARE(sheet->windowTitle(), QStringLiteral("任务属性"));
  auto* pages = Child<QTabWidget>(sheet.get(), "pages");
  QCOMPARE(pages->count(), 3);
  QCOMPARE(pages->tabText(0), QStringLiteral("普通设置"));
  QCOMPARE(pages->tabText(1), QStringLiteral("执行性能"));
  QCOMPARE(pages->tabText(2), QStringLiteral("网页地址过滤"));
  QCOMPARE(pages->currentIndex(), 0);
  QStringList buttons;
  for (QAbstractButton* button : sheet->findChild<QDialogButtonBox*>()->buttons()) {
    buttons << button->text();
  }
  QCOMPARE(buttons, (QStringList{"确定", "取消"}));
  auto* depth = Child<QLineEdit>(sheet.get(), "depth");
  QCOMPARE(depth->text(), QStringLiteral("3"));
  // The sheet was opened with run_active false, so the depth is locked even when no run is active.
  QVERIFY(!depth->isEnabled());
}

void PropertiesSheetTest::generalPageCopiesAndExportsTheStartUrls() {
  auto sheet = OpenSheet();
  QVERIFY(sheet);
  auto* list = Child<QListWidget>(sheet.get(), "startUrls");
  QCOMPARE(Entries(list), (QStringList{"http://start.example/a", "http://start.example/b",
                                       "http://start.example/c"}));
  // The rows are selected in the order 2, 0, while the clipboard is expected to hold row 0 first:
  // copying follows the list, not the clicks. Every line, the last one too, ends in CR LF.
  testing::ClickRow(list, 2);
  testing::ClickRow(list, 0, Qt::ControlModifier);
  Click(Child<QPushButton>(sheet.get(), "copy"));
  QCOMPARE(QGuiApplication::clipboard()->text(),
           QStringLiteral("http://start.example/a\r\nhttp://start.example/c\r\n"));

  const std::string path = folder_->File("start.txt");
  // The answer has to be armed before the click, because the file dialog opens and closes within
  // it. The file is then read at once, without waiting.
  testing::AnswerNextFileDialog(sheet.get(), QString::fromStdString(path));
  Click(Child<QPushButton>(sheet.get(), "export"));
  // All three addresses are written although only two rows are selected: export ignores the
  // selection that copy depends on.
  QCOMPARE(task::testing::ReadFile(path),
           "http://start.example/a\r\nhttp://start.example/b\r\nhttp://start.example/c\r\n");
}

void PropertiesSheetTest::performanceEditsAreClampedOnOk_data() {
  // The two columns differ in unit for the second value: the network time is typed in seconds and
  // stored in milliseconds, so 15 becomes 15000.
  QTest::addColumn<QStringList>("typed");  // threads, network s, running s, KB/s, file s
  QTest::addColumn<QList<int>>("stored");  // threads, network ms, running s, KB/s, file s
  // Threads go from 0 up to 1, the network time from 1 s up to 3000 ms, the running time from
  // 72001 down to 72000, the speed from 0 up to 1 and the file time from 200 down to 180.
  QTest::newRow("below and above every range")
      << QStringList{"0", "1", "72001", "0", "200"} << QList<int>{1, 3000, 72000, 1, 180};
  // Values on a limit are kept. The running time may be 0, unlike the other four, whose lowest
  // values are 1, 3, 1 and 10.
  QTest::newRow("the ranges' ends")
      << QStringList{"6", "15", "0", "256", "10"} << QList<int>{6, 15000, 0, 256, 10};
  QTest::newRow("beyond the labels, within the file's ranges")
      << QStringList{"7", "16", "999999", "257", "120"} << QList<int>{6, 15000, 72000, 256, 120};
  // Text that is no whole number counts as 0 and is then raised to the lower limit: an empty
  // network time gives 3000 and "8k" gives 1, not 8. A running time of -1 ends as 0.
  QTest::newRow("not numbers read as 0")
      << QStringList{"two", "", "-1", "8k", " "} << QList<int>{1, 3000, 0, 1, 10};
}

void PropertiesSheetTest::performanceEditsAreClampedOnOk() {
  QFETCH(QStringList, typed);
  QFETCH(QList<int>, stored);
  auto sheet = OpenSheet();
  QVERIFY(sheet);
  // Without this step OK would leave the performance values as they were, whatever the edits hold.
  ShowPage(*sheet, PropertiesSheet::kPerformancePage);
  for (int i = 0; i < 5; ++i) {
    auto* edit = Child<QLineEdit>(sheet.get(), kPerformanceEdits[i]);
    QVERIFY(edit->isEnabled());
    Type(edit, typed[i]);
  }
  Click(Child<QPushButton>(sheet.get(), "ok"));
  QCOMPARE(sheet->result(), int(QDialog::Accepted));
  QCOMPARE(settings_.max_thread, stored[0]);
  QCOMPARE(settings_.conn_timeout, stored[1]);
  QCOMPARE(settings_.sec_max_running, stored[2]);
  QCOMPARE(settings_.kb_max_download_speed, stored[3]);
  QCOMPARE(settings_.file_timeout, stored[4]);
}

// The edit shows whole seconds, so 6500 ms appears as 6. OK stores what a visited page shows, 6 *
// 1000 = 6000, even though nothing was typed. The other values survive the round trip unchanged.
void PropertiesSheetTest::aTimeOutOfSixAndAHalfSecondsBecomesSix() {
  auto sheet = OpenSheet();
  QVERIFY(sheet);
  ShowPage(*sheet, PropertiesSheet::kPerformancePage);
  QStringList shown;
  for (const char* name : kPerformanceEdits) shown << Child<QLineEdit>(sheet.get(), name)->text();
  QCOMPARE(shown, (QStringList{"2", "6", "3600", "64", "90"}));
  Click(Child<QPushButton>(sheet.get(), "ok"));
  QCOMPARE(settings_.conn_timeout, 6000);
  QCOMPARE(settings_.max_thread, 2);
  QCOMPARE(settings_.file_timeout, 90);
}

void PropertiesSheetTest::aPageNeverShownTakesNothingOver() {
  auto sheet = OpenSheet();
  QVERIFY(sheet);
  // OK is clicked straight after opening, so only the general page has been visited. The 6500 ms
  // that a visit to the performance page would turn into 6000 shows whether that page was taken
  // over.
  Click(Child<QPushButton>(sheet.get(), "ok"));
  // Neither the performance page nor the filter page was shown.
  QCOMPARE(settings_.conn_timeout, 6500);
  QCOMPARE(settings_.includeds, SampleSettings().includeds);
  QCOMPARE(settings_.excludeds, SampleSettings().excludeds);
  // The general page was: its switches are set.
  QVERIFY(!settings_.allow_image);
  QVERIFY(!settings_.jpeg_fallback);
  QVERIFY(settings_.keep_file_names);
}

void PropertiesSheetTest::cancelTakesNothingOver() {
  auto sheet = OpenSheet();
  QVERIFY(sheet);
  ShowPage(*sheet, PropertiesSheet::kPerformancePage);
  Type(Child<QLineEdit>(sheet.get(), "maxThread"), "5");
  ShowPage(*sheet, PropertiesSheet::kFilterPage);
  Type(Child<QLineEdit>(sheet.get(), "includeEntry"), "http://new.example/");
  Click(Child<QPushButton>(sheet.get(), "includeAdd"));
  // The new scope is in the list before Cancel, two sample entries plus one, so the later compare
  // proves that the list is a working copy and not the settings.
  QCOMPARE(Child<QListWidget>(sheet.get(), "includeList")->count(), 3);
  Click(Child<QPushButton>(sheet.get(), "cancel"));
  QCOMPARE(sheet->result(), int(QDialog::Rejected));
  const task::TaskSettings sample = SampleSettings();
  QCOMPARE(settings_.max_thread, sample.max_thread);
  QCOMPARE(settings_.includeds, sample.includeds);
  // OK on the general page would have cleared this switch, so its still being set shows that
  // Cancel skips that page as well.
  QVERIFY(settings_.allow_image);
}

void PropertiesSheetTest::scopeAddRules_data() {
  QTest::addColumn<QString>("group");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QStringList>("after");
  QTest::addColumn<QString>("message");
  const QStringList includeds = {"http://in.example/1", "http://in.example/2"};
  QTest::newRow("a trailing slash and a fragment go")
      << "include"
      << "http://new.example/dir/#top" << (includeds + QStringList{"http://new.example/dir"})
      << QString();
  QTest::newRow("no scheme") << "include"
                             << "new.example/x/"
                             << (includeds + QStringList{"http://new.example/x"}) << QString();
  // Scheme and host are compared without regard to case. Both existing entries begin with the
  // typed address, so it is not added, yet this counts as success: no message appears and the edit
  // is cleared.
  QTest::newRow("covered by an entry that begins with it")
      << "include"
      << "HTTP://IN.EXAMPLE/" << includeds << QString();
  QTest::newRow("the exclude group")
      << "exclude"
      << "http://in.example/2/tmp/"
      << QStringList{"http://in.example/1/private", "http://in.example/2/tmp"} << QString();
  QTest::newRow("not a URL") << "exclude"
                             << "a b" << QStringList{"http://in.example/1/private"}
                             << QStringLiteral("网址输入无效");
}

void PropertiesSheetTest::scopeAddRules() {
  QFETCH(QString, group);
  QFETCH(QString, typed);
  QFETCH(QStringList, after);
  QFETCH(QString, message);
  auto sheet = OpenSheet();
  QVERIFY(sheet);
  ShowPage(*sheet, PropertiesSheet::kFilterPage);
  const QByteArray name = group.toLatin1();
  auto* entry = Child<QLineEdit>(sheet.get(), (name + "Entry").constData());
  Type(entry, typed);
  SeenMessage seen;
  // Armed only for rows that expect a message. In the other rows nothing is handed the address of
  // seen, so its text stays empty and equals the empty message column.
  if (!message.isEmpty()) testing::CloseNextMessageBox(sheet.get(), &seen);
  Click(Child<QPushButton>(sheet.get(), (name + "Add").constData()));
  QCOMPARE(seen.text, message);
  if (!message.isEmpty()) {
    QCOMPARE(seen.title, QStringLiteral("Trelliq"));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    // Refused text stays in the edit for correction, while accepted text is cleared. In both cases
    // the focus goes back to the edit, ready for the next entry.
    QCOMPARE(entry->text(), typed);
  } else {
    QCOMPARE(entry->text(), QString());
  }
  QCOMPARE(sheet->focusWidget(), entry);
  QCOMPARE(Entries(Child<QListWidget>(sheet.get(), (name + "List").constData())), after);
  Click(Child<QPushButton>(sheet.get(), "ok"));
  // Read only after OK, since adding changes just the list on the page. The stored vector must
  // match that list in content and order.
  const std::vector<std::string>& stored =
      group == QStringLiteral("include") ? settings_.includeds : settings_.excludeds;
  QStringList stored_list;
  for (const std::string& scope : stored) stored_list << QString::fromStdString(scope);
  QCOMPARE(stored_list, after);
}

void PropertiesSheetTest::exportWritesTheGroupItBelongsTo() {
  auto sheet = OpenSheet();
  QVERIFY(sheet);
  ShowPage(*sheet, PropertiesSheet::kFilterPage);
  const struct {
    const char* button;
    const char* file;
    const char* contents;
  } cases[] = {
      {"excludeExport", "exclude.txt", "http://in.example/1/private\r\n"},
      {"includeExport", "include.txt", "http://in.example/1\r\nhttp://in.example/2\r\n"},
  };
  // Both exports run from one open sheet with different files, so a button wired to the other
  // group's list would show up as wrong contents.
  for (const auto& c : cases) {
    const std::string path = folder_->File(c.file);
    testing::AnswerNextFileDialog(sheet.get(), QString::fromStdString(path));
    Click(Child<QPushButton>(sheet.get(), c.button));
    QCOMPARE(task::testing::ReadFile(path), std::string(c.contents));
  }
}

void PropertiesSheetTest::importStopsAtTheFirstLineThatIsNoScope() {
  auto sheet = OpenSheet();
  QVERIFY(sheet);
  ShowPage(*sheet, PropertiesSheet::kFilterPage);
  const std::string path = folder_->File("scopes.txt");
  task::testing::WriteFile(path,
                           "\thttp://b.example/x/#frag \r\n"
                           "\r\n"
                           "http://in.example/1/deeper\r\n"
                           "http://c.example/\r\n"
                           "   \r\n"
                           "http://d.example/\r\n");
  testing::AnswerNextFileDialog(sheet.get(), QString::fromStdString(path));
  Click(Child<QPushButton>(sheet.get(), "includeImport"));
  // The empty line is skipped; the line of blanks ends the import.
  QCOMPARE(Entries(Child<QListWidget>(sheet.get(), "includeList")),
           (QStringList{"http://in.example/1", "http://in.example/2", "http://b.example/x",
                        "http://in.example/1/deeper", "http://c.example"}));
}

void PropertiesSheetTest::deleteSelectsTheEntryThatTakesItsPlace() {
  // Set before the sheet is opened, because the sheet fills its lists from the settings it is
  // given.
  settings_.excludeds = {"http://e.example/0", "http://e.example/1", "http://e.example/2"};
  auto sheet = OpenSheet();
  QVERIFY(sheet);
  ShowPage(*sheet, PropertiesSheet::kFilterPage);
  auto* list = Child<QListWidget>(sheet.get(), "excludeList");
  auto* remove = Child<QPushButton>(sheet.get(), "excludeDelete");
  // Row 1 of 0, 1, 2 is deleted, so the old row 2 moves up to row 1 and is selected. The test
  // clicks no row again: each further delete relies on the selection left by the one before.
  testing::ClickRow(list, 1);
  Click(remove);
  QCOMPARE(Entries(list), (QStringList{"http://e.example/0", "http://e.example/2"}));
  QCOMPARE(list->selectedItems().value(0)->text(), QStringLiteral("http://e.example/2"));
  // The last one deleted: the new last one is selected.
  Click(remove);
  QCOMPARE(Entries(list), QStringList{"http://e.example/0"});
  QCOMPARE(list->selectedItems().value(0)->text(), QStringLiteral("http://e.example/0"));
  Click(remove);
  QCOMPARE(list->count(), 0);
  Click(remove);  // nothing left: nothing happens
  Click(Child<QPushButton>(sheet.get(), "ok"));
  // An emptied list is stored as an empty one; OK does not keep the old scopes in its place.
  QVERIFY(settings_.excludeds.empty());
}

}  // namespace trelliq::ui

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_MAIN(trelliq::ui::PropertiesSheetTest)
#include "properties_sheet_test.moc"
