// The URL helpers run for every link a page yields (the crawlable test, the
// hash, the scope filter's parts), so their cost is set side by side with a
// bare parse by curl, which is what each of them has to do at least once.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/ini_file.h"
#include "base/time_format.h"
#include "base/url_helpers.h"

namespace {

const std::vector<std::string>& SampleUrls() {
  static const std::vector<std::string> urls = {
      "http://www.example.com/",
      "https://news.example.com.cn/2024/05/article_123456.html?from=index&page=2#comments",
      "http://127.0.0.2:8080/a/b/c/d/e/f/index.php?id=42",
      "http://example.com/路径/文件.html?q=值",
      "https://user:pw@shop.example.org:8443/cart?item=1&item=2&item=3",
      "http://example.com/" + std::string(400, 'p'),
  };
  return urls;
}

void BareCurlParse(benchmark::State& state) {
  const auto& urls = SampleUrls();
  std::size_t i = 0;
  for (auto _ : state) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
    benchmark::DoNotOptimize(curl_url_set(
        handle.get(), CURLUPART_URL, urls[i++ % urls.size()].c_str(), CURLU_NON_SUPPORT_SCHEME));
  }
}

void IsCrawlable(benchmark::State& state) {
  const auto& urls = SampleUrls();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(trelliq::IsCrawlableUrl(urls[i++ % urls.size()]));
}

void SplitOnce(benchmark::State& state) {
  const auto& urls = SampleUrls();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(trelliq::SplitUrl(urls[i++ % urls.size()]));
}

// What a caller pays that asks for host, path and extra one by one.
void ThreePartCalls(benchmark::State& state) {
  const auto& urls = SampleUrls();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& url = urls[i++ % urls.size()];
    benchmark::DoNotOptimize(trelliq::UrlHost(url));
    benchmark::DoNotOptimize(trelliq::UrlPath(url));
    benchmark::DoNotOptimize(trelliq::UrlExtra(url));
  }
}

void Hash(benchmark::State& state) {
  const auto& urls = SampleUrls();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(trelliq::HashUrl(urls[i++ % urls.size()]));
}

// The host as libcurl will connect to it, which the loopback refusal judges.
void HostAsConnected(benchmark::State& state) {
  const auto& urls = SampleUrls();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(trelliq::ConnectHost(urls[i++ % urls.size()]));
}

// Every record of a crawl is stamped, nearly always within a second already
// formatted; a new second each time is what every stamp cost before.
void TimestampSameSecond(benchmark::State& state) {
  const std::time_t now = std::time(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(trelliq::FormatTimestamp(now));
}

void TimestampNewSecond(benchmark::State& state) {
  std::time_t when = std::time(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(trelliq::FormatTimestamp(++when));
}

std::string TaskFileText(int url_count) {
  std::string text = "[general]\nmaxDepth=3\n[performance]\nfileTimeout=60\n[urls]\n";
  for (int k = 1; k <= url_count; ++k) {
    text +=
        std::to_string(k) + "=http://www.example.com/list/page_" + std::to_string(k) + ".html\n";
  }
  return text;
}

// Reading a task file's list the way the settings reader does: key 1, 2, ...
void ReadUrlList(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string text = TaskFileText(count);
  for (auto _ : state) {
    const trelliq::IniDocument document = trelliq::IniDocument::Parse(text);
    for (int k = 1; k <= count; ++k) {
      benchmark::DoNotOptimize(document.GetString("urls", std::to_string(k), "", 511));
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BareCurlParse);
BENCHMARK(IsCrawlable);
BENCHMARK(SplitOnce);
BENCHMARK(ThreePartCalls);
BENCHMARK(Hash);
BENCHMARK(HostAsConnected);
BENCHMARK(TimestampSameSecond);
BENCHMARK(TimestampNewSecond);
BENCHMARK(ReadUrlList)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
