#include "ui/main_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QMimeData>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/browser.h"
#include "base/fixed_text.h"
#include "base/program_paths.h"
#include "base/program_settings.h"
#include "base/resource_strings.h"
#include "pipeline/run_wiring.h"
#include "ui/about_dialog.h"
#include "ui/app_texts.h"
#include "ui/client_pane.h"
#include "ui/icons.h"
#include "ui/message_boxes.h"
#include "ui/run_log_panel.h"
#include "ui/statistics_pane.h"
#include "ui/status_bar.h"
#include "ui/ui_text.h"

namespace trelliq::ui {
namespace {

constexpr const char* kTaskFileExtension = ".TRQv8";
// The longest speed line of the tray tip: "256.00 KB/s" at the highest limit.
constexpr std::size_t kLongestSpeedChars = 11;
// The caption's share of the tray tip: the rest holds a line break and the speed.
constexpr std::size_t kTrayCaptionChars = engine::kTrayTipChars - 1 - kLongestSpeedChars;

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

int TimerIndex(engine::RunTimer timer) {
  return static_cast<int>(timer) - static_cast<int>(engine::RunTimer::kRefresh);
}

bool IsTaskFileName(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot >= 0 &&
         name.mid(dot).compare(QLatin1String(kTaskFileExtension), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Warnings that may come from any thread: kept under our own lock and shown
// on the UI thread through a queued call. The window detaches itself before
// it goes, so a late warning finds no window and is dropped.
class MainWindow::WarningInbox {
 public:
  explicit WarningInbox(MainWindow* window) : window_(window) {}

  void Post(std::string message) {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr) return;
    pending_.push_back(std::move(message));
    if (wake_posted_) return;
    wake_posted_ = true;
    MainWindow* window = window_;
    QMetaObject::invokeMethod(
        window, [window] { window->ShowPendingWarnings(); }, Qt::QueuedConnection);
  }

  std::vector<std::string> Take() {
    std::lock_guard lock(mutex_);
    wake_posted_ = false;
    std::vector<std::string> taken(pending_.begin(), pending_.end());
    pending_.clear();
    return taken;
  }

  void Detach() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
    pending_.clear();
  }

 private:
  std::mutex mutex_;
  MainWindow* window_;               // guarded by mutex_
  std::deque<std::string> pending_;  // guarded by mutex_
  bool wake_posted_ = false;         // guarded by mutex_
};

// Run control's view of the window. Every call comes on the UI thread, from
// run control's own calls or from the four timers below.
class MainWindow::FrontEnd final : public engine::RunFrontEnd {
 public:
  FrontEnd(MainWindow& window, int timer_scale)
      : window_(window), timer_scale_(std::clamp(timer_scale, 1, 100)) {
    for (int i = 0; i < 4; ++i) {
      const auto timer =
          static_cast<engine::RunTimer>(static_cast<int>(engine::RunTimer::kRefresh) + i);
      timers_[static_cast<std::size_t>(i)].setTimerType(Qt::PreciseTimer);
      QObject::connect(&timers_[static_cast<std::size_t>(i)], &QTimer::timeout, &window,
                       [this, timer] {
                         if (control_ != nullptr) control_->OnTimer(timer);
                       });
    }
  }
  ~FrontEnd() override {
    for (QTimer& timer : timers_) timer.stop();
  }

  void Attach(engine::RunControl* control) { control_ = control; }
  bool IsTimerActive(engine::RunTimer timer) const {
    return timers_[static_cast<std::size_t>(TimerIndex(timer))].isActive();
  }

