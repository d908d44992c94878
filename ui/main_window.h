// MainWindow: the program's one top-level window and application object.
// It holds the open task and run control, and is where every command of
// the menus, the function keys and the toolbar arrives, with the tray icon,
// dropped task files and the exit confirmation.
//
// Run control talks to the window through an adapter (RunFrontEnd) and is
// driven by four QTimers on the UI thread. No worker thread ever reaches a
// widget: the only thing that may come from elsewhere is a warning, which
// goes through a queue of our own under its own lock and a queued call.
#pragma once

#include <QMainWindow>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "engine/run_control.h"
#include "task/crawl_task.h"
#include "ui/commands.h"

class QActionGroup;
class QSystemTrayIcon;
class QToolBar;

namespace trelliq::ui {

class ClientPane;
class MainWindow;
class RunLogPanel;
class StatisticsPane;
class StatusBar;

// How the window opens the task dialogs; each is a self-contained dialog
// that reads the window's open task and run state. A command whose opener
// is not set stays disabled, so that it is visibly unavailable.
struct DialogOpeners {
  // Runs the new-task dialog; the path of the task file it created, or
  // empty when the user cancelled.
  std::function<QString(MainWindow&)> new_task;
  // The task properties sheet of the open task.
  std::function<void(MainWindow&)> properties;
  // The data view of a table (0 Queue, 1 Page, 2 Filtered, 3 Failed, 4 Deleted).
  std::function<void(MainWindow&, int table)> data_view;
  // The user-agent settings.
  std::function<void(MainWindow&)> user_agent;
};

struct MainWindowOptions {
  DialogOpeners dialogs;
  // Wraps the real pipeline's factory (wired from reg.ini, with warnings to
  // the window); empty leaves it as it is. For tests that hold a run.
  std::function<engine::ProcessorFactory(engine::ProcessorFactory)> wrap_processor_factory;
  // Time and free disk space; null means the system's.
  engine::RunEnvironment* environment = nullptr;
  // What sounds when a task file is dropped during a run; empty means
  // QApplication::beep.
  std::function<void()> beep;
  // Divides the run timers' intervals (1 to 100; for tests and demos).
  int timer_scale = 1;
};

class MainWindow final : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(MainWindowOptions options = {}, QWidget* parent = nullptr);
  // Ends a run still in progress (waiting for its workers) and closes the task.
  ~MainWindow() override;

  // Opens a task file; with an empty path asks for one first (a cancelled
  // dialog changes nothing). The open task is closed first; a task that
  // cannot be opened says why in an error box and leaves no task open.
  bool OpenTask(const QString& path = {});
  void CloseTask();
  // A task file named on the command line: opened as a dropped file would
  // be, with a clear message when it is missing or not a task file.
  void OpenTaskAtStart(const QString& path);
  // The exit confirmation and shut-down; during a run, a confirmed exit
  // stops the run and closes once it has ended, painting meanwhile.
  void RequestExit();
  // The program is asked to end from outside (a termination signal): as a
  // confirmed exit, without the question; open dialogs are closed first.
  void ExitWithoutQuestion();

  // Carries out a command as its menu item does; does nothing when the
  // item is unavailable.
  void ExecuteCommand(Command command);

  // A dropped file list: the first file only; a task file opens, except
  // during a run or a stop, when the window only beeps.
  void DropFiles(const QStringList& paths);

  AppState app_state() const;
  bool running() const { return control_->running(); }
  bool exit_pending() const { return exiting_; }
  task::CrawlTask* open_task() const { return task_.get(); }
  engine::RunControl& run_control() { return *control_; }

  QAction* action(Command command) const;          // the menu's item
  QAction* toolbar_action(Command command) const;  // the toolbar's button; null if none
  QToolBar* toolbar() const { return toolbar_; }
  StatusBar* status_bar() const { return status_bar_; }
  ClientPane* client_pane() const { return client_pane_; }
  StatisticsPane* statistics_pane() const { return statistics_pane_; }
  RunLogPanel* run_log_panel() const { return run_log_panel_; }
  QSystemTrayIcon* tray_icon() const { return tray_.get(); }
  // The caption as the tray tip shows it: cut so that a speed line still fits.
  QString TrayCaption() const;

  // Hides the window to a tray icon (when the desktop has a tray; else it
  // minimizes normally), and brings it back, removing the icon.
  void HideToTray();
  void RestoreFromTray();

 signals:
  // The confirmed exit is complete: the run has ended and the task is closed.
  void ExitFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  QMenu* createPopupMenu() override { return nullptr; }

 private:
  // Carries out a command whose caller has judged it available.
  void RunCommand(Command command);
  class FrontEnd;
  class WarningInbox;

  void BuildActions();
  void BuildMenus();
  void BuildToolbar();
  void ApplyCommandStates();
  void UpdateCaption();

  // The commands.
  void NewTask();
  void StartRun();
  void OpenManual();
  void OpenAddress(const std::string& address);
  void SwitchLog(Command command);

  // The dialogs: each is opened here and only here.
  void OpenNewTaskDialog();
  void OpenPropertiesDialog();
  void OpenDataView(int table);
  void OpenUserAgentDialog();
  bool HasOpener(Command command) const;

  // From run control, through the adapter.
  void OnRunEnded(const engine::RunEndInfo& info);
  void PostWarning(const std::string& message);
  void ShowPendingWarnings();
  // The confirmed exit: the run has ended; the task is closed and the
  // window may close.
  void ShutDown();
  void FinishExit();

  MainWindowOptions options_;
  std::unique_ptr<engine::RunEnvironment> own_environment_;
  // Declared before run control, which refers to both.
  std::unique_ptr<FrontEnd> front_end_;
  std::shared_ptr<WarningInbox> warnings_;
  std::unique_ptr<task::CrawlTask> task_;
  std::unique_ptr<engine::RunControl> control_;
  engine::ToolbarStates toolbar_states_;
  int default_code_page_ = 936;

  QToolBar* toolbar_ = nullptr;
  StatusBar* status_bar_ = nullptr;
  StatisticsPane* statistics_pane_ = nullptr;
  RunLogPanel* run_log_panel_ = nullptr;
  ClientPane* client_pane_ = nullptr;
  QActionGroup* log_group_ = nullptr;
  std::map<Command, QAction*> actions_;
  std::map<Command, QAction*> toolbar_actions_;
  std::unique_ptr<QSystemTrayIcon> tray_;

  bool exiting_ = false;         // a confirmed exit waits for the run to end
  bool exit_confirmed_ = false;  // the close that follows may go ahead
  std::optional<engine::RunEndInfo> last_run_end_;
};

}  // namespace trelliq::ui
