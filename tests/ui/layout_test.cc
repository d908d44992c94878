// The main window without a run: menus, function keys, toolbar, layout,
// status bar, splitter, the run-log lists, the About box, help commands,
// opening tasks and the tray caption.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

#include "base/program_paths.h"
#include "base/resource_strings.h"
#include "engine/statistics.h"
#include "pipeline/charsets.h"
#include "tests/ui/ui_test_support.h"
#include "ui/about_dialog.h"
#include "ui/client_pane.h"
#include "ui/icons.h"
#include "ui/main_window.h"
#include "ui/run_log_panel.h"
#include "ui/statistics_pane.h"
#include "ui/status_bar.h"
#include "ui/ui_text.h"

using trelliq::ui::Command;

namespace trelliq::ui {
namespace {

// Builds the main window, or a single pane, dialog or bar of it, inside the test process and
// compares what it shows with literal captions, sizes and rows. Around each test, init makes a
// fresh program folder, task folder and record of opened dialogs, and cleanup takes the window
// down before the folders it works in. Tests go through Window() and Task(), then act by commands,
// actions or simulated input, and read the result from the widgets, from openers_ or from the
// addresses noted in program_. Where a command blocks in a modal box or menu, a timer or a
// BoxAnswerer set up beforehand answers it.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

engine::RunLogEntry Entry(int n, std::string url = {}, std::string charset = "-") {
  engine::RunLogEntry e;
  e.timestamp = "2024-02-09 07:05:03";
  e.level = 1;
  e.url = url.empty() ? "http://127.0.0.2/p" + std::to_string(n) + ".html" : std::move(url);
  e.charset = std::move(charset);
  e.status_code = 200;
  e.reason = "OK";
  e.title = "text/html:Anchor=0,Other=0";
  return e;
}

// Numbers run from first to first + count - 1: Entries(101, 200) ends with entry 300. A count of 0
// gives an empty list.
std::vector<engine::RunLogEntry> Entries(int first, int count) {
  std::vector<engine::RunLogEntry> entries;
  for (int i = 0; i < count; ++i) entries.push_back(Entry(first + i));
  return entries;
}

// The menu that an action of the menu bar opens, by its caption.
QMenu* MenuOf(QMainWindow& window, const QString& title) {
  // Titles are compared with their mnemonic, as in "任务(&T)". An unknown title gives null, which
  // Items turns into an empty list, so a missing menu shows up as a failed comparison and not as a
  // crash.
  for (QAction* action : window.menuBar()->actions()) {
    if (action->text() == title) return action->menu();
  }
  return nullptr;
}

// A menu's items as text: captions, "-" for a separator, "submenu>" for a
// submenu followed by its items in brackets.
QStringList Items(QMenu* menu) {
  QStringList items;
  if (menu == nullptr) return items;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) {
      items << QStringLiteral("-");
    } else if (action->menu() != nullptr) {
      // Recursion puts a submenu on one line. The log switch becomes
      // "切换运行日志>[【网页日志】|【失败日志】|【过滤日志】]", so one string comparison covers its caption, its items
      // and their order.
      items << action->text() + QStringLiteral(">") + QStringLiteral("[") +
                   Items(action->menu()).join(QStringLiteral("|")) + QStringLiteral("]");
    } else {
      items << action->text();
    }
  }
  return items;
}

}  // namespace

