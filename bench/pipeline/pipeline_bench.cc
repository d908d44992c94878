// Pipeline CPU per URL: every HTML page of a folder fetched through
// ProcessUrl from a local server (request, download and inflating into
// memory, parse, link walk), beside the same pages' link extraction alone
// (ParseDocument, PageTitle and ExtractLinks over the pages read into memory
// beforehand). Both run in this process against a null engine that accepts
// every link; the server's CPU is not counted. Figures are medians over the
// rounds; run.sh sets several builds side by side on one server.
//
// trelliq_pipeline_bench --base http://127.0.0.2:PORT --root FOLDER
//                        [--rounds N] [--limit PAGES]

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/url_helpers.h"
#include "engine/url_processor.h"
#include "pipeline/link_extraction.h"
#include "pipeline/pipeline.h"
#include "task/crawl_task.h"

namespace fs = std::filesystem;
using namespace trelliq;

namespace {

// Counts the CPU time of the whole process over all its threads, so threads a library starts are
// included, while another process such as the server is not. One reading means nothing by itself;
// main subtracts two.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The monotonic clock does not jump when the system time is set. Its zero point is arbitrary, so
// only differences are used.
double WallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The sink both halves of a round report to. It keeps counts and drops the records. main makes a
// new one for each half, so the counts start at zero and cover one pass over the pages.
class NullEngine : public engine::WorkerSink {
 public:
  NullEngine(task::CrawlTask& task, task::TaskSettings settings)
      : folders_{task.task_folder(), task.download_folder()}, settings_(std::move(settings)) {}
  const task::TaskSettings& Settings() const override { return settings_; }
  const engine::RunFolders& Folders() const override { return folders_; }
  // Accepts without looking for duplicates: a link found on two pages counts twice, in both halves
  // alike.
  bool AddLink(store::UrlRecord&) override {
    ++links;
    return true;
  }
  // A page delivered with another status, say 404, goes to other_outcomes, so that pages can be
  // compared with the number of files at the end.
  void AddPage(store::UrlRecord& record) override {
    if (record.status_code == 200)
      ++pages;
    else
      ++other_outcomes;
  }
  void AddFiltered(store::UrlRecord&) override { ++other_outcomes; }
  void AddFailed(store::UrlRecord&) override { ++other_outcomes; }
  void PushPageLog(store::UrlRecord&) override {}
  void PushFilteredLog(store::UrlRecord&) override {}
  void PushFailedLog(store::UrlRecord&) override {}
  // Returns the new running total, not the amount added: after 100 bytes, AddBytes(50) returns
  // 150.
  std::int64_t AddBytes(std::int64_t n) override { return bytes += n; }
  bool IsStopping() const override { return false; }
  void ReturnToQueue() override {}

  // Atomic, so bytes may be added from several threads at once. The plain counters below need
  // their calls to come one at a time.
  std::atomic<std::int64_t> bytes{0};
  std::size_t links = 0;
  std::size_t pages = 0;
  std::size_t other_outcomes = 0;

