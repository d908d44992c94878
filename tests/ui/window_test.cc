// The main window with real runs: the command states in the four states,
// function keys, dropped files, the exit question, a task locked by another
// process, warnings, and what a run shows (statistics tree, run logs,
// status bar). The runs use the real pipeline against a site of the test's
// own on 127.0.0.2; a gate in the pipeline's place holds the run's workers
// on demand, so the window can be held running or stopping.
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <array>
#include <memory>
#include <set>

#include "base/resource_strings.h"
#include "base/status.h"
#include "engine/statistics.h"
#include "task/crawl_task.h"
#include "tests/ui/ui_test_support.h"
#include "ui/dialog_openers.h"
#include "ui/main_window.h"
#include "ui/run_log_panel.h"
#include "ui/statistics_pane.h"
#include "ui/status_bar.h"
#include "ui/ui_text.h"

namespace trelliq::ui {
namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

constexpr int kSitePages = 8;
constexpr std::array<const char*, 5> kTables = {"Queue", "Page", "Filtered", "Failed", "Deleted"};

// Every URL the task ever queued is in exactly one record table.
void ExpectNothingLost(const std::string& database) {
  const std::int64_t history = testing::StoredRows(database, "His");
  std::int64_t records = 0;
  for (const char* table : kTables) records += testing::StoredRows(database, table);
  QCOMPARE(records, history);
  QCOMPARE(testing::StoredRows(database, "Taken"), std::int64_t{0});
}

}  // namespace

