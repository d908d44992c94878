/*
 * Shows a run's log as three lists, pages, failed and filtered, with one visible at a time. Append
 * gives new entries to each list's own RunLogModel, where PlanAppend decides whether they fit or
 * the list empties and starts over. The views lie on top of each other, and ShowLog swaps the
 * visible one, taking column widths and focus along. Opening and copying work on the selected row
 * of the current list, whether asked for by key, by activating a row or from the context menu.
 */
#include "ui/run_log_panel.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QResizeEvent>
#include <QTableView>

#include <algorithm>
#include <utility>

#include "base/browser.h"
#include "base/fixed_text.h"
#include "pipeline/charsets.h"
#include "ui/app_texts.h"
#include "ui/icons.h"
#include "ui/ui_text.h"

namespace trelliq::ui {
namespace {

// A URL goes to the clipboard as the list holds it, at most 511 characters.
constexpr std::size_t kMaxCopiedUrlChars = 511;

// Indexed by column, like kAlignments and the cases in RunLogModel::data, so adding or moving a
// column means changing all three.
constexpr std::array<int, kRunLogColumns> kHeaderIds = {238, 243, 239, 271, 244, 245, 246};
constexpr std::array<Qt::Alignment::Int, kRunLogColumns> kAlignments = {
    Qt::AlignRight | Qt::AlignVCenter, Qt::AlignHCenter | Qt::AlignVCenter,
    Qt::AlignLeft | Qt::AlignVCenter,  Qt::AlignLeft | Qt::AlignVCenter,
    Qt::AlignRight | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignVCenter,
    Qt::AlignLeft | Qt::AlignVCenter,
};

struct LogKind {
  int image;
  const char* accessible_name;
};
// In the order of the lists in RunLogPanel::Append; current_ is compared with an index into the
// same order.
constexpr std::array<LogKind, 3> kLogs = {{
    {kImagePage, texts::kPageLogName},
    {kImageFailed, texts::kFailedLogName},
    {kImageFiltered, texts::kFilteredLogName},
}};

}  // namespace

double RunLogColumnScale(const QFont& font) {
  // The row's image, the cell margins and the text of a time stamp.
  constexpr int kImageAndMargins = 16 + 14;
  const int needed = kImageAndMargins +
                     QFontMetrics(font).horizontalAdvance(QStringLiteral("0000-00-00 00:00:00"));
  // At least 1, so a small font keeps the standard widths. If the first column were 120 pixels
  // wide, a stamp of 114 would need 144 with image and margins, giving a scale of 1.2.
  return std::max(1.0, static_cast<double>(needed) / kRunLogColumnWidths[0]);
}

// Plays the entries in one by one. The entry that would pass the limit empties the list and is not
// kept itself. If the limit were 100, then with 99 rows and 5 new entries the first fills the
// list, the second empties it, and first_kept of 2 leaves three rows. A long batch can empty the
// list more than once; the last time counts.
AppendOutcome PlanAppend(std::size_t current, std::size_t incoming) {
  AppendOutcome outcome;
  std::size_t count = current;
  for (std::size_t i = 0; i < incoming; ++i) {
    if (++count > kRunLogMaxRows) {
      count = 0;
      outcome.emptied = true;
      outcome.first_kept = i + 1;
    }
  }
  return outcome;
}

RunLogModel::RunLogModel(QIcon row_icon, QObject* parent)
    : QAbstractTableModel(parent), row_icon_(std::move(row_icon)) {
  // PlanAppend keeps the count within this limit, so appending does not have to move the rows to a
  // larger buffer.
  rows_.reserve(kRunLogMaxRows);
}

int RunLogModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RunLogModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kRunLogColumns;
}

QVariant RunLogModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const engine::RunLogEntry& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case 0:
          return ToQString(row.timestamp);
        case 1:
          return QString::number(row.level);
        case 2:
          return ToQString(row.url);
        case 3:
          return ToQString(row.charset);
        case 4:
          return QString::number(row.status_code);
        case 5:
          return ToQString(row.reason);
        case 6:
          return ToQString(row.title);
        default:
          return {};
      }
    case Qt::DecorationRole:
      return index.column() == 0 ? QVariant(row_icon_) : QVariant();
    case Qt::TextAlignmentRole:
      return static_cast<int>(kAlignments[static_cast<std::size_t>(index.column())]);
    default:
      return {};
  }
}

QVariant RunLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kRunLogColumns) return {};
  if (role == Qt::DisplayRole) return StringText(kHeaderIds[static_cast<std::size_t>(section)]);
  if (role == Qt::TextAlignmentRole) {
    return static_cast<int>(kAlignments[static_cast<std::size_t>(section)]);
  }
  return {};
}

void RunLogModel::Append(const std::vector<engine::RunLogEntry>& entries) {
  if (entries.empty()) return;
  const AppendOutcome plan = PlanAppend(rows_.size(), entries.size());
  if (plan.emptied) {
    beginResetModel();
    // When the last entry is the one that emptied the list, first_kept equals the number of
    // entries and no row is left.
    rows_.assign(entries.begin() + static_cast<std::ptrdiff_t>(plan.first_kept), entries.end());
    endResetModel();
    return;
  }
  const int first = static_cast<int>(rows_.size());
  beginInsertRows({}, first, first + static_cast<int>(entries.size()) - 1);
  rows_.insert(rows_.end(), entries.begin(), entries.end());
  endInsertRows();
}

