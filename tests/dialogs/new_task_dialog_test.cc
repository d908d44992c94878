// The new-task dialog and the URL batch generator, driven as a user drives
// them: typing, selecting, clicking; the task really created.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <memory>

#include "base/ini_file.h"
#include "store/store.h"
#include "task/crawl_task.h"
#include "task/task_settings.h"
#include "tests/dialogs/dialog_test_support.h"
#include "ui/new_task_dialog.h"
#include "ui/url_generator_dialog.h"

namespace trelliq::ui {
namespace {

using testing::Child;
using testing::Click;
using testing::Entries;
using testing::SeenMessage;
using testing::Type;

// The title expected on the message boxes of both dialogs, the new-task dialog and the generator.
const QString kDisplayName = QStringLiteral("Trelliq");

}  // namespace

// Drives the two dialogs through their named child widgets and checks what the user would see as
// well as what lands on disk. Each test starts with a fresh folder and a shown, empty new-task
// dialog from init(); the generator tests open their own generator, except the last, which reaches
// it through the new-task dialog. Answers to modal windows are set up before the click that opens
// them, because that click returns only when the window has closed. Slots ending in _data supply
// the rows for the test of the same name.
class NewTaskDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void addFollowsTheStartUrlRules_data();
  void addFollowsTheStartUrlRules();
  void anInvalidUrlKeepsItsTextAndSaysSo();
  void deleteCopyAndClearWorkOnTheSelection();
  void importReadsUpToTheFirstLineThatIsNoUrl_data();
  void importReadsUpToTheFirstLineThatIsNoUrl();
  void exportWritesEveryEntryWithCrLf();
  void okRefusesWhatCannotBecomeATask();
  void okCreatesTheTaskWithTheDepthAsEntered();
  void cancelCreatesNothing();

  void generatorOpensWithTheExample();
  void generatorFillsTheSelectedPlace_data();
  void generatorFillsTheSelectedPlace();
  void generatorRefusesBadRanges_data();
  void generatorRefusesBadRanges();
  void generatedUrlsJoinTheListUntested();

 private:
  // Adds URLs to the dialog's list through the entry line.
  void AddAll(NewTaskDialog& dialog, const QStringList& urls);

  std::unique_ptr<testing::ProgramFolder> folder_;
  std::unique_ptr<NewTaskDialog> dialog_;
};

// The folder is made before the dialog so that the program folder it stands in for is already
// there when the dialog is built.
void NewTaskDialogTest::init() {
  folder_ = std::make_unique<testing::ProgramFolder>();
  dialog_ = std::make_unique<NewTaskDialog>();
  dialog_->show();
  QVERIFY(QTest::qWaitForWindowExposed(dialog_.get()));
}

// Pending answers are ended before the dialog goes, since they hold a pointer to it as the window
// to leave alone.
void NewTaskDialogTest::cleanup() {
  testing::CancelPendingAnswers();
  dialog_.reset();
  folder_.reset();
}

// Meant for valid URLs only: an invalid one opens a message box that nothing here answers. A URL
// that the list already covers is dropped without a word, so the list can end up shorter than
// `urls`.
void NewTaskDialogTest::AddAll(NewTaskDialog& dialog, const QStringList& urls) {
  auto* entry = Child<QLineEdit>(&dialog, "entry");
  for (const QString& url : urls) {
    Type(entry, url);
    Click(Child<QPushButton>(&dialog, "add"));
  }
}

void NewTaskDialogTest::addFollowsTheStartUrlRules_data() {
  QTest::addColumn<QStringList>("before");
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QStringList>("after");
  QTest::newRow("no scheme and a fragment") << QStringList() << "www.example.com/a/b.html#part"
                                            << QStringList{"http://www.example.com/a/b.html"};
  QTest::newRow("an entry that begins with it covers it")
      << QStringList{"http://u.example/x1"} << "http://u.example/x"
      << QStringList{"http://u.example/x1"};
  QTest::newRow("compared without letter case")
      << QStringList{"http://u.example/x1"} << "HTTP://U.EXAMPLE/X1"
      << QStringList{"http://u.example/x1"};
  // The rule works one way only: "…/x1" does not begin with "…/x12", so the longer URL is new.
  QTest::newRow("a longer URL is added")
      << QStringList{"http://u.example/x1"} << "http://u.example/x12"
      << QStringList{"http://u.example/x1", "http://u.example/x12"};
  QTest::newRow("https kept") << QStringList() << "https://s.example/"
                              << QStringList{"https://s.example/"};
}

