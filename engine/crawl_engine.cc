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

using store::HistoryKey;

constexpr int kRows = store::kBatchRows;
// A recycled sink keeps at most this many staged rows of capacity, so that
// one page with thousands of links does not pin their memory for the run.
constexpr std::size_t kKeptStagingRows = 64;
// Staging grows by doubling from this many rows, so that a page of n links
// costs O(n) copies.
constexpr std::size_t kFirstStagingRows = 16;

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

// The link buffer counts its links per level for the statistics; links of
// other levels are never asked for.
int LevelSlot(std::uint32_t level) {
  return level <= static_cast<std::uint32_t>(store::kMaxLevel + 1) ? static_cast<int>(level) : -1;
}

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
    link_keys_.clear();
    for (auto& staged : outcomes_) staged.clear();
  }
  // Drops what the last URL staged and gives back unusually large capacity.
  void Recycle() {
    Begin(UrlRecord{});
    if (links_.capacity() > kKeptStagingRows) {
      std::vector<CompactRecord>().swap(links_);
      std::vector<HistoryKey>().swap(link_keys_);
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
    // Room first, so that a claimed key is always found in link_keys_: the
    // pushes after the claim cannot fail for want of memory. Doubling keeps
    // a page of n links at O(n) copies.
    if (links_.size() == links_.capacity()) {
      const std::size_t rows = std::max(kFirstStagingRows, 2 * links_.capacity());
      links_.reserve(rows);
      link_keys_.reserve(rows);
    }
    const std::optional<HistoryKey> key = engine_.ClaimHistory(record.url.view());
    if (!key) return false;
    // The id is the history's: the URL's HashUrl unless another URL holds it.
    record.id = key->id;
    try {
      links_.emplace_back(record, /*keep_status=*/false);
    } catch (...) {
      engine_.ReleaseHistory(std::span(&*key, 1), false);
      throw;
    }
    link_keys_.push_back(*key);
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
  const std::vector<HistoryKey>& link_keys() const { return link_keys_; }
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
  std::vector<CompactRecord> links_;   // sized to their texts, not 7.8 KB each
  std::vector<HistoryKey> link_keys_;  // parallel to links_
  std::array<std::vector<UrlRecord>, 3> outcomes_;
};

// One worker thread and what it hands over. A URL is handed to the thread
// under `mutex`; the thread announces its end of it through `ended`.
struct CrawlEngine::Worker {
  explicit Worker(CrawlEngine& engine) : sink(engine) {}
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  bool has_url = false;  // guarded by mutex
  bool quit = false;     // guarded by mutex
  bool one_url = false;  // the thread ends with its URL; fixed at its start
  std::atomic<bool> ended{false};
  Sink sink;  // used by the thread while it runs a URL, by the owner otherwise
};

// --- KeySet -----------------------------------------------------------------

template <typename Key, Key kEmpty>
CrawlEngine::KeySet<Key, kEmpty>::KeySet() : slots_(256, kEmpty) {}

template <typename Key, Key kEmpty>
std::size_t CrawlEngine::KeySet<Key, kEmpty>::Slot(Key key) const {
  // Ids follow their URL's last characters closely, and fingerprints are
  // spread already: one multiply spreads both.
  return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 32) &
         (slots_.size() - 1);
}

template <typename Key, Key kEmpty>
bool CrawlEngine::KeySet<Key, kEmpty>::Contains(Key key) const {
  if (key == kEmpty) return false;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = Slot(key); slots_[i] != kEmpty; i = (i + 1) & mask) {
    if (slots_[i] == key) return true;
  }
  return false;
}

template <typename Key, Key kEmpty>
void CrawlEngine::KeySet<Key, kEmpty>::Insert(Key key) {
  if (key == kEmpty) return;  // held nowhere: the marker of a free slot
  if ((size_ + 1) * 2 > slots_.size()) Grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = Slot(key);
  for (; slots_[i] != kEmpty; i = (i + 1) & mask) {
    if (slots_[i] == key) return;
  }
  slots_[i] = key;
  ++size_;
}

