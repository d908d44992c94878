// A pipeline that files what a table of cases keyed by URL says, so that the
// engine runs without any network. It stands in for the real per-URL
// pipeline at the engine's seam and behaves like it: links are offered with
// AddLink (anchors one level deeper, others on the page's own level, no
// anchors at the task's max_depth), and every URL ends in exactly one table
// with its log entry, in the real pipeline's filing order.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/url_processor.h"

namespace trelliq::engine::testing {

enum class Scripted {
  kPage,         // 200, its links offered first; description "OK:Anchor=%d,Other=%d"
  kFiltered,     // outside the scope: Filtered, nothing offered
  kFailed,       // a failed request: Failed with `status_code` and `reason`
  kRedirect,     // 302 filed in Page, then `redirect_to` offered at the same level
  kThrow,        // offers its links, files a page, then throws
  kWaitForStop,  // waits until the run stops (or Release()), then files 1004 "Terminated"
  kLogFlood,     // pushes `status_code` page-log entries titled "0", "1", ... then files a page
  kCutByStop,    // offers its links, logs the page, waits until the run stops, then
                 // returns the record to Queue (a download the stop cut short)
};

struct ScriptedCase {
  Scripted outcome = Scripted::kPage;
  std::vector<std::string> anchors;
  std::vector<std::string> others;
  std::string redirect_to;
  std::uint32_t status_code = 0;
  std::string reason;
  std::int64_t bytes = 0;  // reported through AddBytes before filing
};

class ScriptedPipeline final : public UrlProcessor {
 public:
  // Cases by URL; a URL without a case is processed as `fallback`. With
  // `answers_filter`, IsFiltered says yes to the kFiltered cases, as the real
  // pipeline's scope filter does; without, they reach ProcessUrl.
  explicit ScriptedPipeline(std::map<std::string, ScriptedCase> cases,
                            ScriptedCase fallback = ScriptedCase{}, bool answers_filter = false);

  void ProcessUrl(WorkerSink& sink, store::UrlRecord& record) override;
  bool IsFiltered(const task::TaskSettings& settings,
                  const store::UrlRecord& record) const override;

  // Lets every kWaitForStop worker go on.
  void Release() { released_.store(true); }
  // Workers inside ProcessUrl at this moment.
  int Busy() const { return busy_.load(); }
  // URLs processed so far (ProcessUrl calls that filed something or threw).
  int Processed() const { return processed_.load(); }
  // The threads that ran ProcessUrl, and whether every call ran at idle
  // scheduling priority.
  std::set<std::thread::id> Threads() const;
  bool AllAtIdlePriority() const { return all_idle_.load(); }

 private:
  // Offers the links of `c` for `page`; returns the accepted (anchors, others).
  std::pair<int, int> OfferLinks(WorkerSink& sink, const ScriptedCase& c,
                                 const store::UrlRecord& page);

  const ScriptedCase& CaseOf(const store::UrlRecord& record) const;

  const std::map<std::string, ScriptedCase> cases_;
  const ScriptedCase fallback_;
  const bool answers_filter_;
  std::atomic<bool> released_{false};
  std::atomic<int> busy_{0};
  std::atomic<int> processed_{0};
  std::atomic<bool> all_idle_{true};
  mutable std::mutex threads_mutex_;
  std::set<std::thread::id> threads_;  // guarded by threads_mutex_
};

// A site whose crawl gives the same tables in whatever order its URLs are
// processed: every new URL has one linking page, and every other link points
// at a URL known by then (the first root, the page itself, a repeat of a link
// on the same page, with a fragment), and no two URLs share an id. Pages are numbered as they are
// made; some end as failures, some are filtered, some redirect to a new URL on their own level,
// some have a frame on their own level. `roots` start URLs under `base`, `fanout` anchors per page,
// levels 0 to `depth`.
std::map<std::string, ScriptedCase> TreeSite(const std::string& base, int roots, int fanout,
                                             int depth, std::vector<std::string>& start_urls);

}  // namespace trelliq::engine::testing
