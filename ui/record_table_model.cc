/*
 * Reads a sorted query on a worker thread and serves its rows to Qt as a table model. The worker
 * packs records into blocks, queues them in output_ and signals an eventfd; Take gives them to the
 * UI thread in the form the model's Append accepts. A generation number ties rows to the query
 * that asked for them, so those of a replaced query are dropped. Moves share the thread and queue
 * with the queries, and RemoveKeys takes rows out of the model without renumbering the rest.
 */
#include "ui/record_table_model.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ui/ui_text.h"

namespace trelliq::ui {
namespace {

// Rows the worker gathers before it takes the lock to hand them over.
constexpr std::size_t kHandOverRows = 512;

Qt::Alignment ColumnAlignment(task::ViewAlign align) {
  switch (align) {
    case task::ViewAlign::kLeft:
      return Qt::AlignLeft | Qt::AlignVCenter;
    case task::ViewAlign::kRight:
      return Qt::AlignRight | Qt::AlignVCenter;
    case task::ViewAlign::kCentre:
      return Qt::AlignHCenter | Qt::AlignVCenter;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

}  // namespace

// ---- ViewRow ----------------------------------------------------------------

std::string_view ViewRow::text(Text which) const {
  // Only the end of each text is stored, so a text begins where the one before it ended. With ends
  // of 19 and 47, the URL is the 28 bytes from 19.
  const auto i = static_cast<std::size_t>(which);
  const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return std::string_view(texts_ + begin, ends_[i] - begin);
}

void ViewRowBuilder::Add(const store::UrlRecord& record) {
  if (rows_.empty()) {
    // Room for a hand-over's rows of a common size, so that few grow again.
    rows_.reserve(kHandOverRows);
    starts_.reserve(kHandOverRows);
    texts_.reserve(kHandOverRows * 192);
  }
  ViewRow& row = rows_.emplace_back();
  row.id_ = record.id;
  row.status_code_ = record.status_code;
  row.level_ = record.level;
  // The order must be that of ViewRow::Text, because text() finds a text by its enum value.
  const std::string_view texts[ViewRow::kTextCount] = {
      record.timestamp.view(), record.url.view(),   record.charset.view(), record.extension.view(),
      record.reason.view(),    record.title.view(), record.updated.view(), record.referrer.view()};
  const std::size_t start = texts_.size();
  // Kept as an offset, because texts_ may still move its buffer as it grows; Finish turns it into
  // a pointer.
  starts_.push_back(start);
  for (int i = 0; i < ViewRow::kTextCount; ++i) {
    texts_.append(texts[i]);
    // The record's capacities keep one row's texts far below 64 KB.
    row.ends_[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(texts_.size() - start);
  }
}

ViewRowBlock ViewRowBuilder::Finish() {
  ViewRowBlock block;
  // The string object itself goes on the heap, so that handing the block on moves just the pointer
  // to it. Even a short text that std::string keeps inside the object then stays in place.
  auto texts = std::make_unique<std::string>(std::move(texts_));
  // Only now do the texts stay where they are.
  const char* base = texts->data();
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].texts_ = base + starts_[i];
  block.rows = std::move(rows_);
  block.texts = std::move(texts);
  rows_.clear();
  starts_.clear();
  texts_.clear();
  return block;
}

// ---- RecordTableModel -------------------------------------------------------

RecordTableModel::RecordTableModel(store::StoreTable table, QObject* parent)
    : QAbstractTableModel(parent), table_(table), columns_(task::ViewColumns(table)) {}

int RecordTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int RecordTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

std::string RecordTableModel::CellText(int row, task::ViewField field) const {
  const ViewRow& r = record(row);
  switch (field) {
    case task::ViewField::kRowNumber:
      // Counts from the key, not the position, so a number stays with its row: with the second of
      // three rows removed, the others still read 1 and 3.
      return std::to_string(key(row) + 1);
    case task::ViewField::kTimestamp:
      return std::string(r.text(ViewRow::kTimestamp));
    case task::ViewField::kLevel:
      return std::to_string(r.level());
    case task::ViewField::kUrl:
      return std::string(r.text(ViewRow::kUrl));
    case task::ViewField::kCharset:
      return std::string(r.text(ViewRow::kCharset));
    case task::ViewField::kExtension:
      return std::string(r.text(ViewRow::kExtension));
    case task::ViewField::kStatusCode:
      return std::to_string(r.status_code());
    case task::ViewField::kStatusReason:
      return std::string(r.text(ViewRow::kReason));
    case task::ViewField::kTitle:
      return std::string(r.text(ViewRow::kTitle));
    case task::ViewField::kId:
      return std::to_string(r.id());
    case task::ViewField::kUpdated:
      return std::string(r.text(ViewRow::kUpdated));
    case task::ViewField::kReferrer:
      return std::string(r.text(ViewRow::kReferrer));
  }
  return {};
}

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
  // Turns away an index that is out of range or belongs to another model before it reaches
  // columns_ and shown_.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const task::ViewColumn& column = columns_[static_cast<std::size_t>(index.column())];
  if (role == Qt::DisplayRole) return ToQString(CellText(index.row(), column.field));
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(ColumnAlignment(column.align));
  return {};
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 ||
      section >= static_cast<int>(columns_.size())) {
    return {};
  }
  const task::ViewColumn& column = columns_[static_cast<std::size_t>(section)];
  if (role == Qt::DisplayRole) return StringText(column.title_id);
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(ColumnAlignment(column.align));
  return {};
}

void RecordTableModel::Clear() {
  // Tests rows_ rather than shown_: after every shown row was removed the old rows are still held,
  // and they must go for the next query's keys to start at 0.
  if (rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  shown_.clear();
  texts_.clear();
  endResetModel();
}

void RecordTableModel::Append(std::vector<ViewRowBlock>&& blocks) {
  std::size_t n = 0;
  for (const ViewRowBlock& block : blocks) n += block.rows.size();
  if (n == 0) return;
  // Position and key differ once rows were removed. With 1000 rows read and 10 removed, new rows
  // go in at position 990 but get keys from 1000.
  const int first = static_cast<int>(shown_.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(n) - 1);
  for (ViewRowBlock& block : blocks) {
    for (const ViewRow& row : block.rows) {
      // The key is the index in rows_, which only grows until Clear, so shown_ stays ascending as
      // the search in RemoveKeys needs.
      shown_.push_back(static_cast<std::uint32_t>(rows_.size()));
      rows_.push_back(row);
    }
    // The copied rows point into this string; moving the unique_ptr leaves the string where it is.
    texts_.push_back(std::move(block.texts));
  }
  endInsertRows();
}

// Finds each key's position by binary search, then removes the positions in runs. With keys 0 to 6
// shown and 5, 2, 3 to remove, the positions become 2, 3, 5; row 5 leaves first, then 2 and 3
// together.
void RecordTableModel::RemoveKeys(std::span<const std::uint32_t> keys) {
  std::vector<int> positions;
  positions.reserve(keys.size());
  for (std::uint32_t k : keys) {
    const auto it = std::lower_bound(shown_.begin(), shown_.end(), k);
    if (it != shown_.end() && *it == k) positions.push_back(static_cast<int>(it - shown_.begin()));
  }
  // Keys may come in any order and more than once, but the search for runs needs ascending
  // positions without repeats.
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  // Runs of neighbouring rows leave together, the last run first, so that
  // the positions of the runs before it stay valid.
  std::size_t end = positions.size();
  while (end > 0) {
    std::size_t begin = end - 1;
    while (begin > 0 && positions[begin - 1] + 1 == positions[begin]) --begin;
    const int first = positions[begin];
    const int last = positions[end - 1];
    beginRemoveRows(QModelIndex(), first, last);
    // Only shown_ shrinks. Taking the row out of rows_ as well would shift the indexes that the
    // later keys stand for.
    shown_.erase(shown_.begin() + first, shown_.begin() + last + 1);
    endRemoveRows();
    end = begin;
  }
}

// ---- ViewWorker -------------------------------------------------------------

ViewWorker::ViewWorker(store::CrawlStore& store, std::string database_path, store::StoreTable table)
    : store_(store), database_path_(std::move(database_path)), table_(table) {
  // Non-blocking, so that Take can read it even when nothing was signalled.
  notify_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Started last, because Main uses the other members at once.
  thread_ = std::thread([this] { Main(); });
}

ViewWorker::~ViewWorker() {
  {
    // Setting stop_ under the lock keeps the worker from missing it between testing its wait
    // condition and going to sleep.
    std::lock_guard lock(mutex_);
    stop_ = true;
    jobs_.clear();
  }
  // A read in progress steps to its end without copying, and a move ends
  // after the batch it is in.
  query_generation_.fetch_add(1);
  move_stopped_.store(true);
  wake_.notify_all();
  thread_.join();
  // Closed only after the join, as the worker may write to it until then.
  if (notify_fd_ >= 0) ::close(notify_fd_);
}

void ViewWorker::StartQuery(store::SortKey key, bool descending, int limit) {
  Job job;
  job.kind = Job::kQuery;
  // Raised before the lock is taken. A hand-over that still found the old number current holds the
  // mutex, so its block is in before the clear below; a later one fails its check. Either way no
  // old row is left in output_.
  job.generation = query_generation_.fetch_add(1) + 1;
  job.key = key;
  job.descending = descending;
  job.limit = limit;
  {
    std::lock_guard lock(mutex_);
    // Rows and the end of an earlier query no longer belong to the list.
    output_.blocks.clear();
    output_.query_finished = false;
    output_.query_ok = true;
    // Only waiting queries are dropped; moves already queued stay and run before the new query.
    std::erase_if(jobs_, [](const Job& j) { return j.kind == Job::kQuery; });
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void ViewWorker::StartMove(std::vector<std::uint32_t> ids, task::ViewRowOperation operation) {
  Job job;
  job.kind = Job::kMove;
  job.ids = std::move(ids);
  job.operation = operation;
  // Lifts an earlier StopMove, which would otherwise hold for this move too.
  move_stopped_.store(false);
  {
    std::lock_guard lock(mutex_);
    output_.move_items_done = 0;
    output_.move_finished = false;
    output_.rows_moved = 0;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void ViewWorker::StopMove() { move_stopped_.store(true); }

void ViewWorker::WaitIdle() {
  std::unique_lock lock(mutex_);
  // The worker sleeps on the same condition variable, so notifies go to all waiters; a single one
  // could wake the wrong side.
  wake_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void ViewWorker::Signal() {
  // One write is enough until Take empties the eventfd, so output added in between costs no
  // further system call.
  if (signalled_ || notify_fd_ < 0) return;
  const std::uint64_t one = 1;
  ssize_t written;
  do {
    written = ::write(notify_fd_, &one, sizeof one);
  } while (written < 0 && errno == EINTR);
  signalled_ = true;
}

ViewWorkerOutput ViewWorker::Take() {
  // Emptying the eventfd and taking the output under one lock keeps the two in step: whatever the
  // worker adds afterwards finds signalled_ false and signals again.
  std::lock_guard lock(mutex_);
  std::uint64_t count;
  while (::read(notify_fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  signalled_ = false;
  ViewWorkerOutput taken;
  taken.blocks.swap(output_.blocks);
  taken.query_finished = std::exchange(output_.query_finished, false);
  taken.query_ok = std::exchange(output_.query_ok, true);
  // Running totals, copied without a reset, so steps may be skipped: after batches of 60, 60 and
  // 30 ids, a single Take reads 150.
  taken.move_items_done = output_.move_items_done;
  taken.rows_moved = output_.rows_moved;
  taken.move_finished = std::exchange(output_.move_finished, false);
  return taken;
}

void ViewWorker::Main() {
  // The view's own reader, so that a long read never holds the open task's
  // reader, which the statistics refresh of the main window uses.
  reader_ = std::make_unique<store::CrawlStore>();
  if (reader_->OpenStore(database_path_, store::kMaxLevel).ok()) {
    // Prepares the default query (time stamps, ascending) while the user
    // looks at the options: a read of no rows.
    reader_->ReadSorted(table_, store::SortKey::kTime, false, 0, [](const store::UrlRecord&) {});
  } else {
    // Without a reader_, RunQuery reads through store_ instead.
    reader_.reset();
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (stop_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // Set under the same lock that took the job off the queue, so WaitIdle cannot find the queue
    // empty while this job has yet to run.
    busy_ = true;
    // The job runs unlocked because it locks mutex_ itself to hand over output, and so that the UI
    // thread can queue and take meanwhile.
    lock.unlock();
    if (job.kind == Job::kQuery) {
      RunQuery(job);
    } else {
      RunMove(job);
    }
    lock.lock();
    busy_ = false;
    wake_.notify_all();
  }
}

void ViewWorker::RunQuery(const Job& job) {
  const auto current = [&] { return query_generation_.load() == job.generation; };
  if (!current()) return;
  ViewRowBuilder gathered;
  const auto hand_over = [&] {
    if (gathered.size() == 0) return;
    ViewRowBlock block = gathered.Finish();
    std::lock_guard lock(mutex_);
    // Checked under the lock, since StartQuery may have raised the number while the block was
    // being made.
    if (current()) {
      output_.blocks.push_back(std::move(block));
      Signal();
    }
  };
  store::CrawlStore& source = reader_ ? *reader_ : store_;
  const bool ok = source.ReadSorted(table_, job.key, job.descending, job.limit,
                                    [&](const store::UrlRecord& record) {
                                      if (!current()) return;
                                      gathered.Add(record);
                                      if (gathered.size() >= kHandOverRows) hand_over();
                                    });
  // Sends the rows short of a full block: 1200 rows leave as 512, 512 and 176. It must come before
  // the end is reported, and before the lock below, which hand_over takes itself.
  hand_over();
  std::lock_guard lock(mutex_);
  if (!current()) return;
  output_.query_finished = true;
  output_.query_ok = ok;
  Signal();
}

void ViewWorker::RunMove(const Job& job) {
  int done = 0;
  int moved = 0;
  task::MoveRowsInBatches(store_, table_, job.ids, job.operation,
                          [&](std::span<const std::uint32_t> batch, int n) {
                            done += static_cast<int>(batch.size());
                            moved += n;
                            std::lock_guard lock(mutex_);
                            output_.move_items_done = done;
                            output_.rows_moved = moved;
                            Signal();
                            return !move_stopped_.load();
                          });
  std::lock_guard lock(mutex_);
  // Set after a stopped move as well; the totals then tell how far it got.
  output_.move_finished = true;
  output_.rows_moved = moved;
  Signal();
}

}  // namespace trelliq::ui
