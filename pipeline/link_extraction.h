// Link extraction: reads a downloaded page as a browser reads it and offers
// its links to the engine.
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
  // The run began to stop during the walk, which ended early: the page's
  // outcome is not known.
  bool stopped = false;
};

// Failure codes of ParseDocument, in the form of the platform's error
// results (negative as signed 32-bit numbers); code.ini describes them.
inline constexpr std::int32_t kParseFailed = static_cast<std::int32_t>(0x80004005);

struct ParseOptions {
  bool want_anchors = true;                // false at the task's maxDepth
  std::string default_charset = "gb2312";  // for a page that declares none
};

// A page read for its links, in document order, each resolved against the
// base URL where it was found. One parser serves one worker: not thread-safe.
class LinkParser {
 public:
  virtual ~LinkParser() = default;

  // The parser of `document`, the whole (decompressed) body of a page
  // fetched from `final_url`. The parser keeps views into `document`: the
  // caller keeps it alive and unchanged until the parser is destroyed.
  // Never fails (`failure_code` is 0): any bytes are a page. Nothing is
  // fetched or run. The page's character set comes from a byte-order mark,
  // else a meta declaration in its first 1024 bytes, else
  // options.default_charset (a page that is well-formed UTF-8 with
  // non-ASCII text counts as "utf-8"). Reading the markup waits for the
  // first PageTitle or ExtractLinks.
  static std::unique_ptr<LinkParser> ParseDocument(std::string_view document,
                                                   std::string_view final_url,
                                                   const ParseOptions& options,
                                                   std::int32_t& failure_code);

  // The page's title (its first title element, blanks collapsed), at most
  // 511 characters; empty when it has none. Called before ExtractLinks, it
  // reads the whole page first, without looking at the stop state.
  virtual std::string PageTitle() const = 0;
  // The page's declared character set in lower case ("gb2312", "utf-8");
  // empty only when it declares none and the default is empty.
  virtual std::string DocumentCharset() const = 0;
  // Offers every link to sink.AddLink as a record derived from `page` (level,
  // referrer, charset and title set as the crawl needs) and counts those accepted.
  // Links come in document order: anchors (when wanted) at the page's level
  // + 1, frames, inline frames and refresh targets at its level, each with
  // the base URL current where it was found as its referrer. A link met
  // again on the same page is offered once. The walk asks sink.IsStopping()
  // as it reads the page and every few hundred links, and ends early with
  // `stopped` set once the run stops. Call it once.
  virtual LinkCounts ExtractLinks(engine::WorkerSink& sink, const store::UrlRecord& page) = 0;
};

}  // namespace trelliq::pipeline
