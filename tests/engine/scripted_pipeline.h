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
#include <string>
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
  // Cases by URL; a URL without a case is processed as `fallback`.
  explicit ScriptedPipeline(std::map<std::string, ScriptedCase> cases,
                            ScriptedCase fallback = ScriptedCase{});

  void ProcessUrl(WorkerSink& sink, store::UrlRecord& record) override;

  // Lets every kWaitForStop worker go on.
  void Release() { released_.store(true); }
  // Workers inside ProcessUrl at this moment.
  int Busy() const { return busy_.load(); }
  // URLs processed so far (ProcessUrl calls that filed something or threw).
  int Processed() const { return processed_.load(); }

 private:
  // Offers the links of `c` for `page`; returns the accepted (anchors, others).
  std::pair<int, int> OfferLinks(WorkerSink& sink, const ScriptedCase& c,
                                 const store::UrlRecord& page);

  const std::map<std::string, ScriptedCase> cases_;
  const ScriptedCase fallback_;
  std::atomic<bool> released_{false};
  std::atomic<int> busy_{0};
  std::atomic<int> processed_{0};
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