void NewTaskDialogTest::addFollowsTheStartUrlRules() {
  QFETCH(QStringList, before);
  QFETCH(QString, typed);
  QFETCH(QStringList, after);
  AddAll(*dialog_, before);
  auto* entry = Child<QLineEdit>(dialog_.get(), "entry");
  Type(entry, typed);
  // Enter in the entry line adds, as the button does.
  QTest::keyClick(entry, Qt::Key_Return);
  // The whole list is compared, so a covered URL must neither be added nor replace the entry that
  // covers it.
  QCOMPARE(Entries(Child<QListWidget>(dialog_.get(), "urls")), after);
  // The line is emptied even when the URL was covered and not added; only an invalid URL keeps its
  // text.
  QCOMPARE(entry->text(), QString());
  QCOMPARE(dialog_->focusWidget(), entry);
  // OK is the dialog's default button, so Enter in the entry line must be used up by adding and
  // not go on to press OK.
  QVERIFY(dialog_->isVisible());
}

void NewTaskDialogTest::anInvalidUrlKeepsItsTextAndSaysSo() {
  auto* entry = Child<QLineEdit>(dialog_.get(), "entry");
  // Not a URL even with "http://" in front: a blank in the host.
  Type(entry, "a b");
  SeenMessage seen;
  testing::CloseNextMessageBox(dialog_.get(), &seen);
  Click(Child<QPushButton>(dialog_.get(), "add"));
  QVERIFY(seen.shown);
  QCOMPARE(seen.title, kDisplayName);
  QCOMPARE(seen.text, QStringLiteral("网址输入无效"));
  QCOMPARE(seen.icon, QMessageBox::Critical);
  // The text stays and the focus returns to it, so the user can correct the URL instead of typing
  // it again.
  QCOMPARE(entry->text(), QStringLiteral("a b"));
  QCOMPARE(dialog_->focusWidget(), entry);
  QCOMPARE(Child<QListWidget>(dialog_.get(), "urls")->count(), 0);
}

void NewTaskDialogTest::deleteCopyAndClearWorkOnTheSelection() {
  const QStringList urls = {"http://a.example/0", "http://a.example/1", "http://a.example/2",
                            "http://a.example/3", "http://a.example/4"};
  // The URLs differ in their last character, so none covers another and all five are added.
  AddAll(*dialog_, urls);
  auto* list = Child<QListWidget>(dialog_.get(), "urls");
  QCOMPARE(Entries(list), urls);

  // Copy: the selected entries in list order, whatever order they were picked in.
  testing::ClickRow(list, 3, Qt::ControlModifier);
  // Row 3 was picked before row 1, yet the clipboard must hold entry 1 first. Each copied line
  // ends in CR LF, the last one too.
  testing::ClickRow(list, 1, Qt::ControlModifier);
  Click(Child<QPushButton>(dialog_.get(), "copy"));
  QCOMPARE(QGuiApplication::clipboard()->text(),
           QStringLiteral("http://a.example/1\r\nhttp://a.example/3\r\n"));

  // Delete: both go; the caret lands where the first of them was.
  Click(Child<QPushButton>(dialog_.get(), "delete"));
  // Rows 1 and 3 are removed from one selection. Deleting by row number from the top would shift
  // the later row, so the remaining 0, 2, 4 also show that the right ones went.
  QCOMPARE(Entries(list),
           (QStringList{"http://a.example/0", "http://a.example/2", "http://a.example/4"}));
  QCOMPARE(list->currentRow(), 1);

  // Copy with nothing selected leaves the clipboard alone.
  list->clearSelection();
  // A known text takes the place of the earlier copy, so a copy that wrote an empty string or the
  // old entries would be noticed.
  QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
  Click(Child<QPushButton>(dialog_.get(), "copy"));
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));

  Click(Child<QPushButton>(dialog_.get(), "clear"));
  QCOMPARE(list->count(), 0);
}