  void SetStatusText(engine::StatusPart part, const std::string& text) override {
    window_.status_bar_->SetPartText(static_cast<int>(part), ToQString(text));
  }
  void SetTrayTip(const std::string& tip) override {
    if (window_.tray_) window_.tray_->setToolTip(ToQString(tip));
  }
  std::string Caption() const override { return ToUtf8(window_.TrayCaption()); }
  void UpdateToolbarStates(const engine::ToolbarStates& states) override {
    window_.toolbar_states_ = states;
    window_.ApplyCommandStates();
  }
  void StartTimer(engine::RunTimer timer, int interval_ms) override {
    timers_[static_cast<std::size_t>(TimerIndex(timer))].start(
        std::max(1, interval_ms / timer_scale_));
  }
  void StopTimer(engine::RunTimer timer) override {
    timers_[static_cast<std::size_t>(TimerIndex(timer))].stop();
  }
  void ShowStatistics(const engine::StatisticsTree& tree) override {
    window_.statistics_pane_->ShowTree(tree);
  }
  void ClearRunLogs() override { window_.run_log_panel_->Clear(); }
  void AppendRunLogs(const engine::RunLogDrain& drained) override {
    window_.run_log_panel_->Append(drained);
  }
  void RunStateChanged(engine::RunState) override { window_.ApplyCommandStates(); }
  void RunEnded(const engine::RunEndInfo& info) override { window_.OnRunEnded(info); }
  void ShowWarning(const std::string& message) override { window_.PostWarning(message); }