// Qt Test calls the private slots one by one, with init and cleanup around each test and around
// each row of a data-driven one. State that must not pass from one test to the next therefore
// belongs in init.
class LayoutTest final : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<testing::ProgramFolder> program_;
  std::unique_ptr<testing::TempDir> tasks_;
  testing::RecordingOpeners openers_;
  std::unique_ptr<MainWindow> window_;

  // The window belongs to window_, so the reference is good until cleanup or the next call. With
  // openers, the dialogs are those of openers_, and a test can read in openers_.data_views which
  // tables were asked for.
  MainWindow& Window(bool with_openers = true) {
    MainWindowOptions options;
    if (with_openers) options.dialogs = openers_.Openers();
    window_ = std::make_unique<MainWindow>(std::move(options));
    window_->show();
    return *window_;
  }

  // Returns the path of the new task file. The task has a single start URL, which is where the
  // counts of 1 in the statistics test come from.
  std::string Task(const std::string& name, int max_depth = 2) {
    return testing::MakeTask(tasks_->path(), name, max_depth, {"http://127.0.0.2:9/"});
  }

 private slots:
  void init() {
    program_ = std::make_unique<testing::ProgramFolder>();
    tasks_ = std::make_unique<testing::TempDir>();
    // A new record, so that the counts of opened views start from zero in each test.
    openers_ = testing::RecordingOpeners{};
  }
  void cleanup() {
    // The window goes first because it may still have a task open, whose files lie in the folder
    // that tasks_ removes. Cleanup also runs after a failed check, so tests need not close their
    // task themselves.
    window_.reset();
    tasks_.reset();
    program_.reset();
  }

  void MenusHaveTheirCaptionsAndKeys() {
    MainWindow& window = Window();
    QStringList titles;
    for (QAction* action : window.menuBar()->actions()) titles << action->text();
    QCOMPARE(titles, QStringList({U("任务(&T)"), U("操作(&O)"), U("数据(&D)"), U("设置(&S)"),
                                  U("帮助(&H)")}));
    // The text after the tab is the key shown beside the caption. It is part of the caption and
    // sets no shortcut, so the shortcuts are checked on their own below. Spaces around the tab
    // count in the comparison.
    const struct {
      const char* title;
      QStringList items;
    } menus[] = {
        {"任务(&T)",
         {U("新建..."), U("打开..."), U("关闭"), U("-"), U("属性... \t F2"), U("-"), U("退出")}},
        {"操作(&O)",
         {U("运行\t F5"), U("停止 \t F4"), U("-"),
          U("切换运行日志>[【网页日志】|【失败日志】|【过滤日志】]")}},
        {"数据(&D)",
         {U("待处理... \t F3"), U("-"), U("被删除... \t F10"), U("-"),
          U("已处理>[【网页】... \t F9|【失败】... \t F7|【过滤】... \t F6]")}},
        {"设置(&S)", {U("配置 UserAgent (客户端代号)...")}},
        {"帮助(&H)",
         {U("用户手册...\t F1"), U("-"), U("访问主页..."), U("-"), U("博客留言..."), U("-"),
          U("关于...")}},
    };
    for (const auto& menu : menus) {
      QCOMPARE(Items(MenuOf(window, U(menu.title))), menu.items);
    }

    const struct {
      Qt::Key key;
      Command command;
    } keys[] = {{Qt::Key_F1, Command::kUserManual},  {Qt::Key_F2, Command::kProperties},
                {Qt::Key_F3, Command::kPendingView}, {Qt::Key_F4, Command::kStop},
                {Qt::Key_F5, Command::kRun},         {Qt::Key_F6, Command::kFilteredView},
                {Qt::Key_F7, Command::kFailedView},  {Qt::Key_F9, Command::kPagesView},
                {Qt::Key_F10, Command::kDeletedView}};
    // Counting over all commands catches a key on a command that is missing from the table. The
    // loop after it catches a wrong key on one that is listed.
    int with_keys = 0;
    for (Command command : kAllCommands) {
      if (!window.action(command)->shortcut().isEmpty()) ++with_keys;
    }
    QCOMPARE(with_keys, static_cast<int>(std::size(keys)));  // F8 has no command
    for (const auto& k : keys) {
      QCOMPARE(window.action(k.command)->shortcut(), QKeySequence(k.key));
    }
    // The toolbar's Stop is its own button: a stop in progress disables it
    // while the menu's Stop and F4 stay.
    QVERIFY(window.toolbar_action(Command::kStop) != window.action(Command::kStop));
    // If both Stop actions carried F4, Qt would find the shortcut ambiguous and trigger neither of
    // them.
    QVERIFY(window.toolbar_action(Command::kStop)->shortcut().isEmpty());
  }

  void ToolbarHasElevenItemsWithTooltipsAndNames() {
    MainWindow& window = Window();
    // A tip of 0 marks a separator. Its command is a filler that the loop does not look at. The
    // other tips are numbers of resource strings, from which both the tooltip and the accessible
    // name must come.
    const struct {
      Command command;  // or none for a separator
      int tip;
    } expected[] = {
        {Command::kNewTask, 202},    {Command::kOpenTask, 203},   {Command::kAbout, 0},
        {Command::kRun, 200},        {Command::kStop, 201},       {Command::kAbout, 0},
        {Command::kProperties, 205}, {Command::kAbout, 0},        {Command::kPageLog, 206},
        {Command::kFailedLog, 208},  {Command::kFilteredLog, 209}};
    const QList<QAction*> items = window.toolbar()->actions();
    // Must come before the loop: a failed QCOMPARE leaves the test, so expected[i] cannot run past
    // the end of the table when the toolbar has more items.
    QCOMPARE(items.size(), static_cast<qsizetype>(std::size(expected)));
    for (qsizetype i = 0; i < items.size(); ++i) {
      const auto& e = expected[i];
      if (e.tip == 0) {
        QVERIFY2(items[i]->isSeparator(), qPrintable(QString::number(i)));
        continue;
      }
      // Compares the action objects themselves, so this checks the order of the buttons as well as
      // their presence.
      QCOMPARE(items[i], window.toolbar_action(e.command));
      QCOMPARE(items[i]->toolTip(), StringText(e.tip));
      QVERIFY(!items[i]->icon().isNull());
      QWidget* button = window.toolbar()->widgetForAction(items[i]);
      QVERIFY(button != nullptr);
      QCOMPARE(button->accessibleName(), StringText(e.tip));
      // The property alone is not enough. This asks for the name the way a screen reader would,
      // through the accessibility interface of the button.
      QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(button);
      QVERIFY(a11y != nullptr);
      QCOMPARE(a11y->text(QAccessible::Name), StringText(e.tip));
    }
    QCOMPARE(window.toolbar()->iconSize(), QSize(16, 16));
    // The page log is the one checked at start, in the menu and on the toolbar alike.
    QVERIFY(window.toolbar_action(Command::kPageLog)->isChecked());
    QVERIFY(window.toolbar_action(Command::kPageLog) == window.action(Command::kPageLog));
  }

  void ControlsHaveAccessibleNames() {
    MainWindow& window = Window();
    QList<QWidget*> controls = {window.statistics_pane()->tree_widget(),
                                window.run_log_panel()->view(RunLog::kPages),
                                window.run_log_panel()->view(RunLog::kFailed),
                                window.run_log_panel()->view(RunLog::kFiltered)};
    // The parts of the status bar are separate widgets, so each needs a name of its own next to
    // the tree and the three lists.
    for (int i = 0; i < kStatusPartCount; ++i) controls << window.status_bar()->part(i);
    QSet<QString> names;
    for (QWidget* control : controls) {
      QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(control);
      QVERIFY(a11y != nullptr);
      const QString name = a11y->text(QAccessible::Name);
      QVERIFY2(!name.isEmpty(), control->metaObject()->className());
      names.insert(name);
    }
    QCOMPARE(names.size(), controls.size());  // each says what it shows
  }

  void SharedImagesAndToolbarImagesExist() {
    for (int i = 0; i < kSharedImageCount; ++i) {
      QVERIFY2(!SharedIcon(i).pixmap(16, 16).isNull(), qPrintable(QString::number(i)));
    }
    for (int i = 0; i < kToolbarImageCount; ++i) {
      QVERIFY2(!ToolbarIcon(i).pixmap(16, 16).isNull(), qPrintable(QString::number(i)));
    }
    // One past the last index gives a null icon, so a caller may test the result instead of
    // checking the range first.
    QVERIFY(SharedIcon(kSharedImageCount).isNull());
    QVERIFY(!ApplicationIcon().pixmap(64, 64).isNull());
    // The images differ from one another: none was left out or doubled.
    QSet<QByteArray> images;
    for (int i = 0; i < kSharedImageCount; ++i) {
      const QImage image = SharedIcon(i).pixmap(16, 16).toImage();
      // This QByteArray constructor copies the pixels, which it must, since the image is gone at
      // the end of each turn. Equal pictures give equal bytes and fall together in the set, so a
      // doubled image makes the count too small.
      images.insert(
          QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    }
    QCOMPARE(images.size(), kSharedImageCount);
  }

  void StatusBarPartsEndAtTheirEdges_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("edges");
    // Above a width of 400 the edges lie 200 and 100 pixels before the right end, and at the end
    // itself: 1000 gives 800, 900 and 1000.
    QTest::newRow("wide") << 1000 << QList<int>{800, 900, 1000};
    QTest::newRow("just above the fixed edges") << 401 << QList<int>{201, 301, 401};
    QTest::newRow("at the fixed edges") << 400 << QList<int>{200, 300, 400};
    // Below 400 the edges stay at 200, 300 and 400, so in a bar of 250 the second and third parts
    // reach past its right end.
    QTest::newRow("narrow") << 250 << QList<int>{200, 300, 400};
    QTest::newRow("odd") << 777 << QList<int>{577, 677, 777};
  }
  void StatusBarPartsEndAtTheirEdges() {
    QFETCH(int, width);
    QFETCH(QList<int>, edges);
    StatusBar bar;
    bar.resize(width, 22);
    // Qt holds back the resize event of a hidden widget until it is shown, so the parts are
    // measured after show.
    bar.show();
    for (int i = 0; i < kStatusPartCount; ++i) {
      // QRect::right() is the last pixel inside, left + width - 1, hence the 1 added here and in
      // the other geometry checks.
      QCOMPARE(bar.part(i)->geometry().right() + 1, edges[i]);
    }
    QCOMPARE(bar.part(0)->geometry().left(), 0);
    QCOMPARE(bar.part(1)->geometry().left(), edges[0]);
  }

  void WindowStatusBarFollowsTheWindowWidth() {
    MainWindow& window = Window();
    // 401 is the narrowest width tried. It is just above the fixed edges, so the first part still
    // ends 200 before the window's edge, at 201.
    for (int width : {1200, 640, 401}) {
      window.resize(width, 500);
      // A resize of a top-level window is a request to the platform, so the test waits until it
      // has taken effect before it measures.
      QVERIFY(testing::WaitFor([&] { return window.width() == width; }, 2000));
      QCOMPARE(window.status_bar()->width(), width);
      QCOMPARE(window.status_bar()->part(2)->geometry().right() + 1, width);
      QCOMPARE(window.status_bar()->part(0)->geometry().right() + 1, width - 200);
    }
    QCOMPARE(window.status_bar()->PartText(0), StringText(kStrNoTaskLoaded));
  }

  void ClientPaneFillsTheSpaceBetweenToolbarAndStatusBar() {
    MainWindow& window = Window();
    for (QSize size : {QSize(900, 600), QSize(700, 420), QSize(1100, 800)}) {
      window.resize(size);
      QVERIFY(testing::WaitFor([&] { return window.size() == size; }, 2000));
      // Lets pending layout events run, so that the pane is measured at its place for the new
      // size.
      QCoreApplication::processEvents();
      const QRect pane = window.client_pane()->geometry();
      // The pane begins on the pixel after the toolbar and, below, ends on the one before the
      // status bar: neither a gap nor an overlap passes.
      QCOMPARE(pane.top(), window.toolbar()->geometry().bottom() + 1);
      QCOMPARE(pane.bottom() + 1, window.status_bar()->geometry().top());
      QCOMPARE(pane.width(), window.width());
    }
  }

  void SplitterJumpsOnReleaseWithinItsClamps() {
    MainWindow& window = Window();
    window.resize(900, 500);
    QVERIFY(testing::WaitFor([&] { return window.width() == 900; }, 2000));
    ClientPane* pane = window.client_pane();
    SplitterBar* bar = pane->splitter();
    QCOMPARE(pane->split_position(), kInitialSplitPosition);
    // The bar is 4 pixels wide and starts at the split position. The statistics take 0 to 199, the
    // bar 200 to 203, and the log begins at 204.
    QCOMPARE(pane->statistics_pane()->width(), 200);
    QCOMPARE(pane->run_log_panel()->x(), 204);
    QCOMPARE(bar->geometry(), QRect(200, 0, 4, pane->height()));

    // Drags the bar so that its left edge lands on to_x. Mouse positions are relative to the bar,
    // which is gripped at x = 1: from 200 to 350 the move goes to 1 + 350 - 200 = 151.
    const auto drag = [&](int to_x, bool check_while_held) {
      QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(1, 10));
      QTest::mouseMove(bar, QPoint(1 + to_x - bar->x(), 10));
      if (check_while_held) {
        // Only the bar follows; the panes wait for the release.
        QCOMPARE(bar->x(), to_x);
        QCOMPARE(pane->statistics_pane()->width(), pane->split_position());
      }
      // The position is worked out anew because the bar has moved with the pointer. With the bar
      // now at 350 it is 1 + 350 - 350 = 1, the same point of the pane as before. The old value of
      // 151 would drag it further.
      QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(1 + to_x - bar->x(), 10));
    };
    drag(350, true);
    QCOMPARE(pane->split_position(), 350);
    QCOMPARE(pane->statistics_pane()->width(), 350);
    // The log starts at 350 + 4 and takes the rest of the pane.
    QCOMPARE(pane->run_log_panel()->geometry(), QRect(354, 0, pane->width() - 354, pane->height()));

    drag(-120, false);  // beyond the left edge
    // The split stops at 0. The bar keeps its 4 pixels, so it can still be gripped and dragged
    // back.
    QCOMPARE(pane->split_position(), 0);
    QCOMPARE(pane->statistics_pane()->width(), 0);
    QCOMPARE(pane->run_log_panel()->x(), 4);

    drag(pane->width() + 300, false);  // beyond the right edge
    // The right limit leaves room for the bar itself: in a pane of 900 the split stops at 896 and
    // the log has no width left.
    QCOMPARE(pane->split_position(), pane->width() - 4);
    QCOMPARE(pane->run_log_panel()->width(), 0);

    drag(300, false);
    // Resizing never moves the split, also when the window gets narrower than it.
    window.resize(250, 400);
    // Any width up to 300 will do here, because a split at 300 then leaves the log no room.
    QVERIFY(testing::WaitFor([&] { return window.width() <= 300; }, 2000));
    QCOMPARE(pane->split_position(), 300);
    QCOMPARE(pane->run_log_panel()->width(), 0);
    window.resize(1000, 500);
    QVERIFY(testing::WaitFor([&] { return window.width() == 1000; }, 2000));
    QCOMPARE(pane->split_position(), 300);
    QCOMPARE(pane->statistics_pane()->width(), 300);
    // 304 is the kept split plus the bar: in a pane of 1000 the log gets 696.
    QCOMPARE(pane->run_log_panel()->width(), pane->width() - 304);
  }

  void LogSwitchFromTheMenuChecksTheToolbarButton() {
    MainWindow& window = Window();
    RunLogPanel* panel = window.run_log_panel();
    QCOMPARE(panel->current_log(), RunLog::kPages);
    QVERIFY(panel->view(RunLog::kPages)->isVisible());

    window.action(Command::kFailedLog)->trigger();  // as the menu does
    // The three log commands exclude one another. Checking one has to uncheck the other two, and
    // the panel must show the list that matches.
    QVERIFY(window.toolbar_action(Command::kFailedLog)->isChecked());
    QVERIFY(!window.toolbar_action(Command::kPageLog)->isChecked());
    QVERIFY(!window.toolbar_action(Command::kFilteredLog)->isChecked());
    QCOMPARE(panel->current_log(), RunLog::kFailed);
    QVERIFY(panel->view(RunLog::kFailed)->isVisible());
    QVERIFY(!panel->view(RunLog::kPages)->isVisible());
    QVERIFY(!panel->view(RunLog::kFiltered)->isVisible());

    // The toolbar button works the same way.
    QWidget* button =
        window.toolbar()->widgetForAction(window.toolbar_action(Command::kFilteredLog));
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(panel->current_log(), RunLog::kFiltered);
    QVERIFY(window.action(Command::kFilteredLog)->isChecked());
    // Clicking the checked one leaves it checked: one of the three always is.
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(window.action(Command::kFilteredLog)->isChecked());
  }

  void LogSwitchCarriesColumnWidthsButTheContentColumn() {
    // The panel stands alone here, without a main window, so the column widths come from it and
    // from nothing else.
    RunLogPanel panel;
    panel.resize(1200, 400);
    panel.show();
    QTableView* pages = panel.view(RunLog::kPages);
    QTableView* failed = panel.view(RunLog::kFailed);
    // The widths of the classic interface, widened alike when the font is larger.
    const double scale = RunLogColumnScale(panel.font());
    QVERIFY(scale >= 1.0);
    for (int column = 0; column < kRunLogColumns; ++column) {
      const int classic = kRunLogColumnWidths[static_cast<std::size_t>(column)];
      // Adding 0.5 before the cast rounds to the nearest pixel: a width of 50 at a scale of 1.25
      // is 62.5 and becomes 63.
      QCOMPARE(panel.InitialColumnWidth(column), static_cast<int>(classic * scale + 0.5));
      // Qt reports a width of 0 for a hidden column, and the character set column starts hidden.
      QCOMPARE(pages->columnWidth(column),
               column == kRunLogCharsetColumn ? 0 : panel.InitialColumnWidth(column));
    }
    // A time stamp fits its column.
    QVERIFY(QFontMetrics(pages->font()).horizontalAdvance(U("2024-02-09 07:05:03")) + 16 <
            pages->columnWidth(0));
    QVERIFY(pages->isColumnHidden(kRunLogCharsetColumn));
    pages->setColumnWidth(0, 170);
    pages->setColumnWidth(2, 700);  // the user widened the URL column
    pages->setColumnWidth(5, 90);
    pages->setColumnWidth(6, 100);
    // The last column is set to different widths in the two lists, 100 and 333, so that the check
    // after the switch can tell a carried width from the list's own.
    failed->setColumnWidth(6, 333);
    // The switch is the moment at which widths pass from the list being left to the one being
    // shown. Columns the user did not touch, such as 1 and 4, arrive with their initial width.
    panel.ShowLog(RunLog::kFailed);
    QCOMPARE(failed->columnWidth(0), 170);
    QCOMPARE(failed->columnWidth(1), panel.InitialColumnWidth(1));
    QCOMPARE(failed->columnWidth(2), 700);
    QCOMPARE(failed->columnWidth(4), panel.InitialColumnWidth(4));
    QCOMPARE(failed->columnWidth(5), 90);
    QCOMPARE(failed->columnWidth(6), 333);  // its own
    QVERIFY(failed->isColumnHidden(kRunLogCharsetColumn));
    // And on from there; the list that was left keeps what it had.
    failed->setColumnWidth(1, 50);
    panel.ShowLog(RunLog::kFiltered);
    // The width of 50 was set in the failed list, and the 700 below came to it from the pages
    // list, so widths travel through each list that is shown in turn.
    QCOMPARE(panel.view(RunLog::kFiltered)->columnWidth(1), 50);
    QCOMPARE(panel.view(RunLog::kFiltered)->columnWidth(2), 700);
    QCOMPARE(panel.view(RunLog::kFiltered)->columnWidth(6), panel.InitialColumnWidth(6));
    // The pages list was left before column 1 became 50, so it still has the initial width.
    QCOMPARE(pages->columnWidth(1), panel.InitialColumnWidth(1));
  }

  void ColumnsWidenAlikeOnlyForALargerFont() {
    QFont small(QStringLiteral("DejaVu Sans"));
    // Sizes are set in pixels, so the result does not depend on the resolution of the screen. A
    // font this small must not shrink the columns, since 1.0 is the lower limit of the scale.
    small.setPixelSize(6);
    QCOMPARE(RunLogColumnScale(small), 1.0);  // the widths as they are
    QFont large = small;
    large.setPixelSize(24);
    const double scale = RunLogColumnScale(large);
    QVERIFY(scale > 1.5);
    QVERIFY(QFontMetrics(large).horizontalAdvance(U("2024-02-09 07:05:03")) + 16 <
            static_cast<int>(kRunLogColumnWidths[0] * scale));
  }

  void RunLogListsKeepAtMost250Rows_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("first");  // the number of the first row left; 0 when empty
    // The limit works by emptying, not by dropping the oldest row: an entry that meets a full list
    // clears it and is itself not kept. Every 251st entry since the last clearing is thus lost
    // along with the 250 before it.
    QTest::newRow("fills to 250") << 0 << 250 << 250 << 1;
    QTest::newRow("the 251st empties the list, itself included") << 250 << 1 << 0 << 0;
    QTest::newRow("the next becomes the first row") << 250 << 2 << 1 << 252;
    QTest::newRow("one drain past 250") << 0 << 251 << 0 << 0;
    // 300 entries in all: number 251 empties the list, and 252 to 300 remain, which makes 49 rows.
    QTest::newRow("part full, then over") << 100 << 200 << 49 << 252;
    // Number 251 empties the list, 252 to 501 fill it again, 502 empties it once more, and 503 to
    // 600 remain: 98 rows. The limit therefore has to be applied entry by entry, not once per
    // drain.
    QTest::newRow("twice over in one drain") << 0 << 600 << 98 << 503;
  }
  void RunLogListsKeepAtMost250Rows() {
    QFETCH(int, before);
    QFETCH(int, added);
    QFETCH(int, rows);
    QFETCH(int, first);
    RunLogPanel panel;
    engine::RunLogDrain drain;
    // The rows arrive in the drains of two refreshes.
    drain.pages = Entries(1, before);
    if (!drain.pages.empty()) panel.Append(drain);
    // Numbering goes on where the first drain ended, so the URL of the first and last row tells
    // which entries survived.
    drain.pages = Entries(before + 1, added);
    drain.failed = Entries(1, 3);
    panel.Append(drain);
    RunLogModel* model = panel.model(RunLog::kPages);
    QCOMPARE(model->rowCount(), rows);
    // An empty list has no row to read, so the URLs are compared only when some rows are left.
    if (rows > 0) {
      QCOMPARE(model->entry(0).url, Entry(first).url);
      QCOMPARE(model->entry(rows - 1).url, Entry(before + added).url);
    }
    QCOMPARE(panel.model(RunLog::kFailed)->rowCount(), 3);  // each list on its own
    QCOMPARE(panel.model(RunLog::kFiltered)->rowCount(), 0);
    panel.Clear();
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(panel.model(RunLog::kFailed)->rowCount(), 0);
  }

  void RunLogRowsShowTheirColumns() {
    RunLogPanel panel;
    engine::RunLogDrain drain;
    // The row has a character set so that its column has something to show. The model supplies
    // that column even though the views hide it.
    engine::RunLogEntry e = Entry(7, "http://127.0.0.2/新闻/第1篇.html", "gb2312");
    e.status_code = 1004;
    e.reason = "Terminated";
    drain.failed = {e};
    panel.Append(drain);
    RunLogModel* model = panel.model(RunLog::kFailed);
    const QStringList cells = [&] {
      QStringList c;
      for (int column = 0; column < kRunLogColumns; ++column) {
        // data() without a role gives the displayed text, and toString makes the numbers of the
        // level and status columns comparable too.
        c << model->index(0, column).data().toString();
      }
      return c;
    }();
    QCOMPARE(cells, QStringList({U("2024-02-09 07:05:03"), U("1"),
                                 U("http://127.0.0.2/新闻/第1篇.html"), U("gb2312"), U("1004"),
                                 U("Terminated"), U("text/html:Anchor=0,Other=0")}));
    const int right = Qt::AlignRight | Qt::AlignVCenter;
    const int centre = Qt::AlignHCenter | Qt::AlignVCenter;
    const int left = Qt::AlignLeft | Qt::AlignVCenter;
    // One entry per column, in column order. The headers must be aligned like the cells below
    // them.
    const QList<int> alignments = {right, centre, left, left, right, left, left};
    for (int column = 0; column < kRunLogColumns; ++column) {
      QCOMPARE(model->index(0, column).data(Qt::TextAlignmentRole).toInt(), alignments[column]);
      QCOMPARE(model->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
               alignments[column]);
    }
    QStringList headers;
    for (int column = 0; column < kRunLogColumns; ++column) {
      headers << model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    QCOMPARE(headers, QStringList({U("时间"), U("深度"), U("网址"), U("编码"), U("状态代码"),
                                   U("状态描述"), U("内容描述")}));
    // cacheKey() is 0 for a null icon, so this asks for a real icon in the first column, and the
    // next line for none in the second.
    QVERIFY(model->index(0, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey() != 0);
    QVERIFY(!model->index(0, 1).data(Qt::DecorationRole).isValid());
  }

  void RunLogOpensAndCopiesTheSelectedUrl() {
    RunLogPanel panel;
    panel.resize(1000, 300);
    panel.show();
    const std::string url = "http://127.0.0.2/新闻/第1篇.html";
    engine::RunLogDrain drain;
    drain.pages = {Entry(1), Entry(2, url, "gb2312"), Entry(3)};
    panel.Append(drain);
    QTableView* view = panel.view(RunLog::kPages);

    // Nothing selected: the menu's items are grayed, and open and copy do nothing.
    QGuiApplication::clipboard()->setText(U("as it was"));
    // PrepareContextMenu sets the items to fit the selection of the moment. It has to be called
    // again after each change of selection, as is done below, before the enabled states mean
    // anything.
    QMenu* menu = panel.PrepareContextMenu();
    QCOMPARE(menu->title(), U("运行日志"));
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions()[0]->text(), U("打开 \t Dbclick"));
    QCOMPARE(menu->actions()[1]->text(), U("复制 \t Ctrl+C"));
    QVERIFY(!menu->actions()[0]->isEnabled());
    QVERIFY(!menu->actions()[1]->isEnabled());
    view->setFocus();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), U("as it was"));
    panel.OpenSelected();
    QVERIFY(program_->OpenedUrls().empty());

    view->selectRow(1);
    menu = panel.PrepareContextMenu();
    QVERIFY(menu->actions()[0]->isEnabled());
    QVERIFY(menu->actions()[1]->isEnabled());
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), ToQString(url));  // as the list shows it

    // A double-click opens the row's URL, encoded by the row's character set.
    const QRect cell = view->visualRect(view->model()->index(1, 2));
    // visualRect gives viewport coordinates, so the events go to the viewport and not to the view.
    // The cell is the URL column of the second row.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    const std::string encoded = pipeline::EncodeUrl(url, "gb2312");
    // The literal keeps the test from merely agreeing with EncodeUrl. In GB2312 each of these
    // Chinese characters is two bytes, so 新 becomes %D0%C2, while the ASCII "1" between 第 and 篇
    // stays as it is.
    QCOMPARE(encoded, std::string("http://127.0.0.2/%D0%C2%CE%C5/%B5%DA1%C6%AA.html"));
    // The address is noted some time after the double-click returns, so the test waits for it.
    // Asking for exactly one also shows that the click before the double-click opened nothing.
    QVERIFY(testing::WaitFor([&] { return program_->OpenedUrls().size() == 1; }, 5000));
    QCOMPARE(program_->OpenedUrls().front(), encoded);

    // The context menu's open does the same for a row without a character set.
    view->selectRow(2);
    menu = panel.PrepareContextMenu();
    menu->actions()[0]->trigger();
    QVERIFY(testing::WaitFor([&] { return program_->OpenedUrls().size() == 2; }, 5000));
    QCOMPARE(program_->OpenedUrls().back(), Entry(3).url);
    // The same menu still belongs to the third row, so its second item copies that row's URL.
    menu->actions()[1]->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), ToQString(Entry(3).url));
  }

  void RunLogContextMenuOpensOnRightClick() {
    RunLogPanel panel;
    panel.resize(1000, 300);
    panel.show();
    engine::RunLogDrain drain;
    drain.pages = {Entry(1)};
    panel.Append(drain);
    QTableView* view = panel.view(RunLog::kPages);
    bool saw_menu = false;
    bool items_enabled = false;
    // Set up before the menu is asked for, because an open menu runs its own event loop and holds
    // the test up at the signal below. The timer fires inside that loop, notes what it sees and
    // closes the menu so that the test can go on.
    QTimer::singleShot(100, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        saw_menu = menu == panel.context_menu();
        items_enabled = menu->actions()[0]->isEnabled();
        menu->close();
      }
    });
    const QRect cell = view->visualRect(view->model()->index(0, 2));
    // The right button selects the row under it, then asks for the menu.
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, cell.center());
    // A simulated click of QTest brings no context menu event with it, so the signal is sent by
    // hand. The call is direct, and both flags are set by the time it returns.
    QMetaObject::invokeMethod(view, "customContextMenuRequested", Q_ARG(QPoint, cell.center()));
    QVERIFY(saw_menu);
    QVERIFY(items_enabled);
  }

  void StatisticsLeafOpensItsTablesDataView() {
    MainWindow& window = Window();
    // A depth of 3 gives four levels, 0 to 3, and so four leaves in each category. The one start
    // URL waits at level 0.
    QVERIFY(window.OpenTask(QString::fromStdString(Task("stats.TRQv8", 3))));
    StatisticsPane* pane = window.statistics_pane();
    QTreeWidget* tree = pane->tree_widget();
    QCOMPARE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QVERIFY(root->isExpanded());
    QCOMPARE(root->text(0), U("总计(查看数据:双击叶子):1"));
    QCOMPARE(root->childCount(), 3);
    QCOMPARE(root->child(0)->text(0), U("待处理:1"));
    QCOMPARE(root->child(0)->childCount(), 4);  // levels 0 to 3
    QCOMPARE(root->child(0)->child(0)->text(0), U("层0: 1"));
    QCOMPARE(root->child(0)->child(3)->text(0), U("层3: 0"));
    QTreeWidgetItem* processed = root->child(1);
    QCOMPARE(processed->text(0), U("已处理:0"));
    QCOMPARE(processed->child(1)->text(0), U("失败:0"));
    QCOMPARE(root->child(2)->text(0), U("被删除:0"));

    // Each leaf opens its table's view; a group node opens nothing.
    const struct {
      QTreeWidgetItem* item;
      int table;
    } leaves[] = {{root->child(0)->child(2), 0},
                  {processed->child(0)->child(0), 1},
                  {processed->child(1)->child(3), 3},
                  {processed->child(2)->child(1), 2},
                  {root->child(2)->child(0), 4}};
    for (const auto& leaf : leaves) {
      tree->setCurrentItem(leaf.item);
      emit tree->itemActivated(leaf.item, 0);
    }
    QCOMPARE(openers_.data_views, std::vector<int>({0, 1, 3, 2, 4}));
    tree->setCurrentItem(processed);
    emit tree->itemActivated(processed, 0);
    emit tree->itemActivated(root, 0);
    // Still five: activating the group and the root has added nothing.
    QCOMPARE(openers_.data_views.size(), std::size_t{5});
    // A double-click with the mouse is one such activation.
    QTreeWidgetItem* leaf = root->child(0)->child(0);
    tree->scrollToItem(leaf);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(leaf).center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(leaf).center());
    // The single click and the double-click together open one view, not two.
    QCOMPARE(openers_.data_views.size(), std::size_t{6});
    QCOMPARE(openers_.data_views.back(), 0);

    window.CloseTask();
    QCOMPARE(tree->topLevelItemCount(), 0);
  }

  void TreeOfDepthZeroHasOneLeafPerCategory() {
    StatisticsPane pane;
    engine::StatisticsTree tree;
    // Depth 0 still has level 0, so each of the five categories gets one leaf.
    tree.FillTree(0);
    // Each table counts its own number plus one, so a leaf's text shows which table it was filled
    // from: failed is table 3 and shows 4, filtered is table 2 and shows 3. The total is 1 + 2 + 3
    // + 4 + 5 = 15.
    tree.RefreshCounts([](int table, int) { return static_cast<std::uint32_t>(table + 1); });
    pane.ShowTree(tree);
    QTreeWidgetItem* root = pane.tree_widget()->topLevelItem(0);
    QCOMPARE(root->text(0), U("总计(查看数据:双击叶子):15"));
    QCOMPARE(root->child(0)->childCount(), 1);
    QCOMPARE(root->child(0)->child(0)->text(0), U("层0: 1"));
    QCOMPARE(root->child(1)->child(0)->child(0)->text(0), U("层0: 2"));  // pages
    QCOMPARE(root->child(1)->child(1)->child(0)->text(0), U("层0: 4"));  // failed
    QCOMPARE(root->child(1)->child(2)->child(0)->text(0), U("层0: 3"));  // filtered
    QCOMPARE(root->child(2)->child(0)->text(0), U("层0: 5"));
    // A refresh of the same shape keeps the items and rewrites the numbers.
    QTreeWidgetItem* kept = pane.item(2);
    tree.RefreshCounts([](int, int) { return 9u; });
    pane.ShowTree(tree);
    // It must be the same object. New items on each refresh would lose the user's selection and
    // the branches opened or closed by hand.
    QCOMPARE(pane.item(2), kept);
    QCOMPARE(kept->text(0), U("层0: 9"));
  }

  void OpeningAndClosingSetCaptionAndStatus() {
    MainWindow& window = Window();
    QCOMPARE(window.windowTitle(), U("Trelliq"));
    QCOMPARE(window.status_bar()->PartText(0), U("未载入任务"));
    const std::string path = Task("我的任务.TRQv8");
    QVERIFY(window.OpenTask(QString::fromStdString(path)));
    // The caption takes the file's name without its folder and ending.
    QCOMPARE(window.windowTitle(), U("我的任务 - Trelliq"));
    QCOMPARE(window.status_bar()->PartText(0), U("已载入任务"));
    QCOMPARE(window.app_state(), AppState::kTaskLoaded);
    window.ExecuteCommand(Command::kCloseTask);
    QCOMPARE(window.windowTitle(), U("Trelliq"));
    QCOMPARE(window.status_bar()->PartText(0), U("未载入任务"));
    // Closing also clears the second part, so nothing of the closed task stays on the bar.
    QCOMPARE(window.status_bar()->PartText(1), QString());
    QCOMPARE(window.app_state(), AppState::kNoTask);
  }

  void OpenCommandAsksWithTheTaskFileFilter() {
    MainWindow& window = Window();
    const std::string path = Task("picked.TRQv8");
    QStringList filters;
    bool cancelled_once = false;
    QTimer poll;
    // ExecuteCommand does not return while the file dialog is open, so a repeating timer looks for
    // the dialog from inside its event loop. The first dialog found is cancelled, the next one
    // gets the file and is accepted.
    connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      // The timer may tick before the dialog is up or after it has closed.
      if (dialog == nullptr) return;
      filters = dialog->nameFilters();
      if (!cancelled_once) {
        cancelled_once = true;
        dialog->reject();
        return;
      }
      dialog->selectFile(QString::fromStdString(path));
      // QFileDialog makes accept() protected, but it is public in QDialog. The call is virtual, so
      // the file dialog's own version still runs.
      static_cast<QDialog*>(dialog)->accept();
    });
    poll.start(20);
    window.ExecuteCommand(Command::kOpenTask);  // cancelled: nothing changes
    QCOMPARE(filters, QStringList({U("Trelliq 8(*.TRQv8)")}));
    QCOMPARE(window.app_state(), AppState::kNoTask);
    window.ExecuteCommand(Command::kOpenTask);
    QCOMPARE(window.app_state(), AppState::kTaskLoaded);
    QCOMPARE(window.windowTitle(), U("picked - Trelliq"));
  }

  void TaskNamedAtStartOpensOrSaysWhyNot() {
    MainWindow& window = Window();
    // Neither file is made, yet each gets a message of its own: the missing task is reported as
    // not found, while a name without the task ending has a different text.
    const struct {
      std::string path;
      const char* message_start;
    } failures[] = {
        {tasks_->File("missing.TRQv8"), "找不到任务文件"},
        {tasks_->File("notes.txt"), "“"},
    };
    for (const auto& f : failures) {
      // The answerer has to exist before the call, since the box blocks until its button is
      // pressed.
      testing::BoxAnswerer answer(U("确定"));
      window.OpenTaskAtStart(QString::fromStdString(f.path));
      QVERIFY(answer.answered());
      QVERIFY2(answer.box().text.startsWith(U(f.message_start)), qPrintable(answer.box().text));
      QCOMPARE(answer.box().caption, U("Trelliq"));
      QCOMPARE(answer.box().icon, QMessageBox::Critical);
      QCOMPARE(window.app_state(), AppState::kNoTask);
    }
    window.OpenTaskAtStart(QString::fromStdString(Task("start.TRQv8")));
    QCOMPARE(window.windowTitle(), U("start - Trelliq"));
  }

  void BrokenTaskSaysWhyAndLeavesNoTaskOpen() {
    MainWindow& window = Window();
    QVERIFY(window.OpenTask(QString::fromStdString(Task("first.TRQv8"))));
    // A task file whose folder and database are gone.
    const std::string broken = tasks_->File("broken.TRQv8");
    // Only the settings file is written, with nothing of what MakeTask would put beside it.
    testing::WriteFile(broken, "[general]\nmaxDepth=2\n");
    testing::BoxAnswerer answer(U("确定"));
    // The box is answered while the call is still running. False comes back after that, and the
    // window must then be in the state of having no task.
    QVERIFY(!window.OpenTask(QString::fromStdString(broken)));
    QVERIFY(answer.answered());
    QVERIFY(!answer.box().text.isEmpty());
    QCOMPARE(answer.box().caption, U("Trelliq"));
    QCOMPARE(answer.box().icon, QMessageBox::Critical);
    QCOMPARE(window.app_state(), AppState::kNoTask);  // the first one was closed too
    QCOMPARE(window.windowTitle(), U("Trelliq"));
    QCOMPARE(window.status_bar()->PartText(0), U("未载入任务"));
  }

  void AboutBoxShowsNameVersionAndOk() {
    AboutDialog about;
    QCOMPARE(about.windowTitle(), U("关于"));
    QStringList texts;
    bool has_icon = false;
    for (QLabel* label : about.findChildren<QLabel*>()) {
      // The icon and the texts sit in separate labels, so each label is asked for both, and empty
      // texts are left out of the comparison.
      if (!label->pixmap().isNull()) has_icon = true;
      if (!label->text().isEmpty()) texts << label->text();
    }
    QVERIFY(has_icon);
    QCOMPARE(texts, QStringList({U("Trelliq 8.1.3"), U("Trelliq")}));
    const QList<QPushButton*> buttons = about.findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons.front()->text(), U("确定"));
    QVERIFY(buttons.front()->isDefault());
    // OK and Escape both close it.
    QTimer::singleShot(50, &about, [&] { QTest::keyClick(&about, Qt::Key_Escape); });
    // exec() blocks, so the timer set before it delivers the key from inside the dialog's loop.
    // Escape must end in Rejected and the button in Accepted. The same dialog is run twice.
    QCOMPARE(about.exec(), int(QDialog::Rejected));
    QTimer::singleShot(50, &about, [&] { buttons.front()->click(); });
    QCOMPARE(about.exec(), int(QDialog::Accepted));
  }

  void HelpCommandsOpenTheManualAndTheConfiguredAddresses() {
    MainWindow& window = Window();
    {
      // No manual beside the program: a clear message, no browser.
      testing::BoxAnswerer answer(U("确定"));
      // The program folder of this test is new and has no manual yet, so the message must name the
      // page that was looked for.
      window.ExecuteCommand(Command::kUserManual);
      QVERIFY(answer.answered());
      QVERIFY2(answer.box().text.contains(U("用户手册")), qPrintable(answer.box().text));
      QVERIFY(answer.box().text.contains(QString::fromStdString(ManualPage())));
      QVERIFY(program_->OpenedUrls().empty());
    }
    // Writing a file does not create its folder, so the folder has to be made first.
    QDir(QString::fromStdString(program_->path())).mkpath(U("manual"));
    testing::WriteFile(program_->path() + "/manual/index.html", "<html>手册</html>");
    window.ExecuteCommand(Command::kUserManual);
    const std::string index = FileUrl(program_->path() + "/manual/index.html");
    QVERIFY(testing::WaitFor([&] { return program_->OpenedUrls().size() == 1; }, 5000));
    QCOMPARE(program_->OpenedUrls()[0], index);
    // The home page and the message board point at the manual by default.
    window.ExecuteCommand(Command::kHomePage);
    // The test waits for each address before it gives the next command. Otherwise the order in
    // which the addresses are noted would not be settled, and the indexes below could not be
    // relied on.
    QVERIFY(testing::WaitFor([&] { return program_->OpenedUrls().size() == 2; }, 5000));
    window.ExecuteCommand(Command::kMessageBoard);
    QVERIFY(testing::WaitFor([&] { return program_->OpenedUrls().size() == 3; }, 5000));
    QCOMPARE(program_->OpenedUrls()[1], index);
    // The message board differs from the home page by the fragment alone.
    QCOMPARE(program_->OpenedUrls()[2], index + "#feedback");
    // A web address set in reg.ini goes to the browser as it is.
    program_->SetSetting("messageBoard", "https://trelliq.example/board");
    window.ExecuteCommand(Command::kMessageBoard);
    QVERIFY(testing::WaitFor([&] { return program_->OpenedUrls().size() == 4; }, 5000));
    QCOMPARE(program_->OpenedUrls()[3], std::string("https://trelliq.example/board"));
    // A browser that cannot be started says so.
    program_->SetSetting("browser", "/nonexistent/browser");
    testing::BoxAnswerer answer(U("确定"));
    // The window was made before the setting changed, so the command has to read the browser's
    // name when it runs. The message comes up before the command returns.
    window.ExecuteCommand(Command::kHomePage);
    QVERIFY(answer.answered());
    QVERIFY2(answer.box().text.contains(U("浏览器")), qPrintable(answer.box().text));
  }

  void TrayCaptionIsCutToLeaveRoomForTheSpeed() {
    MainWindow& window = Window();
    // 70 letters are more than the tip has room for, so the name has to be cut.
    const std::string long_name(70, 'n');
    QVERIFY(window.OpenTask(QString::fromStdString(Task(long_name + ".TRQv8"))));
    const QString caption = window.TrayCaption();
    // The caption, a line break and the longest speed text fit the 63 characters.
    QCOMPARE(caption.size() + 1 + QStringLiteral("256.00 KB/s").size(), 63);
    QVERIFY(caption.endsWith(U("…")));
    // Without the ellipsis the caption must be the beginning of the window title, unchanged.
    QVERIFY(window.windowTitle().startsWith(caption.chopped(1)));
    window.CloseTask();
    QCOMPARE(window.TrayCaption(), U("Trelliq"));
    // Characters beyond ASCII count as one each.
    QVERIFY(window.OpenTask(QString::fromStdString(
        Task(std::string(20 * 3, 'x') + "任务任务任务任务任务任务任务任务.TRQv8"))));
    // The name has 60 letters and 16 Chinese characters, 76 characters but 108 bytes in UTF-8. The
    // cut is at 51 characters as before, with the ellipsis counted as one.
    QCOMPARE(window.TrayCaption().size(), 51);
  }

  void MinimizingWithoutATrayMinimizesNormally() {
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());  // the offscreen platform has none
    MainWindow& window = Window();
    window.showMinimized();
    // Leaves time for events that follow the change of state, in which the window could still hide
    // itself.
    QTest::qWait(50);
    // Qt counts a minimized window as visible. Hiding to a tray that does not exist would leave
    // the user no way to get the window back.
    QVERIFY(window.isVisible());
    QVERIFY(window.isMinimized());
    QVERIFY(window.tray_icon() == nullptr);
  }
};

}  // namespace trelliq::ui

// The main function made here creates the application object before the test object, which the
// widgets built in the tests need. The moc output included below defines what Q_OBJECT declares.
QTEST_MAIN(trelliq::ui::LayoutTest)
#include "layout_test.moc"
