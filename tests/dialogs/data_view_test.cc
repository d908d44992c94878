// The data views, driven as a user drives them, over a real task database:
// queries read on the view's worker thread, row operations through the
// task's store, the context menu, the keys and the CSV export.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QWindow>

#include <memory>
#include <set>

#include "base/time_format.h"
#include "store/store.h"
#include "task/crawl_task.h"
#include "tests/dialogs/dialog_test_support.h"
#include "ui/data_view_dialog.h"
#include "ui/record_table_model.h"

namespace trelliq::ui {
namespace {

using store::StoreTable;
using store::UrlRecord;
using testing::Child;
using testing::Click;
using testing::Type;

// Records whose time stamps, URLs, extensions and codes sort differently.
std::vector<UrlRecord> MixedRecords() {
  // Sorted ascending, the ids come out as 12, 14, 11, 13 by time; 13, 14, 11, 12 by URL; 12, 11,
  // 14, 13 by extension and 12, 14, 13, 11 by code. No two of these agree and none is the order of
  // insertion, so a wrong ascending sort shows up. Keep that property when changing a row.
  const struct {
    std::uint32_t id;
    const char* tms;
    const char* url;
    const char* ext;
    std::uint32_t code;
  } rows[] = {
      {11, "2024-01-01 00:00:03", "http://m.example/c", "b", 500},
      {12, "2024-01-01 00:00:01", "http://m.example/d", "a", 200},
      {13, "2024-01-01 00:00:04", "http://m.example/a", "d", 404},
      {14, "2024-01-01 00:00:02", "http://m.example/b", "c", 301},
  };
  std::vector<UrlRecord> records;
  for (const auto& row : rows) {
    // Value-initialised, so that the fields not assigned below start out empty or zero.
    UrlRecord r{};
    r.id = row.id;
    r.level = 2;
    r.status_code = row.code;
    r.timestamp.Assign(row.tms);
    r.url.Assign(row.url);
    r.extension.Assign(row.ext);
    r.charset.Assign("-");
    r.reason.Assign("reason");
    records.push_back(r);
  }
  return records;
}

// Column 3, the default, is the URL column. It stands at the same place in both column layouts and
// is never hidden, so its cell has a rectangle to click.
QModelIndex Cell(const QTableView* view, int row, int column = 3) {
  return view->model()->index(row, column);
}

// The rectangle is in viewport coordinates, so the click goes to the viewport and not to the view.
// The row has to be scrolled into sight first, or the point lies outside.
void ClickCell(QTableView* view, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers,
                    view->visualRect(Cell(view, row)).center());
}

// The right click of a user: the press selects the row, then the menu opens.
void RightClickCell(QTableView* view, int row) {
  const QPoint at = view->visualRect(Cell(view, row)).center();
  QTest::mouseClick(view->viewport(), Qt::RightButton, Qt::NoModifier, at);
  // QTest's click sends only the press and the release. The context menu request, which normally
  // comes from the platform, is sent by hand, with the global position that a menu is placed by.
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &event);
}

// Two parallel lists: enabled[i] belongs to texts[i]. Separators are left out of both.
struct MenuState {
  QStringList texts;
  QList<bool> enabled;
};

// Opens the context menu on `row` (-1: on no row, with the selection
// cleared) and closes it without a choice.
MenuState MenuOn(QTableView* view, int row) {
  MenuState state;
  // The answer is arranged before the menu opens, because opening it blocks until it closes. The
  // lambda runs in the menu's own event loop and fills `state`, a local held by reference, which
  // is read as soon as the event below has been handled.
  testing::AnswerNextPopup([&state](QMenu* menu) {
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) continue;
      state.texts << action->text();
      state.enabled << action->isEnabled();
    }
    // Without this the menu's loop would go on and the test would hang in it.
    menu->hide();
  });
  if (row >= 0) {
    RightClickCell(view, row);
  } else {
    view->clearSelection();
    // Five pixels above the lower edge of the viewport. This is below the last row only while the
    // rows do not fill the view, so the callers use it with a handful of records.
    const QPoint at(5, view->viewport()->height() - 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &event);
  }
  return state;
}

// Chooses the item whose text begins with `text` as a user does, with the
// keyboard; a menu without it is closed.
void Choose(QMenu* menu, const QString& text) {
  // Compared by beginning, since the full text also carries the key, as in "复制 \t Ctrl+C". The
  // first match is taken.
  for (QAction* action : menu->actions()) {
    if (action->text().startsWith(text)) {
      menu->setActiveAction(action);
      QTest::keyClick(menu, Qt::Key_Return);
      return;
    }
  }
  menu->hide();
}