void NewTaskDialogTest::importReadsUpToTheFirstLineThatIsNoUrl_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QStringList>("after");
  // Traced: the first line loses its blanks and tab, the empty line is passed over, "#x" is cut,
  // the second "…/1" is covered by the first, and the last line counts although no line break
  // follows it.
  QTest::newRow("trimmed, blank lines skipped, fragments cut, covered skipped")
      << QByteArray(
             "  http://a.example/1\t\r\n\r\nhttp://a.example/2#x\nhttp://a.example/1\n"
             "http://a.example/3")
      << QStringList{"http://a.example/1", "http://a.example/2", "http://a.example/3"};
  QTest::newRow("stops at the first line that is no URL, without adding a scheme")
      << QByteArray("http://a.example/1\r\nwww.b.example\r\nhttp://a.example/3\r\n")
      << QStringList{"http://a.example/1"};
  QTest::newRow("UTF-8 text") << QByteArray("http://a.example/\xE4\xB8\xAD\xE6\x96\x87\r\n")
                              << QStringList{QStringLiteral("http://a.example/中文")};
  QTest::newRow("a line longer than 511 bytes ends it")
      << QByteArray("http://a.example/1\nhttp://a.example/" + QByteArray(500, 'x') + "\n" +
                    "http://a.example/3\n")
      << QStringList{"http://a.example/1"};
}

void NewTaskDialogTest::importReadsUpToTheFirstLineThatIsNoUrl() {
  QFETCH(QByteArray, file);
  QFETCH(QStringList, after);
  const std::string path = folder_->File("list.txt");
  // Written as raw bytes, so the mixed line endings and the UTF-8 text reach the dialog exactly as
  // the row gives them.
  task::testing::WriteFile(path, file.toStdString());
  QStringList filters;
  testing::AnswerNextFileDialog(dialog_.get(), QString::fromStdString(path), &filters);
  Click(Child<QPushButton>(dialog_.get(), "import"));
  QCOMPARE(filters, QStringList{"*.* (*)"});
  QCOMPARE(Entries(Child<QListWidget>(dialog_.get(), "urls")), after);
}

void NewTaskDialogTest::exportWritesEveryEntryWithCrLf() {
  AddAll(*dialog_, {"http://a.example/1", QStringLiteral("http://a.example/中")});
  const std::string path = folder_->File("out.txt");
  // Longer text already in the file would show up after the export if the file were written over
  // without being emptied first.
  task::testing::WriteFile(path, "an older file, replaced without a question");
  QStringList filters;
  // Starts as a text the dialog would not set, so the empty value checked below must have been
  // recorded from the dialog.
  QString suffix = QStringLiteral("unset");
  testing::AnswerNextFileDialog(dialog_.get(), QString::fromStdString(path), &filters, &suffix);
  Click(Child<QPushButton>(dialog_.get(), "export"));
  QCOMPARE(filters, QStringList{"*.* (*)"});
  QCOMPARE(suffix, QString());
  // Compared as bytes, to fix the encoding as UTF-8 and the line ends as CR LF, including one
  // after the last entry.
  QCOMPARE(QByteArray::fromStdString(task::testing::ReadFile(path)),
           QByteArray("http://a.example/1\r\nhttp://a.example/\xE4\xB8\xAD\r\n"));

  // A file that cannot be written says so.
  SeenMessage seen;
  // One click meets two modal windows: first the file dialog, then the message box about the
  // failure. Both answers wait from the start; the path fails because its folder does not exist.
  testing::AnswerNextFileDialog(dialog_.get(), folder_->QFile("no-such-folder/out.txt"));
  testing::CloseNextMessageBox(dialog_.get(), &seen);
  Click(Child<QPushButton>(dialog_.get(), "export"));
  QVERIFY(seen.shown);
  QCOMPARE(seen.icon, QMessageBox::Critical);
  QVERIFY(seen.text.contains(QStringLiteral("无法写入文件")));
}

