// trelliq_screenshots <task file> <output folder>: opens the task in the
// real main window, crawls it and saves pictures of the window along the
// way (scripts/screenshots.sh runs it under Xvfb for docs/images/).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScreen>
#include <QTableView>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>

#include <cstdio>
#include <functional>

#include "ui/about_dialog.h"
#include "ui/app_main.h"
#include "ui/icons.h"
#include "ui/main_window.h"
#include "ui/run_log_panel.h"
#include "ui/statistics_pane.h"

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

  MainWindow window;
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
  window.CloseTask();
  return ok ? 0 : 1;
}
