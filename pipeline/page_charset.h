// The character set of a downloaded page and its decoding to UTF-8, as the
// HTML and Encoding standards define them: a byte-order mark, else a meta
// declaration found by the prescan of the first 1024 bytes, else a default.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace trelliq::pipeline {

// The prescan looks no further than this.
inline constexpr std::size_t kPrescanBytes = 1024;

// The standard name of the encoding a label stands for, as the Encoding
// Standard maps labels ("gb2312" -> "GBK", "latin1" -> "windows-1252");
// empty when the label is unknown. Surrounding blanks and letter case of
// the label do not matter.
std::string_view EncodingForLabel(std::string_view label);

// What the prescan found in a meta element: the label as declared (lower
// case, trimmed) and its encoding. Empty when no usable declaration exists.
struct DeclaredCharset {
  std::string label;
  std::string_view encoding;
};
DeclaredCharset PrescanForCharset(std::string_view head);

// Whether `bytes` are well-formed UTF-8 holding at least one non-ASCII
// character: what decides the character set of an undeclared page.
bool IsUtf8WithNonAscii(std::string_view bytes);

struct PageCharset {
  enum class Source { kByteOrderMark, kMetaDeclaration, kUtf8Guess, kDefault };
  // The name links carry as their character set, lower case: the declared
  // label, or the encoding's own name where the label would match no row of
  // the character-set table ("utf8" -> "utf-8"). A UTF-16 byte-order mark
  // gives "unicode" or "unicodefffe", whose links go out unconverted.
  std::string name;
  std::string_view encoding;  // how the bytes are decoded
  Source source = Source::kDefault;
  std::size_t bom_bytes = 0;  // bytes of the byte-order mark to skip
};

// The character set of a page from its first bytes (at least kPrescanBytes
// of them when the page is that long). `valid_utf8_with_non_ascii` says
// whether the whole page is well-formed UTF-8 holding a non-ASCII
// character; it decides an undeclared page. `default_charset` names the
// character set of every other undeclared page.
PageCharset DetectPageCharset(std::string_view head, bool valid_utf8_with_non_ascii,
                              std::string_view default_charset);

// Whether every ASCII byte of a page in `encoding` (a name of
// EncodingForLabel) is that ASCII character, so that markup can be read from
// the bytes themselves: true for UTF-8, the single-byte code pages, GBK,
// gb18030, Big5, Shift_JIS, EUC-JP and EUC-KR; false for UTF-16 and the
// encodings that shift between character sets (ISO-2022-*, HZ-GB-2312).
bool KeepsAsciiBytes(std::string_view encoding);
// Whether a character of `encoding` can end in an ASCII byte as high as
// "]" (GBK, gb18030, Big5, Shift_JIS): "]]>" cannot be found by its bytes.
bool HasAsciiTrailBytes(std::string_view encoding);

// Appends `bytes` as well-formed UTF-8: each maximal malformed piece, and
// every NUL unless `keep_nul`, becomes U+FFFD.
void AppendSanitizedUtf8(std::string_view bytes, std::string& out, bool keep_nul = false);

// Decodes a page in pieces to UTF-8. Malformed input and NUL characters
// become U+FFFD, so the result is always well-formed UTF-8 without NUL.
class PageDecoder {
 public:
  virtual ~PageDecoder() = default;
  // A decoder for an encoding name of EncodingForLabel; windows-1252 for an
  // empty or unknown one.
  static std::unique_ptr<PageDecoder> ForEncoding(std::string_view encoding);
  // Appends the text of `bytes` to `out`; `last` ends the input.
  virtual void Decode(std::string_view bytes, bool last, std::string& out) = 0;
  // Appends the text of `bytes` taken as a whole input of its own (the
  // decoder starts afresh and ends with them); `keep_nul` keeps NULs.
  virtual void DecodePiece(std::string_view bytes, std::string& out, bool keep_nul = false) = 0;
  // The text of `bytes`: `bytes` itself when decoding would change nothing
  // (clean UTF-8 in a UTF-8 page), else `storage` holding the decoded text.
  // The result is valid until `storage` or the memory of `bytes` changes.
  virtual std::string_view DecodeView(std::string_view bytes, bool last, std::string& storage) {
    storage.clear();
    Decode(bytes, last, storage);
    return storage;
  }
};

}  // namespace trelliq::pipeline