 private:
  const engine::RunFolders folders_;
  const task::TaskSettings settings_;
};

struct Figures {
  double cpu_seconds = 0;
  double wall_seconds = 0;
};

// Takes a copy, so sorting leaves the caller's order alone. Needs at least one value, which the
// minimum of one round ensures. An even count gives the upper of the two middle values: of four,
// the third smallest.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string base;
  std::string root;
  int rounds = 5;
  std::size_t limit = 0;
  // Arguments are read in pairs. An unknown key is skipped with its value, and a last key without
  // a value is ignored. A round count of 0, or one that is no number, becomes 1; a limit of 0
  // means no limit.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--base")
      base = argv[i + 1];
    else if (key == "--root")
      root = argv[i + 1];
    else if (key == "--rounds")
      rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (key == "--limit")
      limit = static_cast<std::size_t>(std::atoll(argv[i + 1]));
  }
  if (base.empty() || root.empty()) {
    std::fprintf(stderr,
                 "usage: %s --base http://127.0.0.2:PORT --root FOLDER [--rounds N] [--limit N]\n",
                 argv[0]);
    return 2;
  }

  std::vector<std::string> pages;      // relative paths
  std::vector<std::string> documents;  // their bytes, read before any timing
  std::uintmax_t total_bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // The match is exact, so .htm and .HTML files are left out.
    if (entry.is_regular_file() && entry.path().extension() == ".html") {
      pages.push_back(fs::relative(entry.path(), root).string());
    }
  }
  // A directory is listed in no fixed order. Sorting before the cut makes a limit choose the same
  // pages in each run.
  std::sort(pages.begin(), pages.end());
  if (limit > 0 && pages.size() > limit) pages.resize(limit);
  // Keeps documents in step with pages: the extraction half uses one index for both.
  for (const std::string& page : pages) {
    std::ifstream in(fs::path(root) / page, std::ios::binary);
    documents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    total_bytes += documents.back().size();
  }
  if (pages.empty()) {
    std::fprintf(stderr, "no HTML pages under %s\n", root.c_str());
    return 1;
  }

  // mkdtemp writes the final name into this array, so it must be writable, and scratch points into
  // it.
  char scratch_pattern[] = "/tmp/trelliq-pipeline-bench-XXXXXX";
  const char* scratch = mkdtemp(scratch_pattern);
  if (!scratch) return 1;
  task::CrawlTask task(std::string(scratch) + "/bench.TRQv8");
  task::TaskSettings settings;

  pipeline::PipelineOptions options;
  options.home_dir = scratch;  // no browser cookies
  // One processor serves all the rounds, so creating it is not part of any timing.
  auto processor = pipeline::CreatePipeline(options);

  std::vector<double> extract_cpu, extract_wall, pipeline_cpu, pipeline_wall;
  std::size_t links_extracted = 0, links_fetched = 0, pages_fetched = 0, others = 0;
  std::int64_t bytes_fetched = 0;
  // Both halves run back to back in each round, so a slow drift of the machine falls on both and
  // not on one.
  for (int round = 0; round < rounds; ++round) {
    {
      NullEngine sink(task, settings);
      double cpu = CpuSeconds(), wall = WallSeconds();
      for (std::size_t i = 0; i < pages.size(); ++i) {
        std::string url = base + "/" + pages[i];
        store::UrlRecord record{};
        record.url.Assign(url);
        record.id = HashUrl(url);
        std::int32_t failure = 0;
        pipeline::ParseOptions parse_options;
        // The parser gets a view of the bytes already in memory, so no file is read while the
        // clock runs. It is destroyed at the end of each pass, inside the timing.
        auto parser = pipeline::LinkParser::ParseDocument(std::string_view(documents[i]), url,
                                                          parse_options, failure);
        // A page without a parser adds no links but still counts in the per-URL average.
        if (!parser) continue;
        // The title is not used; the call is here for its cost.
        std::string title = parser->PageTitle();
        parser->ExtractLinks(sink, record);
      }
      extract_cpu.push_back(CpuSeconds() - cpu);
      extract_wall.push_back(WallSeconds() - wall);
      // Overwritten in each round: the counts printed are those of the last round, while the times
      // are medians over all of them.
      links_extracted = sink.links;
    }
    {
      NullEngine sink(task, settings);
      double cpu = CpuSeconds(), wall = WallSeconds();
      for (const std::string& page : pages) {
        std::string url = base + "/" + page;
        store::UrlRecord record{};
        record.url.Assign(url);
        record.id = HashUrl(url);
        record.charset.Assign("-");
        processor->ProcessUrl(sink, record);
      }
      pipeline_cpu.push_back(CpuSeconds() - cpu);
      pipeline_wall.push_back(WallSeconds() - wall);
      links_fetched = sink.links;
      pages_fetched = sink.pages;
      others = sink.other_outcomes;
      bytes_fetched = sink.bytes;
    }
  }
  fs::remove_all(scratch);

  const double n = static_cast<double>(pages.size());
  // The size of the files as read from disk, in units of 10^6 bytes. Both table rows divide this
  // same figure, also where the transfer itself had another size.
  const double mb = static_cast<double>(total_bytes) / 1e6;
  const double e_cpu = Median(extract_cpu), e_wall = Median(extract_wall);
  const double p_cpu = Median(pipeline_cpu), p_wall = Median(pipeline_wall);
  std::printf(
      "pages: %zu (%.1f MB), rounds: %d; fetched: %zu pages 200, %zu other outcomes, "
      "%lld bytes counted\n",
      pages.size(), mb, rounds, pages_fetched, others, static_cast<long long>(bytes_fetched));
  std::printf("links: %zu by extraction alone, %zu through the pipeline\n", links_extracted,
              links_fetched);
  std::printf("%-34s %14s %14s %10s\n", "", "CPU us/URL", "wall us/URL", "CPU MB/s");
  // For example, 0.5 CPU seconds for 1000 pages of 50 MB in total print as 500 us per URL and 100
  // MB/s.
  std::printf("%-34s %14.0f %14.0f %10.1f\n", "link extraction alone (memory)", e_cpu / n * 1e6,
              e_wall / n * 1e6, mb / e_cpu);
  std::printf("%-34s %14.0f %14.0f %10.1f\n", "pipeline (fetch + download + links)",
              p_cpu / n * 1e6, p_wall / n * 1e6, mb / p_cpu);
  std::printf("pipeline / extraction, CPU per URL: %.2f\n", p_cpu / e_cpu);
  // Succeeds only if each page came back with status 200 in the last round, so a script notices a
  // server that did not deliver them.
  return pages_fetched == pages.size() ? 0 : 1;
}