// Chooses the menu item whose text begins with `text` on `row`.
void ChooseOn(QTableView* view, int row, const QString& text) {
  // The text is captured by value, because the lambda runs later, from the poll's timer.
  testing::AnswerNextPopup([text](QMenu* menu) { Choose(menu, text); });
  RightClickCell(view, row);
}

// Ids in the order of the model's rows, which is the order the user sees.
std::vector<std::uint32_t> ShownIds(const DataViewDialog& dialog) {
  std::vector<std::uint32_t> ids;
  for (int r = 0; r < dialog.model().rowCount(); ++r) ids.push_back(dialog.model().record(r).id());
  return ids;
}

}  // namespace

// Qt Test runs each private slot as a test, once per row of its _data slot where there is one,
// with init and cleanup around every run. Each run thus gets a program folder and a task of its
// own, and what a test leaves in the store does not reach the next.
class DataViewTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void viewsOpenEmptyWithTheirColumns_data();
  void viewsOpenEmptyWithTheirColumns();
  void queryFollowsTheSortAndOrderButtons_data();
  void queryFollowsTheSortAndOrderButtons();
  void theDefaultsReadTheOldestFiveThousand();
  void theRowLimitIsReadAsANumber_data();
  void theRowLimitIsReadAsANumber();
  void menuItemsAreGreyedAsTheViewOffersThem_data();
  void menuItemsAreGreyedAsTheViewOffersThem();
  void keysOfOperationsAViewDoesNotOfferDoNothing();
  void copyPutsTheSelectedUrlsOnTheClipboard();
  void deleteMovesTheRowsIntoDeletedAndRefreshesOnce();
  void moveToPendingKeepsDepthAndUrl();
  void closingDuringAMoveLosesNothing();
  void openStartsTheBrowserOnTheEncodedUrl();
  void exportWritesTheRowsAsCsv();
  void theModelPassesTheTester();

 private:
  // Gives null when the window does not come up in time, so callers verify the pointer before
  // using it.
  std::unique_ptr<DataViewDialog> OpenView(StoreTable table);
  // Presses "查看" and waits for the last rows.
  bool Query(DataViewDialog& dialog);

  // Declared before the task, so that the folder also outlives it in the destructor's reverse
  // order.
  std::unique_ptr<testing::ProgramFolder> folder_;
  std::unique_ptr<task::CrawlTask> task_;
  // Counts the calls of the refresh callback that OpenView hands to the dialog.
  int refreshes_ = 0;
};

void DataViewTest::init() {
  folder_ = std::make_unique<testing::ProgramFolder>();
  // The start URL becomes a row of the queue. Tests on the queue therefore find one row more than
  // they insert; the other tables start empty.
  task_ = folder_->CreateTask("view.TRQv8", {"http://start.example/"});
  QVERIFY(task_ != nullptr);
  // One test object serves all runs, so the count has to be put back by hand.
  refreshes_ = 0;
}

void DataViewTest::cleanup() {
  // Polls left by a failed test go first: their lambdas may point to locals of a test that has
  // already returned. The task is then closed before the folder that its file lies in.
  testing::CancelPendingAnswers();
  task_.reset();
  folder_.reset();
}

std::unique_ptr<DataViewDialog> DataViewTest::OpenView(StoreTable table) {
  auto dialog = std::make_unique<DataViewDialog>(*task_, table, [this] { ++refreshes_; });
  // Mouse clicks are aimed by the geometry of the cells, which is settled only once the window is
  // really shown.
  dialog->show();
  if (!QTest::qWaitForWindowExposed(dialog.get())) return nullptr;
  return dialog;
}

bool DataViewTest::Query(DataViewDialog& dialog) {
  // The spy is connected before the click, so that even a query that ends at once is recorded.
  QSignalSpy finished(&dialog, &DataViewDialog::queryFinished);
  Click(Child<QPushButton>(&dialog, "query"));
  // wait() looks only for a signal that arrives after it is called. The count covers a query that
  // finished during the click, for which wait() would run out and return false.
  return finished.wait(20000) || finished.count() == 1;
}

