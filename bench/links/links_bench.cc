// Link extraction, side by side in one run over two sets of pages:
// python3.11-doc's HTML pages (or the folder named by TRELLIQ_BENCH_HTML)
// and generated Chinese pages in GBK (portal-style: navigation bars, news
// lists in tables, paragraphs of text, many links). For each set, in MB/s
// of page bytes:
//   - link extraction (ParseDocument from memory, PageTitle, ExtractLinks
//     into a sink that accepts every link: detection, decoding, tokenizing,
//     resolving and offering included);
//   - the previous link extraction (libxml2's HTML parser behind a guard),
//     and libxml2's bare SAX parse of the same pages with callbacks that do
//     nothing: the references, while libxml2 is installed;
//   - a plain memory scan that finds every "<" with memchr: the ceiling.
// Then links per second on one page of 10^4, 10^5 and 10^6 anchors, which
// shows that the walk stays linear. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/url_processor.h"
#include "pipeline/link_extraction.h"

#if TRELLIQ_BENCH_LIBXML2
#include <libxml/HTMLparser.h>

#include "bench/links/previous_link_extraction.h"
#endif

namespace {

struct Corpus {
  std::string name;
  // One address stands for the whole set: both extractions get it as the base of relative links,
  // whichever page they are reading.
  std::string page_url;
  std::vector<std::string> pages;
  // Must stay the sum of the sizes in pages, because the benchmarks multiply it by their iteration
  // count to report MB/s.
  std::int64_t bytes = 0;
};

// Reads the .html files under the folder into memory, so that no disk access falls into the timed
// loops. A missing folder sets the error code and ends the walk at once; the set is then empty,
// which main reports.
Corpus PythonDocs() {
  Corpus c{"python docs", "https://docs.python.org/3.11/library/index.html", {}, 0};
  const char* folder = std::getenv("TRELLIQ_BENCH_HTML");
  const std::filesystem::path root = folder ? folder : "/usr/share/doc/python3.11/html";
  std::error_code error;
  std::vector<std::filesystem::path> paths;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file() && it->path().extension() == ".html") paths.push_back(it->path());
  }
  // Directory order is unspecified. Sorting gives the pages the same order, and so the same memory
  // access pattern, on each run over the same folder.
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    // An empty file inserts nothing and still becomes a page, of zero bytes.
    bytes << in.rdbuf();
    c.pages.push_back(bytes.str());
    c.bytes += static_cast<std::int64_t>(c.pages.back().size());
  }
  return c;
}

// Chinese pages as portals write them, in GBK.
class GbkPageWriter {
 public:
  explicit GbkPageWriter(std::uint64_t seed) : rng_(seed) {}

