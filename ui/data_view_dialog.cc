/*
 * Lists the records of one store table and lets the user open, copy, delete, requeue and export
 * them. Queries and moves are handed to a ViewWorker, whose notify descriptor brings control back
 * to TakeOutput. That method collects rows in arrived_ for the model and takes moved rows out of
 * it, guided by the flags querying_ and moving_. A move shuts out new queries and further moves
 * until its end is reported, and closing the dialog stops it first.
 */
#include "ui/data_view_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "base/browser.h"
#include "base/ini_file.h"
#include "base/program_settings.h"
#include "pipeline/charsets.h"
#include "task/crawl_task.h"
#include "task/data_view.h"
#include "task/dialog_rules.h"
#include "ui/message_boxes.h"
#include "ui/record_table_model.h"
#include "ui/ui_text.h"
#include "ui/url_list_box.h"

namespace trelliq::ui {
namespace {

using store::StoreTable;

// While a query reads, the list takes in the rows that arrived at most this
// often, the first ones this long after the click: every insertion makes the
// view lay out and paint again, and a paint costs as much as reading
// thousands of rows. A read shorter than this shows its rows in one go.
constexpr int kInsertIntervalMs = 50;

// The values index sort_, and the text and name arrays in the constructor must keep the same
// order.
enum SortButton { kSortTime = 0, kSortUrl = 1, kSortCode = 2, kSortExtension = 3 };

QString CannotStartBrowser() {
  return QStringLiteral("无法启动浏览器 %1。请在 reg.ini 的 browser 中填写浏览器程序。")
      .arg(ToQString(BrowserCommand()));
}

}  // namespace

QString DataViewDialog::Caption(StoreTable table) {
  switch (table) {
    case StoreTable::kQueue:
      return QStringLiteral("待处理对象");
    case StoreTable::kPage:
      return QStringLiteral("已处理网页");
    case StoreTable::kFiltered:
      return QStringLiteral("被过滤对象");
    case StoreTable::kFailed:
      return QStringLiteral("失败的对象");
    case StoreTable::kDeleted:
      return QStringLiteral("删除的记录");
  }
  // Reached only for a value outside the enumeration; the title is then empty.
  return {};
}

// Sets up the controls, the list and the worker, but starts no query: the list stays empty until
// the query button is clicked. The worker and its notifier come last, when the model and view that
// TakeOutput needs exist.
DataViewDialog::DataViewDialog(task::CrawlTask& task, StoreTable table,
                               std::function<void()> records_changed, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      task_(task),
      table_(table),
      records_changed_(std::move(records_changed)) {
  setWindowTitle(Caption(table));
  setModal(true);

  const char* sort_texts[] = {"按时间排序", "按网址排序", "按状态码排序", "按后缀名排序"};
  const char* sort_names[] = {"sortTime", "sortUrl", "sortCode", "sortExtension"};
  // Radio buttons with the same parent exclude one another by default. The two groups keep the
  // sort key and the direction apart; without them, choosing a direction would clear the sort key.
  auto* sort_group = new QButtonGroup(this);
  auto* sort_column = new QVBoxLayout;
  for (std::size_t i = 0; i < sort_.size(); ++i) {
    sort_[i] = new QRadioButton(QString::fromUtf8(sort_texts[i]), this);
    sort_[i]->setObjectName(QLatin1String(sort_names[i]));
    sort_group->addButton(sort_[i]);
    sort_column->addWidget(sort_[i]);
  }
  // Only the tables that keep a status sort by it.
  const bool status = store::HasStatusColumns(table);
  sort_[kSortCode]->setVisible(status);
  sort_[kSortCode]->setEnabled(status);
  sort_[kSortTime]->setChecked(true);

  auto* order_group = new QButtonGroup(this);
  ascending_ = new QRadioButton(QStringLiteral("正序"), this);
  ascending_->setObjectName(QStringLiteral("ascending"));
  auto* descending = new QRadioButton(QStringLiteral("反序"), this);
  descending->setObjectName(QStringLiteral("descending"));
  order_group->addButton(ascending_);
  order_group->addButton(descending);
  ascending_->setChecked(true);
  auto* order_column = new QVBoxLayout;
  order_column->addWidget(ascending_);
  order_column->addWidget(descending);
  order_column->addStretch();

  row_limit_ = new QLineEdit(QString::number(task::kDefaultViewRowLimit), this);
  row_limit_->setObjectName(QStringLiteral("rowLimit"));
  row_limit_->setMaximumWidth(80);
  query_ = new QPushButton(QStringLiteral("查看"), this);
  query_->setObjectName(QStringLiteral("query"));
  // Push buttons in a QDialog are auto-default. Turning that off here keeps Close the default
  // button even while this one has the focus.
  query_->setAutoDefault(false);
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("close"));
  close->setDefault(true);

  auto* controls = new QGridLayout;
  controls->addWidget(new QLabel(QStringLiteral("返回行数限制"), this), 0, 0);
  controls->addWidget(row_limit_, 0, 1);
  controls->addWidget(query_, 0, 2);
  controls->addWidget(close, 0, 3);
  controls->addWidget(new QLabel(QStringLiteral("(点查看显示记录)"), this), 1, 0, 1, 4);
  controls->addWidget(new QLabel(QStringLiteral("【删除】和【转移】操作执行较慢"), this), 2, 0, 1,
                      4);
  controls->addWidget(new QLabel(QStringLiteral("建议每次操作行数不超出两千"), this), 3, 0, 1, 4);

  auto* top = new QHBoxLayout;
  top->addLayout(sort_column);
  top->addSpacing(16);
  top->addLayout(order_column);
  top->addSpacing(16);
  top->addLayout(controls);
  top->addStretch();

  model_ = new RecordTableModel(table, this);
  view_ = new QTableView(this);
  view_->setObjectName(QStringLiteral("records"));
  view_->setModel(model_);
  view_->setShowGrid(true);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setWordWrap(false);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  view_->verticalHeader()->hide();
  // Rows of one height let the view place a row without measuring the rest.
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
  view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  view_->horizontalHeader()->setStretchLastSection(false);
  const auto columns = model_->columns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const int section = static_cast<int>(i);
    // Width 0 marks a column that the list hides. It stays in the model, so section numbers still
    // match the column indexes and ExportRows still writes it.
    if (columns[i].width_px == 0) {
      view_->setColumnHidden(section, true);
    } else {
      view_->setColumnWidth(section, columns[i].width_px);
    }
  }
  view_->installEventFilter(this);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(view_, 1);
  resize(860, 490);