 private:
  MainWindow& window_;
  int timer_scale_;
  engine::RunControl* control_ = nullptr;
  std::array<QTimer, 4> timers_;
};

MainWindow::MainWindow(MainWindowOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)) {
  setWindowIcon(ApplicationIcon());
  setAcceptDrops(true);
  default_code_page_ = ReadProgramSettings().default_code_page;

  status_bar_ = new StatusBar(this);
  setStatusBar(status_bar_);
  statistics_pane_ = new StatisticsPane;
  run_log_panel_ = new RunLogPanel;
  run_log_panel_->set_default_code_page(default_code_page_);
  client_pane_ = new ClientPane(statistics_pane_, run_log_panel_, this);
  setCentralWidget(client_pane_);

  BuildActions();
  BuildMenus();
  BuildToolbar();

  connect(statistics_pane_, &StatisticsPane::LeafActivated, this,
          [this](int table) { OpenDataView(table); });
  connect(run_log_panel_, &RunLogPanel::BrowserFailed, this,
          [this](const QString& url) { ShowError(this, Text(texts::kBrowserFailed).arg(url)); });

  warnings_ = std::make_shared<WarningInbox>(this);
  front_end_ = std::make_unique<FrontEnd>(*this, options_.timer_scale);
  engine::RunEnvironment* environment = options_.environment;
  if (environment == nullptr) {
    own_environment_ = std::make_unique<engine::SystemEnvironment>();
    environment = own_environment_.get();
  }
  std::weak_ptr<WarningInbox> inbox = warnings_;
  engine::ProcessorFactory factory =
      pipeline::MakeRunPipelineFactory([inbox](const std::string& message) {
        if (auto target = inbox.lock()) target->Post(message);
      });
  if (options_.wrap_processor_factory) {
    factory = options_.wrap_processor_factory(std::move(factory));
  }
  control_ = std::make_unique<engine::RunControl>(*front_end_, *environment, std::move(factory));
  front_end_->Attach(control_.get());
  control_->SetOpenTask(nullptr);  // the state text, the toolbar, an empty tree

  UpdateCaption();
  ApplyCommandStates();
  resize(1000, 640);
}

MainWindow::~MainWindow() {
  warnings_->Detach();
  // The run (if any) ends before the task it works on goes.
  control_->SetOpenTask(nullptr);
  task_.reset();
  control_.reset();
}

// --- Menus and toolbar -------------------------------------------------

void MainWindow::BuildActions() {
  struct Item {
    Command command;
    const char* caption;
    QKeySequence key;
  };
  const Item items[] = {
      {Command::kNewTask, "新建...", {}},
      {Command::kOpenTask, "打开...", {}},
      {Command::kCloseTask, "关闭", {}},
      {Command::kProperties, "属性... \t F2", QKeySequence(Qt::Key_F2)},
      {Command::kExit, "退出", {}},
      {Command::kRun, "运行\t F5", QKeySequence(Qt::Key_F5)},
      {Command::kStop, "停止 \t F4", QKeySequence(Qt::Key_F4)},
      {Command::kPageLog, "【网页日志】", {}},
      {Command::kFailedLog, "【失败日志】", {}},
      {Command::kFilteredLog, "【过滤日志】", {}},
      {Command::kPendingView, "待处理... \t F3", QKeySequence(Qt::Key_F3)},
      {Command::kDeletedView, "被删除... \t F10", QKeySequence(Qt::Key_F10)},
      {Command::kPagesView, "【网页】... \t F9", QKeySequence(Qt::Key_F9)},
      {Command::kFailedView, "【失败】... \t F7", QKeySequence(Qt::Key_F7)},
      {Command::kFilteredView, "【过滤】... \t F6", QKeySequence(Qt::Key_F6)},
      {Command::kUserAgent, "配置 UserAgent (客户端代号)...", {}},
      {Command::kUserManual, "用户手册...\t F1", QKeySequence(Qt::Key_F1)},
      {Command::kHomePage, "访问主页...", {}},
      {Command::kMessageBoard, "博客留言...", {}},
      {Command::kAbout, "关于...", {}},
  };
  for (const Item& item : items) {
    auto* action = new QAction(Text(item.caption), this);
    if (!item.key.isEmpty()) {
      action->setShortcut(item.key);
      action->setShortcutContext(Qt::WindowShortcut);
    }
    actions_[item.command] = action;
  }

  // The three log switches are one exclusive group, the same actions in the
  // menu and on the toolbar; the page log starts checked.
  log_group_ = new QActionGroup(this);
  log_group_->setExclusive(true);
  const struct {
    Command command;
    int image;
    int tip;
  } logs[] = {{Command::kPageLog, kToolPageLog, 206},
              {Command::kFailedLog, kToolFailedLog, 208},
              {Command::kFilteredLog, kToolFilteredLog, 209}};
  for (const auto& log : logs) {
    QAction* action = actions_[log.command];
    action->setCheckable(true);
    action->setIcon(ToolbarIcon(log.image));
    action->setIconVisibleInMenu(false);
    action->setToolTip(StringText(log.tip));
    log_group_->addAction(action);
    connect(action, &QAction::triggered, this,
            [this, command = log.command] { SwitchLog(command); });
  }
  actions_[Command::kPageLog]->setChecked(true);

  for (auto& [command, action] : actions_) {
    if (command == Command::kPageLog || command == Command::kFailedLog ||
        command == Command::kFilteredLog) {
      continue;
    }
    connect(action, &QAction::triggered, this,
            [this, command = command] { ExecuteCommand(command); });
  }
}

void MainWindow::BuildMenus() {
  QMenuBar* bar = menuBar();
  QMenu* task = bar->addMenu(Text("任务(&T)"));
  task->addAction(actions_[Command::kNewTask]);
  task->addAction(actions_[Command::kOpenTask]);
  task->addAction(actions_[Command::kCloseTask]);
  task->addSeparator();
  task->addAction(actions_[Command::kProperties]);
  task->addSeparator();
  task->addAction(actions_[Command::kExit]);

  QMenu* operation = bar->addMenu(Text("操作(&O)"));
  operation->addAction(actions_[Command::kRun]);
  operation->addAction(actions_[Command::kStop]);
  operation->addSeparator();
  QMenu* switches = operation->addMenu(Text("切换运行日志"));
  switches->addAction(actions_[Command::kPageLog]);
  switches->addAction(actions_[Command::kFailedLog]);
  switches->addAction(actions_[Command::kFilteredLog]);

  QMenu* data = bar->addMenu(Text("数据(&D)"));
  data->addAction(actions_[Command::kPendingView]);
  data->addSeparator();
  data->addAction(actions_[Command::kDeletedView]);
  data->addSeparator();
  QMenu* processed = data->addMenu(Text("已处理"));
  processed->addAction(actions_[Command::kPagesView]);
  processed->addAction(actions_[Command::kFailedView]);
  processed->addAction(actions_[Command::kFilteredView]);

  QMenu* settings = bar->addMenu(Text("设置(&S)"));
  settings->addAction(actions_[Command::kUserAgent]);

  QMenu* help = bar->addMenu(Text("帮助(&H)"));
  help->addAction(actions_[Command::kUserManual]);
  help->addSeparator();
  help->addAction(actions_[Command::kHomePage]);
  help->addSeparator();
  help->addAction(actions_[Command::kMessageBoard]);
  help->addSeparator();
  help->addAction(actions_[Command::kAbout]);

  for (QMenu* menu : {task, operation, data, settings, help}) {
    // The states are kept current all the time; this only makes sure.
    connect(menu, &QMenu::aboutToShow, this, &MainWindow::ApplyCommandStates);
  }
}

void MainWindow::BuildToolbar() {
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName(QStringLiteral("mainToolbar"));
  toolbar_->setAccessibleName(Text(texts::kToolbarName));
  toolbar_->setMovable(false);
  toolbar_->setFloatable(false);
  toolbar_->setIconSize(QSize(16, 16));
  toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  addToolBar(Qt::TopToolBarArea, toolbar_);

  const auto add_button = [this](Command command, int image, int tip) {
    auto* action = new QAction(ToolbarIcon(image), StringText(tip), this);
    action->setToolTip(StringText(tip));
    // Only an enabled button triggers; the menu's state is not asked (the
    // toolbar's Stop is off while stopping, the menu's is not).
    connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
    toolbar_->addAction(action);
    toolbar_actions_[command] = action;
  };
  add_button(Command::kNewTask, kToolNewTask, 202);
  add_button(Command::kOpenTask, kToolOpenTask, 203);
  toolbar_->addSeparator();
  add_button(Command::kRun, kToolRun, 200);
  add_button(Command::kStop, kToolStop, 201);
  toolbar_->addSeparator();
  add_button(Command::kProperties, kToolProperties, 205);
  toolbar_->addSeparator();
  for (Command log : {Command::kPageLog, Command::kFailedLog, Command::kFilteredLog}) {
    toolbar_->addAction(actions_[log]);
    toolbar_actions_[log] = actions_[log];
  }
  // A screen reader names each button by what its tooltip says.
  for (auto& [command, action] : toolbar_actions_) {
    if (QWidget* button = toolbar_->widgetForAction(action)) {
      button->setAccessibleName(action->toolTip());
    }
  }
}

QAction* MainWindow::action(Command command) const {
  const auto it = actions_.find(command);
  return it == actions_.end() ? nullptr : it->second;
}

QAction* MainWindow::toolbar_action(Command command) const {
  const auto it = toolbar_actions_.find(command);
  return it == toolbar_actions_.end() ? nullptr : it->second;
}

AppState MainWindow::app_state() const {
  if (task_ == nullptr) return AppState::kNoTask;
  switch (control_ ? control_->state() : engine::RunState::kIdle) {
    case engine::RunState::kRunning:
      return AppState::kRunning;
    case engine::RunState::kStopping:
      return AppState::kStopping;
    case engine::RunState::kIdle:
      break;
  }
  return AppState::kTaskLoaded;
}

bool MainWindow::HasOpener(Command command) const {
  const DialogOpeners& d = options_.dialogs;
  switch (command) {
    case Command::kNewTask:
      return static_cast<bool>(d.new_task);
    case Command::kProperties:
      return static_cast<bool>(d.properties);
    case Command::kUserAgent:
      return static_cast<bool>(d.user_agent);
    default:
      return DataViewTable(command) < 0 || static_cast<bool>(d.data_view);
  }
}

void MainWindow::ApplyCommandStates() {
  if (actions_.empty() || toolbar_actions_.empty()) return;  // still being built
  const AppState state = app_state();
  for (auto& [command, action] : actions_) {
    const bool is_log = command == Command::kPageLog || command == Command::kFailedLog ||
                        command == Command::kFilteredLog;
    // While a confirmed exit waits for the run to end, only the log switches stay.
    const bool enabled =
        is_log || (!exiting_ && MenuCommandAvailable(command, state) && HasOpener(command));
    action->setEnabled(enabled);
  }
  const bool loaded = task_ != nullptr;
  const auto set = [this](Command command, bool enabled) {
    toolbar_actions_[command]->setEnabled(enabled && !exiting_ && HasOpener(command));
  };
  set(Command::kNewTask, toolbar_states_.new_and_open);
  set(Command::kOpenTask, toolbar_states_.new_and_open);
  set(Command::kRun, toolbar_states_.run && loaded);
  set(Command::kStop, toolbar_states_.stop);
  set(Command::kProperties, loaded);
}

void MainWindow::UpdateCaption() {
  const QString name = StringText(kStrDisplayName);
  if (task_ == nullptr) {
    setWindowTitle(name);
  } else {
    setWindowTitle(QStringLiteral("%1 - %2").arg(ToQString(task_->task_name()), name));
  }
}

QString MainWindow::TrayCaption() const {
  const std::string caption = ToUtf8(windowTitle());
  if (Utf8CharacterCount(caption) <= kTrayCaptionChars) return ToQString(caption);
  // Cut with an ellipsis, so that the speed line below it still shows.
  return ToQString(
             std::string_view(caption).substr(0, Utf8PrefixBytes(caption, kTrayCaptionChars - 1))) +
         QStringLiteral("…");
}

// --- Commands ----------------------------------------------------------

void MainWindow::ExecuteCommand(Command command) {
  QAction* item = action(command);
  if (item == nullptr || !item->isEnabled()) return;
  RunCommand(command);
}

void MainWindow::RunCommand(Command command) {
  switch (command) {
    case Command::kNewTask:
      NewTask();
      break;
    case Command::kOpenTask:
      OpenTask();
      break;
    case Command::kCloseTask:
      CloseTask();
      break;
    case Command::kProperties:
      OpenPropertiesDialog();
      break;
    case Command::kExit:
      RequestExit();
      break;
    case Command::kRun:
      StartRun();
      break;
    case Command::kStop:
      // Also while stopping: the reason becomes the user's again.
      control_->Stop(engine::StopReason::kByUser);
      break;
    case Command::kPageLog:
    case Command::kFailedLog:
    case Command::kFilteredLog:
      action(command)->setChecked(true);
      SwitchLog(command);
      break;
    case Command::kPendingView:
    case Command::kPagesView:
    case Command::kFailedView:
    case Command::kFilteredView:
    case Command::kDeletedView:
      OpenDataView(DataViewTable(command));
      break;
    case Command::kUserAgent:
      OpenUserAgentDialog();
      break;
    case Command::kUserManual:
      OpenManual();
      break;
    case Command::kHomePage:
      OpenAddress(ReadProgramSettings().home_page);
      break;
    case Command::kMessageBoard:
      OpenAddress(ReadProgramSettings().message_board);
      break;
    case Command::kAbout: {
      AboutDialog about(this);
      about.exec();
      break;
    }
  }
}

void MainWindow::SwitchLog(Command command) {
  switch (command) {
    case Command::kFailedLog:
      run_log_panel_->ShowLog(RunLog::kFailed);
      break;
    case Command::kFilteredLog:
      run_log_panel_->ShowLog(RunLog::kFiltered);
      break;
    default:
      run_log_panel_->ShowLog(RunLog::kPages);
      break;
  }
}

void MainWindow::NewTask() { OpenNewTaskDialog(); }

void MainWindow::StartRun() {
  if (const Status started = control_->Run(); !started) {
    ShowError(this, ToQString(started.message()));  // says what to do itself
  }
}

void MainWindow::OpenManual() {
  const std::string page = ManualPage();
  const std::string url = ProgramAddressUrl(std::string(kManualFolder) + "/index.html");
  if (url.empty()) {
    ShowError(this, Text(texts::kManualMissing).arg(ToQString(page)));
    return;
  }
  if (!OpenInBrowser(url)) ShowError(this, Text(texts::kBrowserFailed).arg(ToQString(url)));
}

void MainWindow::OpenAddress(const std::string& address) {
  const std::string url = ProgramAddressUrl(address);
  if (url.empty()) {
    ShowError(this, Text(texts::kPageMissing).arg(ToQString(address)));
    return;
  }
  if (!OpenInBrowser(url)) ShowError(this, Text(texts::kBrowserFailed).arg(ToQString(url)));
}

// --- The dialogs -------------------------------------------------------
// Every task dialog is opened here, through the openers the window was
// given; a command without its opener stays disabled.

void MainWindow::OpenNewTaskDialog() {
  if (!options_.dialogs.new_task || running() || exiting_) return;
  const QString path = options_.dialogs.new_task(*this);
  if (!path.isEmpty()) OpenTask(path);
}

void MainWindow::OpenPropertiesDialog() {
  if (!options_.dialogs.properties || task_ == nullptr || exiting_) return;
  options_.dialogs.properties(*this);
}

void MainWindow::OpenDataView(int table) {
  if (!options_.dialogs.data_view || task_ == nullptr || exiting_) return;
  if (table < 0 || table > 4) return;
  options_.dialogs.data_view(*this, table);
  // The view may have moved or deleted records: count again, and during a
  // run show the speed, time and logs as well.
  if (task_ != nullptr) control_->RefreshTick();
}

void MainWindow::OpenUserAgentDialog() {
  if (!options_.dialogs.user_agent || exiting_) return;
  options_.dialogs.user_agent(*this);
}

// --- Tasks -------------------------------------------------------------

bool MainWindow::OpenTask(const QString& given_path) {
  QString path = given_path;
  if (path.isEmpty()) {
    path = QFileDialog::getOpenFileName(this, Text(texts::kOpenDialogTitle), QString(),
                                        Text(texts::kTaskFileFilter));
    if (path.isEmpty()) return false;  // cancelled: the open task stays
  }
  // From here on the task that was open is closed, whatever happens next.
  CloseTask();
  Status status;
  std::unique_ptr<task::CrawlTask> task =
      task::CrawlTask::Open(ToUtf8(QFileInfo(path).absoluteFilePath()), status);
  if (task == nullptr) {
    ShowError(this, ToQString(status.message()));
    return false;
  }
  task_ = std::move(task);
  UpdateCaption();
  control_->SetOpenTask(task_.get());
  ApplyCommandStates();
  return true;
}

void MainWindow::CloseTask() {
  if (task_ == nullptr) return;
  // Close is never offered during a run; should one be active, it ends first.
  control_->SetOpenTask(nullptr);
  task_.reset();  // writes the settings back and releases the store and the lock
  UpdateCaption();
  run_log_panel_->Clear();
  ApplyCommandStates();
}

void MainWindow::OpenTaskAtStart(const QString& path) {
  if (!IsTaskFileName(path)) {
    ShowError(this, Text(texts::kNotATaskFile).arg(path));
    return;
  }
  if (!QFileInfo(path).isFile()) {
    ShowError(this, Text(texts::kTaskFileMissing).arg(path));
    return;
  }
  OpenTask(path);
}

void MainWindow::DropFiles(const QStringList& paths) {
  if (paths.isEmpty()) return;
  const QString& path = paths.front();
  if (!IsTaskFileName(path)) return;  // not a task file: ignored without a sound
  if (running()) {
    if (options_.beep) {
      options_.beep();
    } else {
      QApplication::beep();
    }
    return;
  }
  OpenTask(path);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile());
    break;  // the first file only
  }
  event->acceptProposedAction();
  // Opened after the drop has been answered, so the source is not kept waiting.
  QTimer::singleShot(0, this, [this, paths] { DropFiles(paths); });
}