  // Builds the page as UTF-8; ToGbk converts it afterwards. The random text comes from the
  // writer's running generator, so a page depends on the pages written before it, while the number
  // only goes into the script address and the ad link. A page has 74 to 272 anchors: 16 in the
  // bar, 1 ad and 8 in the footer, plus 3 to 7 boxes of 13 to 31 and 10 to 30 ranking rows.
  std::string Page(int number) {
    std::string p;
    // The page declares gb2312, whose characters GBK also contains with the same codes. The inline
    // script further down has a bare "<" in a comparison and addresses in strings, none of which
    // is markup.
    p += "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" />\n"
         "<title>" +
         Words(4, 9) + "_新闻中心_中华资讯网</title>\n<meta name=\"keywords\" content=\"" +
         Words(3, 6) + "\" />\n<meta name=\"description\" content=\"" + Words(10, 20) +
         "\" />\n<link href=\"/css/index.css\" rel=\"stylesheet\" type=\"text/css\" />\n"
         "<script type=\"text/javascript\" src=\"/js/jquery.min.js\"></script>\n"
         "<script type=\"text/javascript\">\nvar _hmt = _hmt || [];\n(function() {\n"
         "  var hm = document.createElement(\"script\");\n  hm.src = \"//hm.example.cn/hm.js?" +
         std::to_string(number) +
         "\";\n  var s = document.getElementsByTagName(\"script\")[0];\n"
         "  if (s && 1 < 2) s.parentNode.insertBefore(hm, s);\n})();\n</script>\n"
         "<style type=\"text/css\">\n.nav li{float:left;padding:0 8px}.box h2{font-size:14px}\n"
         "</style>\n</head>\n<body>\n<div id=\"top\"><div class=\"nav\"><ul>\n";
    for (int i = 0; i < 16; ++i) {
      p += "<li><a href=\"/" + Section(i) + "/\">" + Words(1, 2) + "</a></li>\n";
    }
    p += "</ul></div></div>\n<table width=\"960\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" "
         "align=\"center\">\n<tr><td width=\"650\" valign=\"top\">\n";
    const int boxes = Between(3, 7);
    for (int b = 0; b < boxes; ++b) {
      // The heading links repeat addresses of the navigation bar, since both start at section 0.
      // This gives the previous extraction's check for links already offered something to drop.
      p += "<div class=\"box\"><h2><a href=\"/" + Section(b) + "/\">" + Words(2, 3) +
           "</a></h2>\n<ul>\n";
      const int items = Between(12, 30);
      for (int i = 0; i < items; ++i) {
        // The date has no slash between month and day: May 12 gives "2023/0512", from which the
        // substr calls take "05" at 5 and "12" at 7. Days stop at 28, so they exist in any month.
        const std::string date = "2023/" + Two(Between(1, 12)) + Two(Between(1, 28));
        p += "<li><span class=\"date\">" + date.substr(5, 2) + "-" + date.substr(7, 2) +
             "</span><a href=\"/" + Section(b) + "/" + date + "/" +
             std::to_string(Between(10000, 99999)) + ".html\" target=\"_blank\" title=\"" +
             Words(5, 12) + "\">" + Words(5, 12) + "</a></li>\n";
      }
      p += "</ul></div>\n";
      const int paragraphs = Between(2, 6);
      for (int i = 0; i < paragraphs; ++i) {
        p += "<p>&nbsp;&nbsp;&nbsp;&nbsp;" + Words(40, 160) + "<br />" + Words(20, 80) + "</p>\n";
      }
    }
    p += "</td>\n<td width=\"300\" valign=\"top\">\n<table class=\"rank\" width=\"100%\">\n";
    const int rows = Between(10, 30);
    for (int i = 0; i < rows; ++i) {
      p += "<tr><td class=\"n\">" + std::to_string(i + 1) + "</td><td><a href=\"/rank/" +
           std::to_string(Between(100, 999)) + ".shtml\">" + Words(4, 9) + "</a></td><td>" +
           std::to_string(Between(1000, 99999)) + "</td></tr>\n";
    }
    // The "&amp;" in the address is an entity, so a reader has to decode attribute values and not
    // just copy them.
    p += "</table>\n<div class=\"ad\"><a href=\"http://ad.example.cn/click?id=" +
         std::to_string(number) +
         "&amp;pos=right\"><img src=\"/images/ad.gif\" width=\"300\" height=\"250\" "
         "alt=\"广告\" /></a></div>\n</td></tr>\n</table>\n<div id=\"footer\">\n";
    for (int i = 0; i < 8; ++i) {
      p += "<a href=\"/about/" + std::to_string(i) + ".html\">" + Words(2, 4) + "</a> | ";
    }
    p += "<br />版权所有 &copy; 2003-2023 中华资讯网 京ICP备05000000号\n</div>\n</body>\n</html>\n";
    return p;
  }

 private:
  // Both ends are included, so an index into an array of n entries needs n - 1 as its upper end.
  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  static std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
  std::string Section(int i) const {
    static const char* const kSections[] = {
        "news", "world",  "finance", "sports",  "ent",   "tech",  "auto", "house",
        "edu",  "health", "travel",  "culture", "photo", "video", "blog", "bbs"};
    // The modulus must equal the number of names above, and i must not be negative.
    return kSections[i % 16];
  }
  std::string Words(int low, int high) {
    static const char* const kWords[] = {
        "中国", "经济", "发展", "新闻", "记者", "报道",   "今天", "市场", "企业", "政府",
        "工作", "我们", "社会", "国际", "合作", "北京",   "上海", "文化", "教育", "科技",
        "公司", "投资", "增长", "城市", "人民", "服务",   "建设", "项目", "管理", "改革",
        "，",   "。",   "、",   "的",   "了",   "在",     "是",   "和",   "有",   "这",
        "年",   "月",   "日",   "表示", "目前", "进一步", "全国", "地区", "活动", "会议"};
    std::string out;
    const int n = Between(low, high);
    // Words are joined without spaces, as Chinese text is written. The limits count table entries,
    // not characters: an entry has one to three, and some are punctuation.
    for (int i = 0; i < n; ++i) out += kWords[Between(0, static_cast<int>(std::size(kWords)) - 1)];
    return out;
  }

