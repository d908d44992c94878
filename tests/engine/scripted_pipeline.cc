#include "tests/engine/scripted_pipeline.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/url_helpers.h"

namespace trelliq::engine::testing {
namespace {

// A worker waiting for the stop gives up after this long, so that a broken
// test fails instead of hanging.
constexpr auto kWaitLimit = std::chrono::seconds(20);

class BusyScope {
 public:
  explicit BusyScope(std::atomic<int>& busy) : busy_(busy) { ++busy_; }
  ~BusyScope() { --busy_; }

 private:
  std::atomic<int>& busy_;
};

}  // namespace

ScriptedPipeline::ScriptedPipeline(std::map<std::string, ScriptedCase> cases, ScriptedCase fallback)
    : cases_(std::move(cases)), fallback_(std::move(fallback)) {}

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
  if (static_cast<int>(page.level) != sink.Settings().max_depth) {
    for (const std::string& url : c.anchors) anchors += offer(url, page.level + 1) ? 1 : 0;
  }
  for (const std::string& url : c.others) others += offer(url, page.level) ? 1 : 0;
  return {anchors, others};
}

void ScriptedPipeline::ProcessUrl(WorkerSink& sink, store::UrlRecord& record) {
  BusyScope busy(busy_);
  const auto found = cases_.find(record.url.str());
  const ScriptedCase& c = found != cases_.end() ? found->second : fallback_;
  if (c.bytes != 0) sink.AddBytes(c.bytes);
  ++processed_;
  switch (c.outcome) {
    case Scripted::kPage:
    case Scripted::kThrow:
    case Scripted::kLogFlood: {
      if (c.outcome == Scripted::kLogFlood) {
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
      record.id = HashUrl(c.redirect_to);
      record.updated.Clear();
      record.url.Assign(c.redirect_to);
      record.extension.Clear();
      sink.AddLink(record);
      return;
    case Scripted::kWaitForStop: {
      const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
      // A download asks after every chunk whether the run is stopping.
      while (!sink.IsStopping() && !released_.load() &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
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

}  // namespace trelliq::engine::testing
