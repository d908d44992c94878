// The user-agent dialog, driven as a user drives it, over a reg.ini of the
// test's own.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <memory>

#include "base/ini_file.h"
#include "base/program_paths.h"
#include "base/program_settings.h"
#include "tests/dialogs/dialog_test_support.h"
#include "ui/user_agent_dialog.h"

namespace trelliq::ui {
namespace {

using testing::Child;
using testing::Click;
using testing::SeenMessage;
using testing::Type;

void TypeText(QPlainTextEdit* edit, const QString& text) {
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Delete);
  for (QChar c : text) {
    // A line break is sent as the Return key, as a user would enter it; every other character goes
    // through keyClicks() one at a time.
    if (c == QLatin1Char('\n')) {
      QTest::keyClick(edit, Qt::Key_Return);
    } else {
      QTest::keyClicks(edit, QString(c));
    }
  }
}

}  // namespace

class UserAgentDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void opensWithTheStoredValues();
  void okTrimsWritesAndReadsBack_data();
  void okTrimsWritesAndReadsBack();
  void anEmptyAcceptLanguageStaysEmpty();
  void cancelWritesNothing();
  void aFailedWriteSaysSoAndStays();
  void lookUpOpensTheConfiguredPage_data();
  void lookUpOpensTheConfiguredPage();

 private:
  // Holds the folder in which RegIniPath() lies during a test. It has to exist before a dialog is
  // constructed.
  std::unique_ptr<testing::ProgramFolder> folder_;
};

void UserAgentDialogTest::init() { folder_ = std::make_unique<testing::ProgramFolder>(); }

// Cancels answers still armed first, so that a box expected by a failed test cannot be closed in
// the next one.
void UserAgentDialogTest::cleanup() {
  testing::CancelPendingAnswers();
  folder_.reset();
}

void UserAgentDialogTest::opensWithTheStoredValues() {
  {
    // There is no reg.ini yet, so these are the defaults. The inner block ends this dialog before
    // the file is written, and the second dialog then has to load the new values itself. Neither
    // is shown, as construction alone fills the edits.
    UserAgentDialog dialog(false);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("配置 UserAgent"));
    QCOMPARE(Child<QPlainTextEdit>(&dialog, "userAgent")->toPlainText(),
             QStringLiteral("Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)"));
    QCOMPARE(Child<QLineEdit>(&dialog, "acceptLanguage")->text(), QStringLiteral("zh-cn"));
    for (const char* name : {"userAgent", "acceptLanguage", "ok", "lookUp"}) {
      QVERIFY2(Child<QWidget>(&dialog, name)->isEnabled(), name);
    }
  }
  // The blanks around the user agent are dropped on reading. The language key is present but
  // empty, which must give an empty edit and not the default zh-cn.
  task::testing::WriteFile(RegIniPath(), "[reg]\nuserAgent=  Custom/1.0 \nacceptLanguage=\n");
  UserAgentDialog dialog(false);
  QCOMPARE(Child<QPlainTextEdit>(&dialog, "userAgent")->toPlainText(),
           QStringLiteral("Custom/1.0"));
  QCOMPARE(Child<QLineEdit>(&dialog, "acceptLanguage")->text(), QString());
}

void UserAgentDialogTest::okTrimsWritesAndReadsBack_data() {
  QTest::addColumn<QString>("user_agent");
  QTest::addColumn<QString>("language");
  QTest::addColumn<QString>("stored_agent");
  QTest::addColumn<QString>("stored_language");
  QTest::newRow("blanks around both") << "  Mozilla/5.0 (X11; Linux)  "
                                      << "  en-us\t"
                                      << "Mozilla/5.0 (X11; Linux)"
                                      << "en-us";
  // Both line breaks are typed into the edit and must be gone from the file, where a value takes
  // up a single line.
  QTest::newRow("a trailing line break") << "Mozilla/5.0 Test\n\n"
                                         << "de"
                                         << "Mozilla/5.0 Test"
                                         << "de";
  // 300 characters are typed and the first 254 are stored. The cut is silent: the dialog still
  // ends as accepted.
  QTest::newRow("cut to 254 characters")
      << QString(300, QLatin1Char('u')) << "fr" << QString(254, QLatin1Char('u')) << "fr";
}

void UserAgentDialogTest::okTrimsWritesAndReadsBack() {
  QFETCH(QString, user_agent);
  QFETCH(QString, language);
  QFETCH(QString, stored_agent);
  QFETCH(QString, stored_language);
  UserAgentDialog dialog(false);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  TypeText(Child<QPlainTextEdit>(&dialog, "userAgent"), user_agent);
  Type(Child<QLineEdit>(&dialog, "acceptLanguage"), language);
  Click(Child<QPushButton>(&dialog, "ok"));
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  // Read from the file and not from the dialog, which shows that OK wrote the values before it
  // closed.
  const ProgramSettings stored = ReadProgramSettings();
  QCOMPARE(QString::fromStdString(stored.user_agent), stored_agent);
  QCOMPARE(QString::fromStdString(stored.accept_language), stored_language);
  // The edits show what the file holds now.
  QCOMPARE(Child<QPlainTextEdit>(&dialog, "userAgent")->toPlainText(), stored_agent);
  QCOMPARE(Child<QLineEdit>(&dialog, "acceptLanguage")->text(), stored_language);
}