// The refusals are tried in the order in which OK meets them: an empty list, a cancelled file
// dialog, an existing file, a missing template database. The dialog stays open throughout, so each
// step builds on the one before.
void NewTaskDialogTest::okRefusesWhatCannotBecomeATask() {
  auto* ok = Child<QPushButton>(dialog_.get(), "ok");
  QVERIFY(ok->isDefault());
  QCOMPARE(ok->text(), QStringLiteral("保存并载入此任务"));

  SeenMessage empty;
  testing::CloseNextMessageBox(dialog_.get(), &empty);
  Click(ok);
  QCOMPARE(empty.text, QStringLiteral("起始网址为空"));
  QCOMPARE(empty.title, kDisplayName);
  QCOMPARE(empty.icon, QMessageBox::Critical);

  // With one URL in the list OK gets past the first check and asks for a file name.
  AddAll(*dialog_, {"http://a.example/"});
  // Cancelling the save dialog stays in the dialog.
  testing::AnswerNextFileDialog(dialog_.get(), QString());
  Click(ok);
  QVERIFY(dialog_->isVisible());

  const std::string existing = folder_->File("old.TRQv8");
  task::testing::WriteFile(existing, "[general]\nmaxDepth=1\n");
  SeenMessage exists;
  testing::AnswerNextFileDialog(dialog_.get(), QString::fromStdString(existing));
  testing::CloseNextMessageBox(dialog_.get(), &exists);
  Click(ok);
  QCOMPARE(exists.text, QStringLiteral("任务已存在"));
  // The refusal must come before anything is written, so the older file keeps its exact bytes.
  QCOMPARE(QByteArray::fromStdString(task::testing::ReadFile(existing)),
           QByteArray("[general]\nmaxDepth=1\n"));

  // Takes the template database out of the program folder. This comes last because the later steps
  // of a normal creation need it; the folder is made anew for the next test.
  std::filesystem::remove(folder_->program_dir() + "/_dbt");
  SeenMessage missing;
  testing::AnswerNextFileDialog(dialog_.get(), folder_->QFile("new.TRQv8"));
  testing::CloseNextMessageBox(dialog_.get(), &missing);
  Click(ok);
  QCOMPARE(missing.text, QStringLiteral("系统文件有丢失"));
  // A failed creation must not leave a part of a task file behind.
  QVERIFY(!std::filesystem::exists(folder_->File("new.TRQv8")));
  QVERIFY(dialog_->isVisible());
  // The path stays empty after every refusal, so a caller that reads it cannot mistake a refused
  // name for a created task.
  QCOMPARE(dialog_->task_file_path(), QString());
}

void NewTaskDialogTest::okCreatesTheTaskWithTheDepthAsEntered() {
  auto* depth = Child<QLineEdit>(dialog_.get(), "depth");
  QCOMPARE(depth->text(), QStringLiteral("5"));
  Type(depth, "8");
  const QStringList urls = {"http://b.example/", "http://a.example/x"};
  AddAll(*dialog_, urls);
  QStringList filters;
  QString suffix;
  // The name is typed without its extension; the dialog adds it.
  testing::AnswerNextFileDialog(dialog_.get(), folder_->QFile("site"), &filters, &suffix);
  Click(Child<QPushButton>(dialog_.get(), "ok"));
  QCOMPARE(filters, QStringList{"Trelliq 8(*.TRQv8)"});
  QCOMPARE(suffix, QStringLiteral("TRQv8"));
  QCOMPARE(dialog_->result(), int(QDialog::Accepted));
  const std::string path = folder_->File("site.TRQv8");
  QCOMPARE(dialog_->task_file_path(), QString::fromStdString(path));

  // Written as entered, taking effect as 5.
  const IniDocument file = IniDocument::Load(path);
  // The default of -1 tells a missing key from a stored number. The file keeps the 8 that was
  // typed; the limit to 5 shows only when the task is opened.
  QCOMPARE(file.GetInt("general", "maxDepth", -1), 8);
  Status status;
  auto task = task::CrawlTask::Open(path, status);
  QVERIFY2(task != nullptr, status.message().c_str());
  QCOMPARE(task->settings().max_depth, 5);
  // "b" was entered before "a", so this also checks that the order of entry is kept and the list
  // is not sorted.
  QCOMPARE(task->settings().urls,
           (std::vector<std::string>{"http://b.example/", "http://a.example/x"}));
  const auto queue = testing::TableRows(task->store(), store::StoreTable::kQueue);
  // Creating the task also fills its queue, with one record for each of the two start URLs.
  QCOMPARE(queue.size(), std::size_t{2});
}

