/*
 * Supplies the main window with one callable per task dialog; each builds its dialog on the stack
 * as a child of the window and blocks in exec() until it closes.
 */
#include "ui/dialog_openers.h"

#include "store/url_record.h"
#include "ui/data_view_dialog.h"
#include "ui/new_task_dialog.h"
#include "ui/properties_sheet.h"
#include "ui/user_agent_dialog.h"

namespace trelliq::ui {

DialogOpeners StandardDialogOpeners() {
  DialogOpeners openers;
  openers.new_task = [](MainWindow& window) -> QString {
    NewTaskDialog dialog(&window);
    // Cancelling yields an empty path, which the window takes as nothing to open.
    return dialog.exec() == QDialog::Accepted ? dialog.task_file_path() : QString();
  };
  openers.properties = [](MainWindow& window) {
    task::CrawlTask* task = window.open_task();
    if (task == nullptr) return;
    PropertiesSheet sheet(task->settings(), window.running(), &window);
    sheet.exec();
  };
  openers.data_view = [](MainWindow& window, int table) {
    task::CrawlTask* task = window.open_task();
    if (task == nullptr) return;
    // The table number is cast unchecked here; MainWindow::OpenDataView lets only 0 to 4 through.
    DataViewDialog view(
        *task, static_cast<store::StoreTable>(table),
        [&window] { window.run_control().RefreshTick(); }, &window);
    view.exec();
  };
  openers.user_agent = [](MainWindow& window) {
    UserAgentDialog dialog(window.running(), &window);
    dialog.exec();
  };
  return openers;
}

}  // namespace trelliq::ui