  connect(query_, &QPushButton::clicked, this, &DataViewDialog::Query);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(view_, &QTableView::doubleClicked, this, [this] { OpenRow(); });
  connect(view_, &QWidget::customContextMenuRequested, this, &DataViewDialog::ShowContextMenu);

  worker_ = std::make_unique<ViewWorker>(task.store(), task.database_path(), table);
  notifier_ = new QSocketNotifier(worker_->notify_fd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &DataViewDialog::TakeOutput);
  insert_timer_ = new QTimer(this);
  insert_timer_->setSingleShot(true);
  connect(insert_timer_, &QTimer::timeout, this, &DataViewDialog::InsertArrivedRows);
}

DataViewDialog::~DataViewDialog() {
  // The worker goes first: nothing it hands over may reach a model that is gone.
  notifier_->setEnabled(false);
  // The notifier is a child of the dialog and outlives this body, so it had to be switched off
  // before the worker that supplied its descriptor goes.
  worker_.reset();
}

// QDialog's accept, reject and close all end up here, so a move is wound up whichever way the
// dialog closes. TakeOutput is called directly because the notifier cannot fire while this
// function holds up the event loop; the rows already moved are thus still taken into account
// before the dialog closes.
void DataViewDialog::done(int result) {
  if (moving_) {
    worker_->StopMove();
    worker_->WaitIdle();
    TakeOutput();
  }
  QDialog::done(result);
}

