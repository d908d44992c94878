#include "pipeline/download.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "base/ascii.h"
#include "base/fixed_text.h"
#include "base/resource_strings.h"
#include "base/url_helpers.h"

namespace trelliq::pipeline {
namespace {

using Clock = std::chrono::steady_clock;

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

// A file name taken from a URL may hold anything; the characters a name
// cannot hold, or that would make it another path, become "_".
std::string SafeNamePart(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
  }
  return out;
}

bool OnlyDots(std::string_view text) {
  return !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
}

// The longest prefix of `text` within both limits, cut at a character boundary.
std::string CutName(std::string_view text, std::size_t max_chars, std::size_t max_bytes) {
  std::size_t bytes = Utf8PrefixBytes(text, max_chars);
  while (bytes > max_bytes) {
    --bytes;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  }
  return std::string(text.substr(0, bytes));
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes all of `data`; false on any failure, the file then removed.
bool WriteWholeFile(const std::string& path, std::string_view data) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), file.get()) == data.size();
  ok = (std::fclose(file.release()) == 0) && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

class InflateStream {
 public:
  explicit InflateStream(int window_bits) { ok_ = inflateInit2(&stream_, window_bits) == Z_OK; }
  ~InflateStream() {
    if (ok_) inflateEnd(&stream_);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  bool ok() const { return ok_; }
  z_stream& get() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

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

bool Inflate(std::string_view data, CompressedForm form, std::FILE* out,
             std::size_t max_output_bytes, Clock::time_point deadline) {
  int window_bits =
      form == CompressedForm::kGzip ? 15 + 16 : (LooksLikeZlibHeader(data) ? 15 : -15);
  InflateStream inflater(window_bits);
  if (!inflater.ok()) return false;
  z_stream& stream = inflater.get();
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::vector<unsigned char> buffer(64 * 1024);
  std::size_t total = 0;
  for (;;) {
    if (Clock::now() > deadline) return false;
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    int rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) return false;  // damaged, or needs more than there is
    std::size_t produced = buffer.size() - stream.avail_out;
    total += produced;
    if (total > max_output_bytes) return false;
    if (produced > 0 && std::fwrite(buffer.data(), 1, produced, out) != produced) return false;
    if (rc == Z_STREAM_END) {
      std::string_view rest(reinterpret_cast<const char*>(stream.next_in), stream.avail_in);
      // gzip may concatenate members; whatever else follows is ignored, as
      // gzip itself does with trailing garbage.
      if (form != CompressedForm::kGzip || !StartsGzipMember(rest)) return true;
      if (inflateReset(&stream) != Z_OK) return false;
      continue;
    }
    if (produced == 0 && stream.avail_in == 0) return false;  // truncated
  }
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

std::string MakeLocalName(const task::TaskSettings& settings, const std::string& task_folder,
                          const std::string& download_folder, const store::UrlRecord& record,
                          std::string_view final_url, std::string_view content_type) {
  const bool html = Contains(content_type, "text/htm");
  std::string extension = UrlExtension(final_url);
  std::string base = SafeNamePart(UrlFileName(final_url, /*drop_extension=*/true));
  bool keep_extension = !extension.empty() && !Contains(record.url.view(), "?");
  for (std::string_view script : {".asp", ".aspx", ".php", ".jsp"}) {
    if (EqualsIgnoringAsciiCase(extension, script)) keep_extension = false;
  }
  std::string folder = html ? task_folder : download_folder;
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  std::string suffix = html                     ? ".html"
                       : keep_extension         ? SafeNamePart(extension)
                       : settings.jpeg_fallback ? ".jpeg"
                                                : "";

  // Room left for the base name: the whole path within its limit, the file
  // name within the file system's.
  auto fit = [&](std::string_view prefix, std::string_view tail) {
    std::size_t used_chars =
        Utf8CharacterCount(folder) + Utf8CharacterCount(prefix) + Utf8CharacterCount(tail);
    std::size_t used_bytes = prefix.size() + tail.size();
    std::size_t chars = used_chars < kMaxLocalPathChars ? kMaxLocalPathChars - used_chars : 0;
    std::size_t bytes = used_bytes < kMaxFileNameBytes ? kMaxFileNameBytes - used_bytes : 0;
    return CutName(base, chars, bytes);
  };

  if (settings.keep_file_names) {
    // A name of dots alone would name the folder itself or its parent.
    if (base.empty() || OnlyDots(base)) base = "null";
    for (unsigned n = 0; n < 100000; ++n) {
      std::string tail = (n > 0 ? "_" + std::to_string(n) : std::string()) + suffix;
      std::string path = folder + fit("", tail) + tail;
      if (!FileExists(path)) return path;
    }
    // Every name taken: fall back on the hash-based name below.
  }
  std::string prefix = std::to_string(HashUrl(record.url.view())) + "_";
  return folder + prefix + fit(prefix, suffix) + suffix;
}

bool DecompressToFile(std::string_view data, CompressedForm form, const std::string& path,
                      std::size_t max_output_bytes, Clock::time_point deadline) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  bool ok = Inflate(data, form, file.get(), max_output_bytes, deadline);
  ok = (std::fclose(file.release()) == 0) && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

bool DownloadBody(HttpRequest& request, engine::WorkerSink& sink, store::UrlRecord& record,
                  const std::string& local_path, std::string_view content_encoding) {
  const std::time_t start = std::time(nullptr);
  const std::int64_t file_timeout = sink.Settings().file_timeout;
  std::string body;
  // The buffer's size as the limit sees it: it grows by 5120 bytes at a
  // time, and the size limit is judged only when it grows. (The string
  // itself grows geometrically, so a 5 MB body is not copied a thousand times.)
  std::size_t capacity = 0;
  char chunk[kReadChunkBytes];
  // A chunk is read whole, as the limits expect; only a stop or a body that
  // trickles past its time ends a chunk early, so that the checks below come
  // in time.
  auto return_early = [&] {
    return sink.IsStopping() || std::time(nullptr) - start > file_timeout;
  };
  for (;;) {
    ReadResult read = request.Read(chunk, sizeof chunk, return_early);
    if (read.error != 0) {
      FileFailure(sink, record, read.error);
      return false;
    }
    if (read.bytes == 0) break;
    sink.AddBytes(static_cast<std::int64_t>(read.bytes));
    if (sink.IsStopping()) {
      FileInPage(sink, record, kCodeTerminated, std::string(ResourceString(kStrTerminated)));
      return false;
    }
    const bool grows = body.size() + read.bytes > capacity;
    body.append(chunk, read.bytes);
    if (grows) {
      capacity += kBodyGrowthBytes;
      if (body.size() / 1024 > kMaxBodyKilobytes) {
        FileInPage(sink, record, kCodeInvalidFileSize,
                   FormatResourceString(kStrInvalidFileSize, static_cast<int>(body.size() / 1024)));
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
  if (body.empty()) {
    FileInPage(sink, record, kCodeFileNull, std::string(ResourceString(kStrFileNull)));
    return false;
  }

  if (EqualsIgnoringAsciiCase(content_encoding, "gzip")) {
    const std::string compressed_path = local_path + ".gz";
    WriteWholeFile(compressed_path, body);
    if (!DecompressToFile(body, CompressedForm::kGzip, local_path, kMaxDecompressedBytes,
                          Clock::now() + kDecompressBudget)) {
      // The compressed file stays for whoever wants to look at it.
      FileInPage(sink, record, kCodeGzipFail, std::string(ResourceString(kStrGzipFail)));
      return false;
    }
    std::remove(compressed_path.c_str());
    return true;
  }
  if (EqualsIgnoringAsciiCase(content_encoding, "deflate")) {
    // The request offers deflate, and a deflate body parsed as it came would
    // yield no link at all.
    if (!DecompressToFile(body, CompressedForm::kDeflate, local_path, kMaxDecompressedBytes,
                          Clock::now() + kDecompressBudget)) {
      FileInPage(sink, record, kCodeGzipFail, std::string(ResourceString(kStrGzipFail)));
      return false;
    }
    return true;
  }
  // A file that cannot be written leaves no file; the parse then fails and
  // says so.
  WriteWholeFile(local_path, body);
  return true;
}

}  // namespace trelliq::pipeline
