#include "engine/crawl_engine.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/time_format.h"
#include "base/url_helpers.h"
#include "store/store.h"

namespace trelliq::engine {
namespace {

using store::RecordBatch;
using store::StoreTable;
using store::UrlRecord;

constexpr int kRows = store::kBatchRows;
// A recycled sink keeps at most this many staged rows of capacity, so that
// one page with thousands of links does not pin their memory for the run.
constexpr std::size_t kKeptStagingRows = 64;
constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;  // HashUrl ids have 31 bits
// 2^15 sets of two ids: 256 KiB, whatever the size of the crawl.
constexpr std::size_t kKnownHistorySets = std::size_t{1} << 15;

// Outcome tables in the order of the sink's staging and the engine's buffers.
constexpr int OutcomeIndex(StoreTable table) {
  return table == StoreTable::kPage ? 0 : table == StoreTable::kFiltered ? 1 : 2;
}

void CutAtFragment(FixedText<512>& url) {
  const std::size_t hash = url.view().find('#');
  if (hash != std::string_view::npos) {
    url.bytes[hash] = '\0';
    url.size = static_cast<std::uint16_t>(hash);
  }
}

// What AddLink and the outcome operations do to every record first: the time
// stamp of now, the URL without its fragment, the extension of its path.
void StampRecord(UrlRecord& record) {
  record.timestamp.Assign(FormatTimestamp());
  CutAtFragment(record.url);
  record.extension.Assign(UrlExtension(record.url.view()));
}

// The fields that travel with a record handed out of the level batch; the
// caller's status code and description stay as they were.
void CopyQueueFields(const UrlRecord& from, UrlRecord& to) {
  to.id = from.id;
  to.level = from.level;
  to.extension = from.extension;
  to.timestamp = from.timestamp;
  to.updated = from.updated;
  to.url = from.url;
  to.referrer = from.referrer;
  to.title = from.title;
  to.charset = from.charset;
}

void DropStatus(UrlRecord& record) {
  record.status_code = 0;
  record.reason.Clear();
}

// A worker's staged links as rows of a store batch, made one at a time.
class StagedLinks final : public store::RecordSource {
 public:
  explicit StagedLinks(const std::vector<CompactRecord>& links) : links_(links) {}
  void Fill(int index, UrlRecord& record) const override {
    links_[static_cast<std::size_t>(index)].CopyTo(record);
  }

 private:
  const std::vector<CompactRecord>& links_;
};

void SetIdlePriority() {
  sched_param param{};
  param.sched_priority = 0;
  // Failure leaves the thread at normal priority, which only costs
  // responsiveness.
  pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
}

}  // namespace

// What one worker's pipeline sees of the engine. Links and outcomes are
// staged here until the pipeline returns, so that they reach the buffers, and
// so the store, together.
class CrawlEngine::Sink final : public WorkerSink {
 public:
  explicit Sink(CrawlEngine& engine) : engine_(engine) {}

  void Begin(const UrlRecord& taken) {
    taken_ = taken;
    return_to_queue_ = false;
    links_.clear();
    link_ids_.clear();
    for (auto& staged : outcomes_) staged.clear();
  }
  // Drops what the last URL staged and gives back unusually large capacity.
  void Recycle() {
    Begin(UrlRecord{});
    if (links_.capacity() > kKeptStagingRows) {
      std::vector<CompactRecord>().swap(links_);
      std::vector<std::uint32_t>().swap(link_ids_);
    }
    for (auto& staged : outcomes_) {
      if (staged.capacity() > kKeptStagingRows) std::vector<UrlRecord>().swap(staged);
    }
  }

  const task::TaskSettings& Settings() const override { return engine_.settings_; }
  const RunFolders& Folders() const override { return engine_.folders_; }

  bool AddLink(UrlRecord& record) override {
    StampRecord(record);
    if (!IsCrawlableUrl(record.url.view())) return false;
    // The id is the history key: the hash of the URL as it is stored.
    record.id = HashUrl(record.url.view());
    // Reserve first, so that a claimed id is always found in link_ids_.
    links_.reserve(links_.size() + 1);
    link_ids_.reserve(link_ids_.size() + 1);
    if (!engine_.ClaimHistoryId(record.id)) return false;
    try {
      links_.emplace_back(record, /*keep_status=*/false);
    } catch (...) {
      engine_.ReleaseHistoryIds(std::span(&record.id, 1), false);
      throw;
    }
    link_ids_.push_back(record.id);
    return true;
  }
  void AddPage(UrlRecord& record) override { Stage(StoreTable::kPage, record); }
  void AddFiltered(UrlRecord& record) override { Stage(StoreTable::kFiltered, record); }
  void AddFailed(UrlRecord& record) override { Stage(StoreTable::kFailed, record); }
  void PushPageLog(UrlRecord& record) override { engine_.PushLog(engine_.page_log_, record); }
  void PushFilteredLog(UrlRecord& record) override {
    engine_.PushLog(engine_.filtered_log_, record);
  }
  void PushFailedLog(UrlRecord& record) override { engine_.PushLog(engine_.failed_log_, record); }
  std::int64_t AddBytes(std::int64_t n) override { return engine_.AddBytes(n); }
  bool IsStopping() const override { return engine_.IsStopping(); }
  void ReturnToQueue() override { return_to_queue_ = true; }