void NewTaskDialogTest::cancelCreatesNothing() {
  AddAll(*dialog_, {"http://a.example/"});
  Click(Child<QPushButton>(dialog_.get(), "cancel"));
  QCOMPARE(dialog_->result(), int(QDialog::Rejected));
  QCOMPARE(dialog_->task_file_path(), QString());
  int files = 0;
  // Counts only the top level of the scratch folder, without going into subfolders, so the program
  // folder counts as one entry whatever it holds.
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(folder_->File("")))) {
    ++files;
  }
  QCOMPARE(files, 1);  // the program folder alone
}

// ---- URL batch generator ------------------------------------------------------

void NewTaskDialogTest::generatorOpensWithTheExample() {
  UrlGeneratorDialog generator;
  generator.show();
  QVERIFY(QTest::qWaitForWindowExposed(&generator));
  QCOMPARE(generator.windowTitle(), QStringLiteral("网址批量生成器"));
  auto* edit = Child<QLineEdit>(&generator, "template");
  QCOMPARE(edit->text(), QLatin1String(UrlGeneratorDialog::kExampleTemplate));
  QVERIFY(edit->text().endsWith(QStringLiteral("/Photo/835/121158.html")));
  // The selection marks the digits that the generated numbers replace, so the example works
  // without the user selecting anything.
  QCOMPARE(edit->selectedText(), QStringLiteral("121158"));
  // The generator opens with the template confirmed: the template is locked while the numbers and
  // the generate button are open. The toggle button swaps the two states.
  QVERIFY(!edit->isEnabled());
  auto* toggle = Child<QPushButton>(&generator, "toggle");
  QCOMPARE(toggle->text(), QStringLiteral("输入自己的模板"));
  for (const char* name : {"start", "end", "step"})
    QVERIFY(Child<QLineEdit>(&generator, name)->isEnabled());
  QVERIFY(Child<QPushButton>(&generator, "generate")->isEnabled());
  auto* clear_first = Child<QCheckBox>(&generator, "clearFirst");
  QVERIFY(clear_first->isChecked());
  QVERIFY(!clear_first->isEnabled());
  const QStringList list = Entries(Child<QListWidget>(&generator, "generated"));
  // Both ends are included: 121148 to 121159 in steps of one is 121159 - 121148 + 1 = 12 URLs.
  QCOMPARE(list.size(), 12);
  QCOMPARE(list.front(), QStringLiteral("http://photo.example.com/Photo/835/121148.html"));
  QCOMPARE(list.back(), QStringLiteral("http://photo.example.com/Photo/835/121159.html"));

  // Back to editing: the template opens, the numbers close.
  Click(toggle);
  QCOMPARE(toggle->text(), QStringLiteral("模板确认"));
  QVERIFY(edit->isEnabled());
  for (const char* name : {"start", "end", "step"})
    QVERIFY(!Child<QLineEdit>(&generator, name)->isEnabled());
  QVERIFY(!Child<QPushButton>(&generator, "generate")->isEnabled());
}

