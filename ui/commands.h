// The main window's commands and when each is available.
#pragma once

#include <array>

namespace trelliq::ui {

enum class Command : int {
  kAbout = 30000,
  kExit = 30001,
  kNewTask = 30002,
  kOpenTask = 30003,
  kCloseTask = 30004,
  kProperties = 30005,
  kRun = 30006,
  kStop = 30007,
  kHomePage = 30010,
  kPendingView = 30016,
  kPagesView = 30017,
  kFailedView = 30018,
  kFilteredView = 30019,
  kDeletedView = 30021,
  kUserManual = 30022,
  kPageLog = 30025,
  kFailedLog = 30026,
  kFilteredLog = 30027,
  kUserAgent = 40003,
  kMessageBoard = 40004,
};

inline constexpr std::array<Command, 20> kAllCommands = {
    Command::kAbout,        Command::kExit,        Command::kNewTask,    Command::kOpenTask,
    Command::kCloseTask,    Command::kProperties,  Command::kRun,        Command::kStop,
    Command::kHomePage,     Command::kPendingView, Command::kPagesView,  Command::kFailedView,
    Command::kFilteredView, Command::kDeletedView, Command::kUserManual, Command::kPageLog,
    Command::kFailedLog,    Command::kFilteredLog, Command::kUserAgent,  Command::kMessageBoard,
};

// The application's state as the commands see it.
enum class AppState { kNoTask, kTaskLoaded, kRunning, kStopping };

// Whether the menu item of `command` (and its function key) is available.
bool MenuCommandAvailable(Command command, AppState state);

// The toolbar's buttons follow the menu, except Stop, which a stop in
// progress disables on the toolbar only (the menu's Stop and F4 repeat it).
bool ToolbarCommandAvailable(Command command, AppState state);

// The data view of a statistics or menu command: 0 Queue, 1 Page, 2
// Filtered, 3 Failed, 4 Deleted; -1 for other commands.
int DataViewTable(Command command);

}  // namespace trelliq::ui
