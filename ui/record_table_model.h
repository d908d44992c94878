// The rows of a data view: a table model over compact copies of the records
// a query read, and the worker thread that reads them and moves rows between
// tables, so that the window keeps painting while a large table is read.
//
// Threads: the worker reads through a store connection of its own (so the
// statistics refresh of the main window never waits behind a long read) and
// writes through the open task's store, which serialises its writes itself.
// It hands everything over to the UI thread under ViewWorker's mutex and
// wakes the UI thread through an eventfd watched by a QSocketNotifier; no Qt
// object is touched off the UI thread.
#pragma once

#include <QAbstractTableModel>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "store/store.h"
#include "store/url_record.h"
#include "task/view_rows.h"

class QSocketNotifier;

namespace trelliq::ui {

// One record as a view keeps it: the numbers, and its texts one after
// another in a block of text shared with other rows (a full UrlRecord is some
// 8 KB, most of it empty, and a block spares a heap allocation per row).
class ViewRow {
 public:
  enum Text { kTimestamp, kUrl, kCharset, kExtension, kReason, kTitle, kUpdated, kReferrer };
  static constexpr int kTextCount = 8;

  std::uint32_t id() const { return id_; }
  std::uint32_t status_code() const { return status_code_; }
  std::uint32_t level() const { return level_; }
  std::string_view text(Text which) const;

 private:
  friend class ViewRowBuilder;

  std::uint32_t id_ = 0;
  std::uint32_t status_code_ = 0;
  std::uint32_t level_ = 0;
  std::array<std::uint16_t, kTextCount> ends_ = {};  // from texts_
  const char* texts_ = nullptr;                      // into the block of its ViewRowBlock
};

// Rows and the block of text they point into, which never moves or changes
// while the rows live.
struct ViewRowBlock {
  std::vector<ViewRow> rows;
  std::unique_ptr<const std::string> texts;
};

// Makes ViewRowBlocks out of records, one record at a time.
class ViewRowBuilder {
 public:
  void Add(const store::UrlRecord& record);
  std::size_t size() const { return rows_.size(); }
  // The rows added since the last Finish, in order; the builder starts anew.
  ViewRowBlock Finish();

 private:
  std::vector<ViewRow> rows_;
  std::vector<std::size_t> starts_;  // where each row's texts begin in texts_
  std::string texts_;
};

class RecordTableModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit RecordTableModel(store::StoreTable table, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  store::StoreTable table() const { return table_; }
  std::span<const task::ViewColumn> columns() const { return columns_; }

  void Clear();
  // Appends the blocks' rows; their numbers continue from the rows read before.
  void Append(std::vector<ViewRowBlock>&& blocks);
  // Removes rows by their key (see key()); keys no longer shown are skipped.
  void RemoveKeys(std::span<const std::uint32_t> keys);

  // A shown row's stable key: its place in the query's result, from 0. It
  // stays the same while other rows are removed.
  std::uint32_t key(int row) const { return shown_[static_cast<std::size_t>(row)]; }
  const ViewRow& record(int row) const { return rows_[key(row)]; }
  // The text of a cell as the view shows it, and as the export writes it.
  std::string CellText(int row, task::ViewField field) const;

 private:
  const store::StoreTable table_;
  const std::span<const task::ViewColumn> columns_;
  std::deque<ViewRow> rows_;          // every row the query read, in fetch order
  std::vector<std::uint32_t> shown_;  // keys of the rows shown, ascending
  std::vector<std::unique_ptr<const std::string>> texts_;  // what rows_ point into
};

// What a finished or progressing operation of the worker reports.
struct ViewWorkerOutput {
  std::vector<ViewRowBlock> blocks;  // rows of the current query, in fetch order
  bool query_finished = false;
  bool query_ok = true;
  int move_items_done = 0;  // items of the current move done so far, in order
  bool move_finished = false;
  int rows_moved = 0;  // rows the move took out of the table
};

class ViewWorker {
 public:
  // Opens its own reader of the task database in the background at once.
  // `store` (the open task's) and the task database must outlive the worker.
  ViewWorker(store::CrawlStore& store, std::string database_path, store::StoreTable table);
  // Lets a running read run to its end without copying rows, finishes the
  // batch a move is in, and joins.
  ~ViewWorker();
  ViewWorker(const ViewWorker&) = delete;
  ViewWorker& operator=(const ViewWorker&) = delete;

  // Readable when there is output; Take() clears it.
  int notify_fd() const { return notify_fd_; }

  // UI thread. A new query replaces one in progress and its pending rows.
  void StartQuery(store::SortKey key, bool descending, int limit);
  // Moves the rows with these ids in batches of 60; the output counts ids.
  void StartMove(std::vector<std::uint32_t> ids, task::ViewRowOperation operation);
  // No further batch of the move starts.
  void StopMove();
  // Blocks until the worker has nothing left to do.
  void WaitIdle();
  // Takes the output and clears the eventfd.
  ViewWorkerOutput Take();

 private:
  struct Job {
    enum Kind { kQuery, kMove } kind = kQuery;
    int generation = 0;
    store::SortKey key = store::SortKey::kTime;
    bool descending = false;
    int limit = 0;
    std::vector<std::uint32_t> ids;
    task::ViewRowOperation operation = task::ViewRowOperation::kDelete;
  };

  void Main();
  void RunQuery(const Job& job);
  void RunMove(const Job& job);
  // Requires mutex_.
  void Signal();

  store::CrawlStore& store_;
  const std::string database_path_;
  const store::StoreTable table_;
  int notify_fd_ = -1;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;     // guarded by mutex_
  bool busy_ = false;        // guarded by mutex_: a job is running
  bool stop_ = false;        // guarded by mutex_
  bool signalled_ = false;   // guarded by mutex_: the eventfd is readable
  ViewWorkerOutput output_;  // guarded by mutex_
  std::atomic<int> query_generation_{0};
  std::atomic<bool> move_stopped_{false};

  // Used only by the worker thread.
  std::unique_ptr<store::CrawlStore> reader_;
  bool reader_failed_ = false;

  std::thread thread_;
};

}  // namespace trelliq::ui
