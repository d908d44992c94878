// CrawlEngine: the engine of one run of the open task.
//
// It owns the worker threads (one per URL), the per-URL pipeline of the run
// and all in-memory work state: the level batch taken out of Queue, the link
// buffer, the three outcome buffers, the three run logs and the byte
// counter. Breadth-first order rests on the current level: workers are only
// given records of that level, and it moves on only through AdvanceLevel.
//
// Crash safety. Rows taken out of Queue sit in the store's journal until
// their outcome is written. A worker's links and outcome are staged in its
// own sink while its pipeline runs and enter the engine's buffers together
// when the pipeline returns; whenever a buffer reaches 60 rows, every buffer
// is written in one transaction with the history ids of its links and the
// journal removals of the records whose outcomes it holds. So a page's
// outcome is never stored without the links it yielded, a link's history id
// is never stored without the link, and a record whose outcome was lost in a
// crash is back in Queue when the task is opened again. Until their links
// are written, history ids live in an in-memory set that AddLink checks
// together with the store.
//
// Threads and locks. The owner thread (run control) constructs, spawns,
// reaps, flushes, advances and destroys; workers call NextRecord and their
// sinks. Locks, each held only for a copy (and the store write that a full
// buffer needs): the history lock (the in-memory id set; taken and released
// before the record lock), the record lock (batch, buffers and their counts)
// and the log lock (the run logs). The record lock and the log lock are
// never held together.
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
#include <span>
#include <vector>

#include "engine/compact_record.h"
#include "engine/url_processor.h"
#include "store/url_record.h"
#include "task/crawl_task.h"
#include "task/task_settings.h"

namespace trelliq::engine {

// Run-log limits: a log that grows above kRunLogLimit entries drops its
// kRunLogTrim oldest.
inline constexpr int kRunLogLimit = 250;
inline constexpr int kRunLogTrim = 125;

class CrawlEngine {
 public:
  // Copies the task's settings; touches nothing of the store. The task must
  // stay open until the engine is destroyed.
  CrawlEngine(task::CrawlTask& task, std::unique_ptr<UrlProcessor> processor);
  // Waits for every worker to end, writes every buffer, then destroys the
  // pipeline. Safe at any moment of a run.
  ~CrawlEngine();
  CrawlEngine(const CrawlEngine&) = delete;
  CrawlEngine& operator=(const CrawlEngine&) = delete;

  // --- Owner thread only -------------------------------------------------

  // Starts one worker thread at idle priority; it takes one record of the
  // current level, runs the pipeline on it and ends. False when the system
  // could not start a thread (nothing changes; a later tick tries again).
  bool SpawnWorker();
  // Joins and removes every worker that has ended.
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

  // Fills `record` with the next record of the current level (id, level,
  // extension, time stamp, last-modified, URL, referrer, content description
  // and character set; status code and description stay as the caller set
  // them); false when none is left. Refills the level batch from Queue, 60
  // rows at a time, handing a batch out from its last row to its first; a
  // refill that finds nothing writes the buffered links so that the next
  // call sees them.
  bool NextRecord(store::UrlRecord& record);

  // Take the oldest entry of a run log; false when the log is empty.
  bool PopPageLog(store::UrlRecord& record);
  bool PopFilteredLog(store::UrlRecord& record);
  bool PopFailedLog(store::UrlRecord& record);
  // Entries in a run log (kPage, kFiltered or kFailed).
  int RunLogCount(store::StoreTable table);

  std::int64_t AddBytes(std::int64_t n);
  std::int64_t GetBytes() const { return bytes_.load(std::memory_order_relaxed); }

  // Records of the level batch not yet handed out.
  int BatchRemaining();
  // Records in the link buffer whose level equals `level`.
  int LinksAtLevel(int level);
  // Records in the outcome buffer of kPage, kFiltered or kFailed; 0 for others.
  int BufferedCount(store::StoreTable table);
  // Store writes of this run that failed (their records stay in the journal
  // and return to Queue when the task is opened again).
  int WriteFailures() const { return write_failures_.load(std::memory_order_relaxed); }

