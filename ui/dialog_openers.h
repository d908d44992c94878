// The task dialogs as the main window opens them.
#pragma once

#include "ui/main_window.h"

namespace trelliq::ui {

// The openers of every dialog that exists; the commands of the others stay
// disabled until their dialogs are added here.
DialogOpeners StandardDialogOpeners();

}  // namespace trelliq::ui