  bool return_to_queue() const { return return_to_queue_; }
  // The record as the worker took it out of the batch. The pipeline may
  // change its id and URL (a redirect) before filing it; the journal knows
  // it by this one.
  const UrlRecord& taken() const { return taken_; }
  const std::vector<CompactRecord>& links() const { return links_; }
  const std::vector<std::uint32_t>& link_ids() const { return link_ids_; }
  const std::vector<UrlRecord>& outcomes(StoreTable table) const {
    return outcomes_[OutcomeIndex(table)];
  }

 private:
  void Stage(StoreTable table, UrlRecord& record) {
    StampRecord(record);
    auto& staged = outcomes_[OutcomeIndex(table)];
    staged.push_back(record);
    if (!store::HasStatusColumns(table)) DropStatus(staged.back());
  }

  CrawlEngine& engine_;
  UrlRecord taken_{};
  bool return_to_queue_ = false;
  std::vector<CompactRecord> links_;     // sized to their texts, not 7.8 KB each
  std::vector<std::uint32_t> link_ids_;  // parallel to links_
  std::array<std::vector<UrlRecord>, 3> outcomes_;
};

struct CrawlEngine::Worker {
  explicit Worker(CrawlEngine& engine) : sink(engine) {}
  std::thread thread;
  std::atomic<bool> ended{false};
  Sink sink;
};

// --- IdSet ------------------------------------------------------------------

CrawlEngine::IdSet::IdSet() : slots_(256, kEmptySlot) {}

std::size_t CrawlEngine::IdSet::Slot(std::uint32_t id) const {
  return static_cast<std::size_t>(id * 2654435761u) & (slots_.size() - 1);
}

bool CrawlEngine::IdSet::Contains(std::uint32_t id) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = Slot(id); slots_[i] != kEmptySlot; i = (i + 1) & mask) {
    if (slots_[i] == id) return true;
  }
  return false;
}

void CrawlEngine::IdSet::Insert(std::uint32_t id) {
  if (static_cast<std::size_t>(size_ + 1) * 2 > slots_.size()) Grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = Slot(id);
  for (; slots_[i] != kEmptySlot; i = (i + 1) & mask) {
    if (slots_[i] == id) return;
  }
  slots_[i] = id;
  ++size_;
}

void CrawlEngine::IdSet::Erase(std::uint32_t id) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = Slot(id);
  while (slots_[i] != id) {
    if (slots_[i] == kEmptySlot) return;
    i = (i + 1) & mask;
  }
  slots_[i] = kEmptySlot;
  --size_;
  // Shift later members of the probe run back, so lookups never stop early.
  for (std::size_t j = (i + 1) & mask; slots_[j] != kEmptySlot; j = (j + 1) & mask) {
    const std::size_t home = Slot(slots_[j]);
    const bool home_in_gap = (i <= j) ? (home <= i || home > j) : (home <= i && home > j);
    if (home_in_gap) {
      slots_[i] = slots_[j];
      slots_[j] = kEmptySlot;
      i = j;
    }
  }
}

void CrawlEngine::IdSet::Grow() {
  std::vector<std::uint32_t> old(slots_.size() * 2, kEmptySlot);
  old.swap(slots_);
  size_ = 0;
  for (std::uint32_t id : old) {
    if (id != kEmptySlot) Insert(id);
  }
}

// --- KnownHistory -----------------------------------------------------------

CrawlEngine::KnownHistory::KnownHistory() : ways_(2 * kKnownHistorySets, kEmptySlot) {}

std::size_t CrawlEngine::KnownHistory::SetOf(std::uint32_t id) const {
  // HashUrl's low bits follow the URL's last characters closely; mix them.
  return static_cast<std::size_t>((id * 2654435761u) >> 17) & (kKnownHistorySets - 1);
}

