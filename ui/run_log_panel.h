// The run-log panel: three lists (processed pages, failed URLs, filtered
// URLs) of which one is shown, filled once a second from the run's logs.
// A list holds at most 250 rows: the row that would be the 251st empties
// it, itself included, and the list fills again from the top.
#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QIcon>
#include <QWidget>

#include <array>
#include <vector>

#include "engine/run_control.h"

class QMenu;
class QTableView;

namespace trelliq::ui {

inline constexpr int kRunLogMaxRows = 250;
inline constexpr int kRunLogColumns = 7;
// The hidden column: the character set by which the row's URL is encoded
// when it is opened.
inline constexpr int kRunLogCharsetColumn = 3;
inline constexpr int kRunLogUrlColumn = 2;
// Column widths in pixels; the character-set column is hidden.
inline constexpr std::array<int, kRunLogColumns> kRunLogColumnWidths = {144, 36,  480, 0,
                                                                        64,  160, 448};
// How much wider than kRunLogColumnWidths (the classic 8-point interface
// font's pixels) the columns start for a list in `font`: 1 when a time
// stamp fits the time column, else as much as it takes, every column
// alike, so that the proportions stay.
double RunLogColumnScale(const QFont& font);
// Columns whose widths follow the user from one list to the one shown next.
inline constexpr int kRunLogCarriedColumns = 6;

enum class RunLog : int { kPages = 0, kFailed = 1, kFiltered = 2 };

// What appending `incoming` rows to a list of `current` rows leaves, row by
// row under the 250-row rule: whether the list is emptied on the way, and
// the index of the first incoming row that stays (all rows from it on).
struct AppendOutcome {
  bool emptied = false;
  std::size_t first_kept = 0;
};
AppendOutcome PlanAppend(std::size_t current, std::size_t incoming);

class RunLogModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  RunLogModel(QIcon row_icon, QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void Append(const std::vector<engine::RunLogEntry>& entries);
  void Clear();
  const engine::RunLogEntry& entry(int row) const { return rows_[static_cast<std::size_t>(row)]; }

 private:
  std::vector<engine::RunLogEntry> rows_;
  QIcon row_icon_;
};

class RunLogPanel final : public QWidget {
  Q_OBJECT

 public:
  explicit RunLogPanel(QWidget* parent = nullptr);

  // Entries drained at a refresh, each log into its list.
  void Append(const engine::RunLogDrain& drained);
  // Empties the three lists.
  void Clear();
  // Shows `log`'s list, carrying the widths of columns 0 to 5 of the list
  // shown so far; the content column keeps its own width in each list.
  void ShowLog(RunLog log);
  RunLog current_log() const { return current_; }
  // The width a column starts with in these lists.
  int InitialColumnWidth(int column) const;
  QTableView* view(RunLog log) const { return views_[static_cast<std::size_t>(log)]; }
  RunLogModel* model(RunLog log) const { return models_[static_cast<std::size_t>(log)]; }

  // The code page that stands for the system's when a row's encoding names
  // none (reg.ini's defaultCodePage).
  void set_default_code_page(int code_page) { default_code_page_ = code_page; }

  // The selected row of the shown list; -1 when none.
  int SelectedRow() const;
  // Open the selected row's URL in the browser, encoded by the row's
  // character set; copy it to the clipboard. Both do nothing without a
  // selected row.
  void OpenSelected();
  void CopySelected();
  // The context menu with its items enabled for the current selection.
  QMenu* PrepareContextMenu();
  QMenu* context_menu() const { return context_menu_; }

 signals:
  // The browser could not be started for this URL.
  void BrowserFailed(const QString& url);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::array<QTableView*, 3> views_{};
  std::array<RunLogModel*, 3> models_{};
  RunLog current_ = RunLog::kPages;
  QMenu* context_menu_;
  QAction* open_action_;
  QAction* copy_action_;
  int default_code_page_ = 936;
  double column_scale_ = 1.0;
};

}  // namespace trelliq::ui