void DataViewTest::viewsOpenEmptyWithTheirColumns_data() {
  QTest::addColumn<int>("table");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QStringList>("titles");
  const QStringList plain = {"行号",   "时间",     "深度", "网址",     "编码",
                             "后缀名", "内容描述", "标识", "更新日期", "引用"};
  // The status layout is the plain one with two columns put in before "内容描述", which moves from 6
  // to 8; "标识" moves from 7 to 9. The second insert counts on the first being done.
  QStringList status = plain;
  status.insert(6, QStringLiteral("状态代码"));
  status.insert(7, QStringLiteral("状态描述"));
  QTest::newRow("Queue") << int(StoreTable::kQueue) << "待处理对象" << plain;
  QTest::newRow("Page") << int(StoreTable::kPage) << "已处理网页" << status;
  QTest::newRow("Filtered") << int(StoreTable::kFiltered) << "被过滤对象" << plain;
  QTest::newRow("Failed") << int(StoreTable::kFailed) << "失败的对象" << status;
  QTest::newRow("Deleted") << int(StoreTable::kDeleted) << "删除的记录" << plain;
}

void DataViewTest::viewsOpenEmptyWithTheirColumns() {
  QFETCH(int, table);
  QFETCH(QString, caption);
  QFETCH(QStringList, titles);
  const auto view_table = static_cast<StoreTable>(table);
  auto dialog = OpenView(view_table);
  QVERIFY(dialog);
  QCOMPARE(dialog->windowTitle(), caption);
  auto* view = Child<QTableView>(dialog.get(), "records");
  // The queue already holds the start URL, so its view is not empty here for want of rows in the
  // table.
  QCOMPARE(view->model()->rowCount(), 0);
  QStringList shown_titles;
  QList<int> widths;
  for (int c = 0; c < view->model()->columnCount(); ++c) {
    shown_titles << view->model()->headerData(c, Qt::Horizontal).toString();
    // A hidden column is noted as 0, so that one list checks both which columns are hidden and how
    // wide the others are.
    widths << (view->isColumnHidden(c) ? 0 : view->columnWidth(c));
  }
  QCOMPARE(shown_titles, titles);
  // Hidden in both layouts are the charset at 4 and the last three columns: id, update date and
  // referrer. The status layout adds 64 and 160 for its two columns, which makes 12 widths instead
  // of 10.
  const QList<int> expected_widths =
      store::HasStatusColumns(view_table)
          ? QList<int>{48, 144, 36, 480, 0, 48, 64, 160, 448, 0, 0, 0}
          : QList<int>{48, 144, 36, 480, 0, 48, 448, 0, 0, 0};
  QCOMPARE(widths, expected_widths);
  QVERIFY(view->showGrid());
  QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
  QCOMPARE(view->selectionMode(), QAbstractItemView::ExtendedSelection);
  auto* by_code = Child<QRadioButton>(dialog.get(), "sortCode");
  // Sorting by code is offered just where the table has a status code to sort by.
  QCOMPARE(by_code->isVisible(), store::HasStatusColumns(view_table));
  QCOMPARE(by_code->isEnabled(), store::HasStatusColumns(view_table));
  QVERIFY(Child<QRadioButton>(dialog.get(), "sortTime")->isChecked());
  QVERIFY(Child<QRadioButton>(dialog.get(), "ascending")->isChecked());
  QCOMPARE(Child<QLineEdit>(dialog.get(), "rowLimit")->text(), QStringLiteral("5000"));
  QVERIFY(Child<QPushButton>(dialog.get(), "close")->isDefault());
}

void DataViewTest::queryFollowsTheSortAndOrderButtons_data() {
  QTest::addColumn<QString>("sort");
  QTest::addColumn<bool>("descending");
  QTest::addColumn<QList<std::uint32_t>>("ids");
  // Read off the stamps of MixedRecords: 12 has second 01, 14 has 02, 11 has 03 and 13 has 04.
  // Each descending row is its ascending partner reversed, as no two records share a value.
  QTest::newRow("time, ascending") << "sortTime" << false << QList<std::uint32_t>{12, 14, 11, 13};
  QTest::newRow("time, descending") << "sortTime" << true << QList<std::uint32_t>{13, 11, 14, 12};
  QTest::newRow("URL, ascending") << "sortUrl" << false << QList<std::uint32_t>{13, 14, 11, 12};
  QTest::newRow("URL, descending") << "sortUrl" << true << QList<std::uint32_t>{12, 11, 14, 13};
  QTest::newRow("extension, ascending")
      << "sortExtension" << false << QList<std::uint32_t>{12, 11, 14, 13};
  QTest::newRow("extension, descending")
      << "sortExtension" << true << QList<std::uint32_t>{13, 14, 11, 12};
  QTest::newRow("status code, ascending")
      << "sortCode" << false << QList<std::uint32_t>{12, 14, 13, 11};
  QTest::newRow("status code, descending")
      << "sortCode" << true << QList<std::uint32_t>{11, 13, 14, 12};
}