void RunLogModel::Clear() {
  if (rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  endResetModel();
}

// The menu creates both actions, and members are initialised in the order the class declares them,
// so context_menu_ has to be declared before the two.
RunLogPanel::RunLogPanel(QWidget* parent)
    : QWidget(parent),
      context_menu_(new QMenu(QString::fromUtf8(texts::kRunLogMenu), this)),
      open_action_(context_menu_->addAction(QString::fromUtf8(texts::kRunLogOpen))),
      copy_action_(context_menu_->addAction(QString::fromUtf8(texts::kRunLogCopy))),
      column_scale_(RunLogColumnScale(font())) {
  for (std::size_t i = 0; i < views_.size(); ++i) {
    auto* model = new RunLogModel(SharedIcon(kLogs[i].image), this);
    auto* view = new QTableView(this);
    view->setModel(model);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setShowGrid(true);
    view->setWordWrap(false);
    view->setIconSize(QSize(16, 16));
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setAccessibleName(QString::fromUtf8(kLogs[i].accessible_name));
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view->horizontalHeader()->setStretchLastSection(false);
    view->horizontalHeader()->setHighlightSections(false);
    for (int column = 0; column < kRunLogColumns; ++column) {
      view->setColumnWidth(column, InitialColumnWidth(column));
    }
    view->setColumnHidden(kRunLogCharsetColumn, true);
    view->installEventFilter(this);
    connect(view, &QTableView::activated, this, [this] { OpenSelected(); });
    // The position counts from the viewport, which excludes the header, so the viewport has to map
    // it to the screen.
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
      PrepareContextMenu()->exec(view->viewport()->mapToGlobal(at));
    });
    view->setVisible(i == static_cast<std::size_t>(current_));
    views_[i] = view;
    models_[i] = model;
  }
  // Has to wait until the loop has filled views_.
  setFocusProxy(view(current_));
  connect(open_action_, &QAction::triggered, this, &RunLogPanel::OpenSelected);
  connect(copy_action_, &QAction::triggered, this, &RunLogPanel::CopySelected);
}

int RunLogPanel::InitialColumnWidth(int column) const {
  if (column < 0 || column >= kRunLogColumns) return 0;
  // Adding 0.5 before the cast rounds to the nearest pixel: 75 at a scale of 1.25 is 93.75 and
  // becomes 94.
  return static_cast<int>(kRunLogColumnWidths[static_cast<std::size_t>(column)] * column_scale_ +
                          0.5);
}

void RunLogPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Hidden views are sized too, so ShowLog can bring one up without placing it.
  for (QTableView* v : views_) v->setGeometry(rect());
}

void RunLogPanel::Append(const engine::RunLogDrain& drained) {
  const std::array<const std::vector<engine::RunLogEntry>*, 3> sources = {
      &drained.pages, &drained.failed, &drained.filtered};
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // A list with nothing new is left alone, so that its scroll position stays where the user put
    // it.
    if (sources[i]->empty()) continue;
    models_[i]->Append(*sources[i]);
    // The newest row comes into view, as each one does when it arrives.
    views_[i]->scrollToBottom();
  }
}

void RunLogPanel::Clear() {
  for (RunLogModel* m : models_) m->Clear();
}

void RunLogPanel::ShowLog(RunLog log) {
  if (log == current_) return;
  QTableView* from = view(current_);
  QTableView* to = view(log);
  // Widths the user has set carry over for the first kRunLogCarriedColumns columns; any column
  // after them keeps its own width in each list.
  for (int column = 0; column < kRunLogCarriedColumns; ++column) {
    if (column == kRunLogCharsetColumn) continue;  // hidden in every list
    to->setColumnWidth(column, from->columnWidth(column));
  }
  // Asked before the views change, because Qt moves the focus away from a widget being hidden. If
  // the list did not have the focus, it is not taken from another widget.
  const bool had_focus = from->hasFocus();
  current_ = log;
  for (QTableView* v : views_) v->setVisible(v == to);
  setFocusProxy(to);
  if (had_focus) to->setFocus();
}

// Gives -1 when nothing is selected, which is also the case after Clear or an overflowing Append,
// as a model reset drops the selection.
int RunLogPanel::SelectedRow() const {
  const QModelIndexList rows = view(current_)->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

void RunLogPanel::OpenSelected() {
  const int row = SelectedRow();
  if (row < 0) return;
  const engine::RunLogEntry& entry = model(current_)->entry(row);
  // The browser gets a form encoded with the entry's own charset at hand, whereas CopySelected
  // takes the URL as stored.
  const std::string url = pipeline::EncodeUrl(entry.url, entry.charset, default_code_page_);
  if (!OpenInBrowser(url)) emit BrowserFailed(ToQString(url));
}

void RunLogPanel::CopySelected() {
  const int row = SelectedRow();
  if (row < 0) return;
  const std::string& url = model(current_)->entry(row).url;
  // The limit counts characters but substr takes bytes, so it is converted first; 511 letters é,
  // for instance, take 1022 bytes.
  QGuiApplication::clipboard()->setText(
      ToQString(std::string_view(url).substr(0, Utf8PrefixBytes(url, kMaxCopiedUrlChars))));
}

// Has to run each time before the menu opens, since a change of selection does not update the
// actions by itself.
QMenu* RunLogPanel::PrepareContextMenu() {
  const bool selected = SelectedRow() >= 0;
  open_action_->setEnabled(selected);
  copy_action_->setEnabled(selected);
  return context_menu_;
}

// The constructor installs this on each view, so it sees a key before the view does. Ctrl+C is
// consumed even when no row is selected, and the clipboard then stays as it was.
bool RunLogPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_C && (key->modifiers() & Qt::ControlModifier)) {
      CopySelected();
      return true;  // the view's own copy would take the current cell's text
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace trelliq::ui
