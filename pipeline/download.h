// The response body: whether a content type is worth downloading, and the
// download itself into memory, with its size, time and stop limits and the
// decompression of gzip and deflate as the bytes arrive. No file is written.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/url_processor.h"
#include "pipeline/http_fetch.h"
#include "pipeline/page_memory.h"
#include "store/url_record.h"
#include "task/task_settings.h"

namespace trelliq::pipeline {

inline constexpr std::size_t kReadChunkBytes = 5120;
inline constexpr std::size_t kBodyGrowthBytes = 5120;
inline constexpr std::size_t kMaxBodyKilobytes = 5120;
// The time that inflating one body may take in all...
inline constexpr std::chrono::milliseconds kDecompressBudget{1500};
// ...and the most it may produce: a larger output is a bomb.
inline constexpr std::size_t kMaxDecompressedBytes = 64u * 1024 * 1024;

// Outcome codes of the download step.
inline constexpr std::uint32_t kCodeInvalidMimeType = 1000;
inline constexpr std::uint32_t kCodeInvalidFileSize = 1001;
inline constexpr std::uint32_t kCodeFileNull = 1002;
inline constexpr std::uint32_t kCodeDownloadTimeout = 1003;
inline constexpr std::uint32_t kCodeGzipFail = 1005;

// Whether a response of this content type is downloaded: "text/htm" always;
// "image/", "audio/", "text/", "application/" only with their switch; an
// empty type never; any other type always. Case-sensitive substrings.
bool AcceptsContentType(const task::TaskSettings& settings, std::string_view content_type);

// AcceptsContentType; on rejection files the record in Page as code 1000.
bool CheckContentType(engine::WorkerSink& sink, store::UrlRecord& record,
                      std::string_view content_type);

enum class CompressedForm {
  kGzip,     // one or more gzip members
  kDeflate,  // zlib-wrapped or raw deflate, whichever the data is
};

// Inflates a compressed body piece by piece as it arrives, appending to a
// document in memory. One inflater serves body after body: Start keeps
// zlib's state, so a crawl does not allocate per page. zlib writes straight
// into the document.
// Not thread-safe; one per worker.
class BodyInflater {
 public:
  BodyInflater();
  ~BodyInflater();
  BodyInflater(const BodyInflater&) = delete;
  BodyInflater& operator=(const BodyInflater&) = delete;

  // Begins a body of `form`; its output goes to the end of `*document`,
  // which must outlive the body. At most `max_output_bytes` in all, and at
  // most `budget` spent inside zlib in all.
  void Start(CompressedForm form, PageMemory* document, std::size_t max_output_bytes,
             std::chrono::nanoseconds budget);
  // The next piece of the body. False once the data is damaged, the output
  // would exceed its bound or the time spent its budget; from then on every
  // piece is ignored and Finish says false.
  bool Feed(std::string_view piece);
  // The body has ended: true when everything fed was whole (a truncated
  // stream is damaged). After a gzip member another may follow; anything
  // else after the end of the data is ignored, as gzip itself does.
  bool Finish();

 private:
  bool Inflate(std::string_view input);
  bool Fail();

  struct Zlib;  // zlib's stream, made once
  std::unique_ptr<Zlib> zlib_;
  CompressedForm form_ = CompressedForm::kGzip;
  PageMemory* document_ = nullptr;
  std::size_t max_output_ = 0;
  std::chrono::nanoseconds budget_{0};
  std::chrono::nanoseconds spent_{0};
  std::size_t produced_ = 0;
  bool window_known_ = false;  // deflate: zlib or raw, told by the first two bytes
  bool stream_ended_ = false;  // the current stream (gzip member) is complete
  bool ignore_rest_ = false;   // what follows the data is not read
  bool failed_ = false;
  std::string held_;  // bytes kept until there are enough to tell what they start
};

// What one body is taken into: the document as the parser reads it
// (decompressed when the content encoding says gzip or deflate) and the
// inflater. A worker keeps one and reuses it page after page.
struct PageBuffer {
  PageMemory document;
  BodyInflater inflater;
};

// Reads the body in chunks of at most 5120 bytes into `buffer.document`
// (inflated on the way when the content encoding is gzip or deflate, in any
// letter case) and returns true; or files the failure (codes 1001, 1002,
// 1003 and 1005 in Page, a read error in Failed) and returns false; or, when
// the run's stop cut the body short, files nothing, gives the record back to
// the queue (sink.ReturnToQueue()) and returns false. The size limit counts
// the bytes as they came over the wire.
bool DownloadBody(HttpRequest& request, engine::WorkerSink& sink, store::UrlRecord& record,
                  std::string_view content_encoding, PageBuffer& buffer);

}  // namespace trelliq::pipeline