void DataViewTest::queryFollowsTheSortAndOrderButtons() {
  QFETCH(QString, sort);
  QFETCH(bool, descending);
  QFETCH(QList<std::uint32_t>, ids);
  // The failed table has the status columns, so all four sort buttons can be pressed in its view.
  testing::InsertRecords(task_->store(), StoreTable::kFailed, MixedRecords());
  auto dialog = OpenView(StoreTable::kFailed);
  QVERIFY(dialog);
  // The temporary byte array lives until the end of the whole statement, so the name stays valid
  // while Child looks the button up.
  Click(Child<QRadioButton>(dialog.get(), sort.toLatin1().constData()));
  Click(Child<QRadioButton>(dialog.get(), descending ? "descending" : "ascending"));
  QVERIFY(Query(*dialog));
  const std::vector<std::uint32_t> shown = ShownIds(*dialog);
  QCOMPARE(QList<std::uint32_t>(shown.begin(), shown.end()), ids);
  // The row numbers count in the order read; the cells show the record.
  const QAbstractItemModel* model = Child<QTableView>(dialog.get(), "records")->model();
  for (int r = 0; r < model->rowCount(); ++r) {
    QCOMPARE(model->index(r, 0).data().toString(), QString::number(r + 1));
    // Column 9 is the id in this layout; without the two status columns it would be 7.
    QCOMPARE(model->index(r, 9).data().toString(), QString::number(ids[r]));
  }
  QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("2"));
  // The role's value may also carry vertical flags; the mask leaves only the horizontal ones to
  // compare.
  QCOMPARE(model->index(0, 2).data(Qt::TextAlignmentRole).value<Qt::Alignment>() &
               Qt::AlignHorizontal_Mask,
           Qt::AlignHCenter);
  QCOMPARE(model->index(0, 7).data().toString(), QStringLiteral("reason"));
}

// The queue holds 5004 rows here, 5003 numbered ones and the start URL. The defaults, time
// ascending with a limit of 5000, must leave out the ids 5001 to 5003 and the start URL.
void DataViewTest::theDefaultsReadTheOldestFiveThousand() {
  // Inserted newest first, so that the table's own order is not the answer.
  std::vector<UrlRecord> records = testing::NumberedRecords(1, 5003);
  std::reverse(records.begin(), records.end());
  testing::InsertRecords(task_->store(), StoreTable::kQueue, records);
  auto dialog = OpenView(StoreTable::kQueue);
  QVERIFY(dialog);
  auto* query = Child<QPushButton>(dialog.get(), "query");
  // Query() is not used, since it returns only after the last rows and the state between click and
  // end is checked here.
  QSignalSpy finished(dialog.get(), &DataViewDialog::queryFinished);
  Click(query);
  // Busy from the click until the last rows are in.
  QVERIFY(dialog->busy());
  QCOMPARE(dialog->cursor().shape(), Qt::BusyCursor);
  QVERIFY(finished.wait(20000));
  QVERIFY(!dialog->busy());
  QCOMPARE(dialog->cursor().shape(), Qt::ArrowCursor);
  // The signal's first argument is the number of rows read.
  QCOMPARE(finished.front().at(0).toInt(), 5000);
  QCOMPARE(dialog->model().rowCount(), 5000);
  // The start URL's time stamp is today's: the numbered rows are older.
  QCOMPARE(dialog->model().record(0).id(), 1u);
  // One number is one second, so 5000 is stamped 01:23:20 and stays below the day's end, where the
  // stamps would start over.
  QCOMPARE(dialog->model().record(4999).id(), 5000u);
}

void DataViewTest::theRowLimitIsReadAsANumber_data() {
  QTest::addColumn<QString>("limit");
  QTest::addColumn<int>("rows");
  // The page table holds just the four mixed records, as the start URL is in the queue. A limit of
  // 99 therefore gives 4 rows, and text that is no number counts as 0.
  QTest::newRow("two") << "2" << 2;
  QTest::newRow("more than there are") << "99" << 4;
  QTest::newRow("zero") << "0" << 0;
  QTest::newRow("not a number") << "lots" << 0;
}