class WindowTest final : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::ProgramFolder> program_;
  std::unique_ptr<testing::TempDir> tasks_;
  std::unique_ptr<trelliq::testing::LoopbackServer> server_;
  testing::ProcessorGate gate_;
  testing::RecordingOpeners openers_;
  int beeps_ = 0;
  std::unique_ptr<MainWindow> window_;

  enum class Openers { kRecording, kNone, kStandard };

  MainWindow& Window(Openers openers = Openers::kRecording) {
    MainWindowOptions options;
    if (openers == Openers::kRecording) options.dialogs = openers_.Openers();
    if (openers == Openers::kStandard) options.dialogs = StandardDialogOpeners();
    options.wrap_processor_factory = [this](engine::ProcessorFactory real) {
      return gate_.Wrap(std::move(real));
    };
    options.beep = [this] { ++beeps_; };
    options.timer_scale = 10;
    window_ = std::make_unique<MainWindow>(std::move(options));
    window_->show();
    QApplication::setActiveWindow(window_.get());
    if (!QTest::qWaitForWindowActive(window_.get())) qWarning("the window is not active");
    return *window_;
  }

  std::string SiteTask(const std::string& name, int max_threads = 1) {
    return testing::MakeTask(tasks_->path(), name, 1, {server_->Url("/")},
                             [max_threads](task::TaskSettings& settings) {
                               settings.max_thread = max_threads;
                               settings.kb_max_download_speed = 256;
                             });
  }

  static QString Path(const std::string& path) { return QString::fromStdString(path); }

  // Starts a run whose first worker is held before its URL.
  void RunHeld(MainWindow& window) {
    gate_.Hold();
    window.ExecuteCommand(Command::kRun);
    QCOMPARE(window.app_state(), AppState::kRunning);
    QVERIFY(testing::WaitFor([&] { return gate_.waiting() == 1; }));
  }

  // Waits for the run to end by itself.
  void WaitForRunEnd(MainWindow& window) {
    QVERIFY(testing::WaitFor([&] { return window.app_state() == AppState::kTaskLoaded; }, 60000));
  }

  void CheckStates(MainWindow& window, AppState state) {
    const int column = static_cast<int>(state);
    // E enabled, G grayed, in the columns no task, loaded, running, stopping.
    const struct {
      Command command;
      const char* menu;
      const char* toolbar;  // "" when the command has no button
    } table[] = {
        {Command::kNewTask, "EEGG", "EEGG"},   {Command::kOpenTask, "EEGG", "EEGG"},
        {Command::kCloseTask, "GEGG", ""},     {Command::kProperties, "GEEE", "GEEE"},
        {Command::kExit, "EEEE", ""},          {Command::kRun, "GEGG", "GEGG"},
        {Command::kStop, "GGEE", "GGEG"},      {Command::kPageLog, "EEEE", "EEEE"},
        {Command::kFailedLog, "EEEE", "EEEE"}, {Command::kFilteredLog, "EEEE", "EEEE"},
        {Command::kPendingView, "GEEE", ""},   {Command::kPagesView, "GEEE", ""},
        {Command::kFailedView, "GEEE", ""},    {Command::kFilteredView, "GEEE", ""},
        {Command::kDeletedView, "GEEE", ""},   {Command::kUserAgent, "EEEE", ""},
        {Command::kUserManual, "EEEE", ""},    {Command::kHomePage, "EEEE", ""},
        {Command::kMessageBoard, "EEEE", ""},  {Command::kAbout, "EEEE", ""},
    };
    QCOMPARE(std::size(table), kAllCommands.size());
    for (const auto& row : table) {
      const QString where =
          QStringLiteral("command %1 in state %2").arg(static_cast<int>(row.command)).arg(column);
      QVERIFY2(window.action(row.command)->isEnabled() == (row.menu[column] == 'E'),
               qPrintable(where + " (menu)"));
      if (row.toolbar[0] != '\0') {
        QVERIFY2(window.toolbar_action(row.command)->isEnabled() == (row.toolbar[column] == 'E'),
                 qPrintable(where + " (toolbar)"));
      } else {
        QVERIFY2(window.toolbar_action(row.command) == nullptr, qPrintable(where));
      }
    }
  }

 private slots:
  void init() {
    program_ = std::make_unique<testing::ProgramFolder>();
    tasks_ = std::make_unique<testing::TempDir>();
    server_ = std::make_unique<trelliq::testing::LoopbackServer>();
    testing::ServeSite(*server_, kSitePages);
    gate_ = testing::ProcessorGate();
    openers_ = testing::RecordingOpeners{};
    beeps_ = 0;
  }
  void cleanup() {
    // No test met a warning it did not ask for.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
        QFAIL(qPrintable(U("a message box is still open: ") + box->text()));
      }
    }
    gate_.Release();
    window_.reset();
    server_.reset();
    tasks_.reset();
    program_.reset();
  }

  void CommandStatesFollowTheTableInAllFourStates() {
    MainWindow& window = Window();
    CheckStates(window, AppState::kNoTask);
    QVERIFY(window.OpenTask(Path(SiteTask("states.TRQv8"))));
    CheckStates(window, AppState::kTaskLoaded);
    RunHeld(window);
    CheckStates(window, AppState::kRunning);
    QCOMPARE(window.status_bar()->PartText(0), U("正在运行中……"));
    window.ExecuteCommand(Command::kStop);
    QCOMPARE(window.app_state(), AppState::kStopping);
    CheckStates(window, AppState::kStopping);
    QCOMPARE(window.status_bar()->PartText(0), U("正在停止，需等几秒……"));
    // The menu's Stop repeats the stop; the run still ends once.
    window.ExecuteCommand(Command::kStop);
    QCOMPARE(window.app_state(), AppState::kStopping);
    gate_.Release();
    QVERIFY(testing::WaitFor([&] { return window.app_state() == AppState::kTaskLoaded; }));
    CheckStates(window, AppState::kTaskLoaded);
    QCOMPARE(window.status_bar()->PartText(0), U("停止(被叫停)"));
    QCOMPARE(window.status_bar()->PartText(2), QString());
  }

  void GrayedKeysDoNothingAndAvailableKeysAct() {
    MainWindow& window = Window();
    for (Qt::Key key : {Qt::Key_F2, Qt::Key_F3, Qt::Key_F4, Qt::Key_F5, Qt::Key_F6, Qt::Key_F7,
                        Qt::Key_F8, Qt::Key_F9, Qt::Key_F10}) {
      QTest::keyClick(&window, key);
    }
    QCOMPARE(window.app_state(), AppState::kNoTask);
    QCOMPARE(openers_.properties, 0);
    QVERIFY(openers_.data_views.empty());

    QVERIFY(window.OpenTask(Path(SiteTask("keys.TRQv8"))));
    QTest::keyClick(&window, Qt::Key_F4);  // no run: Stop is grayed
    QTest::keyClick(&window, Qt::Key_F2);
    QTest::keyClick(&window, Qt::Key_F3);
    QTest::keyClick(&window, Qt::Key_F9);
    QTest::keyClick(&window, Qt::Key_F7);
    QTest::keyClick(&window, Qt::Key_F6);
    QTest::keyClick(&window, Qt::Key_F10);
    QCOMPARE(openers_.properties, 1);
    QCOMPARE(openers_.data_views, std::vector<int>({0, 1, 3, 2, 4}));
    QCOMPARE(window.app_state(), AppState::kTaskLoaded);

    gate_.Hold();
    QTest::keyClick(&window, Qt::Key_F5);
    QCOMPARE(window.app_state(), AppState::kRunning);
    QTest::keyClick(&window, Qt::Key_F5);  // grayed during the run
    QTest::keyClick(&window, Qt::Key_F3);  // the data views stay available
    QCOMPARE(openers_.data_views.size(), std::size_t{6});
    QTest::keyClick(&window, Qt::Key_F4);
    QCOMPARE(window.app_state(), AppState::kStopping);
    QTest::keyClick(&window, Qt::Key_F4);  // still available while stopping
    QCOMPARE(window.app_state(), AppState::kStopping);
    gate_.Release();
    WaitForRunEnd(window);
  }

  void ToolbarButtonsCarryOutTheirCommands() {
    MainWindow& window = Window();
    QVERIFY(window.OpenTask(Path(SiteTask("toolbar.TRQv8"))));
    window.toolbar_action(Command::kProperties)->trigger();
    QCOMPARE(openers_.properties, 1);
    gate_.Hold();
    window.toolbar_action(Command::kRun)->trigger();
    QCOMPARE(window.app_state(), AppState::kRunning);
    window.toolbar_action(Command::kStop)->trigger();
    QCOMPARE(window.app_state(), AppState::kStopping);
    // While stopping the button is off, the menu's Stop is not.
    QVERIFY(!window.toolbar_action(Command::kStop)->isEnabled());
    QVERIFY(window.action(Command::kStop)->isEnabled());
    gate_.Release();
    WaitForRunEnd(window);
  }

  void DialogCommandsWithoutTheirDialogsAreVisiblyUnavailable() {
    MainWindow& window = Window(Openers::kNone);
    QVERIFY(window.OpenTask(Path(SiteTask("bare.TRQv8"))));
    for (Command command : {Command::kNewTask, Command::kProperties, Command::kPendingView,
                            Command::kPagesView, Command::kFailedView, Command::kFilteredView,
                            Command::kDeletedView, Command::kUserAgent}) {
      QVERIFY2(!window.action(command)->isEnabled(), qPrintable(QString::number(int(command))));
    }
    QVERIFY(!window.toolbar_action(Command::kNewTask)->isEnabled());
    QVERIFY(!window.toolbar_action(Command::kProperties)->isEnabled());
    // The others are there as usual.
    QVERIFY(window.action(Command::kOpenTask)->isEnabled());
    QVERIFY(window.action(Command::kRun)->isEnabled());
    QVERIFY(window.toolbar_action(Command::kOpenTask)->isEnabled());
  }

  void EveryDialogCommandOpensItsDialog() {
    MainWindow& window = Window(Openers::kStandard);
    QVERIFY(window.OpenTask(Path(SiteTask("dialogs.TRQv8"))));
    const struct {
      Command command;
      const char* caption;
    } cases[] = {
        {Command::kNewTask, "新建任务"},        {Command::kProperties, "任务属性"},
        {Command::kPendingView, "待处理对象"},  {Command::kPagesView, "已处理网页"},
        {Command::kFilteredView, "被过滤对象"}, {Command::kFailedView, "失败的对象"},
        {Command::kDeletedView, "删除的记录"},  {Command::kUserAgent, "配置 UserAgent"},
    };
    for (const auto& c : cases) {
      QVERIFY2(window.action(c.command)->isEnabled(), c.caption);
      QString shown;
      // The dialog is modal: it is read and dismissed from inside its own loop.
      QTimer::singleShot(0, [&shown] {
        QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
        QWidget* dialog = QApplication::activeModalWidget();
        shown = dialog->windowTitle();
        if (auto* modal = qobject_cast<QDialog*>(dialog)) modal->reject();
      });
      window.ExecuteCommand(c.command);
      QVERIFY2(shown.contains(U(c.caption)), qPrintable(shown + U(" / ") + U(c.caption)));
    }
    // Cancelling the new-task dialog leaves the open task open.
    QCOMPARE(window.windowTitle(), U("dialogs - Trelliq"));
  }

  void NewTaskOpensTheTaskTheDialogMade() {
    MainWindow& window = Window();
    openers_.new_task_result = Path(SiteTask("made.TRQv8"));
    window.ExecuteCommand(Command::kNewTask);
    QCOMPARE(openers_.new_task, 1);
    QCOMPARE(window.windowTitle(), U("made - Trelliq"));
    openers_.new_task_result.clear();  // cancelled: the open task stays
    window.ExecuteCommand(Command::kNewTask);
    QCOMPARE(window.windowTitle(), U("made - Trelliq"));
  }

  void DataViewClosingRecountsTheTree() {
    MainWindow& window = Window();
    QVERIFY(window.OpenTask(Path(SiteTask("recount.TRQv8"))));
    // Records a view changed (written straight to the store here) show in
    // the tree once the view has closed, with no run going.
    store::UrlRecord record{};
    record.id = 77;
    record.level = 1;
    record.url.Assign("http://127.0.0.2/deleted.html");
    window.open_task()->store().InsertBatch(store::StoreTable::kDeleted, &record, 1);
    QTreeWidgetItem* deleted = window.statistics_pane()->tree_widget()->topLevelItem(0)->child(2);
    QCOMPARE(deleted->text(0), U("被删除:0"));
    window.ExecuteCommand(Command::kDeletedView);
    QCOMPARE(openers_.data_views, std::vector<int>({4}));
    QCOMPARE(deleted->text(0), U("被删除:1"));
    QCOMPARE(deleted->child(1)->text(0), U("层1: 1"));
  }

  void DroppedFilesFollowTheRules() {
    MainWindow& window = Window();
    const std::string lower = SiteTask("lower.trqv8");
    const std::string upper = SiteTask("UPPER.TRQV8");
    const std::string other = SiteTask("other.TRQv8");
    const std::string text = tasks_->File("notes.txt");
    testing::WriteFile(text, "x");
    const std::string no_extension = tasks_->File("TRQv8");
    testing::WriteFile(no_extension, "x");

    const struct {
      QStringList dropped;
      const char* caption;  // what the caption shows afterwards
    } idle_cases[] = {
        {{Path(lower), Path(other)}, "lower - Trelliq"},  // the first file only
        {{Path(text)}, "lower - Trelliq"},                // not a task: ignored
        {{Path(no_extension)}, "lower - Trelliq"},
        {{Path(upper)}, "UPPER - Trelliq"},  // any letter case of the extension
        {{}, "UPPER - Trelliq"},
    };
    for (const auto& c : idle_cases) {
      window.DropFiles(c.dropped);
      QCOMPARE(window.windowTitle(), U(c.caption));
    }
    QCOMPARE(beeps_, 0);

    // During a run and during a stop: a beep and nothing else.
    RunHeld(window);
    window.DropFiles({Path(other)});
    QCOMPARE(beeps_, 1);
    window.DropFiles({Path(text)});  // not a task file: not even a beep
    QCOMPARE(beeps_, 1);
    window.ExecuteCommand(Command::kStop);
    window.DropFiles({Path(other)});
    QCOMPARE(beeps_, 2);
    QCOMPARE(window.windowTitle(), U("UPPER - Trelliq"));
    QCOMPARE(window.app_state(), AppState::kStopping);
    gate_.Release();
    WaitForRunEnd(window);

    // A real drop of two files: the first one opens.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Path(other)), QUrl::fromLocalFile(Path(lower))});
    // The drag enters first: Qt delivers a drop to the widget that accepted it.
    QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(300, 300), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(&window, &drop);
    QVERIFY(testing::WaitFor([&] { return window.windowTitle() == U("other - Trelliq"); }, 5000));
  }

  void ExitWithoutARunClosesAtOnce() {
    MainWindow& window = Window();
    const std::string path = SiteTask("quiet.TRQv8");
    QVERIFY(window.OpenTask(Path(path)));
    QSignalSpy finished(&window, &MainWindow::ExitFinished);
    testing::BoxAnswerer answer(U("否"));
    window.close();
    QCOMPARE(finished.count(), 1);
    QVERIFY(!window.isVisible());
    QTest::qWait(50);
    QVERIFY(!answer.answered());  // no question
    // The task was closed and released.
    Status status;
    QVERIFY(task::CrawlTask::Open(path, status) != nullptr);
  }

  void ExitDuringARunAsksAndEndsTheRunFirst() {
    MainWindow& window = Window();
    const std::string path = SiteTask("busy.TRQv8");
    QVERIFY(window.OpenTask(Path(path)));
    const std::string database = window.open_task()->database_path();
    QSignalSpy finished(&window, &MainWindow::ExitFinished);
    RunHeld(window);
    {
      testing::BoxAnswerer answer(U("否"));
      window.close();
      QVERIFY(answer.answered());
      QCOMPARE(answer.box().text, U("正在运行中，要退出吗？"));
      QCOMPARE(answer.box().caption, U("Trelliq"));
      QCOMPARE(answer.box().icon, QMessageBox::Warning);
      QCOMPARE(answer.box().buttons, QStringList({U("是"), U("否")}));
      QCOMPARE(answer.box().default_button, U("否"));
    }
    // No keeps the run going.
    QVERIFY(window.isVisible());
    QCOMPARE(window.app_state(), AppState::kRunning);
    gate_.Release();
    QVERIFY(testing::WaitFor([&] { return gate_.passed() >= 3; }));
    QCOMPARE(finished.count(), 0);

    // Yes stops the run and closes once it has ended.
    gate_.Hold();
    QVERIFY(testing::WaitFor([&] { return gate_.waiting() == 1; }));
    {
      testing::BoxAnswerer answer(U("是"));
      window.close();
      QVERIFY(answer.answered());
    }
    QVERIFY(window.exit_pending());
    QCOMPARE(window.app_state(), AppState::kStopping);
    // The window keeps painting (this wait runs its event loop) and says why it waits.
    QTest::qWait(300);
    QCOMPARE(finished.count(), 0);
    QVERIFY(window.isVisible());
    QCOMPARE(window.status_bar()->PartText(0), U("正在停止，需等几秒……"));
    QVERIFY(!window.action(Command::kRun)->isEnabled());
    QVERIFY(!window.action(Command::kPendingView)->isEnabled());
    gate_.Release();
    QVERIFY(testing::WaitFor([&] { return finished.count() == 1; }));
    QVERIFY(!window.isVisible());
    QVERIFY(window.open_task() == nullptr);
    ExpectNothingLost(database);
    QVERIFY(testing::StoredRows(database, "Page") >= 3);
    Status status;
    QVERIFY(task::CrawlTask::Open(path, status) != nullptr);
  }

  void TerminationEndsTheRunFirstWithoutAQuestion() {
    MainWindow& window = Window();
    QVERIFY(window.OpenTask(Path(SiteTask("signalled.TRQv8"))));
    const std::string database = window.open_task()->database_path();
    QSignalSpy finished(&window, &MainWindow::ExitFinished);
    RunHeld(window);
    // It comes while a modal box is open: the box goes, the run is stopped.
    QTimer::singleShot(100, &window, [&] { window.ExitWithoutQuestion(); });
    window.ExecuteCommand(Command::kAbout);
    QVERIFY(window.exit_pending());
    QCOMPARE(window.app_state(), AppState::kStopping);
    QTest::qWait(200);
    QCOMPARE(finished.count(), 0);
    gate_.Release();
    QVERIFY(testing::WaitFor([&] { return finished.count() == 1; }));
    QVERIFY(window.open_task() == nullptr);
    QVERIFY(!window.isVisible());
    ExpectNothingLost(database);
  }

  void TaskLockedByAnotherProcessSaysSoAndLeavesNoTaskOpen() {
    MainWindow& window = Window();
    QVERIFY(window.OpenTask(Path(SiteTask("mine.TRQv8"))));
    const std::string locked = SiteTask("theirs.TRQv8");
    testing::LockHolder holder(locked);
    QVERIFY(holder.WaitLocked());
    testing::BoxAnswerer answer(U("确定"));
    QVERIFY(!window.OpenTask(Path(locked)));
    QVERIFY(answer.answered());
    QCOMPARE(answer.box().text, StringText(kStrTaskAlreadyOpen));
    QCOMPARE(answer.box().caption, U("Trelliq"));
    QCOMPARE(answer.box().icon, QMessageBox::Critical);
    // The task that was open before is closed as well.
    QCOMPARE(window.app_state(), AppState::kNoTask);
    QCOMPARE(window.windowTitle(), U("Trelliq"));
    QCOMPARE(window.status_bar()->PartText(0), U("未载入任务"));
    holder.Release();
    QVERIFY(window.OpenTask(Path(locked)));
  }

  void WarningsShowWithoutStoppingTheRun() {
    program_->SetSetting("cookieSource", tasks_->File("missing-cookies.sqlite"));
    MainWindow& window = Window();
    QVERIFY(window.OpenTask(Path(SiteTask("warned.TRQv8", 3))));
    window.ExecuteCommand(Command::kRun);
    QMessageBox* box = nullptr;
    QVERIFY(testing::WaitFor([&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* b = qobject_cast<QMessageBox*>(widget); b != nullptr && b->isVisible()) box = b;
      }
      return box != nullptr;
    }));
    QVERIFY(!box->isModal());
    QVERIFY2(box->text().contains(QString::fromStdString(tasks_->File("missing-cookies.sqlite"))),
             qPrintable(box->text()));
    QCOMPARE(box->windowTitle(), U("Trelliq"));
    // The run goes on to its end while the box is open.
    WaitForRunEnd(window);
    QVERIFY(box->isVisible());
    QCOMPARE(window.status_bar()->PartText(0), U("停止(已完成)"));
    box->close();
  }

  void TreeShowsStoreAndEngineCountsDuringARun() {
    MainWindow& window = Window();
    QVERIFY(window.OpenTask(Path(SiteTask("tree.TRQv8"))));
    StatisticsPane* pane = window.statistics_pane();
    gate_.Release();
    window.ExecuteCommand(Command::kRun);
    QVERIFY(testing::WaitFor([&] { return gate_.passed() >= 4; }, 30000));
    gate_.Hold();
    // With one worker at a time, the held one is the only one left: nothing
    // changes until it is let go.
    QVERIFY(testing::WaitFor([&] { return gate_.waiting() == 1; }, 30000));
    QTest::qWait(350);  // several refreshes
    engine::RunControl& control = window.run_control();
    QVERIFY(control.engine() != nullptr);
    const engine::StatisticsTree& tree = control.statistics();
    const auto& nodes = tree.nodes();
    QCOMPARE(nodes.size(), std::size_t{1 + 1 + 2 + 1 + 3 * (1 + 2) + 1 + 2});
    std::vector<std::int64_t> values(nodes.size(), 0);
    for (std::size_t i = nodes.size(); i-- > 0;) {
      const auto& node = nodes[i];
      if (node.leaf) {
        // Nothing moves between the engine and the store now, so every count is known.
        const std::optional<std::uint32_t> known = engine::CountAtLevel(
            window.open_task()->store(), control.engine(), node.table, node.level);
        QVERIFY(known.has_value());
        const std::uint32_t count = *known;
        values[i] = count;
        QCOMPARE(pane->item(static_cast<int>(i))->text(0),
                 U("层%1: %2").arg(node.level).arg(count));
      } else {
        QCOMPARE(pane->item(static_cast<int>(i))->text(0),
                 ToQString(node.label) + U(":%1").arg(values[i]));
      }
      if (node.parent >= 0) values[static_cast<std::size_t>(node.parent)] += values[i];
    }
    // Level 0 is done and written: its page count is the store's own.
    const std::string database = window.open_task()->database_path();
    QCOMPARE(pane->item(6)->text(0), U("层0: %1").arg(testing::StoredRows(database, "Page", 0)));
    QCOMPARE(testing::StoredRows(database, "Page", 0), std::int64_t{1});
    // The root counts every URL the run knows of, the held one aside.
    QCOMPARE(values[0], std::int64_t{kSitePages});

    gate_.Release();
    WaitForRunEnd(window);
    QCOMPARE(window.status_bar()->PartText(0), U("停止(已完成)"));
    // After the run every leaf is the store's count.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (!nodes[i].leaf) continue;
      QCOMPARE(
          pane->item(static_cast<int>(i))->text(0),
          U("层%1: %2")
              .arg(nodes[i].level)
              .arg(testing::StoredRows(database, kTables[static_cast<std::size_t>(nodes[i].table)],
                                       nodes[i].level)));
    }
    QCOMPARE(pane->tree_widget()->topLevelItem(0)->text(0),
             U("总计(查看数据:双击叶子):%1").arg(kSitePages + 1));
  }

  void RunFillsTheLogsAndTheStatusBar() {
    MainWindow& window = Window();
    QVERIFY(window.OpenTask(Path(SiteTask("logs.TRQv8", 3))));
    RunLogPanel* panel = window.run_log_panel();
    // Rows left from before are gone when a run starts.
    engine::RunLogDrain old;
    old.failed.push_back(
        engine::RunLogEntry{"2000-01-01 00:00:00", 0, "http://old/", "-", 500, "old", ""});
    panel->Append(old);
    QCOMPARE(panel->model(RunLog::kFailed)->rowCount(), 1);
    window.ExecuteCommand(Command::kRun);
    QCOMPARE(panel->model(RunLog::kFailed)->rowCount(), 0);
    QVERIFY(testing::WaitFor([&] { return !window.status_bar()->PartText(2).isEmpty(); }));
    QVERIFY(QRegularExpression(U("^\\d+\\.\\d\\d KB/s$"))
                .match(window.status_bar()->PartText(2))
                .hasMatch());
    QVERIFY(QRegularExpression(U("^\\d\\d:\\d\\d:\\d\\d$"))
                .match(window.status_bar()->PartText(1))
                .hasMatch());
    WaitForRunEnd(window);

    RunLogModel* pages = panel->model(RunLog::kPages);
    QCOMPARE(pages->rowCount(), kSitePages + 1);
    std::set<std::string> urls;
    for (int row = 0; row < pages->rowCount(); ++row) {
      const engine::RunLogEntry& e = pages->entry(row);
      urls.insert(e.url);
      QCOMPARE(e.status_code, std::uint32_t{200});
      QCOMPARE(e.level, e.url == server_->Url("/") ? 0u : 1u);
      QVERIFY(QRegularExpression(U("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                  .match(ToQString(e.timestamp))
                  .hasMatch());
    }
    QCOMPARE(urls.size(), std::size_t{kSitePages + 1});
    QCOMPARE(urls.count(server_->Url("/p8.html")), std::size_t{1});
    // The rows stay after the run until the task is closed.
    window.CloseTask();
    QCOMPARE(pages->rowCount(), 0);
  }
};

}  // namespace trelliq::ui

QTEST_MAIN(trelliq::ui::WindowTest)
#include "window_test.moc"