// --- Tray --------------------------------------------------------------

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized)) {
    return;
  }
  // Without a tray, a hidden window could never come back: minimize normally.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  QTimer::singleShot(0, this, &MainWindow::HideToTray);
}

void MainWindow::HideToTray() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    showMinimized();
    return;
  }
  if (!tray_) {
    tray_ = std::make_unique<QSystemTrayIcon>(ApplicationIcon());
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              // A left click brings the window back; every other click does
              // nothing. Some window managers hand the icon a left click as a
              // double click (the first press goes to their focus grab).
              if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                RestoreFromTray();
              }
            });
  }
  tray_->setToolTip(TrayCaption());
  tray_->show();
  setWindowState(windowState() & ~Qt::WindowMinimized);
  hide();
}

void MainWindow::RestoreFromTray() {
  tray_.reset();
  show();
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  raise();
  activateWindow();
}

// --- Run end, warnings and exit ----------------------------------------

void MainWindow::OnRunEnded(const engine::RunEndInfo& info) {
  last_run_end_ = info;
  ApplyCommandStates();
  if (exiting_) {
    // Not from inside run control's call: the window closes from the event loop.
    QTimer::singleShot(0, this, &MainWindow::FinishExit);
    return;
  }
  if (info.write_failures > 0) {
    PostWarning(ToUtf8(Text(texts::kRunWriteFailures).arg(info.write_failures)));
  }
  if (info.read_failures > 0) {
    PostWarning(ToUtf8(Text(texts::kRunReadFailures).arg(info.read_failures)));
  }
}