void DataViewTest::theRowLimitIsReadAsANumber() {
  QFETCH(QString, limit);
  QFETCH(int, rows);
  testing::InsertRecords(task_->store(), StoreTable::kPage, MixedRecords());
  auto dialog = OpenView(StoreTable::kPage);
  QVERIFY(dialog);
  // Typing replaces the 5000 that the field starts with.
  Type(Child<QLineEdit>(dialog.get(), "rowLimit"), limit);
  QVERIFY(Query(*dialog));
  QCOMPARE(dialog->model().rowCount(), rows);
}

void DataViewTest::menuItemsAreGreyedAsTheViewOffersThem_data() {
  QTest::addColumn<int>("table");
  QTest::addColumn<QList<bool>>("with_selection");  // open, copy, delete, move, export
  // The queue does not offer the move to pending, since its rows are pending already, and the
  // deleted records do not offer deletion.
  QTest::newRow("Queue") << int(StoreTable::kQueue) << QList<bool>{true, true, true, false, true};
  QTest::newRow("Page") << int(StoreTable::kPage) << QList<bool>{true, true, true, true, true};
  QTest::newRow("Failed") << int(StoreTable::kFailed) << QList<bool>{true, true, true, true, true};
  QTest::newRow("Deleted") << int(StoreTable::kDeleted)
                           << QList<bool>{true, true, false, true, true};
}

void DataViewTest::menuItemsAreGreyedAsTheViewOffersThem() {
  QFETCH(int, table);
  QFETCH(QList<bool>, with_selection);
  const auto view_table = static_cast<StoreTable>(table);
  testing::InsertRecords(task_->store(), view_table, MixedRecords());
  auto dialog = OpenView(view_table);
  QVERIFY(dialog);
  QVERIFY(Query(*dialog));
  auto* view = Child<QTableView>(dialog.get(), "records");
  // Row 1 is selected by the right click itself, so the items are judged with one row selected.
  const MenuState selected = MenuOn(view, 1);
  QCOMPARE(selected.texts, (QStringList{"打开 \t Dblclick", "复制 \t Ctrl+C", "删除 \t Delete",
                                        "转待处理 \t Ctrl+M", "导出..."}));
  QCOMPARE(selected.enabled, with_selection);
  const MenuState none = MenuOn(view, -1);
  // Without a selection just the export stays enabled, in every view tested, because it then takes
  // all the rows shown.
  QCOMPARE(none.enabled, (QList<bool>{false, false, false, false, true}));
}

void DataViewTest::keysOfOperationsAViewDoesNotOfferDoNothing() {
  const struct {
    StoreTable table;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } cases[] = {
      {StoreTable::kQueue, Qt::Key_M, Qt::ControlModifier},
      {StoreTable::kDeleted, Qt::Key_Delete, Qt::NoModifier},
  };
  for (const auto& c : cases) {
    testing::InsertRecords(task_->store(), c.table, MixedRecords());
    auto dialog = OpenView(c.table);
    QVERIFY(dialog);
    QVERIFY(Query(*dialog));
    auto* view = Child<QTableView>(dialog.get(), "records");
    // Five rows in the queue, with the start URL, and four in the deleted table.
    const int before = view->model()->rowCount();
    // A row is selected first, so that the key would have something to work on if the view did
    // take it.
    ClickCell(view, 0);
    QTest::keyClick(view, c.key, c.modifiers);
    // A row operation would be under way from the key press on.
    QVERIFY(!dialog->busy());
    QCOMPARE(view->model()->rowCount(), before);
    // The store is read as well as the model, so that a move which left the display alone would
    // still be noticed.
    QCOMPARE(testing::TableRows(task_->store(), c.table).size(), std::size_t(before));
    QCOMPARE(refreshes_, 0);
  }
}

void DataViewTest::copyPutsTheSelectedUrlsOnTheClipboard() {
  testing::InsertRecords(task_->store(), StoreTable::kPage, testing::NumberedRecords(1, 5));
  auto dialog = OpenView(StoreTable::kPage);
  QVERIFY(dialog);
  QVERIFY(Query(*dialog));
  auto* view = Child<QTableView>(dialog.get(), "records");
  // Clicked in the order 3, 0, 1, yet the URLs are expected in row order: pages 1, 2 and 4. Each
  // of them, the last included, ends in a carriage return and line feed.
  ClickCell(view, 3);
  ClickCell(view, 0, Qt::ControlModifier);
  ClickCell(view, 1, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(),
           QStringLiteral("http://site.example/p000001.html\r\nhttp://site.example/p000002.html\r\n"
                          "http://site.example/p000004.html\r\n"));
  // The menu's copy does the same.
  QGuiApplication::clipboard()->clear();
  // The right click on a row outside the selection replaces it, so only page 5 is copied.
  ChooseOn(view, 4, QStringLiteral("复制"));
  QCOMPARE(QGuiApplication::clipboard()->text(),
           QStringLiteral("http://site.example/p000005.html\r\n"));
}