  std::mt19937_64 rng_;
};

std::string ToGbk(const std::string& utf8) {
  // The result cannot outgrow this buffer: a character takes at least one byte in UTF-8 and at
  // most two in GBK. A text of 1,000 bytes gets room for 2,016.
  std::string out(utf8.size() * 2 + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_convert("GBK", "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                 utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  // Cuts the buffer to the bytes written. A failed conversion gives an empty string, which would
  // count as a page without bytes.
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(n) : 0);
  return out;
}

Corpus GbkPages() {
  Corpus c{"GBK pages", "http://www.example.cn/news/index.html", {}, 0};
  // One writer with a fixed seed serves the whole set, so a given build makes the same 400 pages
  // on each run and its results can be compared.
  GbkPageWriter writer(20230512);
  for (int i = 0; i < 400; ++i) {
    c.pages.push_back(ToGbk(writer.Page(i)));
    // Counted after the conversion, so MB/s refers to GBK bytes: a Chinese character counts as
    // two, not as the three it takes in UTF-8.
    c.bytes += static_cast<std::int64_t>(c.pages.back().size());
  }
  return c;
}

const std::vector<Corpus>& Corpora() {
  // Built once, on the first call, which main makes before it runs any benchmark; reading and
  // generating pages is therefore not timed.
  static const std::vector<Corpus> corpora = [] {
    std::vector<Corpus> c;
    // Must stay first: main looks at corpora[0] to tell whether the HTML folder had pages.
    c.push_back(PythonDocs());
    c.push_back(GbkPages());
    return c;
  }();
  return corpora;
}

class NullSink : public trelliq::engine::WorkerSink {
 public:
  const trelliq::task::TaskSettings& Settings() const override { return settings_; }
  const trelliq::engine::RunFolders& Folders() const override { return folders_; }
  // Accepting matters for the counts: the previous ExtractLinks leaves a refused link out of them,
  // and LinksOnOnePage expects n anchors back.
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

// The fields not set here stay zero or empty. With level 1, the previous extraction gives anchors
// level 2 and leaves frames and refreshes at 1.
trelliq::store::UrlRecord PageRecord(const std::string& url) {
  trelliq::store::UrlRecord page{};
  page.url.Assign(url);
  page.level = 1;
  return page;
}

void Extraction(benchmark::State& state, const Corpus& corpus) {
  NullSink sink;
  const trelliq::store::UrlRecord page = PageRecord(corpus.page_url);
  std::uint64_t links = 0;
  for (auto _ : state) {
    for (const std::string& body : corpus.pages) {
      std::int32_t failure = 0;
      auto parser = trelliq::pipeline::LinkParser::ParseDocument(std::string_view(body),
                                                                 corpus.page_url, {}, failure);
      // The title is not used here, so DoNotOptimize keeps the compiler from removing the work of
      // producing it.
      benchmark::DoNotOptimize(parser->PageTitle());
      const auto counts = parser->ExtractLinks(sink, page);
      links += counts.anchors + counts.others;
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus.bytes);
  // The sum runs over all iterations, so dividing gives the links of one pass: 150,000 links after
  // 3 iterations show as 50,000.
  state.counters["links"] =
      benchmark::Counter(static_cast<double>(links) / static_cast<double>(state.iterations()));
}

#if TRELLIQ_BENCH_LIBXML2
// Keeps the same loop, sink and page record as Extraction, so that the two rates differ by the
// extraction itself. A change to one loop belongs in the other too.
void PreviousExtraction(benchmark::State& state, const Corpus& corpus) {
  NullSink sink;
  const trelliq::store::UrlRecord page = PageRecord(corpus.page_url);
  std::uint64_t links = 0;
  for (auto _ : state) {
    for (const std::string& body : corpus.pages) {
      auto parser = trelliq::bench::PreviousParseDocument(body, corpus.page_url, {});
      benchmark::DoNotOptimize(parser->PageTitle());
      const auto counts = parser->ExtractLinks(sink, page);
      links += counts.anchors + counts.others;
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus.bytes);
  state.counters["links"] =
      benchmark::Counter(static_cast<double>(links) / static_cast<double>(state.iterations()));
}

// libxml2's push parser with the options link extraction used and SAX
// callbacks that do nothing, fed the same 64 KB pieces.
void BareLibxml2Sax(benchmark::State& state, const Corpus& corpus) {
  htmlSAXHandler sax;
  // Callbacks left null are skipped by libxml2, so the handler must be cleared before the three
  // below are set.
  std::memset(&sax, 0, sizeof sax);
  sax.startElement = [](void*, const xmlChar*, const xmlChar**) {};
  sax.endElement = [](void*, const xmlChar*) {};
  sax.characters = [](void*, const xmlChar*, int) {};
  constexpr std::size_t kPiece = 64 * 1024;
  for (auto _ : state) {
    for (const std::string& body : corpus.pages) {
      htmlParserCtxtPtr context =
          htmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
      // These are the options PreviousParseDocument sets; the two lists have to stay equal for the
      // comparison to hold. Here the page's bytes go in as they are, without the decoding step
      // that the previous extraction runs first.
      htmlCtxtUseOptions(context, HTML_PARSE_NONET | HTML_PARSE_RECOVER | HTML_PARSE_NOERROR |
                                      HTML_PARSE_NOWARNING | HTML_PARSE_IGNORE_ENC);
      // A page of 150,000 bytes goes in as 65,536, 65,536 and 18,928 bytes. An empty page skips
      // the loop and gets just the closing call.
      for (std::size_t at = 0; at < body.size(); at += kPiece) {
        htmlParseChunk(context, body.data() + at,
                       static_cast<int>(std::min(kPiece, body.size() - at)), 0);
      }
      // The last argument tells the push parser that the input has ended, so it handles what it
      // still holds back and closes open elements.
      htmlParseChunk(context, nullptr, 0, 1);
      htmlFreeParserCtxt(context);
    }
  }
  state.SetBytesProcessed(state.iterations() * corpus.bytes);
}
#endif

// Every "<" found with memchr: as fast as any reading of the markup can be.
void MemchrScan(benchmark::State& state, const Corpus& corpus) {
  std::uint64_t found = 0;
  for (auto _ : state) {
    for (const std::string& body : corpus.pages) {
      const char* p = body.data();
      const char* end = p + body.size();
      // Stepping past each hit keeps the scan moving. In "a<b<" the hits are at 1 and 3; then p
      // equals end, memchr searches zero bytes and returns null, and the loop ends with 2 found.
      while (
          (p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p))))) {
        ++found;
        ++p;
      }
    }
  }
  // Using the count keeps the compiler from dropping the scan as dead code.
  benchmark::DoNotOptimize(found);
  state.SetBytesProcessed(state.iterations() * corpus.bytes);
}

// One page of `n` anchors: links per second should not fall as n grows.
void LinksOnOnePage(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::string body = "<html><head><title>many</title></head><body>\n";
  for (std::size_t i = 0; i < n; ++i) {
    // The number makes each address different, so the count below can reach n even where repeated
    // links are dropped.
    body += "<a href=\"/item/" + std::to_string(i) + ".html\">item " + std::to_string(i) + "</a>\n";
  }
  NullSink sink;
  const trelliq::store::UrlRecord page = PageRecord("http://many.cn/list.html");
  for (auto _ : state) {
    std::int32_t failure = 0;
    auto parser = trelliq::pipeline::LinkParser::ParseDocument(
        std::string_view(body), "http://many.cn/list.html", {}, failure);
    const auto counts = parser->ExtractLinks(sink, page);
    // Lost links would make the rate look better than it is, so a wrong count marks the run as
    // failed.
    if (counts.anchors != n) state.SkipWithError("links were lost");
  }
  // Sets items_per_second, which no other benchmark here does; RatioReporter's items_ therefore
  // holds just these runs.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

// Keeps each benchmark's rate for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints through the base class first, then records the rates. A later run replaces an earlier
  // one of the same name, so the median, reported after the single repetitions, is what remains.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, the median stands for the benchmark.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.run_name.function_name] = it->second.value;
      auto items = run.counters.find("items_per_second");
      if (items != run.counters.end()) {
        // The argument is part of the key, as in "links on one page/10000"; without it the three
        // page sizes would overwrite one another.
        items_[run.run_name.function_name + "/" + run.run_name.args] = items->second.value;
      }
    }
  }
  // Returns 0 for a benchmark that did not run, for example one left out by a filter or built
  // without libxml2. main relies on this to skip the ratio and never divides by it.
  double Rate(const std::string& name) const {
    auto it = rates_.find(name);
    return it == rates_.end() ? 0 : it->second;
  }
  const std::map<std::string, double>& items() const { return items_; }

 private:
  std::map<std::string, double> rates_;
  std::map<std::string, double> items_;
};

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags, such as a filter, out of argv, and has to come before the
  // benchmarks run.
  benchmark::Initialize(&argc, argv);
  const auto& corpora = Corpora();
  if (corpora[0].pages.empty()) {
    std::fprintf(stderr,
                 "No HTML pages found: install python3.11-doc or set TRELLIQ_BENCH_HTML to a "
                 "folder of .html files.\n");
    return 1;
  }
  for (const Corpus& c : corpora) {
    std::printf("%s: %zu pages, %.1f MB\n", c.name.c_str(), c.pages.size(),
                static_cast<double>(c.bytes) / 1e6);
    // The names registered here are the keys looked up after the run. Renaming one in a single
    // place makes its ratio vanish from the summary without an error.
    benchmark::RegisterBenchmark((c.name + "/memchr scan").c_str(), MemchrScan, c)
        ->Unit(benchmark::kMillisecond);
#if TRELLIQ_BENCH_LIBXML2
    benchmark::RegisterBenchmark((c.name + "/bare libxml2 SAX").c_str(), BareLibxml2Sax, c)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((c.name + "/previous extraction").c_str(), PreviousExtraction, c)
        ->Unit(benchmark::kMillisecond);
#endif
    benchmark::RegisterBenchmark((c.name + "/link extraction").c_str(), Extraction, c)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("links on one page", LinksOnOnePage)
      ->Arg(10'000)
      ->Arg(100'000)
      ->Arg(1'000'000)
      ->Unit(benchmark::kMillisecond);
  RatioReporter reporter;
  // The reporter holds no rates until this call returns, so the summary has to follow it.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Corpus& c : corpora) {
    const double ours = reporter.Rate(c.name + "/link extraction");
    const double previous = reporter.Rate(c.name + "/previous extraction");
    const double bare = reporter.Rate(c.name + "/bare libxml2 SAX");
    const double scan = reporter.Rate(c.name + "/memchr scan");
    // Without a rate for link extraction there is nothing to compare, so the set gets no line.
    if (ours <= 0) continue;
    std::printf("%s: link extraction %.1f MB/s", c.name.c_str(), ours / 1e6);
    if (previous > 0)
      std::printf(", %.2fx the previous (%.1f MB/s)", ours / previous, previous / 1e6);
    if (bare > 0) std::printf(", %.2fx bare libxml2 SAX (%.1f MB/s)", ours / bare, bare / 1e6);
    // Printed as a fraction of the ceiling, not as a speedup: 300 MB/s against a scan of 6,000
    // MB/s gives 0.05.
    if (scan > 0) std::printf(", %.2f of a memchr scan (%.0f MB/s)", ours / scan, scan / 1e6);
    std::printf("\n");
  }
  for (const auto& [name, rate] : reporter.items()) {
    std::printf("%s: %.2f million links/s\n", name.c_str(), rate / 1e6);
  }
  return 0;
}