template <typename Key, Key kEmpty>
void CrawlEngine::KeySet<Key, kEmpty>::Erase(Key key) {
  if (key == kEmpty) return;
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = Slot(key);
  while (slots_[i] != key) {
    if (slots_[i] == kEmpty) return;
    i = (i + 1) & mask;
  }
  slots_[i] = kEmpty;
  --size_;
  // Shift later members of the probe run back, so lookups never stop early.
  for (std::size_t j = (i + 1) & mask; slots_[j] != kEmpty; j = (j + 1) & mask) {
    const std::size_t home = Slot(slots_[j]);
    const bool home_in_gap = (i <= j) ? (home <= i || home > j) : (home <= i && home > j);
    if (home_in_gap) {
      slots_[i] = slots_[j];
      slots_[j] = kEmpty;
      i = j;
    }
  }
}

template <typename Key, Key kEmpty>
void CrawlEngine::KeySet<Key, kEmpty>::Grow() {
  std::vector<Key> old(slots_.size() * 2, kEmpty);
  old.swap(slots_);
  size_ = 0;
  for (Key key : old) {
    if (key != kEmpty) Insert(key);
  }
}

// --- Life cycle -------------------------------------------------------------

CrawlEngine::CrawlEngine(task::CrawlTask& task, std::unique_ptr<UrlProcessor> processor,
                         EngineOptions options)
    : task_(task),
      settings_(task.settings()),
      folders_{task.task_folder(), task.download_folder()},
      processor_(std::move(processor)) {
  kept_threads_ = options.kept_threads >= 0 ? options.kept_threads : settings_.max_thread;
  finished_scratch_.reserve(3 * kRows);
}

CrawlEngine::~CrawlEngine() {
  JoinWorkers();
  FlushBuffers();
  for (auto& worker : idle_workers_) EndThread(*worker);
  idle_workers_.clear();
  processor_.reset();
}

void CrawlEngine::EndThread(Worker& worker) {
  {
    std::lock_guard lock(worker.mutex);
    worker.quit = true;
  }
  worker.wake.notify_one();
  worker.thread.join();
}