void DataViewTest::deleteMovesTheRowsIntoDeletedAndRefreshesOnce() {
  testing::InsertRecords(task_->store(), StoreTable::kPage, testing::NumberedRecords(1, 140));
  auto dialog = OpenView(StoreTable::kPage);
  QVERIFY(dialog);
  QVERIFY(Query(*dialog));
  auto* view = Child<QTableView>(dialog.get(), "records");
  // Rows 6 to 135 (130 rows) selected: a click and a shift-click.
  ClickCell(view, 5);
  // Row 134 is far below the visible part, and a click on it would miss the viewport. Scrolling
  // keeps the selection's starting point at row 5, from which the shift-click extends: 134 - 5 + 1
  // = 130 rows.
  view->scrollTo(Cell(view, 134));
  ClickCell(view, 134, Qt::ShiftModifier);
  QCOMPARE(view->selectionModel()->selectedRows().size(), 130);
  QSignalSpy finished(dialog.get(), &DataViewDialog::moveFinished);
  // The two times enclose the move. The records came in stamped 2024-01-01, so the comparison
  // below holds only if they are stamped anew on their way into the deleted table.
  const std::string before = FormatTimestamp();
  QTest::keyClick(view, Qt::Key_Delete);
  QVERIFY(finished.wait(20000));
  const std::string after = FormatTimestamp();
  // The signal carries the number of rows moved, while the refresh callback is called once for all
  // of them.
  QCOMPARE(finished.front().at(0).toInt(), 130);
  QCOMPARE(refreshes_, 1);

  // The rows that stay keep their numbers.
  const QAbstractItemModel* model = view->model();
  // 140 less 130 leaves 10 rows: 1 to 5 and 136 to 140. Index 4 is thus number 5, and index 5 is
  // number 136.
  QCOMPARE(model->rowCount(), 10);
  QCOMPARE(model->index(4, 0).data().toString(), QStringLiteral("5"));
  QCOMPARE(model->index(5, 0).data().toString(), QStringLiteral("136"));
  QCOMPARE(testing::TableRows(task_->store(), StoreTable::kPage).size(), std::size_t{10});
  const std::vector<UrlRecord> deleted = testing::TableRows(task_->store(), StoreTable::kDeleted);
  QCOMPARE(deleted.size(), std::size_t{130});
  // An ordered set, so its first and last elements are the lowest and the highest id moved.
  std::set<std::uint32_t> ids;
  for (const UrlRecord& r : deleted) {
    ids.insert(r.id);
    QVERIFY(r.timestamp.str() >= before && r.timestamp.str() <= after);
    QCOMPARE(r.level, 1u);
  }
  QCOMPARE(*ids.begin(), 6u);
  QCOMPARE(*ids.rbegin(), 135u);
}

void DataViewTest::moveToPendingKeepsDepthAndUrl() {
  std::vector<UrlRecord> failed = testing::NumberedRecords(1, 3, 2);
  testing::InsertRecords(task_->store(), StoreTable::kFailed, failed);
  // The value -1 cannot be a count, so it would show that the callback never ran. Both variables
  // are declared before the dialog, whose callback refers to them, and so outlive it.
  int queue_at_refresh = -1;
  int failed_at_refresh = -1;
  // Built here and not by OpenView, whose callback only counts, because this one has to read the
  // store at the moment of the refresh.
  auto dialog = std::make_unique<DataViewDialog>(*task_, StoreTable::kFailed, [&] {
    // What the main window's statistics read when it refreshes.
    queue_at_refresh =
        static_cast<int>(testing::Count(task_->store().StoredCount(StoreTable::kQueue, 2)));
    failed_at_refresh =
        static_cast<int>(testing::Count(task_->store().StoredCount(StoreTable::kFailed, 2)));
  });
  dialog->show();
  QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
  QVERIFY(Query(*dialog));
  auto* view = Child<QTableView>(dialog.get(), "records");
  QSignalSpy finished(dialog.get(), &DataViewDialog::moveFinished);
  // Row 1 is record 2, as the view reads by time and the stamps rise with the number.
  ChooseOn(view, 1, QStringLiteral("转待处理"));
  QVERIFY(finished.wait(20000));
  // With one record moved and two left, these values show that the store was already up to date
  // when the callback ran. The start URL is not in the count of 1, as only depth 2 is counted.
  QCOMPARE(queue_at_refresh, 1);
  QCOMPARE(failed_at_refresh, 2);
  const std::vector<UrlRecord> queue = testing::TableRows(task_->store(), StoreTable::kQueue);
  const auto moved =
      std::find_if(queue.begin(), queue.end(), [](const UrlRecord& r) { return r.id == 2; });
  QVERIFY(moved != queue.end());
  QCOMPARE(moved->level, 2u);
  QCOMPARE(moved->url.str(), failed[1].url.str());
  QCOMPARE(moved->charset.str(), failed[1].charset.str());
  // The record had code 404 in the failed table; a pending one has no result yet and reads back as
  // 0.
  QCOMPARE(moved->status_code, 0u);
  QCOMPARE(ShownIds(*dialog), (std::vector<std::uint32_t>{1, 3}));
}

