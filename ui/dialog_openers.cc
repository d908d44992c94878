#include "ui/dialog_openers.h"

namespace trelliq::ui {

DialogOpeners StandardDialogOpeners() {
  DialogOpeners openers;
  // The new-task dialog, the properties sheet, the data views and the
  // user-agent dialog are wired here as they are added:
  //   openers.new_task = [](MainWindow& window) -> QString { ... };
  //   openers.properties = [](MainWindow& window) { ... };
  //   openers.data_view = [](MainWindow& window, int table) { ... };
  //   openers.user_agent = [](MainWindow& window) { ... };
  return openers;
}

}  // namespace trelliq::ui
