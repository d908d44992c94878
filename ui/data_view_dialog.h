// A data view: a modal window over one table of the open task's store,
// read on "查看" sorted and limited, with the row operations of its
// context menu (open in the browser, copy, delete, move back to pending,
// export as CSV). It works during a run and does not stop it: reads and
// moves run on a worker thread while the window keeps painting.
#pragma once

#include <QDialog>
#include <QElapsedTimer>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "store/url_record.h"
#include "task/view_rows.h"
#include "ui/record_table_model.h"

class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSocketNotifier;
class QTableView;
class QTimer;

namespace trelliq::task {
class CrawlTask;
}

namespace trelliq::ui {

class RecordTableModel;
class ViewWorker;

class DataViewDialog : public QDialog {
  Q_OBJECT

 public:
  // `task` must outlive the view. `records_changed` runs once after every
  // delete or move (the main window refreshes its statistics there).
  DataViewDialog(task::CrawlTask& task, store::StoreTable table,
                 std::function<void()> records_changed, QWidget* parent = nullptr);
  ~DataViewDialog() override;

  // The window caption of the view of `table`.
  static QString Caption(store::StoreTable table);

  const RecordTableModel& model() const { return *model_; }
  // A query or a move is in progress.
  bool busy() const { return querying_ || moving_; }

 signals:
  // The last rows of a query are in the model (`ok` false: the read failed).
  void queryFinished(int rows, bool ok);
  // A delete or move has ended and the refresh has run.
  void moveFinished(int rows_moved);

 protected:
  // Waits for the batch a move is in, so that nothing is left half told.
  void done(int result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Query();
  void TakeOutput();
  void InsertArrivedRows();
  void ShowContextMenu(const QPoint& position);
  void OpenRow();
  void CopyRows();
  void StartMove(task::ViewRowOperation operation);
  void ExportRows();
  void UpdateBusyState();
  // Selected rows in list order.
  std::vector<int> SelectedRows() const;

  task::CrawlTask& task_;
  const store::StoreTable table_;
  std::function<void()> records_changed_;

  RecordTableModel* model_ = nullptr;
  QTableView* view_ = nullptr;
  std::array<QRadioButton*, 4> sort_ = {};  // time, URL, status code, extension
  QRadioButton* ascending_ = nullptr;
  QLineEdit* row_limit_ = nullptr;
  QPushButton* query_ = nullptr;

  std::unique_ptr<ViewWorker> worker_;
  QSocketNotifier* notifier_ = nullptr;
  bool querying_ = false;
  std::vector<ViewRowBlock> arrived_;  // rows of the query not yet in the list
  QTimer* insert_timer_ = nullptr;
  QElapsedTimer since_insert_;
  bool moving_ = false;
  std::vector<std::uint32_t> move_keys_;  // the rows of the move, in list order
  std::size_t move_removed_ = 0;          // of move_keys_, those removed from the list
};

}  // namespace trelliq::ui