void DataViewTest::closingDuringAMoveLosesNothing() {
  testing::InsertRecords(task_->store(), StoreTable::kFiltered, testing::NumberedRecords(1, 600));
  auto dialog = OpenView(StoreTable::kFiltered);
  QVERIFY(dialog);
  Type(Child<QLineEdit>(dialog.get(), "rowLimit"), "600");
  QVERIFY(Query(*dialog));
  auto* view = Child<QTableView>(dialog.get(), "records");
  // The keys below are meant for the table, and typing the limit had moved the focus to the edit
  // field.
  view->setFocus();
  QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_Delete);
  // Closed at once: the move stops after the batch it is in.
  Click(Child<QPushButton>(dialog.get(), "close"));
  // Checked straight after the click, without waiting for a signal: closing returns only when the
  // move has come to rest.
  QVERIFY(!dialog->busy());
  QCOMPARE(refreshes_, 1);
  const std::size_t left = testing::TableRows(task_->store(), StoreTable::kFiltered).size();
  const std::size_t deleted = testing::TableRows(task_->store(), StoreTable::kDeleted).size();
  // How far the move gets depends on timing, so no fixed number is expected. What must hold is
  // that each row is counted in one of the two tables and that the deleted ones make up whole
  // batches.
  QCOMPARE(left + deleted, std::size_t{600});
  QCOMPARE(deleted % store::kBatchRows, std::size_t{0});
  // The model drops just the rows that were really moved, even when the move is cut short.
  QCOMPARE(std::size_t(dialog->model().rowCount()), left);
}

