// Workers scope, encode and parse at once over one shared copy of the scope
// lists and the converter pool.
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/charsets.h"
#include "pipeline/link_extraction.h"
#include "pipeline/scope_filter.h"
#include "tests/links/link_test_support.h"

namespace trelliq::pipeline {
namespace {

constexpr int kWorkers = 6;

TEST(LinksThreadedTest, ScopeTestsOfConcurrentWorkersAgree) {
  const std::vector<std::string> includeds = {"http://a.cn", "http://b.cn/docs"};
  const std::vector<std::string> excludeds = {"http://a.cn/private"};
  // Each worker writes only its own element, so no lock is needed. Counting here leaves the EXPECT
  // calls to the main thread after the joins.
  std::vector<int> wrong(kWorkers, 0);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    // w is captured by value because the loop changes it while the thread runs; the rest is
    // captured by reference and stays alive until the joins.
    workers.emplace_back([&, w] {
      for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        if (IsFiltered("http://a.cn/open/" + n, includeds, excludeds)) ++wrong[w];
        if (!IsFiltered("http://a.cn/private/" + n, includeds, excludeds)) ++wrong[w];
        // Must be filtered even with both lists empty.
        if (!IsFiltered("http://localhost/" + n, {}, {})) ++wrong[w];
      }
    });
  }
  for (auto& t : workers) t.join();
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(wrong[w], 0) << "worker " << w;
}

TEST(LinksThreadedTest, WorkersEncodeAndParseAtOnce) {
  const std::string gbk_page =
      "<meta charset=gb2312><title>\xD6\xD0</title><a href='/\xD6\xD0\xCE\xC4'>x</a>";
  const std::string big5_page = "<meta charset=big5><a href='/\xA4\xA4\xA4\xE5'>x</a>";
  std::vector<int> wrong(kWorkers, 0);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 40; ++i) {
        // Neighbouring workers start on different charsets: at i = 0 worker 0 takes gbk and worker
        // 1 big5. Each handles 20 pages of either kind.
        const bool gbk = (i + w) % 2 == 0;
        std::int32_t failure = 0;
        auto parser =
            LinkParser::ParseDocument(gbk ? gbk_page : big5_page, "http://h.cn/", {}, failure);
        if (!parser) {
          ++wrong[w];
          continue;
        }
        testing::RecordingSink sink;
        parser->ExtractLinks(sink, testing::PageRecord("http://h.cn/", 0));
        // Both pages hold the same two characters in different bytes, so the decoded links are
        // equal. Without exactly one link, accepted[0] could not be used below, hence the
        // continue.
        if (sink.accepted.size() != 1 || sink.accepted[0].url.str() != "http://h.cn/中文") {
          ++wrong[w];
          continue;
        }
        // Escaping with the page's own charset must give back its original bytes, so a converter
        // mixed up between threads would show here.
        const std::string encoded =
            EncodeUrl(sink.accepted[0].url.view(), sink.accepted[0].charset.view());
        if (encoded != (gbk ? "http://h.cn/%D6%D0%CE%C4" : "http://h.cn/%A4%A4%A4%E5")) {
          ++wrong[w];
        }
        if (EncodeUrl("/中文", "utf-8") != "/%E4%B8%AD%E6%96%87") ++wrong[w];
      }
    });
  }
  // The joins must come before the counters are read and before the pages that the threads refer
  // to are destroyed.
  for (auto& t : workers) t.join();
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(wrong[w], 0) << "worker " << w;
}

}  // namespace
}  // namespace trelliq::pipeline
