// CrawlEngine: the engine of one run of the open task.
//
// It owns the worker threads, the per-URL pipeline of the run and all
// in-memory work state: the level batch taken out of Queue, the link buffer,
// the three outcome buffers, the three run logs and the byte counter.
// Breadth-first order rests on the current level: workers are only given
// records of that level, and it moves on only through AdvanceLevel.
//
// Workers and threads. A worker is one URL of the run, from SpawnWorker,
// which hands it to a thread, until ReapWorkers sees it ended. The threads
// (at idle priority) outlive their URLs: up to the run's max_thread of them
// wait for the next one, so that a URL costs a hand-over, not a thread start
// and exit. Destroying the engine ends them all.
//
// Filtered records. The worker that takes a record out of the level batch
// asks the pipeline's IsFiltered first; a record outside the scope is filed
// as Filtered at once, as the pipeline would file it (the filtered run log,
// the Filtered table, the journal), and the worker takes the next record. So
// a URL that is never requested costs no URL of its own and no admission.
//
// Crash safety. Rows taken out of Queue sit in the store's journal until
// their outcome is written. A worker's links and outcome are staged in its
// own sink while its pipeline runs and enter the engine's buffers together
// when the pipeline returns; whenever a buffer reaches 60 rows, every buffer
// is written in one transaction with the history of its links and the
// journal removals of the records whose outcomes it holds. So a page's
// outcome is never stored without the links it yielded, a link's history is
// never stored without the link, and a record whose outcome was lost in a
// crash is back in Queue when the task is opened again.
//
// History. A link is new when neither the store's His nor the links staged
// and buffered but not yet written hold its URL (by UrlFingerprint; see
// store.h), and a new link gets an id that neither holds: its HashUrl, or the
// next free id when another URL has that one. The engine keeps the
// fingerprints and ids of the links not yet written, and a table of
// fingerprints known to be in His (KnownHistory), which answers the links
// seen before without a store read. A link whose store lookup failed is not dropped: it
// is staged with its HashUrl as the id, and its write lets His decide (it is
// left out when His knows it, moved to a free id when another URL holds
// that one). Every failed store read is counted in ReadFailures().
//
// Threads and locks. The owner thread (run control) constructs, spawns,
// reaps, flushes, advances and destroys; workers call NextRecord and their
// sinks. Locks:
// - the history lock: the keys of links not yet written and the known
//   table. Never held across I/O: a history lookup reads the store without
//   it and checks again afterwards (taken and released before the record lock);
// - the record lock: the batch, the buffers and their counts. Held across
//   the store calls that refill the batch and write the buffers, so up to
//   the store's busy time-out (5 s) when another process holds the
//   database's write lock;
// - the log lock: the run logs. The record lock and the log lock are never
//   held together;
// - each thread's hand-over mutex, and the end mutex under which a worker
//   announces its end; neither is held across I/O.
// The counts that the statistics read (BatchRemaining, LinksAtLevel,
// BufferedCount) are kept in atomics as well, so that reading them never
// waits for the record lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/compact_record.h"
#include "engine/known_history.h"
#include "engine/url_processor.h"
#include "store/store.h"
#include "store/url_record.h"
#include "task/crawl_task.h"
#include "task/task_settings.h"

namespace trelliq::engine {

// Run-log limits: a log that grows above kRunLogLimit entries drops its
// kRunLogTrim oldest.
inline constexpr int kRunLogLimit = 250;
inline constexpr int kRunLogTrim = 125;

struct EngineOptions {
  // Idle threads kept for the next URLs; below 0, the run's max_thread.
  // 0 gives every URL a thread of its own that ends with it (for comparing
  // the two in bench/engine).
  int kept_threads = -1;
};

class CrawlEngine {
 public:
  // Copies the task's settings; touches nothing of the store. The task must
  // stay open until the engine is destroyed.
  CrawlEngine(task::CrawlTask& task, std::unique_ptr<UrlProcessor> processor,
              EngineOptions options = {});
  // Waits for every worker to end, writes every buffer, ends the threads,
  // then destroys the pipeline. Safe at any moment of a run.
  ~CrawlEngine();
  CrawlEngine(const CrawlEngine&) = delete;
  CrawlEngine& operator=(const CrawlEngine&) = delete;

  // --- Owner thread only -------------------------------------------------