void NewTaskDialogTest::generatorFillsTheSelectedPlace_data() {
  QTest::addColumn<QString>("pattern");
  QTest::addColumn<int>("selected");  // characters before the extension, selected from the end
  QTest::addColumn<QString>("start");
  QTest::addColumn<QString>("end");
  QTest::addColumn<QString>("step");
  QTest::addColumn<QStringList>("expected");
  // The number takes the place of the "7". The start "08" sets a width of two, so 8 and 9 become
  // 08 and 09, while 10 and 11 already fill it.
  QTest::newRow("one digit before the extension, zero-padded start")
      << "http://g.example/a/img7.jpg" << 1 << "08"
      << "11"
      << "1"
      << QStringList{"http://g.example/a/img08.jpg", "http://g.example/a/img09.jpg",
                     "http://g.example/a/img10.jpg", "http://g.example/a/img11.jpg"};
  // From 1 to 3 in steps of 2 gives 1 and 3: the end itself is generated when a step lands on it.
  QTest::newRow("nothing selected: the number goes in at the caret")
      << "http://g.example/a/.jpg" << 0 << "1"
      << "3"
      << "2" << QStringList{"http://g.example/a/1.jpg", "http://g.example/a/3.jpg"};
}

void NewTaskDialogTest::generatorFillsTheSelectedPlace() {
  QFETCH(QString, pattern);
  QFETCH(int, selected);
  QFETCH(QString, start);
  QFETCH(QString, end);
  QFETCH(QString, step);
  QFETCH(QStringList, expected);
  UrlGeneratorDialog generator;
  generator.show();
  QVERIFY(QTest::qWaitForWindowExposed(&generator));
  auto* toggle = Child<QPushButton>(&generator, "toggle");
  // The template is locked when the generator opens, so it has to be opened before it can be typed
  // into.
  Click(toggle);
  auto* edit = Child<QLineEdit>(&generator, "template");
  Type(edit, pattern);
  // Caret before the extension, then the digits before it selected.
  QTest::keyClick(edit, Qt::Key_End);
  // Four steps left pass over an extension such as ".jpg", so a pattern in the table needs an
  // extension of exactly four characters, dot included.
  for (int i = 0; i < 4; ++i) QTest::keyClick(edit, Qt::Key_Left);
  for (int i = 0; i < selected; ++i) QTest::keyClick(edit, Qt::Key_Left, Qt::ShiftModifier);
  Click(toggle);  // the edit loses the focus; the selection stays
  QCOMPARE(edit->selectedText(), pattern.mid(pattern.size() - 4 - selected, selected));
  Type(Child<QLineEdit>(&generator, "start"), start);
  Type(Child<QLineEdit>(&generator, "end"), end);
  Type(Child<QLineEdit>(&generator, "step"), step);
  Click(Child<QPushButton>(&generator, "generate"));
  QCOMPARE(Entries(Child<QListWidget>(&generator, "generated")), expected);
}

void NewTaskDialogTest::generatorRefusesBadRanges_data() {
  QTest::addColumn<QString>("start");
  QTest::addColumn<QString>("end");
  QTest::addColumn<QString>("step");
  QTest::addColumn<QString>("message");
  const QString invalid = QStringLiteral("参数输入无效");
  // The start must lie strictly below the end; equal values are refused, although they would name
  // one URL.
  QTest::newRow("start equals end") << "5"
                                    << "5"
                                    << "1" << invalid;
  QTest::newRow("start above end") << "9"
                                   << "5"
                                   << "1" << invalid;
  QTest::newRow("step zero") << "1"
                             << "5"
                             << "0" << invalid;
  QTest::newRow("not numbers") << "a"
                               << "b"
                               << "c" << invalid;
  // 1 to 9999999 in steps of 1 asks for 9999999 URLs, far above 100000. The range itself is valid,
  // so it gets its own message.
  QTest::newRow("too many")
      << "1"
      << "9999999"
      << "1"
      << QStringLiteral("一次最多生成 100000 个网址。请缩小开始和终止之间的范围，或加大间隔。");
}

