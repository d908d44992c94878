// Link extraction: parses a downloaded page and offers its links to the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/url_processor.h"
#include "store/url_record.h"

namespace trelliq::pipeline {

struct LinkCounts {
  std::uint32_t anchors = 0;  // accepted anchor links, queued at level + 1
  std::uint32_t others = 0;   // accepted frames and refresh targets, same level
};

struct ParseOptions {
  bool want_anchors = true;                 // false at the task's maxDepth
  std::string default_charset = "gb2312";   // for a page that declares none
};

// A parsed page. Holds the links found, in document order, resolved against
// the page's base URL, until ExtractLinks offers them.
class LinkParser {
 public:
  virtual ~LinkParser() = default;

  // Parses the file at `local_path` (the body of `record`, fetched from
  // `final_url`). Returns null when the file cannot be read or parsed; then
  // `failure_code` holds the failure's code.
  static std::unique_ptr<LinkParser> ParseDocument(const std::string& local_path,
                                                   std::string_view final_url,
                                                   const ParseOptions& options,
                                                   std::int32_t& failure_code);

  // The page's title, at most 511 characters.
  virtual std::string PageTitle() const = 0;
  // The page's declared character set in lower case ("gb2312", "utf-8").
  virtual std::string DocumentCharset() const = 0;
  // Offers every link to sink.AddLink as a record derived from `page` (level,
  // referrer, charset and title set as the crawl needs) and counts those accepted.
  virtual LinkCounts ExtractLinks(engine::WorkerSink& sink, const store::UrlRecord& page) = 0;
};

}  // namespace trelliq::pipeline
