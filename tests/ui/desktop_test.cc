// The tray and focus under a real X server with a window manager that
// hosts a tray (Xvfb and jwm; see scripts/ci.d/ui_xvfb.sh). Input comes
// from outside through xdotool, as a user's mouse and keyboard would.
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <memory>

#include "tests/ui/ui_test_support.h"
#include "ui/main_window.h"
#include "ui/run_log_panel.h"
#include "ui/status_bar.h"

namespace trelliq::ui {
namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

bool Xdotool(const QStringList& arguments) {
  QProcess tool;
  tool.start(QStringLiteral("xdotool"), arguments);
  return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
         tool.exitCode() == 0;
}

// Comes from elsewhere, as a hand would: a pointer resting on the icon
// would have its tooltip up.
bool ClickAt(QPoint at, int button) {
  return Xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")}) &&
         Xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                  QStringLiteral("click"), QString::number(button)});
}

bool Key(const QString& keys) { return Xdotool({QStringLiteral("key"), keys}); }

}  // namespace

class DesktopTest final : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::ProgramFolder> program_;
  std::unique_ptr<testing::TempDir> tasks_;
  std::unique_ptr<trelliq::testing::LoopbackServer> server_;
  testing::ProcessorGate gate_;
  std::unique_ptr<MainWindow> window_;

  MainWindow& Window() {
    MainWindowOptions options;
    options.wrap_processor_factory = [this](engine::ProcessorFactory real) {
      return gate_.Wrap(std::move(real));
    };
    options.timer_scale = 10;
    window_ = std::make_unique<MainWindow>(std::move(options));
    window_->show();
    window_->activateWindow();
    if (!QTest::qWaitForWindowActive(window_.get())) qWarning("the window is not active");
    return *window_;
  }

  std::string Task(const std::string& name) {
    return testing::MakeTask(
        tasks_->path(), name, 1, {server_->Url("/")},
        [](task::TaskSettings& settings) { settings.kb_max_download_speed = 256; });
  }

  // Minimizes the window as the window manager's button would.
  bool Minimize(MainWindow& window) {
    return Xdotool({QStringLiteral("windowminimize"), QString::number(window.winId())});
  }

 private slots:
  void initTestCase() {
    // The window manager's tray may take a moment to come up.
    QVERIFY(testing::WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
  }
  void init() {
    program_ = std::make_unique<testing::ProgramFolder>();
    tasks_ = std::make_unique<testing::TempDir>();
    server_ = std::make_unique<trelliq::testing::LoopbackServer>();
    testing::ServeSite(*server_, 4);
    gate_ = testing::ProcessorGate();
  }
  void cleanup() {
    gate_.Release();
    window_.reset();
    server_.reset();
    tasks_.reset();
    program_.reset();
  }

  void MinimizingHidesToTheTrayAndALeftClickBringsItBack() {
    MainWindow& window = Window();
    QVERIFY(window.OpenTask(QString::fromStdString(Task("托盘.TRQv8"))));
    QVERIFY(Minimize(window));
    QVERIFY(testing::WaitFor([&] { return !window.isVisible() && window.tray_icon() != nullptr; }));
    QSystemTrayIcon* tray = window.tray_icon();
    QVERIFY(testing::WaitFor([&] { return tray->isVisible() && !tray->geometry().isEmpty(); }));
    QCOMPARE(tray->toolTip(), U("托盘 - Trelliq"));

    // A right click does nothing.
    QVERIFY(ClickAt(tray->geometry().center(), 3));
    QTest::qWait(300);
    QVERIFY(!window.isVisible());
    QVERIFY(window.tray_icon() != nullptr);

    // A left click restores the window and removes the icon.
    QVERIFY(ClickAt(tray->geometry().center(), 1));
    QVERIFY(testing::WaitFor([&] { return window.isVisible() && window.tray_icon() == nullptr; }));
    QVERIFY(!window.isMinimized());
  }

  void TrayTipShowsCaptionAndSpeedDuringARun() {
    MainWindow& window = Window();
    const std::string long_name = std::string(40, 'a') + "任务名称很长很长很长很长很长很长";
    QVERIFY(window.OpenTask(QString::fromStdString(Task(long_name + ".TRQv8"))));
    gate_.Hold();
    window.ExecuteCommand(Command::kRun);
    QVERIFY(Minimize(window));
    QVERIFY(testing::WaitFor([&] { return window.tray_icon() != nullptr; }));
    QSystemTrayIcon* tray = window.tray_icon();
    // Each refresh puts the caption and the speed on two lines, cut to 63 characters.
    QVERIFY(testing::WaitFor([&] { return tray->toolTip().contains(QLatin1Char('\n')); }));
    const QStringList lines = tray->toolTip().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], window.TrayCaption());
    QVERIFY(lines[0].endsWith(U("…")));
    QVERIFY(QRegularExpression(U("^\\d+\\.\\d\\d KB/s$")).match(lines[1]).hasMatch());
    QVERIFY(tray->toolTip().size() <= 63);
    // At the end of the run the tip is the caption alone.
    window.run_control().Stop(engine::StopReason::kByUser);
    gate_.Release();
    QVERIFY(testing::WaitFor([&] { return window.app_state() == AppState::kTaskLoaded; }));
    QCOMPARE(tray->toolTip(), window.TrayCaption());
    QVERIFY(ClickAt(tray->geometry().center(), 1));
    QVERIFY(testing::WaitFor([&] { return window.isVisible(); }));
  }

  void KeyboardReachesMenusAndKeysAfterAModalBoxCloses() {
    MainWindow& window = Window();
    QVERIFY(window.OpenTask(QString::fromStdString(Task("keys.TRQv8"))));
    QTableView* log = window.run_log_panel()->view(RunLog::kPages);
    log->setFocus();
    QVERIFY(testing::WaitFor([&] { return QApplication::focusWidget() == log; }, 5000));

    // Alt and a menu's letter open that menu.
    QVERIFY(Key(QStringLiteral("alt+t")));
    QVERIFY(testing::WaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->title(), U("任务(&T)"));
    // Escape closes the menu, and once more leaves the menu bar for the list.
    QVERIFY(Key(QStringLiteral("Escape")));
    QVERIFY(testing::WaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 5000));
    QVERIFY(Key(QStringLiteral("Escape")));
    QVERIFY(testing::WaitFor([&] { return QApplication::focusWidget() == log; }, 5000));

    // A modal box closed from the keyboard gives the focus back where it was.
    QTimer::singleShot(300, [] { Key(QStringLiteral("Escape")); });
    window.ExecuteCommand(Command::kAbout);
    QVERIFY(testing::WaitFor([&] { return QApplication::focusWidget() == log; }, 5000));
    QVERIFY(window.isActiveWindow());

    // And the function keys act again: F5 runs, F4 stops.
    gate_.Hold();
    QVERIFY(Key(QStringLiteral("F5")));
    QVERIFY(testing::WaitFor([&] { return window.app_state() == AppState::kRunning; }, 5000));
    QVERIFY(Key(QStringLiteral("F4")));
    QVERIFY(testing::WaitFor([&] { return window.app_state() == AppState::kStopping; }, 5000));
    gate_.Release();
    QVERIFY(testing::WaitFor([&] { return window.app_state() == AppState::kTaskLoaded; }));
    QCOMPARE(window.status_bar()->PartText(0), U("停止(被叫停)"));
  }
};

}  // namespace trelliq::ui

QTEST_MAIN(trelliq::ui::DesktopTest)
#include "desktop_test.moc"
