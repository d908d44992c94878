// trelliq_screenshots <task file> <output folder>: opens the task in the
// real main window, crawls it and saves pictures of the window along the
// way (scripts/screenshots.sh runs it under Xvfb for docs/images/).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>

#include <cstdio>
#include <functional>

#include "store/url_record.h"
#include "ui/about_dialog.h"
#include "ui/app_main.h"
#include "ui/data_view_dialog.h"
#include "ui/dialog_openers.h"
#include "ui/icons.h"
#include "ui/main_window.h"
#include "ui/new_task_dialog.h"
#include "ui/properties_sheet.h"
#include "ui/record_table_model.h"
#include "ui/run_log_panel.h"
#include "ui/statistics_pane.h"
#include "ui/user_agent_dialog.h"

namespace {

using trelliq::ui::MainWindow;

void Wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

bool WaitFor(const std::function<bool()>& condition, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeout_ms) return false;
    Wait(20);
  }
  return true;
}

// The window as the screen shows it, frame and title included.
bool SaveFramed(QWidget& window, const QString& path) {
  Wait(300);  // let the window manager and the widgets settle
  const QRect frame = window.frameGeometry();
  QScreen* screen = window.screen();
  const QPixmap picture =
      screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  const bool saved = picture.save(path);
  std::printf("%s %s\n", saved ? "saved" : "COULD NOT SAVE", qPrintable(path));
  return saved;
}

bool SaveWidget(QWidget& widget, const QString& path) {
  const bool saved = widget.grab().save(path);
  std::printf("%s %s\n", saved ? "saved" : "COULD NOT SAVE", qPrintable(path));
  return saved;
}

void ExpandTree(MainWindow& window) { window.statistics_pane()->tree_widget()->expandAll(); }

int PagesShown(MainWindow& window) {
  return window.run_log_panel()->model(trelliq::ui::RunLog::kPages)->rowCount();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: trelliq_screenshots <task file> <output folder>\n");
    return 2;
  }
  const QString task = QString::fromLocal8Bit(argv[1]);
  const QString out = QString::fromLocal8Bit(argv[2]);
  QTranslator qt_texts;
  trelliq::ui::ConfigureApplication(qt_texts);  // as the program does

  trelliq::ui::MainWindowOptions options;
  options.dialogs = trelliq::ui::StandardDialogOpeners();  // as the program has them
  MainWindow window(std::move(options));
  window.resize(1180, 720);
  window.move(20, 20);
  window.show();
  if (!window.OpenTask(task)) return 1;
  ExpandTree(window);
  bool ok = SaveFramed(window, out + QStringLiteral("/main-window-loaded.png"));

  window.ExecuteCommand(trelliq::ui::Command::kRun);
  // Some pages in, while the crawl goes on.
  WaitFor([&] { return PagesShown(window) >= 12 || !window.running(); }, 60000);
  ExpandTree(window);
  ok &= SaveFramed(window, out + QStringLiteral("/main-window.png"));
  ok &= SaveWidget(*window.statistics_pane(), out + QStringLiteral("/statistics-tree.png"));
  ok &= SaveWidget(*window.run_log_panel(), out + QStringLiteral("/run-log.png"));

  WaitFor([&] { return !window.running(); }, 300000);
  ExpandTree(window);
  ok &= SaveFramed(window, out + QStringLiteral("/main-window-finished.png"));
  // The sample site's link to another site is out of scope: the filtered log has it.
  window.ExecuteCommand(trelliq::ui::Command::kFilteredLog);
  ok &= SaveFramed(window, out + QStringLiteral("/main-window-filtered-log.png"));

  trelliq::ui::AboutDialog about(&window);
  about.show();
  ok &= SaveFramed(about, out + QStringLiteral("/about-box.png"));
  about.close();

  // The dialogs, shown without their modal loops so that they can be saved.
  {
    trelliq::ui::NewTaskDialog dialog(&window);
    dialog.show();
    ok &= SaveFramed(dialog, out + QStringLiteral("/new-task.png"));
  }
  {
    trelliq::ui::PropertiesSheet sheet(window.open_task()->settings(), false, &window);
    sheet.show();
    auto* pages = sheet.findChild<QTabWidget*>();
    const char* names[] = {"/properties-general.png", "/properties-performance.png",
                           "/properties-scopes.png"};
    for (int page = 0; pages != nullptr && page < pages->count(); ++page) {
      pages->setCurrentIndex(page);
      ok &= SaveFramed(sheet, out + QString::fromLatin1(names[page]));
    }
    sheet.reject();  // takes nothing over
  }
  {
    trelliq::ui::DataViewDialog view(*window.open_task(), trelliq::store::StoreTable::kPage, [] {},
                                     &window);
    view.resize(1100, 560);
    view.show();
    for (QPushButton* button : view.findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("查看")) button->click();
    }
    WaitFor([&] { return !view.busy() && view.model().rowCount() > 0; }, 30000);
    ok &= SaveFramed(view, out + QStringLiteral("/data-view.png"));
  }
  {
    trelliq::ui::UserAgentDialog dialog(false, &window);
    dialog.show();
    ok &= SaveFramed(dialog, out + QStringLiteral("/user-agent.png"));
  }
  window.CloseTask();
  return ok ? 0 : 1;
}
