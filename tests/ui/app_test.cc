// The desktop program as a process: its command line without a display,
// and a termination signal, which ends it as a confirmed exit does.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <memory>

#include "tests/ui/ui_test_support.h"
#include "ui/app_main.h"

namespace trelliq::ui {
namespace {

// Checks the command line first in process, by handing word lists to ParseAppArguments, and then
// from outside, by starting the built program through QProcess and reading its exit code and
// output. Each process test sets the child's environment itself, either with no display at all or
// with Qt's offscreen platform, so the result does not hang on the desktop the tests run on. The
// signal test follows the lock on the task file: held once the task is open, free again after the
// process has ended.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Whether another process holds the task file's lock right now.
bool LockedElsewhere(const std::string& path) {
  // flock locks belong to an open file description, so this fresh open competes with the one the
  // program holds. A file that cannot be opened counts as not locked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // LOCK_NB makes a held lock fail at once instead of waiting. A lock gained here goes again with
  // the close below.
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return locked;
}

}  // namespace

class AppTest final : public QObject {
  Q_OBJECT

 private:
  static QString Program() { return QStringLiteral(TRELLIQ_TEST_PROGRAM); }

  // The environment of a desktop without a display.
  static QProcessEnvironment NoDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // An inherited "offscreen" would let the program start without a display, and the test would
    // then show nothing.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return environment;
  }

 private slots:
  void ArgumentsAreRead_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("version");
    QTest::addColumn<QString>("task");
    QTest::addColumn<bool>("error");
    QTest::newRow("none") << QStringList{} << false << false << QString() << false;
    QTest::newRow("a task") << QStringList{U("/t/任务.TRQv8")} << false << false
                            << U("/t/任务.TRQv8") << false;
    QTest::newRow("help") << QStringList{U("--help")} << true << false << QString() << false;
    QTest::newRow("short help") << QStringList{U("-h")} << true << false << QString() << false;
    QTest::newRow("version") << QStringList{U("--version")} << false << true << QString() << false;
    QTest::newRow("unknown option")
        << QStringList{U("--bogus")} << false << false << QString() << true;
    // The first path is kept even though the second one makes the line an error.
    QTest::newRow("two tasks") << QStringList{U("a.TRQv8"), U("b.TRQv8")} << false << false
                               << U("a.TRQv8") << true;
    // After "--" a word that starts with a dash is taken as a path.
    QTest::newRow("a task named like an option")
        << QStringList{U("--"), U("-x.TRQv8")} << false << false << U("-x.TRQv8") << false;
  }
  void ArgumentsAreRead() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, help);
    QFETCH(bool, version);
    QFETCH(QString, task);
    QFETCH(bool, error);
    std::vector<std::string> args;
    for (const QString& a : arguments) args.push_back(a.toStdString());
    const AppArguments parsed = ParseAppArguments(args);
    QCOMPARE(parsed.help, help);
    QCOMPARE(parsed.version, version);
    QCOMPARE(QString::fromStdString(parsed.task_path), task);
    QCOMPARE(!parsed.error.empty(), error);
  }

  void VersionAndHelpNeedNoDisplay() {
    QProcess app;
    app.setProcessEnvironment(NoDisplay());
    app.start(Program(), {QStringLiteral("--version")});
    QVERIFY(app.waitForFinished(20000));
    QCOMPARE(app.exitCode(), 0);
    const QStringList lines =
        QString::fromUtf8(app.readAllStandardOutput()).split(QLatin1Char('\n'));
    QCOMPARE(lines.front(), U("trelliq 8.1.3"));
    const QString all = lines.join(QLatin1Char('\n'));
    for (const char* library :
         {"  SQLite 3.", "  libcurl ", "  ICU ", "  zlib ", "  Qt 6.4."}) {
      QVERIFY2(all.contains(U(library)), library);
    }

    app.start(Program(), {QStringLiteral("--help")});
    QVERIFY(app.waitForFinished(20000));
    QCOMPARE(app.exitCode(), 0);
    const QString usage = QString::fromUtf8(app.readAllStandardOutput());
    QVERIFY(usage.startsWith(U("用法：trelliq [任务文件.TRQv8]")));
    QVERIFY(usage.contains(U("--version")));
  }

  void UnknownOptionIsAUsageError() {
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(environment);
    app.start(Program(), {QStringLiteral("--bogus")});
    QVERIFY(app.waitForFinished(20000));
    QCOMPARE(app.exitCode(), 2);
    const QString error = QString::fromUtf8(app.readAllStandardError());
    QVERIFY2(error.contains(U("未知的选项：--bogus")), qPrintable(error));
    QVERIFY(error.contains(U("用法：")));
  }

  void TerminationSignalClosesTheTaskAndEnds() {
    // The folders are declared before the process, so they are destroyed after it. If a check
    // fails early, QProcess's destructor kills the program before the task folder is removed under
    // it.
    testing::ProgramFolder program;
    testing::TempDir tasks;
    const std::string path =
        testing::MakeTask(tasks.path(), "signal.TRQv8", 1, {"http://127.0.0.2:9/"});
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(program.path()));
    app.setProcessEnvironment(environment);
    app.start(Program(), {QString::fromStdString(path)});
    QVERIFY(app.waitForStarted());
    // Once the task is open, the program holds its lock.
    QVERIFY(testing::WaitFor([&] { return LockedElsewhere(path); }, 20000));
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    QVERIFY(app.waitForFinished(20000));
    // A process ended by the signal's default action would report CrashExit, so this shows that
    // the program handled SIGTERM and left by itself.
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QVERIFY(!LockedElsewhere(path));
  }
};

}  // namespace trelliq::ui

// The class is declared in a .cc file, so its moc output has to be included after it. Without that
// the members Q_OBJECT declares would have no definition.
QTEST_MAIN(trelliq::ui::AppTest)
#include "app_test.moc"