  // Starts one worker: an idle thread (or a new one, at idle priority)
  // takes one record of the current level, runs the pipeline on it and
  // ends the worker. False when the system could not start a thread
  // (nothing changes; a later tick tries again).
  bool SpawnWorker();
  // Removes every worker that has ended; its thread waits for the next one.
  void ReapWorkers();
  // Workers started and not yet reaped (an ended worker counts until reaped).
  int LiveWorkerCount() const;
  // Blocks until every worker has ended, then reaps them all.
  void JoinWorkers();
  // Workers in the list that have ended and wait to be reaped.
  int EndedWorkerCount() const;
  // Waits until at least one worker in the list has ended, or `timeout`
  // passed; true when one has. For drivers that start a new worker as soon
  // as one ends.
  bool WaitForEndedWorker(std::chrono::milliseconds timeout);
  // Writes every buffer to the store; the records of the level batch not yet
  // handed out go back to Queue.
  void FlushBuffers();
  // FlushBuffers; then moves to the next level unless the current one is the
  // settings' max_depth (false, level kept). REQUIRES: no live worker.
  bool AdvanceLevel();
  // Enters the stopping state: from now on IsStopping() is true.
  void SetStopping() { stopping_.store(true, std::memory_order_release); }

  // --- Any thread --------------------------------------------------------

  // The depth level being crawled; changes only in AdvanceLevel.
  int current_level() const { return current_level_.load(std::memory_order_acquire); }
  bool IsStopping() const { return stopping_.load(std::memory_order_acquire); }
  const task::TaskSettings& settings() const { return settings_; }
  task::CrawlTask& task() { return task_; }

  // Fills `record` with the next record of the current level that the
  // pipeline does not filter (id, level, extension, time stamp,
  // last-modified, URL, referrer, content description and character set;
  // status code and description stay as the caller set them); false when
  // none is left. Records the pipeline filters are filed on the way.
  // Refills the level batch from Queue, 60 rows at a time, handing a batch
  // out from its last row to its first; a refill that finds nothing writes
  // the buffered links so that the next call sees them. A refill that fails
  // to read is counted in ReadFailures() and gives false.
  bool NextRecord(store::UrlRecord& record);

  // Take the oldest entry of a run log; false when the log is empty.
  bool PopPageLog(store::UrlRecord& record);
  bool PopFilteredLog(store::UrlRecord& record);
  bool PopFailedLog(store::UrlRecord& record);
  // Entries in a run log (kPage, kFiltered or kFailed).
  int RunLogCount(store::StoreTable table);

  std::int64_t AddBytes(std::int64_t n);
  std::int64_t GetBytes() const { return bytes_.load(std::memory_order_relaxed); }

  // The counts below never wait for the record lock. Each is exact at some
  // moment of the call; to add them to the store's counts consistently, read
  // both between TransferMark and TransferMarkHolds.
  // Records of the level batch not yet handed out.
  int BatchRemaining() const;
  // Records in the link buffer whose level equals `level`.
  int LinksAtLevel(int level) const;
  // Records in the outcome buffer of kPage, kFiltered or kFailed; 0 for others.
  int BufferedCount(store::StoreTable table) const;
  // None while rows move between the engine and the store (a refill of the
  // batch or a write of the buffers in progress); otherwise a mark that
  // TransferMarkHolds confirms if no rows moved since.
  std::optional<std::uint64_t> TransferMark() const;
  bool TransferMarkHolds(std::uint64_t mark) const;

  // Store writes of this run that failed (their records stay in the journal
  // and return to Queue when the task is opened again).
  int WriteFailures() const { return write_failures_.load(std::memory_order_relaxed); }
  // Store reads of this run that failed: refills of the batch, history
  // lookups, and the counts read through CountAtLevel.
  int ReadFailures() const { return read_failures_.load(std::memory_order_relaxed); }
  void CountReadFailure() { read_failures_.fetch_add(1, std::memory_order_relaxed); }

 private:
  class Sink;
  struct Worker;
  struct LogQueue {
    std::deque<CompactRecord> entries;
    int count = 0;
  };
  // A set of keys, open addressing: no allocation per insert. `kEmpty`
  // marks a free slot and is never held (inserting it does nothing).
  template <typename Key, Key kEmpty>
  class KeySet {
   public:
    KeySet();
    bool Contains(Key key) const;
    void Insert(Key key);
    void Erase(Key key);