bool CrawlEngine::KnownHistory::Contains(std::uint32_t id) const {
  const std::size_t first = 2 * SetOf(id);
  return ways_[first] == id || ways_[first + 1] == id;
}

void CrawlEngine::KnownHistory::Insert(std::uint32_t id) {
  const std::size_t first = 2 * SetOf(id);
  if (ways_[first] == id) return;
  // The older of the two makes room; a repeat of the second moves it first.
  ways_[first + 1] = ways_[first];
  ways_[first] = id;
}

// --- Life cycle -------------------------------------------------------------

CrawlEngine::CrawlEngine(task::CrawlTask& task, std::unique_ptr<UrlProcessor> processor)
    : task_(task),
      settings_(task.settings()),
      folders_{task.task_folder(), task.download_folder()},
      processor_(std::move(processor)) {
  history_scratch_.reserve(2 * kRows);
  finished_scratch_.reserve(3 * kRows);
}

CrawlEngine::~CrawlEngine() {
  JoinWorkers();
  FlushBuffers();
  processor_.reset();
}

bool CrawlEngine::SpawnWorker() {
  std::unique_ptr<Worker> worker;
  if (!idle_workers_.empty()) {
    worker = std::move(idle_workers_.back());
    idle_workers_.pop_back();
  } else {
    worker = std::make_unique<Worker>(*this);
  }
  worker->ended.store(false, std::memory_order_relaxed);
  Worker& started = *worker;
  try {
    started.thread = std::thread([this, &started] { WorkerMain(started); });
  } catch (const std::system_error&) {
    idle_workers_.push_back(std::move(worker));
    return false;
  }
  workers_.push_back(std::move(worker));
  return true;
}

void CrawlEngine::ReapWorkers() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!(*it)->ended.load(std::memory_order_acquire)) {
      ++it;
      continue;
    }
    (*it)->thread.join();
    (*it)->sink.Recycle();
    idle_workers_.push_back(std::move(*it));
    it = workers_.erase(it);
  }
}

int CrawlEngine::LiveWorkerCount() const { return static_cast<int>(workers_.size()); }

int CrawlEngine::EndedWorkerCount() const {
  return static_cast<int>(std::count_if(workers_.begin(), workers_.end(), [](const auto& worker) {
    return worker->ended.load(std::memory_order_acquire);
  }));
}

bool CrawlEngine::WaitForEndedWorker(std::chrono::milliseconds timeout) {
  std::unique_lock lock(end_mutex_);
  return end_cv_.wait_for(lock, timeout, [this] { return EndedWorkerCount() > 0; });
}

void CrawlEngine::JoinWorkers() {
  for (auto& worker : workers_) worker->thread.join();
  for (auto& worker : workers_) {
    worker->sink.Recycle();
    idle_workers_.push_back(std::move(worker));
  }
  workers_.clear();
}

bool CrawlEngine::AdvanceLevel() {
  FlushBuffers();
  const int level = current_level();
  if (level >= settings_.max_depth) return false;
  current_level_.store(level + 1, std::memory_order_release);
  return true;
}

// --- Workers ----------------------------------------------------------------

void CrawlEngine::WorkerMain(Worker& worker) {
  SetIdlePriority();
  Sink& sink = worker.sink;
  bool took = false;
  try {
    UrlRecord record{};
    took = NextRecord(record);
    if (took) {
      sink.Begin(record);
      processor_->ProcessUrl(sink, record);
      if (sink.return_to_queue()) {
        RequeueTaken(sink);
      } else {
        CommitWorker(sink);
      }
    }
  } catch (...) {
    if (took) {
      try {
        RequeueTaken(sink);
      } catch (...) {
        // The record stays in the journal and returns to Queue when the
        // task is opened again.
      }
    }
  }
  {
    std::lock_guard lock(end_mutex_);
    worker.ended.store(true, std::memory_order_release);
  }
  end_cv_.notify_all();
}

bool CrawlEngine::NextRecord(UrlRecord& record) {
  std::array<std::uint32_t, kRows> written;
  int written_count = 0;
  bool stored = false;
  bool found = false;
  {
    std::lock_guard lock(record_lock_);
    if (batch_top_ == -1) {
      int n = kRows;
      task_.store().FetchLevelBatch(level_batch_.data(), n, current_level());
      batch_top_ = std::clamp(n, 0, kRows) - 1;
      if (batch_top_ == -1 && link_count_ > 0) {
        written_count = WriteAllLocked(nullptr, false, written, stored);
      }
    }
    if (batch_top_ >= 0) {
      CopyQueueFields(level_batch_[batch_top_], record);
      --batch_top_;
      found = true;
    }
  }
  ReleaseHistoryIds(std::span(written.data(), written_count), stored);
  return found;
}