bool CrawlEngine::SpawnWorker() {
  std::unique_ptr<Worker> worker;
  if (!idle_workers_.empty()) {
    worker = std::move(idle_workers_.back());
    idle_workers_.pop_back();
  } else {
    worker = std::make_unique<Worker>(*this);
    worker->one_url = kept_threads_ == 0;
    Worker& started = *worker;
    try {
      started.thread = std::thread([this, &started] { ThreadMain(started); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  // The thread waits for a URL (or is about to): it touches `ended` only
  // after the hand-over below.
  worker->ended.store(false, std::memory_order_relaxed);
  {
    std::lock_guard lock(worker->mutex);
    worker->has_url = true;
  }
  worker->wake.notify_one();
  workers_.push_back(std::move(worker));
  return true;
}

void CrawlEngine::ReapWorkers() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (!(*it)->ended.load(std::memory_order_acquire)) {
      ++it;
      continue;
    }
    std::unique_ptr<Worker> worker = std::move(*it);
    it = workers_.erase(it);
    worker->sink.Recycle();
    const int threads = static_cast<int>(workers_.size() + idle_workers_.size());
    if (worker->one_url) {
      worker->thread.join();  // it ends by itself after its URL
    } else if (threads >= kept_threads_) {
      EndThread(*worker);
    } else {
      idle_workers_.push_back(std::move(worker));
    }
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
  {
    std::unique_lock lock(end_mutex_);
    end_cv_.wait(
        lock, [this] { return static_cast<std::size_t>(EndedWorkerCount()) == workers_.size(); });
  }
  ReapWorkers();
}

bool CrawlEngine::AdvanceLevel() {
  FlushBuffers();
  const int level = current_level();
  if (level >= settings_.max_depth) return false;
  current_level_.store(level + 1, std::memory_order_release);
  return true;
}

// --- Workers ----------------------------------------------------------------

void CrawlEngine::ThreadMain(Worker& worker) {
  // Once per thread, for all its URLs.
  SetIdlePriority();
  std::unique_lock lock(worker.mutex);
  for (;;) {
    worker.wake.wait(lock, [&worker] { return worker.has_url || worker.quit; });
    if (worker.quit) return;
    worker.has_url = false;
    lock.unlock();
    RunWorker(worker);
    {
      std::lock_guard end(end_mutex_);
      worker.ended.store(true, std::memory_order_release);
    }
    end_cv_.notify_all();
    if (worker.one_url) return;
    lock.lock();
  }
}

void CrawlEngine::RunWorker(Worker& worker) {
  Sink& sink = worker.sink;
  bool holding = false;  // the sink holds a taken record whose outcome is not filed
  try {
    UrlRecord record{};
    bool filed_any = false;
    // After a filtered record, a stop ends the walk: the rest waits in the
    // batch, which goes back to Queue.
    while (!(filed_any && IsStopping()) && TakeRecord(record)) {
      sink.Begin(record);
      holding = true;
      if (processor_->IsFiltered(settings_, record)) {
        FileFiltered(sink, record);
        holding = false;
        filed_any = true;
        continue;
      }
      processor_->ProcessUrl(sink, record);
      if (sink.return_to_queue()) {
        RequeueTaken(sink);
      } else {
        CommitWorker(sink);
      }
      holding = false;
      break;
    }
  } catch (...) {
    if (holding) {
      try {
        RequeueTaken(sink);
      } catch (...) {
        // The record stays in the journal and returns to Queue when the
        // task is opened again.
      }
    }
  }
}

void CrawlEngine::FileFiltered(Sink& sink, UrlRecord& record) {
  // What the pipeline files for a URL outside the scope, in its order.
  sink.PushFilteredLog(record);
  sink.AddFiltered(record);
  CommitWorker(sink);
}

bool CrawlEngine::NextRecord(UrlRecord& record) {
  Sink filer(*this);
  while (TakeRecord(record)) {
    if (!processor_->IsFiltered(settings_, record)) return true;
    UrlRecord filtered = record;
    filer.Begin(filtered);
    FileFiltered(filer, filtered);
  }
  return false;
}

bool CrawlEngine::TakeRecord(UrlRecord& record) {
  std::array<HistoryKey, kRows> written;
  int written_count = 0;
  bool stored = false;
  bool found = false;
  {
    std::lock_guard lock(record_lock_);
    if (batch_top_ == -1) {
      int n = kRows;
      BeginTransferLocked();
      const bool read = task_.store().FetchLevelBatch(level_batch_.data(), n, current_level());
      batch_top_ = std::clamp(n, 0, kRows) - 1;
      EndTransferLocked();
      if (!read) {
        // Not an empty level: nothing is known of it. Nothing is written
        // and no record handed out; the level stays.
        read_failures_.fetch_add(1, std::memory_order_relaxed);
      } else if (batch_top_ == -1 && link_count_ > 0) {
        written_count = WriteAllLocked(nullptr, false, written, stored);
      }
    }
    if (batch_top_ >= 0) {
      CopyQueueFields(level_batch_[batch_top_], record);
      --batch_top_;
      found = true;
      PublishCountsLocked();
    }
  }
  ReleaseHistory(std::span(written.data(), written_count), stored);
  return found;
}

std::optional<HistoryKey> CrawlEngine::ClaimHistory(std::string_view url) {
  const HistoryKey natural = store::HistoryKeyOf(url);
  std::uint32_t first_id = natural.id;
  for (;;) {
    std::uint64_t writes_seen = 0;
    {
      std::lock_guard lock(history_lock_);
      if (pending_fingerprints_.Contains(natural.fingerprint) ||
          known_history_.Contains(natural.fingerprint)) {
        return std::nullopt;
      }
      while (pending_ids_.Contains(first_id)) ++first_id;
      writes_seen = history_writes_;
    }
    // The store read runs without the history lock, so that other workers'
    // links seen before are answered meanwhile; what changed during it is
    // checked below.
    const store::HistoryLookup found =
        task_.store().LookupHistory(natural.url_hash, natural.fingerprint, first_id);
    std::lock_guard lock(history_lock_);
    if (found.answer == store::HistoryLookup::kKnown) {
      known_history_.Insert(natural.fingerprint);
      return std::nullopt;
    }
    // A write that entered links meanwhile may have entered this one, or
    // the id found free: look again.
    if (history_writes_ != writes_seen) continue;
    if (pending_fingerprints_.Contains(natural.fingerprint)) return std::nullopt;
    HistoryKey key = natural;
    if (found.answer == store::HistoryLookup::kNew) {
      key.id = found.free_id;
    } else {
      // Unknown whether His holds it: staged all the same, with the id its
      // write starts from; the write lets His decide.
      read_failures_.fetch_add(1, std::memory_order_relaxed);
      key.id = first_id;
    }
    if (pending_ids_.Contains(key.id)) {
      // Another link took the free id meanwhile.
      first_id = key.id + 1;
      continue;
    }
    pending_fingerprints_.Insert(key.fingerprint);
    pending_ids_.Insert(key.id);
    return key;
  }
}

void CrawlEngine::ReleaseHistory(std::span<const HistoryKey> keys, bool stored) {
  if (keys.empty()) return;
  std::lock_guard lock(history_lock_);
  for (const HistoryKey& key : keys) {
    pending_fingerprints_.Erase(key.fingerprint);
    pending_ids_.Erase(key.id);
    // A failed write left them out of His: the next offer looks again.
    if (stored) known_history_.Insert(key.fingerprint);
  }
  if (stored) ++history_writes_;
}

void CrawlEngine::CommitWorker(Sink& sink) {
  std::array<HistoryKey, kRows> written;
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
        UrlRecord& row = link_buffer_[link_count_];
        links[i].CopyTo(row);
        link_keys_[link_count_] = sink.link_keys()[i];
        ++link_count_;
        if (const int slot = LevelSlot(row.level); slot >= 0) ++links_by_level_[slot];
      }
      for (const UrlRecord& r : pages) page_buffer_[page_count_++] = r;
      for (const UrlRecord& r : filtered) filtered_buffer_[filtered_count_++] = r;
      for (const UrlRecord& r : failed) failed_buffer_[failed_count_++] = r;
      finished_ids_[finished_count_++] = sink.taken().id;
      PublishCountsLocked();
    }
  }
  ReleaseHistory(std::span(written.data(), written_count), stored);
  if (wrote_staged) ReleaseHistory(sink.link_keys(), stored);
}