void NewTaskDialogTest::generatorRefusesBadRanges() {
  QFETCH(QString, start);
  QFETCH(QString, end);
  QFETCH(QString, step);
  QFETCH(QString, message);
  UrlGeneratorDialog generator;
  generator.show();
  QVERIFY(QTest::qWaitForWindowExposed(&generator));
  // The generator opens with the example template confirmed, so the number fields take text at
  // once and the toggle is not needed.
  Type(Child<QLineEdit>(&generator, "start"), start);
  Type(Child<QLineEdit>(&generator, "end"), end);
  Type(Child<QLineEdit>(&generator, "step"), step);
  SeenMessage seen;
  testing::CloseNextMessageBox(&generator, &seen);
  Click(Child<QPushButton>(&generator, "generate"));
  QCOMPARE(seen.text, message);
  QCOMPARE(seen.title, kDisplayName);
  QCOMPARE(seen.icon, QMessageBox::Critical);
  // What was generated before stays.
  QCOMPARE(Child<QListWidget>(&generator, "generated")->count(), 12);
}

void NewTaskDialogTest::generatedUrlsJoinTheListUntested() {
  // One of the example's twelve URLs is covered by an entry already there.
  AddAll(*dialog_, {"http://photo.example.com/Photo/835/121150.html"});
  // Runs while the click on "generate" is still waiting for the generator to close. Returning
  // false for another kind of window leaves the answer waiting for the right one.
  testing::AnswerNextModal(dialog_.get(), [](QWidget* widget) {
    auto* generator = qobject_cast<UrlGeneratorDialog*>(widget);
    if (generator == nullptr) return false;
    Click(Child<QPushButton>(generator, "ok"));
    return true;
  });
  Click(Child<QPushButton>(dialog_.get(), "generate"));
  auto* list = Child<QListWidget>(dialog_.get(), "urls");
  // 1 entry was there, 12 are generated and 1 of them is covered: 1 + 12 - 1 = 12. The older entry
  // keeps row 0 and the new ones follow in generated order from row 1.
  QCOMPARE(list->count(), 12);
  QCOMPARE(list->item(0)->text(), QStringLiteral("http://photo.example.com/Photo/835/121150.html"));
  QCOMPARE(list->item(1)->text(), QStringLiteral("http://photo.example.com/Photo/835/121148.html"));

  // Generated entries are not tested as URLs: one that is no URL is added,
  // saved in the task file, and ends the start-URL list when the task opens.
  testing::AnswerNextModal(dialog_.get(), [](QWidget* widget) {
    auto* generator = qobject_cast<UrlGeneratorDialog*>(widget);
    if (generator == nullptr) return false;
    Click(Child<QPushButton>(generator, "toggle"));
    auto* edit = Child<QLineEdit>(generator, "template");
    Type(edit, "no url 1");
    // Typing leaves the caret at the end, so one step left with Shift selects the final "1" as the
    // place for the number.
    QTest::keyClick(edit, Qt::Key_Left, Qt::ShiftModifier);
    Click(Child<QPushButton>(generator, "toggle"));
    Type(Child<QLineEdit>(generator, "start"), "1");
    Type(Child<QLineEdit>(generator, "end"), "2");
    Click(Child<QPushButton>(generator, "generate"));
    Click(Child<QPushButton>(generator, "ok"));
    return true;
  });
  Click(Child<QPushButton>(dialog_.get(), "generate"));
  // The range 1 to 2 adds "no url 1" and "no url 2" after the twelve entries, in rows 12 and 13.
  QCOMPARE(list->count(), 14);
  QCOMPARE(list->item(12)->text(), QStringLiteral("no url 1"));
  testing::AnswerNextFileDialog(dialog_.get(), folder_->QFile("gen.TRQv8"));
  Click(Child<QPushButton>(dialog_.get(), "ok"));
  QCOMPARE(dialog_->result(), int(QDialog::Accepted));
  const task::TaskSettings settings = task::ReadSettings(folder_->File("gen.TRQv8"));
  // OK accepts the list with its two bad entries, but reading the file stops at "no url 1", so 12
  // of the 14 come back.
  QCOMPARE(settings.urls.size(), std::size_t{12});
}

}  // namespace trelliq::ui

// Makes the QApplication that the widgets and the clipboard need, then runs the slots with init()
// before and cleanup() after each data row as well as each plain test.
QTEST_MAIN(trelliq::ui::NewTaskDialogTest)
#include "new_task_dialog_test.moc"
