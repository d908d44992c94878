// MB/s of ParseDocument + ExtractLinks (character-set detection, decoding
// and the link walk included, into a sink that accepts every link) beside
// libxml2's bare SAX parse of the same files read the same way, over a
// corpus of real HTML pages (python3.11-doc's, or the folder given as
// TRELLIQ_BENCH_HTML). Prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/url_processor.h"
#include "pipeline/link_extraction.h"
#include "task/crawl_task.h"

namespace {

struct Corpus {
  std::vector<std::string> paths;
  std::int64_t bytes = 0;
};

const Corpus& Pages() {
  static const Corpus corpus = [] {
    Corpus c;
    const char* folder = std::getenv("TRELLIQ_BENCH_HTML");
    const std::filesystem::path root = folder ? folder : "/usr/share/doc/python3.11/html";
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file() && it->path().extension() == ".html") {
        c.paths.push_back(it->path().string());
        c.bytes += static_cast<std::int64_t>(it->file_size());
      }
    }
    return c;
  }();
  return corpus;
}

class NullSink : public trelliq::engine::WorkerSink {
 public:
  const trelliq::task::TaskSettings& Settings() const override { return settings_; }
  const trelliq::engine::RunFolders& Folders() const override { return folders_; }
  bool AddLink(trelliq::store::UrlRecord&) override { return true; }
  void AddPage(trelliq::store::UrlRecord&) override {}
  void AddFiltered(trelliq::store::UrlRecord&) override {}
  void AddFailed(trelliq::store::UrlRecord&) override {}
  void PushPageLog(trelliq::store::UrlRecord&) override {}
  void PushFilteredLog(trelliq::store::UrlRecord&) override {}
  void PushFailedLog(trelliq::store::UrlRecord&) override {}
  std::int64_t AddBytes(std::int64_t n) override { return n; }
  bool IsStopping() const override { return false; }
  void ReturnToQueue() override {}

 private:
  trelliq::task::TaskSettings settings_;
  trelliq::engine::RunFolders folders_;
};

void BM_ParseAndExtractLinks(benchmark::State& state) {
  const Corpus& corpus = Pages();
  NullSink sink;
  trelliq::store::UrlRecord page{};
  page.url.Assign("https://docs.python.org/3.11/library/index.html");
  page.level = 1;
  std::uint64_t links = 0;
  for (auto _ : state) {
    for (const std::string& path : corpus.paths) {
      std::int32_t failure = 0;
      auto parser =
          trelliq::pipeline::LinkParser::ParseDocument(path, page.url.view(), {}, failure);
      if (!parser) {
        state.SkipWithError("a page failed to parse");
        return;
      }
      const auto counts = parser->ExtractLinks(sink, page);
      links += counts.anchors + counts.others;
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus.bytes);
  state.counters["links"] =
      benchmark::Counter(static_cast<double>(links) / static_cast<double>(state.iterations()));
}

// The reference: the same files read in the same 64 KB pieces into libxml2's
// push parser with the same options and a SAX handler that does nothing.
void BM_BareLibxml2SaxParse(benchmark::State& state) {
  const Corpus& corpus = Pages();
  // Events are delivered, as to any SAX consumer, and ignored.
  htmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.startElement = [](void*, const xmlChar*, const xmlChar**) {};
  sax.endElement = [](void*, const xmlChar*) {};
  sax.characters = [](void*, const xmlChar*, int) {};
  std::vector<char> chunk(64 * 1024);
  for (auto _ : state) {
    for (const std::string& path : corpus.paths) {
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                           &std::fclose);
      htmlParserCtxtPtr context =
          htmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
      htmlCtxtUseOptions(context, HTML_PARSE_NONET | HTML_PARSE_RECOVER | HTML_PARSE_NOERROR |
                                      HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC);
      std::size_t got;
      while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
        htmlParseChunk(context, chunk.data(), static_cast<int>(got), 0);
      }
      htmlParseChunk(context, nullptr, 0, 1);
      htmlFreeParserCtxt(context);
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus.bytes);
}

BENCHMARK(BM_BareLibxml2SaxParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseAndExtractLinks)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's bytes per second for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, the median stands for the benchmark.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.run_name.function_name] = it->second.value;
    }
  }
  const std::map<std::string, double>& rates() const { return rates_; }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  xmlInitParser();
  benchmark::Initialize(&argc, argv);
  const Corpus& corpus = Pages();
  if (corpus.paths.empty()) {
    std::fprintf(stderr,
                 "No HTML pages found: install python3.11-doc or set TRELLIQ_BENCH_HTML to a "
                 "folder of .html files.\n");
    return 1;
  }
  std::printf("corpus: %zu pages, %.1f MB\n", corpus.paths.size(),
              static_cast<double>(corpus.bytes) / 1e6);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double bare = 0, links = 0;
  for (const auto& [name, rate] : reporter.rates()) {
    if (name == "BM_BareLibxml2SaxParse") bare = rate;
    if (name == "BM_ParseAndExtractLinks") links = rate;
  }
  if (bare > 0 && links > 0) {
    std::printf("link extraction %.1f MB/s, bare libxml2 SAX %.1f MB/s, ratio %.2fx\n", links / 1e6,
                bare / 1e6, links / bare);
  }
  return 0;
}
