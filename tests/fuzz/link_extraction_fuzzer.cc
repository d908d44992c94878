// Any bytes as a downloaded page, read from the fuzzer's memory as the
// pipeline hands a body over: the parse and the link walk never crash, and
// every link they offer is within the record's limits.
#include <stdlib.h>

#include <cstdint>
#include <string_view>

#include "base/fixed_text.h"
#include "base/url_helpers.h"
#include "engine/url_processor.h"
#include "pipeline/link_extraction.h"

namespace {

class CheckingSink : public trelliq::engine::WorkerSink {
 public:
  explicit CheckingSink(int stop_after) : stop_after_(stop_after) {}
  const trelliq::task::TaskSettings& Settings() const override { return settings_; }
  const trelliq::engine::RunFolders& Folders() const override { return folders_; }
  bool AddLink(trelliq::store::UrlRecord& record) override {
    if (record.url.empty() || record.id != trelliq::HashUrl(record.url.view())) abort();
    if (!trelliq::IsValidUtf8(record.url.view()) || !trelliq::IsValidUtf8(record.title.view())) {
      abort();
    }
    ++offered_;
    return trelliq::IsCrawlableUrl(record.url.view());
  }
  void AddPage(trelliq::store::UrlRecord&) override {}
  void AddFiltered(trelliq::store::UrlRecord&) override {}
  void AddFailed(trelliq::store::UrlRecord&) override {}
  void PushPageLog(trelliq::store::UrlRecord&) override {}
  void PushFilteredLog(trelliq::store::UrlRecord&) override {}
  void PushFailedLog(trelliq::store::UrlRecord&) override {}
  std::int64_t AddBytes(std::int64_t n) override { return n; }
  // A run that stops during the walk, for some inputs.
  bool IsStopping() const override { return stop_after_ >= 0 && offered_ >= stop_after_; }
  void ReturnToQueue() override {}

 private:
  trelliq::task::TaskSettings settings_;
  trelliq::engine::RunFolders folders_;
  int stop_after_;
  int offered_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the options, the rest is the page.
  trelliq::pipeline::ParseOptions options;
  int stop_after = -1;
  if (size > 0) {
    options.want_anchors = (data[0] & 1) == 0;
    static const char* const kDefaults[] = {"gb2312",    "utf-8",      "big5",           "",
                                            "shift_jis", "iso-8859-1", "x-user-defined", "koi8-r"};
    options.default_charset = kDefaults[(data[0] >> 1) & 7];
    if ((data[0] & 0x30) == 0x30) stop_after = (data[0] >> 6) * 100;
    ++data;
    --size;
  }
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  std::int32_t failure = 1;
  auto parser = trelliq::pipeline::LinkParser::ParseDocument(page, "http://fuzz.cn/a/b.html",
                                                             options, failure);
  if (!parser || failure != 0) abort();  // any bytes are a page
  if (parser->DocumentCharset().size() > 63 * 4) abort();
  CheckingSink sink(stop_after);
  trelliq::store::UrlRecord record{};
  record.url.Assign("http://fuzz.cn/a/b.html");
  record.level = 2;
  const auto counts = parser->ExtractLinks(sink, record);
  if (counts.stopped && stop_after < 0) abort();
  if (trelliq::Utf8CharacterCount(parser->PageTitle()) > 511) abort();
  return 0;
}