// The filter sees keys before the table does, so Ctrl+C copies whole-row URLs instead of running
// the view's own copy of the current cell. Returning true keeps the key from the table. StartMove
// makes its own checks, so none are needed here.
bool DataViewDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool control = key->modifiers() & Qt::ControlModifier;
    if (control && key->key() == Qt::Key_C) {
      CopyRows();
      return true;
    }
    if (control && key->key() == Qt::Key_M) {
      StartMove(task::ViewRowOperation::kMoveToQueue);
      return true;
    }
    if (key->key() == Qt::Key_Delete) {
      StartMove(task::ViewRowOperation::kDelete);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void DataViewDialog::Query() {
  // A move in progress removes rows by their place in this result.
  if (moving_) return;
  const std::uint32_t limit = task::ReadUnsignedField(ToUtf8(row_limit_->text()));
  // The code key is what remains when none of the other three buttons is checked.
  store::SortKey key = store::SortKey::kCode;
  if (sort_[kSortTime]->isChecked()) {
    key = store::SortKey::kTime;
  } else if (sort_[kSortUrl]->isChecked()) {
    key = store::SortKey::kUrl;
  } else if (sort_[kSortExtension]->isChecked()) {
    key = store::SortKey::kExtension;
  }
  // What is left of an earlier result goes before the new query starts: the rows shown, the blocks
  // waiting to be inserted and the timer that would insert them.
  model_->Clear();
  arrived_.clear();
  insert_timer_->stop();
  since_insert_.start();
  querying_ = true;
  // The worker takes an int, so the limit is capped first: 3000000000 becomes 2147483647 rather
  // than a negative number.
  worker_->StartQuery(key, !ascending_->isChecked(),
                      static_cast<int>(std::min<std::uint32_t>(limit, INT_MAX)));
  UpdateBusyState();
}

// Called by the timer and directly by TakeOutput; stopping the timer first keeps a pending one
// from firing again for the same rows.
void DataViewDialog::InsertArrivedRows() {
  insert_timer_->stop();
  if (arrived_.empty()) return;
  model_->Append(std::move(arrived_));
  // A moved-from container is only promised to be valid, not empty, so it is cleared before more
  // blocks are added.
  arrived_.clear();
  // Restarted after the insertion, so the time the model took does not count towards the next
  // interval.
  since_insert_.start();
}

// Takes whatever the worker has ready, which may be part of a result or its end. Blocks are
// dropped unless a query is under way, and move progress is ignored unless a move is.
void DataViewDialog::TakeOutput() {
  ViewWorkerOutput output = worker_->Take();
  if (querying_ && !output.blocks.empty()) {
    std::move(output.blocks.begin(), output.blocks.end(), std::back_inserter(arrived_));
    // With 20 ms gone since the last insertion the timer waits the other 30; after 50 or more the
    // rows go in at once. A finished query needs no timer, because the branch below inserts the
    // rest immediately.
    if (!output.query_finished && !insert_timer_->isActive()) {
      const qint64 wait = kInsertIntervalMs - since_insert_.elapsed();
      if (wait > 0) {
        insert_timer_->start(static_cast<int>(wait));
      } else {
        InsertArrivedRows();
      }
    }
  }
  if (querying_ && output.query_finished) {
    // The remaining rows go in before queryFinished is emitted, so the row count it carries
    // includes them.
    InsertArrivedRows();
    querying_ = false;
    if (!output.query_ok) {
      ShowError(this,
                QStringLiteral("读取 %1 表失败（数据库可能已损坏）。请关闭任务后重新打开再试。")
                    .arg(ToQString(store::TableName(table_))));
    }
    emit queryFinished(model_->rowCount(), output.query_ok);
  }
  if (moving_) {
    // The worker reports a running total, of which only the new part is removed: with 100 already
    // removed and 250 done, keys 100 to 249 go. The cap keeps the span inside move_keys_.
    const auto done = std::min(static_cast<std::size_t>(output.move_items_done), move_keys_.size());
    if (done > move_removed_) {
      model_->RemoveKeys(
          std::span<const std::uint32_t>(move_keys_).subspan(move_removed_, done - move_removed_));
      move_removed_ = done;
    }
    if (output.move_finished) {
      // The move's state is reset before the callback and the signal, so their receivers find no
      // move in progress.
      moving_ = false;
      move_keys_.clear();
      move_removed_ = 0;
      if (records_changed_) records_changed_();
      emit moveFinished(output.rows_moved);
    }
  }
  UpdateBusyState();
}

void DataViewDialog::UpdateBusyState() {
  if (busy()) {
    setCursor(Qt::BusyCursor);
  } else {
    unsetCursor();
  }
  // Only a move disables the button; during a query it stays usable, and a click starts over with
  // the current settings.
  query_->setEnabled(!moving_);
}

std::vector<int> DataViewDialog::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : view_->selectionModel()->selectedRows()) {
    rows.push_back(index.row());
  }
  // The selection model does not promise row order. Sorting makes copies and exports follow the
  // list, and makes the first entry the topmost selected row.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The text after each tab is only a label. The keys themselves are handled in eventFilter, and the