void CrawlEngine::RequeueTaken(Sink& sink) {
  // Whatever the pipeline staged is dropped: the URL is processed again and
  // finds its links again.
  ReleaseHistory(sink.link_keys(), false);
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
                                std::array<HistoryKey, kRows>& written, bool& stored) {
  stored = true;
  std::array<RecordBatch, 9> batches;
  std::size_t batch_count = 0;
  auto add = [&](StoreTable table, const UrlRecord* records, std::size_t n,
                 const HistoryKey* keys = nullptr) {
    if (n > 0) {
      batches[batch_count++] = RecordBatch{table, records, static_cast<int>(n), nullptr, keys};
    }
  };
  const std::size_t batch_rows = include_batch ? static_cast<std::size_t>(batch_top_ + 1) : 0;
  add(StoreTable::kQueue, level_batch_.data(), batch_rows);
  add(StoreTable::kQueue, link_buffer_.data(), link_count_, link_keys_.data());
  std::optional<StagedLinks> extra_links;
  if (extra && !extra->links().empty()) {
    extra_links.emplace(extra->links());
    batches[batch_count++] =
        RecordBatch{StoreTable::kQueue, nullptr, static_cast<int>(extra->links().size()),
                    &*extra_links, extra->link_keys().data()};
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

  finished_scratch_.assign(finished_ids_.begin(), finished_ids_.begin() + finished_count_);
  if (extra) finished_scratch_.push_back(extra->taken().id);
  for (std::size_t i = 0; i < batch_rows; ++i) finished_scratch_.push_back(level_batch_[i].id);

  BeginTransferLocked();
  if (batch_count > 0 || !finished_scratch_.empty()) {
    const store::WriteSet set{std::span(batches.data(), batch_count), {}, finished_scratch_};
    stored = task_.store().Write(set);
    if (!stored) write_failures_.fetch_add(1, std::memory_order_relaxed);
  }

  const int written_count = link_count_;
  std::copy_n(link_keys_.begin(), link_count_, written.begin());
  link_count_ = 0;
  links_by_level_.fill(0);
  page_count_ = 0;
  filtered_count_ = 0;
  failed_count_ = 0;
  finished_count_ = 0;
  if (include_batch) batch_top_ = -1;
  EndTransferLocked();
  return written_count;
}

void CrawlEngine::FlushBuffers() {
  std::array<HistoryKey, kRows> written;
  int written_count = 0;
  bool stored = false;
  {
    std::lock_guard lock(record_lock_);
    written_count = WriteAllLocked(nullptr, true, written, stored);
  }
  ReleaseHistory(std::span(written.data(), written_count), stored);
}

// --- Counts -----------------------------------------------------------------

void CrawlEngine::PublishCountsLocked() {
  published_batch_.store(batch_top_ + 1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < links_by_level_.size(); ++i) {
    published_links_[i].store(links_by_level_[i], std::memory_order_relaxed);
  }
  published_buffers_[0].store(page_count_, std::memory_order_relaxed);
  published_buffers_[1].store(filtered_count_, std::memory_order_relaxed);
  published_buffers_[2].store(failed_count_, std::memory_order_relaxed);
}

void CrawlEngine::BeginTransferLocked() {
  // Odd from here: a reader that saw the mark before cannot confirm it. The
  // acquire keeps the store call and the counts' updates after it.
  transfers_.fetch_add(1, std::memory_order_acq_rel);
}

void CrawlEngine::EndTransferLocked() {
  PublishCountsLocked();
  // The release keeps the counts' updates before it.
  transfers_.fetch_add(1, std::memory_order_release);
}

std::optional<std::uint64_t> CrawlEngine::TransferMark() const {
  const std::uint64_t mark = transfers_.load(std::memory_order_acquire);
  if (mark % 2 != 0) return std::nullopt;
  return mark;
}

bool CrawlEngine::TransferMarkHolds(std::uint64_t mark) const {
  // A read-modify-write, so that the reads before it (the store's count, the
  // engine's counts) cannot move after it.
  return transfers_.fetch_add(0, std::memory_order_acq_rel) == mark;
}

int CrawlEngine::BatchRemaining() const { return published_batch_.load(std::memory_order_relaxed); }

int CrawlEngine::LinksAtLevel(int level) const {
  if (level < 0 || level >= static_cast<int>(published_links_.size())) return 0;
  return published_links_[level].load(std::memory_order_relaxed);
}

int CrawlEngine::BufferedCount(StoreTable table) const {
  switch (table) {
    case StoreTable::kPage:
    case StoreTable::kFiltered:
    case StoreTable::kFailed:
      return published_buffers_[OutcomeIndex(table)].load(std::memory_order_relaxed);
    default:
      return 0;
  }
}

// --- Run logs, bytes ---------------------------------------------------------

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

}  // namespace trelliq::engine