void MainWindow::PostWarning(const std::string& message) { warnings_->Post(message); }

void MainWindow::ShowPendingWarnings() {
  for (const std::string& message : warnings_->Take()) {
    // Not modal: the run and the window go on while the box is open.
    ShowWarningNonModal(this, ToQString(message));
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (exit_confirmed_) {
    event->accept();
    return;
  }
  if (exiting_) {  // a confirmed exit waits for the run to end
    event->ignore();
    return;
  }
  if (running()) {
    if (!AskYesNo(this, StringText(kStrExitWhileRunning), /*default_yes=*/false)) {
      event->ignore();
      return;
    }
    if (running()) {  // the run may have ended while the question was open
      exiting_ = true;
      ApplyCommandStates();
      // Stop returns at once; the window keeps painting the stopping state
      // and closes when run control says the run has ended.
      if (control_->state() == engine::RunState::kRunning) {
        control_->Stop(engine::StopReason::kByUser);
      }
      event->ignore();
      return;
    }
  }
  ShutDown();
  event->accept();
  emit ExitFinished();
}

void MainWindow::RequestExit() { close(); }

void MainWindow::ExitWithoutQuestion() {
  if (exit_confirmed_ || exiting_) return;
  exiting_ = true;
  ApplyCommandStates();
  // A dialog open now would keep the exit waiting; it goes as Escape would
  // make it go (FinishExit waits until the last one has).
  if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  if (running()) {
    if (control_->state() == engine::RunState::kRunning) {
      control_->Stop(engine::StopReason::kByUser);
    }
    return;  // OnRunEnded finishes the exit
  }
  QTimer::singleShot(0, this, &MainWindow::FinishExit);
}

void MainWindow::ShutDown() {
  if (last_run_end_ && last_run_end_->write_failures > 0 && exiting_) {
    ShowError(this, Text(texts::kRunWriteFailures).arg(last_run_end_->write_failures));
  }
  CloseTask();
  tray_.reset();
  exit_confirmed_ = true;
}

void MainWindow::FinishExit() {
  if (QWidget* modal = QApplication::activeModalWidget()) {
    // A dialog still works on the task; the exit follows once it is closed.
    modal->close();
    QTimer::singleShot(100, this, &MainWindow::FinishExit);
    return;
  }
  ShutDown();
  close();
  emit ExitFinished();
}

}  // namespace trelliq::ui
