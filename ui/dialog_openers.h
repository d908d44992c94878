// The task dialogs as the main window opens them.
#pragma once

#include "ui/main_window.h"

namespace trelliq::ui {

// The openers of the new-task dialog, the properties sheet, the data views
// and the user-agent dialog. A command whose opener is empty stays disabled.
DialogOpeners StandardDialogOpeners();

}  // namespace trelliq::ui