// double click by the connection made in the constructor.
void DataViewDialog::ShowContextMenu(const QPoint& position) {
  QMenu menu(QStringLiteral("数据查看"), this);
  QAction* open = menu.addAction(QStringLiteral("打开 \t Dblclick"));
  QAction* copy = menu.addAction(QStringLiteral("复制 \t Ctrl+C"));
  QAction* remove = menu.addAction(QStringLiteral("删除 \t Delete"));
  QAction* to_queue = menu.addAction(QStringLiteral("转待处理 \t Ctrl+M"));
  menu.addSeparator();
  QAction* exporting = menu.addAction(QStringLiteral("导出..."));
  const bool selected = view_->selectionModel()->hasSelection();
  open->setEnabled(selected);
  copy->setEnabled(selected);
  remove->setEnabled(selected && !moving_ &&
                     task::ViewOffersOperation(table_, task::ViewRowOperation::kDelete));
  to_queue->setEnabled(selected && !moving_ &&
                       task::ViewOffersOperation(table_, task::ViewRowOperation::kMoveToQueue));
  exporting->setEnabled(model_->rowCount() > 0);

  // exec runs its own event loop, so the list or a move can change while the menu is open; the
  // methods called below therefore read the selection again, and StartMove checks moving_ again. A
  // dismissed menu returns null, which matches no action.
  QAction* chosen = menu.exec(view_->viewport()->mapToGlobal(position));
  if (chosen == open) {
    OpenRow();
  } else if (chosen == copy) {
    CopyRows();
  } else if (chosen == remove) {
    StartMove(task::ViewRowOperation::kDelete);
  } else if (chosen == to_queue) {
    StartMove(task::ViewRowOperation::kMoveToQueue);
  } else if (chosen == exporting) {
    ExportRows();
  }
}

// With several rows selected, only the topmost one is opened.
void DataViewDialog::OpenRow() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  const ViewRow& row = model_->record(rows.front());
  // The URL as the linking page's character set spells it on the wire.
  const std::string url = pipeline::EncodeUrl(row.text(ViewRow::kUrl), row.text(ViewRow::kCharset),
                                              ReadProgramSettings().default_code_page);
  if (!OpenInBrowser(url)) ShowError(this, CannotStartBrowser());
}

// Copies just the URLs, each followed by CR LF, the last one included.
void DataViewDialog::CopyRows() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  QString text;
  for (int row : rows) {
    text += ToQString(model_->record(row).text(ViewRow::kUrl));
    text += QStringLiteral("\r\n");
  }
  QGuiApplication::clipboard()->setText(text);
}

// Does nothing during another move, without a selection, or when the table does not offer the
// operation.
void DataViewDialog::StartMove(task::ViewRowOperation operation) {
  if (moving_ || !task::ViewOffersOperation(table_, operation)) return;
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  std::vector<std::uint32_t> ids;
  ids.reserve(rows.size());
  move_keys_.clear();
  // Both lists are filled in the same order because progress comes back as a count: 3 items done
  // means that the first three keys can leave the model. Keys are used rather than row numbers,
  // which shift as rows are removed.
  for (int row : rows) {
    move_keys_.push_back(model_->key(row));
    ids.push_back(model_->record(row).id());
  }
  move_removed_ = 0;
  moving_ = true;
  worker_->StartMove(std::move(ids), operation);
  UpdateBusyState();
}

void DataViewDialog::ExportRows() {
  // Without a selection, the rows now in the model are exported, not the whole table: the row
  // limit applies, and during a query only the rows inserted so far are there.
  std::vector<int> rows = SelectedRows();
  if (rows.empty()) {
    rows.resize(static_cast<std::size_t>(model_->rowCount()));
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int>(i);
  }
  if (rows.empty()) return;
  const QString path = ChooseFileToSave(this, QStringLiteral("CSV 文件 (*.csv)"),
                                        QStringLiteral("csv"), /*confirm_overwrite=*/true);
  if (path.isEmpty()) return;
  const auto columns = model_->columns();
  // The byte order mark has to be the very first thing in the file, ahead of the title line.
  std::string text(task::kCsvByteOrderMark);
  std::vector<std::string> cells;
  for (const task::ViewColumn& column : columns)
    cells.push_back(ToUtf8(StringText(column.title_id)));
  task::AppendCsvLine(text, cells);
  for (int row : rows) {
    // The cells are rebuilt for each row in the order of the titles, so values and titles line up,
    // hidden columns included.
    cells.clear();
    for (const task::ViewColumn& column : columns)
      cells.push_back(model_->CellText(row, column.field));
    task::AppendCsvLine(text, cells);
  }
  // The whole text is built in memory and written in one call. encodeName turns the path into the
  // file system's own encoding, which need not be that of the text.
  if (!WriteFileAtomically(QFile::encodeName(path).toStdString(), text)) {
    ShowError(
        this,
        QStringLiteral("无法写入文件：%1。请检查文件夹的权限和磁盘空间，然后重试。").arg(path));
  }
}

}  // namespace trelliq::ui