bool CrawlEngine::ClaimHistoryId(std::uint32_t id) {
  std::lock_guard lock(history_lock_);
  if (pending_history_.Contains(id) || known_history_.Contains(id)) return false;
  if (task_.store().HistoryContains(id)) {
    known_history_.Insert(id);
    return false;
  }
  pending_history_.Insert(id);
  return true;
}

void CrawlEngine::ReleaseHistoryIds(std::span<const std::uint32_t> ids, bool stored) {
  if (ids.empty()) return;
  std::lock_guard lock(history_lock_);
  for (std::uint32_t id : ids) {
    pending_history_.Erase(id);
    // A failed write left them out of His: the next offer looks again.
    if (stored) known_history_.Insert(id);
  }
}

void CrawlEngine::CommitWorker(Sink& sink) {
  std::array<std::uint32_t, kRows> written;
  int written_count = 0;
  bool stored = false;
  bool wrote_staged = false;
  {
    std::lock_guard lock(record_lock_);
    const auto& links = sink.links();
    const auto& pages = sink.outcomes(StoreTable::kPage);
    const auto& filtered = sink.outcomes(StoreTable::kFiltered);
    const auto& failed = sink.outcomes(StoreTable::kFailed);
    auto reaches_full_buffer = [](int buffered, std::size_t staged) {
      return static_cast<std::size_t>(buffered) + staged >= static_cast<std::size_t>(kRows);
    };
    const bool reaches_full = reaches_full_buffer(link_count_, links.size()) ||
                              reaches_full_buffer(page_count_, pages.size()) ||
                              reaches_full_buffer(filtered_count_, filtered.size()) ||
                              reaches_full_buffer(failed_count_, failed.size()) ||
                              reaches_full_buffer(finished_count_, 1);
    if (reaches_full) {
      written_count = WriteAllLocked(&sink, false, written, stored);
      wrote_staged = true;
    } else {
      for (std::size_t i = 0; i < links.size(); ++i) {
        links[i].CopyTo(link_buffer_[link_count_]);
        link_ids_[link_count_] = sink.link_ids()[i];
        ++link_count_;
      }
      for (const UrlRecord& r : pages) page_buffer_[page_count_++] = r;
      for (const UrlRecord& r : filtered) filtered_buffer_[filtered_count_++] = r;
      for (const UrlRecord& r : failed) failed_buffer_[failed_count_++] = r;
      finished_ids_[finished_count_++] = sink.taken().id;
    }
  }
  ReleaseHistoryIds(std::span(written.data(), written_count), stored);
  if (wrote_staged) ReleaseHistoryIds(sink.link_ids(), stored);
}

void CrawlEngine::RequeueTaken(Sink& sink) {
  // Whatever the pipeline staged is dropped: the URL is processed again and
  // finds its links again.
  ReleaseHistoryIds(sink.link_ids(), false);
  UrlRecord requeued = sink.taken();
  DropStatus(requeued);
  const std::uint32_t taken_id = requeued.id;
  const RecordBatch batch{StoreTable::kQueue, &requeued, 1};
  const std::size_t batch_count = requeued.url.empty() ? 0 : 1;
  std::lock_guard lock(record_lock_);
  if (!task_.store().Write({std::span(&batch, batch_count), {}, std::span(&taken_id, 1)})) {
    write_failures_.fetch_add(1, std::memory_order_relaxed);
  }
}