   private:
    std::size_t Slot(Key key) const;
    void Grow();
    std::vector<Key> slots_;
    std::size_t size_ = 0;
  };
  // A thread's life: waits for a URL, runs it, announces its end.
  void ThreadMain(Worker& worker);
  // One URL: the records taken and filed, the pipeline run on the first one
  // that is not filtered.
  void RunWorker(Worker& worker);
  // Takes the next record of the current level out of the batch (refilling
  // it); false when there is none.
  bool TakeRecord(store::UrlRecord& record);
  // Files a record the pipeline filters, through `sink`, as the pipeline
  // would.
  void FileFiltered(Sink& sink, store::UrlRecord& record);
  // Ends a thread that waits for a URL, and joins it.
  static void EndThread(Worker& worker);
  // The history key for a new link, or none when the link is known.
  std::optional<store::HistoryKey> ClaimHistory(std::string_view url);
  // Drops keys from the links not yet written; `stored` says that their write
  // succeeded, so that His knows them now.
  void ReleaseHistory(std::span<const store::HistoryKey> keys, bool stored);
  // Moves a finished worker's staged records into the buffers, writing them
  // all when one would reach 60.
  void CommitWorker(Sink& sink);
  // Discards a failed worker's staged records and puts its record back into Queue.
  void RequeueTaken(Sink& sink);
  // Writes every buffer (and `extra`'s staged records, and with
  // `include_batch` the rest of the level batch) in one transaction. The keys
  // of the buffered links written go to `written`; returns their number.
  // `stored` tells whether the write succeeded. REQUIRES: record_lock_ held.
  int WriteAllLocked(const Sink* extra, bool include_batch,
                     std::array<store::HistoryKey, store::kBatchRows>& written, bool& stored);
  // Copies the counts into their atomics. REQUIRES: record_lock_ held.
  void PublishCountsLocked();
  // Around a store call that moves rows between memory and the store.
  // REQUIRES: record_lock_ held.
  void BeginTransferLocked();
  void EndTransferLocked();
  void PushLog(LogQueue& log, store::UrlRecord& record);
  bool PopLog(LogQueue& log, store::UrlRecord& record);

  std::mutex log_lock_;
  LogQueue page_log_;      // guarded by log_lock_
  LogQueue filtered_log_;  // guarded by log_lock_
  LogQueue failed_log_;    // guarded by log_lock_

  // Everything from here to known_history_ is guarded by history_lock_.
  std::mutex history_lock_;
  KeySet<std::uint64_t, 0> pending_fingerprints_;   // links not yet written
  KeySet<std::uint32_t, 0xFFFFFFFFu> pending_ids_;  // their ids
  std::uint64_t history_writes_ = 0;                // stored releases so far
  KnownHistory known_history_;

  // Everything from here to finished_count_ is guarded by record_lock_.
  std::mutex record_lock_;
  std::array<store::UrlRecord, store::kBatchRows> level_batch_;
  int batch_top_ = -1;
  std::array<store::UrlRecord, store::kBatchRows> link_buffer_;
  std::array<store::HistoryKey, store::kBatchRows> link_keys_;
  int link_count_ = 0;
  std::array<int, store::kMaxLevel + 2> links_by_level_{};  // of the link buffer
  std::array<store::UrlRecord, store::kBatchRows> page_buffer_;
  std::array<store::UrlRecord, store::kBatchRows> filtered_buffer_;
  std::array<store::UrlRecord, store::kBatchRows> failed_buffer_;
  int page_count_ = 0;
  int filtered_count_ = 0;
  int failed_count_ = 0;
  // Journal ids of the records whose outcomes sit in the buffers.
  std::array<std::uint32_t, store::kBatchRows> finished_ids_;
  int finished_count_ = 0;
  std::vector<std::uint32_t> finished_scratch_;

  // The counts above as the statistics read them, and the transfer mark
  // (odd while rows move between the engine and the store). Written under
  // record_lock_, read without it.
  std::atomic<int> published_batch_{0};
  std::array<std::atomic<int>, store::kMaxLevel + 2> published_links_{};
  std::array<std::atomic<int>, 3> published_buffers_{};
  mutable std::atomic<std::uint64_t> transfers_{0};

  std::atomic<int> current_level_{0};
  std::atomic<std::int64_t> bytes_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<int> write_failures_{0};
  std::atomic<int> read_failures_{0};

  // Workers announce their end under end_mutex_, so that a waiting owner
  // cannot miss it.
  std::mutex end_mutex_;
  std::condition_variable end_cv_;

  // Owner thread only.
  std::list<std::unique_ptr<Worker>> workers_;         // started, not yet reaped
  std::vector<std::unique_ptr<Worker>> idle_workers_;  // their threads wait for a URL
  int kept_threads_ = 0;

  task::CrawlTask& task_;
  const task::TaskSettings settings_;
  const RunFolders folders_;
  std::unique_ptr<UrlProcessor> processor_;
};

}  // namespace trelliq::engine
