// The response body: whether a content type is worth downloading, the name of
// the temporary file that receives the body, and the download itself, with
// its size, time and stop limits and the decompression of gzip and deflate.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/url_processor.h"
#include "pipeline/http_fetch.h"
#include "store/url_record.h"
#include "task/task_settings.h"

namespace trelliq::pipeline {

inline constexpr std::size_t kReadChunkBytes = 5120;
inline constexpr std::size_t kBodyGrowthBytes = 5120;
inline constexpr std::size_t kMaxBodyKilobytes = 5120;
// Decompression must be done within this time...
inline constexpr std::chrono::milliseconds kDecompressBudget{1500};
// ...and may not produce more than this: a larger output is a bomb.
inline constexpr std::size_t kMaxDecompressedBytes = 64u * 1024 * 1024;
// Longest local path, in characters. A file name also stays within the
// file system's 255 bytes.
inline constexpr std::size_t kMaxLocalPathChars = 259;
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Outcome codes of the download step.
inline constexpr std::uint32_t kCodeInvalidMimeType = 1000;
inline constexpr std::uint32_t kCodeInvalidFileSize = 1001;
inline constexpr std::uint32_t kCodeFileNull = 1002;
inline constexpr std::uint32_t kCodeDownloadTimeout = 1003;
inline constexpr std::uint32_t kCodeTerminated = 1004;
inline constexpr std::uint32_t kCodeGzipFail = 1005;

// Whether a response of this content type is downloaded: "text/htm" always;
// "image/", "audio/", "text/", "application/" only with their switch; an
// empty type never; any other type always. Case-sensitive substrings.
bool AcceptsContentType(const task::TaskSettings& settings, std::string_view content_type);

// AcceptsContentType; on rejection files the record in Page as code 1000.
bool CheckContentType(engine::WorkerSink& sink, store::UrlRecord& record,
                      std::string_view content_type);

// The temporary file for the body of `record`, fetched from `final_url`:
// HTML goes into the task folder, everything else into its download folder.
// The name never leaves its folder, whatever the URL holds.
std::string MakeLocalName(const task::TaskSettings& settings, const std::string& task_folder,
                          const std::string& download_folder, const store::UrlRecord& record,
                          std::string_view final_url, std::string_view content_type);

// Reads the body in chunks of at most 5120 bytes, writes it to `local_path`
// (decompressed when the content encoding is gzip or deflate) and returns
// true; or files the failure (codes 1001 to 1005 in Page, a read error in
// Failed) and returns false, leaving no file behind, except the ".gz" file of
// a gzip body that could not be decompressed.
bool DownloadBody(HttpRequest& request, engine::WorkerSink& sink, store::UrlRecord& record,
                  const std::string& local_path, std::string_view content_encoding);

// Decompression of a complete body into a file.
enum class CompressedForm {
  kGzip,     // one or more gzip members
  kDeflate,  // zlib-wrapped or raw deflate, whichever the data is
};
// Writes the decompressed `data` to `path`. False, with no file at `path`,
// when the data is damaged or truncated, the output would exceed
// `max_output_bytes`, the time runs past `deadline`, or the file cannot be
// written.
bool DecompressToFile(std::string_view data, CompressedForm form, const std::string& path,
                      std::size_t max_output_bytes, std::chrono::steady_clock::time_point deadline);

}  // namespace trelliq::pipeline