int CrawlEngine::WriteAllLocked(const Sink* extra, bool include_batch,
                                std::array<std::uint32_t, kRows>& written_ids, bool& stored) {
  stored = true;
  std::array<RecordBatch, 9> batches;
  std::size_t batch_count = 0;
  auto add = [&](StoreTable table, const UrlRecord* records, std::size_t n) {
    if (n > 0) batches[batch_count++] = RecordBatch{table, records, static_cast<int>(n)};
  };
  const std::size_t batch_rows = include_batch ? static_cast<std::size_t>(batch_top_ + 1) : 0;
  add(StoreTable::kQueue, level_batch_.data(), batch_rows);
  add(StoreTable::kQueue, link_buffer_.data(), link_count_);
  std::optional<StagedLinks> extra_links;
  if (extra && !extra->links().empty()) {
    extra_links.emplace(extra->links());
    batches[batch_count++] = RecordBatch{StoreTable::kQueue, nullptr,
                                         static_cast<int>(extra->links().size()), &*extra_links};
  }
  const std::pair<StoreTable, std::pair<const UrlRecord*, int>> buffers[] = {
      {StoreTable::kPage, {page_buffer_.data(), page_count_}},
      {StoreTable::kFiltered, {filtered_buffer_.data(), filtered_count_}},
      {StoreTable::kFailed, {failed_buffer_.data(), failed_count_}},
  };
  for (const auto& [table, buffer] : buffers) {
    add(table, buffer.first, buffer.second);
    if (extra) add(table, extra->outcomes(table).data(), extra->outcomes(table).size());
  }

  history_scratch_.assign(link_ids_.begin(), link_ids_.begin() + link_count_);
  finished_scratch_.assign(finished_ids_.begin(), finished_ids_.begin() + finished_count_);
  if (extra) {
    history_scratch_.insert(history_scratch_.end(), extra->link_ids().begin(),
                            extra->link_ids().end());
    finished_scratch_.push_back(extra->taken().id);
  }
  for (std::size_t i = 0; i < batch_rows; ++i) finished_scratch_.push_back(level_batch_[i].id);

  if (batch_count > 0 || !finished_scratch_.empty()) {
    const store::WriteSet set{std::span(batches.data(), batch_count), history_scratch_,
                              finished_scratch_};
    stored = task_.store().Write(set);
    if (!stored) write_failures_.fetch_add(1, std::memory_order_relaxed);
  }

  const int written_count = link_count_;
  std::copy_n(link_ids_.begin(), link_count_, written_ids.begin());
  link_count_ = 0;
  page_count_ = 0;
  filtered_count_ = 0;
  failed_count_ = 0;
  finished_count_ = 0;
  if (include_batch) batch_top_ = -1;
  return written_count;
}

void CrawlEngine::FlushBuffers() {
  std::array<std::uint32_t, kRows> written;
  int written_count = 0;
  bool stored = false;
  {
    std::lock_guard lock(record_lock_);
    written_count = WriteAllLocked(nullptr, true, written, stored);
  }
  ReleaseHistoryIds(std::span(written.data(), written_count), stored);
}

// --- Run logs, bytes, counts ------------------------------------------------

void CrawlEngine::PushLog(LogQueue& log, UrlRecord& record) {
  record.timestamp.Assign(FormatTimestamp());
  CompactRecord entry(record);
  std::lock_guard lock(log_lock_);
  log.entries.push_back(std::move(entry));
  ++log.count;
  if (log.count > kRunLogLimit) {
    log.entries.erase(log.entries.begin(), log.entries.begin() + kRunLogTrim);
    log.count -= kRunLogTrim;
  }
}

bool CrawlEngine::PopLog(LogQueue& log, UrlRecord& record) {
  std::optional<CompactRecord> entry;
  {
    std::lock_guard lock(log_lock_);
    if (log.count == 0) return false;
    entry.emplace(std::move(log.entries.front()));
    log.entries.pop_front();
    --log.count;
  }
  entry->CopyTo(record);
  return true;
}

bool CrawlEngine::PopPageLog(UrlRecord& record) { return PopLog(page_log_, record); }
bool CrawlEngine::PopFilteredLog(UrlRecord& record) { return PopLog(filtered_log_, record); }
bool CrawlEngine::PopFailedLog(UrlRecord& record) { return PopLog(failed_log_, record); }

int CrawlEngine::RunLogCount(StoreTable table) {
  std::lock_guard lock(log_lock_);
  switch (table) {
    case StoreTable::kPage:
      return page_log_.count;
    case StoreTable::kFiltered:
      return filtered_log_.count;
    case StoreTable::kFailed:
      return failed_log_.count;
    default:
      return 0;
  }
}

std::int64_t CrawlEngine::AddBytes(std::int64_t n) {
  return bytes_.fetch_add(n, std::memory_order_relaxed) + n;
}

int CrawlEngine::BatchRemaining() {
  std::lock_guard lock(record_lock_);
  return batch_top_ + 1;
}

int CrawlEngine::LinksAtLevel(int level) {
  std::lock_guard lock(record_lock_);
  return static_cast<int>(
      std::count_if(link_buffer_.begin(), link_buffer_.begin() + link_count_,
                    [level](const UrlRecord& r) { return static_cast<int>(r.level) == level; }));
}

int CrawlEngine::BufferedCount(StoreTable table) {
  std::lock_guard lock(record_lock_);
  switch (table) {
    case StoreTable::kPage:
      return page_count_;
    case StoreTable::kFiltered:
      return filtered_count_;
    case StoreTable::kFailed:
      return failed_count_;
    default:
      return 0;
  }
}

}  // namespace trelliq::engine
