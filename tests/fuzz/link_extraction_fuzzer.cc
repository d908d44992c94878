// Any bytes as a downloaded page: the parse and the link walk never crash,
// and every link they offer is within the record's limits.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/url_helpers.h"
#include "engine/url_processor.h"
#include "pipeline/link_extraction.h"
#include "task/crawl_task.h"

namespace {

class CheckingSink : public trelliq::engine::WorkerSink {
 public:
  const trelliq::task::TaskSettings& Settings() const override { return settings_; }
  const trelliq::engine::RunFolders& Folders() const override { return folders_; }
  bool AddLink(trelliq::store::UrlRecord& record) override {
    if (record.url.empty() || record.id != trelliq::HashUrl(record.url.view())) abort();
    return trelliq::IsCrawlableUrl(record.url.view());
  }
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

std::string PagePath() {
  static const std::string path = [] {
    std::string pattern = "/tmp/trelliq-fuzz-page-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) close(fd);
    return pattern;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the options, the rest is the page.
  trelliq::pipeline::ParseOptions options;
  if (size > 0) {
    options.want_anchors = (data[0] & 1) == 0;
    static const char* const kDefaults[] = {"gb2312",    "utf-8",      "big5",           "",
                                            "shift_jis", "iso-8859-1", "x-user-defined", "koi8-r"};
    options.default_charset = kDefaults[(data[0] >> 1) & 7];
    ++data;
    --size;
  }
  const std::string path = PagePath();
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  std::int32_t failure = 0;
  auto parser = trelliq::pipeline::LinkParser::ParseDocument(path, "http://fuzz.cn/a/b.html",
                                                             options, failure);
  if (!parser) abort();  // a readable file always parses
  if (parser->DocumentCharset().size() > 63 * 4) abort();
  CheckingSink sink;
  trelliq::store::UrlRecord page{};
  page.url.Assign("http://fuzz.cn/a/b.html");
  page.level = 2;
  parser->ExtractLinks(sink, page);
  return 0;
}
