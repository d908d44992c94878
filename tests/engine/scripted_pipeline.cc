/*
 * Stands in for page processing with an outcome scripted per URL, so that runs are repeatable and
 * need no network. ProcessUrl() runs on the worker threads, looks up the record's case and reports
 * through the sink: bytes, links, log entries and the outcome. TreeSite() builds a whole site of
 * such cases for crawls over several levels. The thread set is guarded by a mutex, but the cases
 * are read without one and so must not change while workers run.
 */
#include "tests/engine/scripted_pipeline.h"

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/url_helpers.h"

namespace trelliq::engine::testing {
namespace {

// A worker waiting for the stop gives up after this long, so that a broken
// test fails instead of hanging.
constexpr auto kWaitLimit = std::chrono::seconds(20);

// The destructor lowers the count on every way out of ProcessUrl(), the scripted exception
// included.
class BusyScope {
 public:
  explicit BusyScope(std::atomic<int>& busy) : busy_(busy) { ++busy_; }
  ~BusyScope() { --busy_; }

 private:
  std::atomic<int>& busy_;
};

}  // namespace

ScriptedPipeline::ScriptedPipeline(std::map<std::string, ScriptedCase> cases, ScriptedCase fallback,
                                   bool answers_filter)
    : cases_(std::move(cases)), fallback_(std::move(fallback)), answers_filter_(answers_filter) {}

const ScriptedCase& ScriptedPipeline::CaseOf(const store::UrlRecord& record) const {
  const auto found = cases_.find(record.url.str());
  return found != cases_.end() ? found->second : fallback_;
}

bool ScriptedPipeline::IsFiltered(const task::TaskSettings& /*settings*/,
                                  const store::UrlRecord& record) const {
  // With answers_filter_ off, a filtered case passes here and is recorded by ProcessUrl() instead.
  return answers_filter_ && CaseOf(record).outcome == Scripted::kFiltered;
}

std::set<std::thread::id> ScriptedPipeline::Threads() const {
  std::lock_guard lock(threads_mutex_);
  return threads_;
}

std::pair<int, int> ScriptedPipeline::OfferLinks(WorkerSink& sink, const ScriptedCase& c,
                                                 const store::UrlRecord& page) {
  int anchors = 0;
  int others = 0;
  auto offer = [&](const std::string& url, std::uint32_t level) {
    store::UrlRecord link{};
    link.id = HashUrl(url);
    link.level = level;
    link.url.Assign(url);
    link.referrer = page.url;
    link.title.Assign("from " + page.url.str());
    link.charset.Assign(page.charset.view() == "-" ? "utf-8" : page.charset.view());
    return sink.AddLink(link);
  };
  // A page on the last level offers no anchors and reports Anchor=0. The others stay on the page's
  // own level, so they are offered even there. Only links the sink accepts are counted.
  if (static_cast<int>(page.level) != sink.Settings().max_depth) {
    for (const std::string& url : c.anchors) anchors += offer(url, page.level + 1) ? 1 : 0;
  }
  for (const std::string& url : c.others) others += offer(url, page.level) ? 1 : 0;
  return {anchors, others};
}

void ScriptedPipeline::ProcessUrl(WorkerSink& sink, store::UrlRecord& record) {
  BusyScope busy(busy_);
  // Asks about the calling thread; a single worker outside SCHED_IDLE clears the flag.
  if (sched_getscheduler(0) != SCHED_IDLE) all_idle_.store(false);
  {
    std::lock_guard lock(threads_mutex_);
    threads_.insert(std::this_thread::get_id());
  }
  const ScriptedCase& c = CaseOf(record);
  if (c.bytes != 0) sink.AddBytes(c.bytes);
  // Counted on entry, so a page that is still waiting is already included.
  ++processed_;
  switch (c.outcome) {
    case Scripted::kPage:
    case Scripted::kThrow:
    case Scripted::kLogFlood: {
      if (c.outcome == Scripted::kLogFlood) {
        // For a flood, status_code is the number of extra entries: 3 gives the titles 0, 1 and 2,
        // followed by the page's own entry.
        for (std::uint32_t i = 0; i < c.status_code; ++i) {
          store::UrlRecord entry = record;
          entry.title.Assign(std::to_string(i));
          sink.PushPageLog(entry);
        }
      }
      const auto [anchors, others] = OfferLinks(sink, c, record);
      char reason[64];
      std::snprintf(reason, sizeof reason, "OK:Anchor=%d,Other=%d", anchors, others);
      record.status_code = 200;
      record.reason.Assign(reason);
      record.title.Assign("title of " + record.url.str());
      sink.PushPageLog(record);
      sink.AddPage(record);
      // Thrown last, when the links, the log entry and the page are already with the sink.
      if (c.outcome == Scripted::kThrow) throw std::runtime_error("scripted failure");
      return;
    }
    case Scripted::kFiltered:
      sink.PushFilteredLog(record);
      sink.AddFiltered(record);
      return;
    case Scripted::kFailed:
      record.status_code = c.status_code;
      record.reason.Assign(c.reason);
      sink.AddFailed(record);
      sink.PushFailedLog(record);
      return;
    case Scripted::kRedirect:
      record.status_code = 302;
      record.reason.Assign(c.redirect_to);
      sink.AddPage(record);
      sink.PushPageLog(record);
      // From here the record is reused as the link to the target, on the same level. The page had
      // to be handed over first, since its id and URL are overwritten.
      record.id = HashUrl(c.redirect_to);
      record.updated.Clear();
      record.url.Assign(c.redirect_to);
      record.extension.Clear();
      sink.AddLink(record);
      return;
    case Scripted::kCutByStop: {
      OfferLinks(sink, c, record);
      store::UrlRecord entry = record;
      entry.status_code = 200;
      sink.PushPageLog(entry);
      const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
      while (!sink.IsStopping() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      sink.ReturnToQueue();
      return;
    }
    case Scripted::kWaitForStop: {
      const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
      // A download asks after every chunk whether the run is stopping.
      while (!sink.IsStopping() && !released_.load() &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // The loop ends by stop, release or time limit. Only a stop gives 1004, and it wins over a
      // release.
      if (sink.IsStopping()) {
        record.status_code = 1004;
        record.reason.Assign("Terminated");
      } else {
        record.status_code = 200;
        record.reason.Assign("OK:Anchor=0,Other=0");
      }
      sink.AddPage(record);
      sink.PushPageLog(record);
      return;
    }
  }
}

std::map<std::string, ScriptedCase> TreeSite(const std::string& base, int roots, int fanout,
                                             int depth, std::vector<std::string>& start_urls) {
  // A URL whose HashUrl id another URL holds gets the next free id, and
  // which of two colliding URLs comes first depends on the order of the
  // crawl; so the site's URLs get distinct ids, and its tables do not.
  std::set<std::uint32_t> ids;
  auto fresh = [&](std::string url) {
    while (!ids.insert(HashUrl(url)).second) url += "_";
    return url;
  };
  std::map<std::string, ScriptedCase> site;
  std::vector<std::string> level_urls;
  for (int r = 0; r < roots; ++r) level_urls.push_back(fresh(base + "r" + std::to_string(r)));
  // Replaces whatever the caller's list held.
  start_urls = level_urls;
  int n = 100;  // keeps the roots ordinary pages
  for (int level = 0; level <= depth; ++level) {
    std::vector<std::string> next;
    for (const std::string& url : level_urls) {
      ScriptedCase& c = site[url];
      ++n;
      // The running number n picks the outcome, so each call with the same arguments builds the
      // same site: 104 (17 * 6 + 2) redirects, 109 (13 * 8 + 5) is filtered and 113 (11 * 10 + 3)
      // fails.
      if (n % 11 == 3) {
        c.outcome = Scripted::kFailed;
        c.status_code = 12002;
        c.reason = "timed out";
        continue;
      }
      if (n % 13 == 5) {
        c.outcome = Scripted::kFiltered;
        continue;
      }
      if (n % 17 == 2) {
        c.outcome = Scripted::kRedirect;
        // The target gets no case of its own, so the pipeline answers it with the fallback.
        c.redirect_to = fresh(url + "/moved");
        continue;
      }
      for (int k = 0; k < fanout; ++k) {
        c.anchors.push_back(fresh(base + "p" + std::to_string(n) + "/" + std::to_string(k)));
        next.push_back(c.anchors.back());
      }
      // These three skip fresh() on purpose: they lead back to a child, a root and the page
      // itself. front() needs a fanout of at least 1.
      c.anchors.push_back(c.anchors.front() + "#again");
      c.anchors.push_back(start_urls.front());
      c.anchors.push_back(url);
      if (n % 7 == 0) c.others.push_back(fresh(url + "/frame"));
    }
    level_urls = next;
  }
  return site;
}

}  // namespace trelliq::engine::testing
