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

// Failure codes of ParseDocument, in the form of the platform's error
// results (negative as signed 32-bit numbers); code.ini describes them.
inline constexpr std::int32_t kParseFailed = static_cast<std::int32_t>(0x80004005);
inline constexpr std::int32_t kParseFileNotFound = static_cast<std::int32_t>(0x80070002);
inline constexpr std::int32_t kParseAccessDenied = static_cast<std::int32_t>(0x80070005);

struct ParseOptions {
  bool want_anchors = true;                // false at the task's maxDepth
  std::string default_charset = "gb2312";  // for a page that declares none
};

// A parsed page. Holds the links found, in document order, resolved against
// the page's base URL, until ExtractLinks offers them.
class LinkParser {
 public:
  virtual ~LinkParser() = default;

  // Parses the file at `local_path` (the body of `record`, fetched from
  // `final_url`). Returns null when the file cannot be read or parsed; then
  // `failure_code` holds the failure's code: kParseFileNotFound,
  // kParseAccessDenied or kParseFailed. Reads the file in pieces, so memory
  // stays bounded by the links found, not by the page; nothing is fetched or
  // run. The page's character set comes from a byte-order mark, else a meta
  // declaration in its first 1024 bytes, else options.default_charset (a
  // page that is well-formed UTF-8 with non-ASCII text counts as "utf-8").
  static std::unique_ptr<LinkParser> ParseDocument(const std::string& local_path,
                                                   std::string_view final_url,
                                                   const ParseOptions& options,
                                                   std::int32_t& failure_code);
  // The same for the whole (decompressed) body in memory, which the caller
  // keeps alive until the parser is destroyed. Fails only with kParseFailed.
  static std::unique_ptr<LinkParser> ParseDocument(std::string_view document,
                                                   std::string_view final_url,
                                                   const ParseOptions& options,
                                                   std::int32_t& failure_code);

  // The page's title (its first title element, blanks collapsed), at most
  // 511 characters; empty when it has none.
  virtual std::string PageTitle() const = 0;
  // The page's declared character set in lower case ("gb2312", "utf-8");
  // empty only when it declares none and the default is empty.
  virtual std::string DocumentCharset() const = 0;
  // Offers every link to sink.AddLink as a record derived from `page` (level,
  // referrer, charset and title set as the crawl needs) and counts those accepted.
  // Links come in document order: anchors (when wanted) at the page's level
  // + 1, frames, inline frames and refresh targets at its level, each with
  // the base URL current where it was found as its referrer. A link met
  // again on the same page is offered once. Call it once.
  virtual LinkCounts ExtractLinks(engine::WorkerSink& sink, const store::UrlRecord& page) = 0;
};

}  // namespace trelliq::pipeline
