/*
 * Answers from its arguments alone which commands a state allows, with the toolbar asking the
 * menu's rule for everything but Stop, and maps the data-view commands to table numbers.
 */
#include "ui/commands.h"

namespace trelliq::ui {

bool MenuCommandAvailable(Command command, AppState state) {
  const bool loaded = state != AppState::kNoTask;
  // A run that is stopping still counts as active, so New and Open stay off until it has ended.
  const bool run_active = state == AppState::kRunning || state == AppState::kStopping;
  // There is no default label, so a compiler can warn when a new command is not listed.
  switch (command) {
    case Command::kNewTask:
    case Command::kOpenTask:
      return !run_active;
    case Command::kCloseTask:
    case Command::kRun:
      return state == AppState::kTaskLoaded;
    case Command::kStop:
      return run_active;
    case Command::kProperties:
    case Command::kPendingView:
    case Command::kPagesView:
    case Command::kFailedView:
    case Command::kFilteredView:
    case Command::kDeletedView:
      return loaded;
    case Command::kAbout:
    case Command::kExit:
    case Command::kHomePage:
    case Command::kUserManual:
    case Command::kPageLog:
    case Command::kFailedLog:
    case Command::kFilteredLog:
    case Command::kUserAgent:
    case Command::kMessageBoard:
      return true;
  }
  return false;
}

bool ToolbarCommandAvailable(Command command, AppState state) {
  if (command == Command::kStop) return state == AppState::kRunning;
  return MenuCommandAvailable(command, state);
}

// The numbers cannot be computed from the command values: Failed comes before Filtered there, but
// after it here.
int DataViewTable(Command command) {
  switch (command) {
    case Command::kPendingView:
      return 0;
    case Command::kPagesView:
      return 1;
    case Command::kFilteredView:
      return 2;
    case Command::kFailedView:
      return 3;
    case Command::kDeletedView:
      return 4;
    default:
      return -1;
  }
}

}  // namespace trelliq::ui
