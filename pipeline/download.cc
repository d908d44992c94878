#include "pipeline/download.h"

#include <zlib.h>

#include <ctime>

#include "base/ascii.h"
#include "base/resource_strings.h"

namespace trelliq::pipeline {
namespace {

using Clock = std::chrono::steady_clock;

// zlib's window: 15 bits; +16 reads the gzip wrapper, negative reads raw deflate.
constexpr int kZlibWindowBits = 15;
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kRawDeflateWindowBits = -15;
constexpr std::size_t kInflateOutputBytes = 64 * 1024;

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

void FileInPage(engine::WorkerSink& sink, store::UrlRecord& record, std::uint32_t code,
                const std::string& description) {
  record.status_code = code;
  record.reason.Assign(description);
  sink.AddPage(record);
  sink.PushPageLog(record);
}

bool LooksLikeZlibHeader(std::string_view data) {
  if (data.size() < 2) return false;
  unsigned b0 = static_cast<unsigned char>(data[0]);
  unsigned b1 = static_cast<unsigned char>(data[1]);
  return (b0 & 0x0F) == 8 && (b0 >> 4) <= 7 && ((b0 << 8) | b1) % 31 == 0;
}

bool StartsGzipMember(std::string_view data) {
  return data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1F &&
         static_cast<unsigned char>(data[1]) == 0x8B;
}

}  // namespace

bool AcceptsContentType(const task::TaskSettings& settings, std::string_view content_type) {
  if (Contains(content_type, "text/htm")) return true;
  if (!settings.allow_image && Contains(content_type, "image/")) return false;
  if (!settings.allow_audio && Contains(content_type, "audio/")) return false;
  if (!settings.allow_text && Contains(content_type, "text/")) return false;
  if (!settings.allow_application && Contains(content_type, "application/")) return false;
  return !content_type.empty();
}

bool CheckContentType(engine::WorkerSink& sink, store::UrlRecord& record,
                      std::string_view content_type) {
  if (AcceptsContentType(sink.Settings(), content_type)) return true;
  std::string type(content_type);
  FileInPage(sink, record, kCodeInvalidMimeType,
             FormatResourceString(kStrInvalidMimeType, type.c_str()));
  return false;
}

// ---------------------------------------------------------------------------

struct BodyInflater::Zlib {
  z_stream stream{};
  bool ready = false;