void DataViewTest::openStartsTheBrowserOnTheEncodedUrl() {
  folder_->UseRecordingBrowser();
  std::vector<UrlRecord> records = testing::NumberedRecords(1, 2);
  // The same URL twice, differing only in the charset. With gb2312 its two characters become the
  // bytes D6 D0 and CE C4, written as percent escapes; with "-" the URL is passed on as it is.
  records[0].url.Assign("http://a.example/中文");
  records[0].charset.Assign("gb2312");
  records[1].url.Assign("http://a.example/中文");
  records[1].charset.Assign("-");
  testing::InsertRecords(task_->store(), StoreTable::kPage, records);
  auto dialog = OpenView(StoreTable::kPage);
  QVERIFY(dialog);
  QVERIFY(Query(*dialog));
  auto* view = Child<QTableView>(dialog.get(), "records");
  // Through the window, so that Qt tells the double click from two clicks.
  const QPoint at = view->viewport()->mapTo(dialog.get(), view->visualRect(Cell(view, 0)).center());
  QTest::mouseDClick(dialog->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  // The browser is a process of its own that writes its log in its own time, so the log is read
  // again until it matches or the time is up.
  QTRY_COMPARE(folder_->BrowserLog(), std::vector<std::string>{"http://a.example/%D6%D0%CE%C4"});
  ChooseOn(view, 1, QStringLiteral("打开"));
  QTRY_COMPARE(folder_->BrowserLog(), (std::vector<std::string>{"http://a.example/%D6%D0%CE%C4",
                                                                "http://a.example/中文"}));
}

void DataViewTest::exportWritesTheRowsAsCsv() {
  std::vector<UrlRecord> records = testing::NumberedRecords(1, 3);
  records[1].title.Assign("a \"quoted\", title");
  testing::InsertRecords(task_->store(), StoreTable::kQueue, records);
  auto dialog = OpenView(StoreTable::kQueue);
  QVERIFY(dialog);
  QVERIFY(Query(*dialog));
  auto* view = Child<QTableView>(dialog.get(), "records");
  // The file begins with the UTF-8 byte order mark. The header names all ten columns, including
  // the four that the view hides.
  const std::string header =
      "\xEF\xBB\xBF行号,时间,深度,网址,编码,后缀名,内容描述,标识,更新日期,引用\r\n";
  // The title is quoted for its comma and quotation marks, the latter doubled, and the date for
  // its comma. The other fields stand bare.
  const std::string row2 =
      "2,2024-01-01 00:00:02,1,http://site.example/p000002.html,utf-8,html,"
      "\"a \"\"quoted\"\", title\",2,\"Mon, 01 Jan 2024 00:00:00 GMT\",http://site.example/\r\n";

  // With rows selected, those rows.
  ClickCell(view, 1);
  const std::string selected = folder_->File("selected.csv");
  QStringList filters;
  // Armed before the menu is used, because the file dialog opens while the menu's choice is still
  // being handled. The view's own window is passed to be skipped.
  testing::AnswerNextFileDialog(dialog.get(), QString::fromStdString(selected), &filters);
  ChooseOn(view, 1, QStringLiteral("导出"));
  QCOMPARE(filters, QStringList{"CSV 文件 (*.csv)"});
  // Exported alone, the row keeps the number 2 that it has in the view, so the same text can be
  // looked for in the full export below.
  QCOMPARE(task::testing::ReadFile(selected), header + row2);

  // With none, every row shown (the start URL is the fourth).
  const std::string all = folder_->File("all.csv");
  // ChooseOn cannot be used here, as its right click would select a row. The menu is asked for on
  // the empty space below the rows instead.
  testing::AnswerNextPopup([](QMenu* menu) { Choose(menu, QStringLiteral("导出")); });
  testing::AnswerNextFileDialog(dialog.get(), QString::fromStdString(all));
  view->clearSelection();
  const QPoint at(5, view->viewport()->height() - 5);
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &event);
  const std::string text = task::testing::ReadFile(all);
  QVERIFY(text.starts_with(header));
  QVERIFY(text.find(row2) != std::string::npos);
  // One line for the header, three for the records and one for the start URL.
  QCOMPARE(std::count(text.begin(), text.end(), '\n'), 5);
}

void DataViewTest::theModelPassesTheTester() {
  RecordTableModel model(StoreTable::kPage);
  // The tester follows the model's signals through all the changes below and reports a breach as a
  // test failure. It is declared after the model and so goes before it.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  ViewRowBuilder builder;
  std::vector<ViewRowBlock> blocks;
  for (const UrlRecord& record : testing::NumberedRecords(1, 8)) {
    builder.Add(record);
    // Two blocks, so that the rows of each point into texts of their own.
    if (builder.size() == 5) blocks.push_back(builder.Finish());
  }
  blocks.push_back(builder.Finish());
  model.Append(std::move(blocks));
  QCOMPARE(model.rowCount(), 8);
  // Keys count from 0 in the order read, so 0, 2, 3 and 7 are the rows numbered 1, 3, 4 and 8. Key
  // 42 belongs to no row and is passed over. Numbers 2, 5, 6 and 7 remain, which is why index 1
  // shows page 5.
  const std::uint32_t keys[] = {0, 2, 3, 7, 42};
  model.RemoveKeys(keys);
  QCOMPARE(model.rowCount(), 4);
  QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("2"));
  QCOMPARE(model.index(3, 0).data().toString(), QStringLiteral("7"));
  QCOMPARE(QString::fromStdString(model.CellText(1, task::ViewField::kUrl)),
           QStringLiteral("http://site.example/p000005.html"));
  builder.Add(testing::NumberedRecords(9, 1).front());
  std::vector<ViewRowBlock> more;
  more.push_back(builder.Finish());
  model.Append(std::move(more));
  // The new row is number 9 although only four rows were left: numbering goes on from the rows
  // ever appended, not from those still shown.
  QCOMPARE(model.index(4, 0).data().toString(), QStringLiteral("9"));
  model.Clear();
  QCOMPARE(model.rowCount(), 0);
}

}  // namespace trelliq::ui

// Makes a main function with a QApplication, which widgets need. The class is declared in a source
// file, so the generated moc code has to be included after it.
QTEST_MAIN(trelliq::ui::DataViewTest)
#include "data_view_test.moc"
