// Compressed test bodies made with zlib.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

namespace trelliq::testing {

// The window size also selects the format: 15 alone gives the zlib wrapper, 16 added to it a gzip
// wrapper, and a negative value raw deflate without header or checksum.
inline constexpr int kGzipWindow = 15 + 16;
inline constexpr int kZlibWindow = 15;
inline constexpr int kRawDeflateWindow = -15;

inline std::string Compress(std::string_view data, int window_bits,
                            int level = Z_BEST_COMPRESSION) {
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
  // Sized for the worst case, so that a single deflate call with Z_FINISH can write the whole
  // stream.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace trelliq::testing