  Zlib() { ready = inflateInit2(&stream, kGzipWindowBits) == Z_OK; }
  ~Zlib() {
    if (ready) inflateEnd(&stream);
  }
  Zlib(const Zlib&) = delete;
  Zlib& operator=(const Zlib&) = delete;
};

BodyInflater::BodyInflater() : zlib_(std::make_unique<Zlib>()) {}
BodyInflater::~BodyInflater() = default;

void BodyInflater::Start(CompressedForm form, PageMemory* document, std::size_t max_output_bytes,
                         std::chrono::nanoseconds budget) {
  form_ = form;
  document_ = document;
  max_output_ = max_output_bytes;
  budget_ = budget;
  spent_ = std::chrono::nanoseconds(0);
  produced_ = 0;
  stream_ended_ = false;
  ignore_rest_ = false;
  held_.clear();
  failed_ = !zlib_->ready;
  window_known_ = form == CompressedForm::kGzip;
  if (!failed_ && window_known_) failed_ = inflateReset2(&zlib_->stream, kGzipWindowBits) != Z_OK;
}

bool BodyInflater::Fail() {
  failed_ = true;
  held_.clear();
  return false;
}

bool BodyInflater::Feed(std::string_view piece) {
  if (failed_) return false;
  if (ignore_rest_ || piece.empty()) return true;
  if (!window_known_) {
    // A deflate body is zlib-wrapped or raw, whichever its first two bytes say.
    held_.append(piece);
    if (held_.size() < 2) return true;
    window_known_ = true;
    const int bits = LooksLikeZlibHeader(held_) ? kZlibWindowBits : kRawDeflateWindowBits;
    if (inflateReset2(&zlib_->stream, bits) != Z_OK) return Fail();
    std::string first;
    first.swap(held_);
    return Inflate(first);
  }
  if (stream_ended_ && !held_.empty()) {
    // One byte after a gzip member's end is waiting for its second.
    held_.append(piece);
    std::string rest;
    rest.swap(held_);
    return Inflate(rest);
  }
  return Inflate(piece);
}

bool BodyInflater::Inflate(std::string_view input) {
  z_stream& stream = zlib_->stream;
  while (!input.empty()) {
    if (stream_ended_) {
      // Another gzip member may follow; anything else ends the data.
      if (form_ != CompressedForm::kGzip) {
        ignore_rest_ = true;
        return true;
      }
      if (input.size() < 2) {
        held_.assign(input);
        return true;
      }
      if (!StartsGzipMember(input)) {
        ignore_rest_ = true;
        return true;
      }
      if (inflateReset(&stream) != Z_OK) return Fail();
      stream_ended_ = false;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    for (;;) {
      // Output goes straight to the document's end; it counts only once
      // the limits have judged it.
      char* out = document_->Reserve(kInflateOutputBytes);
      const std::size_t room = std::min<std::size_t>(document_->room(), 1u << 30);
      stream.next_out = reinterpret_cast<Bytef*>(out);
      stream.avail_out = static_cast<uInt>(room);
      const Clock::time_point started = Clock::now();
      const int rc = inflate(&stream, Z_NO_FLUSH);
      spent_ += Clock::now() - started;
      const std::size_t produced = room - stream.avail_out;
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Fail();  // damaged
      produced_ += produced;
      if (produced_ > max_output_ || spent_ > budget_) return Fail();
      document_->Commit(produced);
      if (rc == Z_STREAM_END) {
        stream_ended_ = true;
        break;
      }
      // All input taken and all output handed over: wait for the next piece.
      if (stream.avail_in == 0 && stream.avail_out != 0) break;
      if (rc == Z_BUF_ERROR && produced == 0) return Fail();
    }
    input.remove_prefix(input.size() - stream.avail_in);
  }
  return true;
}

bool BodyInflater::Finish() {
  if (failed_) return false;
  if (!window_known_) {
    // A deflate body of one byte: too short to be anything.
    return Fail();
  }
  held_.clear();
  return stream_ended_;
}

// ---------------------------------------------------------------------------

bool DownloadBody(HttpRequest& request, engine::WorkerSink& sink, store::UrlRecord& record,
                  std::string_view content_encoding, PageBuffer& buffer) {
  const std::time_t start = std::time(nullptr);
  const std::int64_t file_timeout = sink.Settings().file_timeout;
  const bool gzip = EqualsIgnoringAsciiCase(content_encoding, "gzip");
  // The request offers deflate, and a deflate body parsed as it came would
  // yield no link at all.
  const bool deflate = EqualsIgnoringAsciiCase(content_encoding, "deflate");
  const bool compressed = gzip || deflate;
  buffer.document.clear();
  if (compressed) {
    buffer.inflater.Start(gzip ? CompressedForm::kGzip : CompressedForm::kDeflate, &buffer.document,
                          kMaxDecompressedBytes, kDecompressBudget);
  }

  // The body's size as the limit sees it: the buffer it was once read into
  // grew by 5120 bytes at a time, and the limit is judged only when it grows.
  std::size_t wire_bytes = 0;
  std::size_t capacity = 0;
  char chunk[kReadChunkBytes];
  // A chunk is read whole, as the limits expect; only a stop or a body that
  // trickles past its time ends a chunk early, so that the checks below come
  // in time.
  auto return_early = [&] {
    return sink.IsStopping() || std::time(nullptr) - start > file_timeout;
  };
  auto should_stop = [&sink] { return sink.IsStopping(); };
  for (;;) {
    ReadResult read = request.Read(chunk, sizeof chunk, return_early, should_stop);
    if (read.error != 0) {
      FileFailure(sink, record, read.error);
      return false;
    }
    if (read.bytes > 0) sink.AddBytes(static_cast<std::int64_t>(read.bytes));
    // A body that the stop cut short says nothing about the page: the next
    // run fetches it again.
    if (read.stopped || (read.bytes > 0 && sink.IsStopping())) {
      sink.ReturnToQueue();
      return false;
    }
    if (read.bytes == 0) break;
    const bool grows = wire_bytes + read.bytes > capacity;
    wire_bytes += read.bytes;
    const std::string_view piece(chunk, read.bytes);
    // A damaged stream is told at the end, like the limits that come first:
    // the rest is still read, so the size and time limits judge it as before.
    if (compressed) {
      buffer.inflater.Feed(piece);
    } else {
      buffer.document.append(piece);
    }
    if (grows) {
      capacity += kBodyGrowthBytes;
      if (wire_bytes / 1024 > kMaxBodyKilobytes) {
        FileInPage(sink, record, kCodeInvalidFileSize,
                   FormatResourceString(kStrInvalidFileSize, static_cast<int>(wire_bytes / 1024)));
        return false;
      }
    }
    const std::time_t elapsed = std::time(nullptr) - start;
    if (elapsed > file_timeout) {
      FileInPage(sink, record, kCodeDownloadTimeout,
                 FormatResourceString(kStrDownloadTimeout, static_cast<int>(elapsed)));
      return false;
    }
  }
  if (wire_bytes == 0) {
    FileInPage(sink, record, kCodeFileNull, std::string(ResourceString(kStrFileNull)));
    return false;
  }
  if (compressed && !buffer.inflater.Finish()) {
    FileInPage(sink, record, kCodeGzipFail, std::string(ResourceString(kStrGzipFail)));
    return false;
  }
  return true;
}

}  // namespace trelliq::pipeline
