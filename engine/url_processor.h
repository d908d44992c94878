// The seam between the crawl engine and the per-URL pipeline.
//
// The engine runs one worker thread per URL. Each worker gets a WorkerSink,
// its own view of the engine, and calls UrlProcessor::ProcessUrl with the
// record it took. Everything the pipeline files goes back through the sink.
#pragma once

#include <cstdint>
#include <string>

#include "store/url_record.h"
#include "task/task_settings.h"

namespace trelliq::engine {

// What one worker's pipeline may do to the engine. Called on that worker's
// thread only; every operation is thread-safe with respect to the others.
// Where the run's task keeps its files; fixed for the whole run.
struct RunFolders {
  std::string task_folder;
  std::string download_folder;
};

class WorkerSink {
 public:
  virtual ~WorkerSink() = default;

  // The run's copy of the task settings, scope lists included, fixed for the
  // whole run: a window may edit the open task's lists meanwhile, and
  // workers never read those.
  virtual const task::TaskSettings& Settings() const = 0;
  virtual const RunFolders& Folders() const = 0;

  // Offers a newly found link (stamps it, cuts its fragment, sets its
  // extension); true when it was accepted, false when it was not a crawlable
  // URL or was known already.
  virtual bool AddLink(store::UrlRecord& record) = 0;
  // Buffer a finished record for its table (stamps it as AddLink does).
  virtual void AddPage(store::UrlRecord& record) = 0;
  virtual void AddFiltered(store::UrlRecord& record) = 0;
  virtual void AddFailed(store::UrlRecord& record) = 0;
  // Append a finished record to a run log (stamps the record).
  virtual void PushPageLog(store::UrlRecord& record) = 0;
  virtual void PushFilteredLog(store::UrlRecord& record) = 0;
  virtual void PushFailedLog(store::UrlRecord& record) = 0;

  // Adds to the run's byte counter; returns the new total.
  virtual std::int64_t AddBytes(std::int64_t n) = 0;
  // True once the run is stopping; downloads ask after every chunk.
  // Lock-free: readable from any thread at any time.
  virtual bool IsStopping() const = 0;
  // The stop cut this record's processing short before its outcome was
  // known (a download or a link walk ended early): the engine puts the
  // record back into Queue exactly as it was taken and drops what was
  // staged for it, so that the next run visits it again. Log entries
  // already pushed stay. The pipeline files nothing more for the record.
  virtual void ReturnToQueue() = 0;
};

// The per-URL pipeline. One instance serves a whole run and is shared by all
// workers, so ProcessUrl runs on several threads at once; whatever it keeps
// for the run (the HTTP connection pool, the cookie store) lives in it and
// is released when the engine destroys it after the last worker ended.
class UrlProcessor {
 public:
  virtual ~UrlProcessor() = default;
  // Processes one record and files its outcome through `sink`. May throw;
  // the engine then puts the record back into Queue.
  virtual void ProcessUrl(WorkerSink& sink, store::UrlRecord& record) = 0;
  // Whether `record` lies outside the run's scope and so needs no request.
  // Thread-safe: may be called on any thread, also while workers run. The
  // default refuses nothing.
  virtual bool IsFiltered(const task::TaskSettings& /*settings*/,
                          const store::UrlRecord& /*record*/) const {
    return false;
  }
};

}  // namespace trelliq::engine