void UserAgentDialogTest::anEmptyAcceptLanguageStaysEmpty() {
  UserAgentDialog dialog(false);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  Type(Child<QLineEdit>(&dialog, "acceptLanguage"), QString());
  Click(Child<QPushButton>(&dialog, "ok"));
  const IniDocument file = IniDocument::Load(RegIniPath());
  // Find() tells a key with an empty value from a key that is absent. The difference matters,
  // because an absent key would bring back the default language on the next read.
  const std::string* stored = file.Find("reg", "acceptLanguage");
  QVERIFY(stored != nullptr);
  QCOMPARE(*stored, std::string());
  // The next start reads it as empty, not as the default.
  QCOMPARE(ReadProgramSettings().accept_language, std::string());
}

void UserAgentDialogTest::cancelWritesNothing() {
  UserAgentDialog dialog(false);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  // Makes the dialog differ from the stored state, so that there is something Cancel could wrongly
  // write.
  Type(Child<QLineEdit>(&dialog, "acceptLanguage"), "ja");
  Click(Child<QPushButton>(&dialog, "cancel"));
  QCOMPARE(dialog.result(), int(QDialog::Rejected));
  // The folder started without a reg.ini, so its mere existence would mean that something was
  // written.
  QVERIFY(!std::filesystem::exists(RegIniPath()));
}

void UserAgentDialogTest::aFailedWriteSaysSoAndStays() {
  // A folder where reg.ini should be: it can be neither read nor replaced.
  std::filesystem::create_directory(RegIniPath());
  UserAgentDialog dialog(false);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  // A value other than the default, so that the last check can tell an edit that was reloaded from
  // one that kept the typed text.
  Type(Child<QLineEdit>(&dialog, "acceptLanguage"), "ja");
  SeenMessage seen;
  // Has to be armed before the click on OK, since the message box opens and is closed within that
  // click. The checks on seen follow without waiting.
  testing::CloseNextMessageBox(&dialog, &seen);
  Click(Child<QPushButton>(&dialog, "ok"));
  QVERIFY(seen.shown);
  QCOMPARE(seen.icon, QMessageBox::Critical);
  QCOMPARE(seen.title, QStringLiteral("Trelliq"));
  // The message must name the file, so the user learns which path could not be written.
  QVERIFY(seen.text.contains(QString::fromStdString(RegIniPath())));
  QVERIFY(dialog.isVisible());
  // What the file holds: nothing readable, so the defaults.
  QCOMPARE(Child<QLineEdit>(&dialog, "acceptLanguage")->text(), QStringLiteral("zh-cn"));
}

void UserAgentDialogTest::lookUpOpensTheConfiguredPage_data() {
  // The folder's path is known only once a row runs, so a leading "manual" in the opened column
  // stands for the page's file URL, and the test puts the real URL in its place.
  QTest::addColumn<QString>("setting");  // empty: no key, the default
  QTest::addColumn<bool>("page_exists");
  QTest::addColumn<QString>("opened");  // empty: an error instead
  QTest::newRow("the manual's page by default") << QString() << true << "manual";
  QTest::newRow("the manual's page missing") << QString() << false << QString();
  // The page does not exist in this row, yet the address must open: the check for a local file
  // applies only to pages of the manual.
  QTest::newRow("a web address") << "https://ua.example.com/show" << false
                                 << "https://ua.example.com/show";
  QTest::newRow("another page of the manual, with a fragment")
      << "manual/useragent.html#firefox" << true << "manual#firefox";
}

void UserAgentDialogTest::lookUpOpensTheConfiguredPage() {
  QFETCH(QString, setting);
  QFETCH(bool, page_exists);
  QFETCH(QString, opened);
  folder_->UseRecordingBrowser();
  if (!setting.isEmpty()) {
    // Appending keeps whatever UseRecordingBrowser() may have put into reg.ini. The line brings no
    // section header, so it belongs to the last section already in the file.
    std::ofstream(RegIniPath(), std::ios::app)
        << "userAgentLookupPage=" << setting.toStdString() << "\n";
  }
  const std::string page = folder_->program_dir() + "/manual/useragent.html";
  if (page_exists) {
    std::filesystem::create_directories(folder_->program_dir() + "/manual");
    task::testing::WriteFile(page, "<html></html>");
  }
  if (opened.startsWith(QStringLiteral("manual"))) {
    // Turns "manual#firefox" into the page's file URL followed by #firefox. The URL is fully
    // encoded so that special characters in the folder's path are spelled as in the log.
    opened.replace(QStringLiteral("manual"),
                   QUrl::fromLocalFile(QString::fromStdString(page)).toString(QUrl::FullyEncoded));
  }
  UserAgentDialog dialog(false);
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  SeenMessage seen;
  if (opened.isEmpty()) testing::CloseNextMessageBox(&dialog, &seen);
  Click(Child<QPushButton>(&dialog, "lookUp"));
  QVERIFY(dialog.isVisible());
  if (opened.isEmpty()) {
    QVERIFY(seen.shown);
    QVERIFY(seen.text.contains(QString::fromStdString(page)));
    // No log file means that no browser was started for the missing page.
    QVERIFY(!std::filesystem::exists(folder_->File("browser.log")));
  } else {
    // The browser may write its log after the click has returned, so the compare is repeated until
    // it holds or times out. Comparing the whole vector also requires that exactly one address was
    // opened.
    QTRY_COMPARE(folder_->BrowserLog(), std::vector<std::string>{opened.toStdString()});
  }
}

}  // namespace trelliq::ui

QTEST_MAIN(trelliq::ui::UserAgentDialogTest)
#include "user_agent_dialog_test.moc"