 private:
  class Sink;
  struct Worker;
  struct LogQueue {
    std::deque<CompactRecord> entries;
    int count = 0;
  };
  // A set of history ids, open addressing: no allocation per insert.
  class IdSet {
   public:
    IdSet();
    bool Contains(std::uint32_t id) const;
    void Insert(std::uint32_t id);
    void Erase(std::uint32_t id);
    int size() const { return size_; }

   private:
    std::size_t Slot(std::uint32_t id) const;
    void Grow();
    std::vector<std::uint32_t> slots_;
    int size_ = 0;
  };
  // Ids known to be in His, in a fixed two-way set-associative table: most
  // links a page offers are the site's navigation links seen many times
  // before, and this answers them without a store read. An id that falls out
  // is only looked up in the store again; memory never grows with the crawl.
  class KnownHistory {
   public:
    KnownHistory();
    bool Contains(std::uint32_t id) const;
    void Insert(std::uint32_t id);

   private:
    std::size_t SetOf(std::uint32_t id) const;
    std::vector<std::uint32_t> ways_;  // two per set, the most recent first
  };

  void WorkerMain(Worker& worker);
  // True when `id` was free and is now held for a link being staged.
  bool ClaimHistoryId(std::uint32_t id);
  // Drops ids from the set of links not yet written; `stored` says that their
  // write succeeded, so that they are now in His.
  void ReleaseHistoryIds(std::span<const std::uint32_t> ids, bool stored);
  // Moves a finished worker's staged records into the buffers, writing them
  // all when one would reach 60.
  void CommitWorker(Sink& sink);
  // Discards a failed worker's staged records and puts its record back into Queue.
  void RequeueTaken(Sink& sink);
  // Writes every buffer (and `extra`'s staged records, and with
  // `include_batch` the rest of the level batch) in one transaction. The ids
  // of the buffered links written go to `written_ids`; returns their number.
  // `stored` tells whether the write succeeded. REQUIRES: record_lock_ held.
  int WriteAllLocked(const Sink* extra, bool include_batch,
                     std::array<std::uint32_t, store::kBatchRows>& written_ids, bool& stored);
  void PushLog(LogQueue& log, store::UrlRecord& record);
  bool PopLog(LogQueue& log, store::UrlRecord& record);

  std::mutex log_lock_;
  LogQueue page_log_;      // guarded by log_lock_
  LogQueue filtered_log_;  // guarded by log_lock_
  LogQueue failed_log_;    // guarded by log_lock_

  std::mutex history_lock_;
  IdSet pending_history_;       // guarded by history_lock_: ids of links not yet written
  KnownHistory known_history_;  // guarded by history_lock_

  // Everything from here to finished_count_ is guarded by record_lock_.
  std::mutex record_lock_;
  std::array<store::UrlRecord, store::kBatchRows> level_batch_;
  int batch_top_ = -1;
  std::array<store::UrlRecord, store::kBatchRows> link_buffer_;
  std::array<std::uint32_t, store::kBatchRows> link_ids_;
  int link_count_ = 0;
  std::array<store::UrlRecord, store::kBatchRows> page_buffer_;
  std::array<store::UrlRecord, store::kBatchRows> filtered_buffer_;
  std::array<store::UrlRecord, store::kBatchRows> failed_buffer_;
  int page_count_ = 0;
  int filtered_count_ = 0;
  int failed_count_ = 0;
  // Journal ids of the records whose outcomes sit in the buffers.
  std::array<std::uint32_t, store::kBatchRows> finished_ids_;
  int finished_count_ = 0;
  std::vector<std::uint32_t> history_scratch_;
  std::vector<std::uint32_t> finished_scratch_;

  std::atomic<int> current_level_{0};
  std::atomic<std::int64_t> bytes_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<int> write_failures_{0};

  // Workers announce their end under end_mutex_, so that a waiting owner
  // cannot miss it.
  std::mutex end_mutex_;
  std::condition_variable end_cv_;

  // Owner thread only.
  std::list<std::unique_ptr<Worker>> workers_;
  std::vector<std::unique_ptr<Worker>> idle_workers_;  // reaped, kept for reuse

  task::CrawlTask& task_;
  const task::TaskSettings settings_;
  const RunFolders folders_;
  std::unique_ptr<UrlProcessor> processor_;
};

}  // namespace trelliq::engine
