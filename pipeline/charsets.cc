/*
 * Turns UTF-8 text into a URL in a chosen character set, with percent escapes for the bytes that
 * need them. EncodeUrl maps the charset name to a code page, finds that page's converter and
 * splits the text into ASCII and non-ASCII runs. ASCII runs are copied, while the others go
 * through ICU or iconv and come back as bytes grouped by character. The groups let the length
 * limit fall between characters instead of inside an escape or a multibyte sequence.
 */
#include "pipeline/charsets.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/ascii.h"
#include "pipeline/charset_converters_internal.h"

namespace trelliq::pipeline {
namespace {

// The order matters, because CodePageOf keeps the last row that matches: "iso-8859-15" also
// contains "iso-8859-1" and gets 28605 only because its own row comes later. Several names may
// share one code page. kCharsetRowCount has to change with the number of rows.
constexpr std::array<CharsetRow, kCharsetRowCount> kCharsetRows = {{
    {"utf-8", 65001},
    {"us-ascii", 20127},
    {"gb2312", 936},
    {"hz-gb-2312", 52936},
    {"GBK", 52936},
    {"GB18030", 52936},
    {"big5", 950},
    {"EUC-CN", 51936},
    {"iso-8859-1", 28591},
    {"iso-8859-7", 28597},
    {"iso-8859-3", 28593},
    {"iso-8859-15", 28605},
    {"iso-8859-9", 28599},
    {"windows-1254", 1254},
    {"Windows-1252", 1252},
    {"windows-1253", 1253},
    {"euc-kr", 51949},
    {"iso-2022-kr", 50225},
    {"euc-jp", 51932},
    {"shift_jis", 932},
    {"iso-2022-jp", 50220},
    {"iso-8859-6", 28596},
    {"iso-8859-2", 28592},
    {"windows-1256", 1256},
    {"windows-1250", 1250},
    {"ks_c_5601-1987", 949},
    {"iso-8859-4", 28594},
    {"windows-1257", 1257},
    {"windows-874", 874},
    {"windows-1258", 1258},
    {"Johab", 1361},
    {"x-mac-korean", 10003},
    {"csISO2022JP", 50221},
    {"x-mac-japanese", 10001},
    {"x-Chinese-CNS", 20000},
    {"x-Chinese-Eten", 20002},
    {"x-mac-chinesesimp", 10008},
    {"x-mac-chinesetrad", 10002},
    {"unicode", 1200},
    {"unicodeFFFE", 1201},
    {"utf-7", 65000},
    {"x-mac-arabic", 10004},
    {"ASMO-708", 708},
    {"DOS-720", 720},
    {"x-mac-ce", 10029},
    {"ibm852", 852},
    {"x-Europa", 29001},
    {"x-IA5-German", 20106},
    {"x-mac-greek", 10006},
    {"ibm737", 737},
    {"ibm869", 869},
    {"x-IA5-Norwegian", 20108},
    {"x-IA5-Swedish", 20107},
    {"x-IA5", 20105},
    {"IBM437", 437},
    {"ibm857", 857},
    {"x-mac-turkish", 10081},
    {"ibm850", 850},
    {"macintosh", 10000},
    {"ibm861", 861},
    {"x-mac-icelandic", 10079},
    {"ibm775", 775},
    {"iso-8859-8-i", 38598},
    {"windows-1255", 1255},
    {"iso-8859-8", 28598},
    {"x-mac-hebrew", 10005},
    {"DOS-862", 862},
    {"iso-8859-5", 28595},
    {"koi8-r", 20866},
    {"koi8-u", 21866},
    {"windows-1251", 1251},
    {"cp866", 866},
    {"x-mac-cyrillic", 10007},
    {"x-iscii-as", 57006},
    {"x-iscii-be", 57003},
    {"x-iscii-de", 57002},
    {"x-iscii-gu", 57010},
    {"x-iscii-ka", 57008},
    {"x-iscii-ma", 57009},
    {"x-iscii-or", 57007},
    {"x-iscii-pa", 57011},
    {"x-iscii-ta", 57004},
    {"x-iscii-te", 57005},
    {"x-EBCDIC-Arabic", 20420},
    {"x-EBCDIC-CyrillicRussian", 20880},
    {"x-EBCDIC-CyrillicSerbianBulgarian", 21025},
    {"x-EBCDIC-DenmarkNorway", 20277},
    {"x-ebcdic-denmarknorway-euro", 1142},
    {"x-EBCDIC-FinlandSweden", 20278},
    {"x-ebcdic-finlandsweden-euro", 1143},
    {"x-ebcdic-france-euro", 1147},
    {"CP1026", 1026},
    {"x-EBCDIC-Germany", 20273},
    {"CP870", 870},
    {"x-ebcdic-germany-euro", 1141},
    {"x-EBCDIC-GreekModern", 875},
    {"x-EBCDIC-Greek", 20423},
    {"x-EBCDIC-Hebrew", 20424},
    {"x-EBCDIC-Icelandic", 20871},
    {"x-ebcdic-icelandic-euro", 1149},
    {"x-ebcdic-international-euro", 1148},
    {"x-EBCDIC-Italy", 20280},
    {"x-ebcdic-italy-euro", 1144},
    {"x-EBCDIC-JapaneseAndKana", 50930},
    {"x-EBCDIC-JapaneseAndJapaneseLatin", 50939},
    {"x-EBCDIC-JapaneseAndUSCanada", 50931},
    {"x-EBCDIC-JapaneseKatakana", 20290},
    {"x-EBCDIC-KoreanAndKoreanExtended", 50933},
    {"x-EBCDIC-KoreanExtended", 20833},
    {"ebcdic-cp-us", 37},
    {"x-EBCDIC-SimplifiedChinese", 50935},
    {"X-EBCDIC-Spain", 20284},
    {"x-ebcdic-spain-euro", 1145},
    {"x-EBCDIC-Thai", 20838},
    {"x-EBCDIC-TraditionalChinese", 50937},
    {"x-EBCDIC-Turkish", 20905},
    {"x-EBCDIC-UK", 20285},
    {"x-ebcdic-uk-euro", 1146},
    {"x-ebcdic-cp-us-euro", 1140},
}};

// How each code page of the table is converted: an ICU converter name, or a
// glibc iconv name for the code pages ICU lacks. Nineteen code pages have no
// ICU converter; the rows marked "stand-in" below convert with the nearest
// converter there is and are approximations (Apple's Mac code pages, CNS,
// ETEN, IA5 and the EBCDIC Korean set); the other rows marked "glibc iconv"
// convert exactly. Checked on Debian 12's ICU 72 and glibc.
struct CodePageConverter {
  // The key that ConverterFor compares; the first row with it wins.
  int code_page;
  const char* icu_name;
  const char* iconv_name;
};

// Each row sets exactly one of the two names. EncodeUrl tries ICU when icu_name is set and turns
// to iconv_name only when it holds no ICU converter.
constexpr CodePageConverter kConverters[] = {
    {65001, "windows-65001", nullptr},
    {20127, "windows-20127", nullptr},
    {936, "windows-936", nullptr},
    {52936, "hz-gb-2312", nullptr},
    {950, "windows-950", nullptr},
    {51936, "EUC-CN", nullptr},
    {28591, "iso-8859-1", nullptr},
    {28597, "windows-28597", nullptr},
    {28593, "windows-28593", nullptr},
    {28605, "windows-28605", nullptr},
    {28599, "windows-28599", nullptr},
    {1254, "windows-1254", nullptr},
    {1252, "windows-1252", nullptr},
    {1253, "windows-1253", nullptr},
    {51949, "windows-51949", nullptr},
    {50225, "iso-2022-kr", nullptr},
    {51932, "euc-jp", nullptr},
    {932, "windows-932", nullptr},
    {50220, "iso-2022-jp", nullptr},
    {28596, "windows-28596", nullptr},
    {28592, "windows-28592", nullptr},
    {1256, "windows-1256", nullptr},
    {1250, "windows-1250", nullptr},
    {949, "windows-949", nullptr},
    {28594, "windows-28594", nullptr},
    {1257, "windows-1257", nullptr},
    {874, "windows-874", nullptr},
    {1258, "windows-1258", nullptr},
    {1361, nullptr, "JOHAB"},    // glibc iconv
    {10003, "EUC-KR", nullptr},  // stand-in: EUC-KR (Mac Korean = KS X 1001 + Apple extras)
    {50221, "JIS7", nullptr},
    {10001, "Shift_JIS", nullptr},    // stand-in: Shift_JIS (Mac Japanese = SJIS + Apple extras)
    {20000, nullptr, "EUC-TW"},       // glibc iconv; stand-in: CNS 11643 as EUC-TW, unverified
    {20002, "windows-950", nullptr},  // stand-in: windows-950 (Big5; ETEN extensions differ)
    {10008, "GB2312",
     nullptr},  // stand-in: GB2312 (Mac Simplified Chinese = EUC-CN + Apple extras)
    {10002, "windows-950",
     nullptr},  // stand-in: windows-950 (Mac Traditional Chinese = Big5 + Apple extras)
    {1200, "windows-1200", nullptr},
    {1201, "windows-1201", nullptr},
    {65000, "windows-65000", nullptr},
    {10004, "US-ASCII", nullptr},  // stand-in: no converter; non-ASCII becomes "?"
    {708, "ASMO-708", nullptr},
    {720, "windows-720", nullptr},
    {10029, "windows-10029", nullptr},
    {852, "windows-852", nullptr},
    {29001, "US-ASCII", nullptr},   // stand-in: no converter; non-ASCII becomes "?"
    {20106, nullptr, "DIN_66003"},  // glibc iconv
    {10006, "windows-10006", nullptr},
    {737, "windows-737", nullptr},
    {869, "windows-869", nullptr},
    {20108, nullptr, "NS_4551-1"},     // glibc iconv
    {20107, nullptr, "SEN_850200_B"},  // glibc iconv
    {20105, "US-ASCII", nullptr},  // stand-in: US-ASCII (IA5 IRV may differ at 0x24; unverified)
    {437, "windows-437", nullptr},
    {857, "windows-857", nullptr},
    {10081, "windows-10081", nullptr},
    {850, "windows-850", nullptr},
    {10000, "windows-10000", nullptr},
    {861, "windows-861", nullptr},
    {10079, nullptr, "MAC-IS"},  // glibc iconv
    {775, "windows-775", nullptr},
    {38598, "iso-8859-8-i", nullptr},
    {1255, "windows-1255", nullptr},
    {28598, "windows-28598", nullptr},
    {10005, "US-ASCII", nullptr},  // stand-in: no converter; non-ASCII becomes "?"
    {862, "windows-862", nullptr},
    {28595, "windows-28595", nullptr},
    {20866, "windows-20866", nullptr},
    {21866, "windows-21866", nullptr},
    {1251, "windows-1251", nullptr},
    {866, "windows-866", nullptr},
    {10007, "windows-10007", nullptr},
    {57006, "windows-57006", nullptr},
    {57003, "windows-57003", nullptr},
    {57002, "windows-57002", nullptr},
    {57010, "windows-57010", nullptr},
    {57008, "windows-57008", nullptr},
    {57009, "windows-57009", nullptr},
    {57007, "windows-57007", nullptr},
    {57011, "windows-57011", nullptr},
    {57004, "windows-57004", nullptr},
    {57005, "windows-57005", nullptr},
    {20420, "IBM420", nullptr},
    {20880, nullptr, "IBM880"},  // glibc iconv
    {21025, "cp1025", nullptr},
    {20277, "IBM277", nullptr},
    {1142, "IBM01142", nullptr},
    {20278, "IBM278", nullptr},
    {1143, "IBM01143", nullptr},
    {1147, "IBM01147", nullptr},
    {1026, "IBM1026", nullptr},
    {20273, "IBM273", nullptr},
    {870, "IBM870", nullptr},
    {1141, "IBM01141", nullptr},
    {875, "cp875", nullptr},
    {20423, nullptr, "IBM423"},  // glibc iconv
    {20424, "IBM424", nullptr},
    {20871, "IBM871", nullptr},
    {1149, "IBM01149", nullptr},
    {1148, "IBM01148", nullptr},
    {20280, "IBM280", nullptr},
    {1144, "IBM01144", nullptr},
    {50930, "ibm-930", nullptr},
    {50939, "ibm-939", nullptr},
    {50931, "ibm-931", nullptr},
    {20290, "IBM290", nullptr},
    {50933, "ibm-933", nullptr},
    {20833, "US-ASCII", nullptr},  // stand-in: no converter; non-ASCII becomes "?"
    {37, "IBM037", nullptr},
    {50935, "ibm-935", nullptr},
    {20284, "IBM284", nullptr},
    {1145, "IBM01145", nullptr},
    {20838, "IBM-Thai", nullptr},
    {50937, "ibm-937", nullptr},
    {20905, nullptr, "IBM905"},  // glibc iconv
    {20285, "IBM285", nullptr},
    {1146, "IBM01146", nullptr},
    {1140, "IBM01140", nullptr},
};

// Limits the finished output, escapes included, so one escaped byte uses up three. Text that
// EncodeUrl returns unconverted for "-" or for code pages 1200 and 1201 is not cut.
constexpr std::size_t kMaxEncodedBytes = 2047;

// The result points into the static table and needs no release; null means that the code page has
// no row.
const CodePageConverter* ConverterFor(int code_page) {
  for (const auto& converter : kConverters) {
    if (converter.code_page == code_page) return &converter;
  }
  return nullptr;
}

// Empty text counts as ASCII.
bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The bytes of a run of non-ASCII characters in the target code page, cut
// into one group per source character so that a result can end between
// characters.
struct EncodedRun {
  // Stays empty when the run could not be converted.
  std::string bytes;
  // Ascending; each group begins where the one before it ended. Two characters of two bytes each
  // give 2 and 4.
  std::vector<std::size_t> group_ends;  // end offset in bytes of each character's group
};

// Converts the whole run in one call and uses ICU's offsets to find the character borders
// afterwards. A failure gives an empty result, which makes the caller leave out the run.
EncodedRun EncodeRunWithIcu(UConverter* converter, std::string_view run) {
  EncodedRun encoded;
  // UTF-8 to UTF-16, malformed bytes as U+FFFD (which then becomes "?").
  std::vector<UChar> utf16(run.size() + 1);
  int32_t utf16_length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // UTF-8 never yields more UTF-16 units than it has bytes, so the buffer of run.size() + 1 also
  // has room for the terminator.
  u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &utf16_length, run.data(),
                       static_cast<int32_t>(run.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return encoded;

  // A character takes at most a few bytes plus a shift sequence.
  std::string bytes(static_cast<std::size_t>(utf16_length) * 8 + 16, '\0');
  // One entry for each output byte: the index of the UTF-16 unit it came from, or -1 when it
  // belongs to none.
  std::vector<int32_t> offsets(bytes.size());
  char* target = bytes.data();
  const UChar* source = utf16.data();
  status = U_ZERO_ERROR;
  // The flush argument is true because the run is complete: a stateful charset such as ISO-2022-JP
  // must write its closing shift sequence now, since plain ASCII may follow in the URL.
  ucnv_fromUnicode(converter, &target, bytes.data() + bytes.size(), &source,
                   utf16.data() + utf16_length, offsets.data(), true, &status);
  // Done before the status check, so that after a failure too the next run starts from the initial
  // state.
  ucnv_resetFromUnicode(converter);
  // Covers a full output buffer as well; three UTF-16 units get 3 * 8 + 16 = 40 bytes.
  if (U_FAILURE(status)) return encoded;
  const std::size_t produced = static_cast<std::size_t>(target - bytes.data());

  encoded.bytes.assign(bytes.data(), produced);
  // Bytes of one source character share its offset; a shift sequence that
  // closes the run (offset -1) belongs to the last character.
  for (std::size_t i = 0; i < produced; ++i) {
    // Offsets 0, 0, 1, 1, -1, -1 give the ends 2 and 6: the change from 0 to 1 closes the first
    // group, the -1 entries open none, and the last byte closes the second.
    const bool next_starts_character =
        i + 1 == produced || (offsets[i + 1] >= 0 && offsets[i + 1] != offsets[i]);
    if (next_starts_character) encoded.group_ends.push_back(i + 1);
  }
  return encoded;
}

// iconv reports no offsets, so each character is converted by itself and the end of its output is
// noted. Each group therefore carries its own shift sequences. When the handle cannot be opened,
// the result is empty.
EncodedRun EncodeRunWithIconv(const char* iconv_name, std::string_view run) {
  EncodedRun encoded;
  internal::IconvHandle handle(iconv_name, "UTF-8");
  if (!handle.ok()) return encoded;
  auto convert = [&handle](std::string_view character, std::string& out) {
    char buffer[16];
    char* in = const_cast<char*>(character.data());
    std::size_t in_left = character.size();
    char* target = buffer;
    std::size_t out_left = sizeof buffer;
    // Returns the descriptor to its initial state, so that a character that failed before cannot
    // affect this one.
    iconv(handle.get(), nullptr, nullptr, nullptr, nullptr);
    const std::size_t result = iconv(handle.get(), &in, &in_left, &target, &out_left);
    // Nothing has been appended yet at this point, so a failed character leaves no partial bytes
    // in the output.
    if (result == static_cast<std::size_t>(-1) || in_left != 0) return false;
    // A null input makes iconv write the sequence that returns to the initial shift state, if the
    // charset has one.
    iconv(handle.get(), nullptr, nullptr, &target, &out_left);
    out.append(buffer, static_cast<std::size_t>(target - buffer));
    return true;
  };
  std::size_t i = 0;
  while (i < run.size()) {
    const auto lead = static_cast<unsigned char>(run[i]);
    // The lead byte gives the length: 0xC3 means 2, 0xE4 means 3. A stray continuation byte counts
    // as 1, fails to convert and becomes "?".
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const std::string_view character = run.substr(i, length);
    // Advances by the actual size, since substr shortens a sequence that is cut off at the end of
    // the run.
    i += character.size();
    if (!convert(character, encoded.bytes)) convert("?", encoded.bytes);
    encoded.group_ends.push_back(encoded.bytes.size());
  }
  return encoded;
}

// Bytes from 0x20 to 0x7E stay as they are, even as the second half of a character: 0x95 0x5C in
// Shift_JIS becomes "%95\".
bool NeedsEscape(unsigned char byte) { return byte >= 0x80 || byte < 0x20 || byte == 0x7F; }

}  // namespace

std::span<const CharsetRow> CharsetTable() { return kCharsetRows; }

// Looks for each row's name inside the given one, so extra text around a charset name does no
// harm: "charset=utf-8" gives 65001. The loop does not stop at a match, and 0 means that no row
// matched.
int CodePageOf(std::string_view charset_name) {
  std::string name(TrimAny(charset_name, " \t\n"));
  for (char& c : name) {
    // Changes ASCII letters only, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  int code_page = 0;
  for (const CharsetRow& row : kCharsetRows) {
    if (name.find(TrimAny(row.name, " \t\n")) != std::string::npos) {
      code_page = row.code_page;
    }
  }
  return code_page;
}

// "-" asks for no conversion. An unknown charset name falls back to default_code_page, and a code
// page without a converter row to 936. With windows-1252, U+00E9 becomes "%E9"; with 936, U+4E2D
// becomes "%D6%D0".
std::string EncodeUrl(std::string_view text, std::string_view charset_name, int default_code_page) {
  if (charset_name == "-") return std::string(text);
  int code_page = CodePageOf(charset_name);
  if (code_page == 0) code_page = default_code_page;
  // UTF-16 would put a zero byte beside every ASCII-range character, so the text stays in UTF-8.
  if (code_page == 1200 || code_page == 1201) return std::string(text);
  // Pure ASCII needs no converter, so the lookup and the pool are skipped.
  if (IsAscii(text)) return std::string(text.substr(0, kMaxEncodedBytes));

  const CodePageConverter* entry = ConverterFor(code_page);
  // The table has a row for 936, so entry is not null from here on.
  if (entry == nullptr) entry = ConverterFor(936);
  // One converter serves all runs of this call and goes back to the pool on whichever return is
  // taken.
  const internal::PooledConverter converter = entry->icu_name != nullptr
                                                  ? internal::AcquireConverter(entry->icu_name)
                                                  : internal::PooledConverter();

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    // The kind of the first byte decides how far the run reaches. That byte always matches itself,
    // so a run has at least one byte and the loop advances.
    const bool ascii = static_cast<unsigned char>(text[i]) < 0x80;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) < 0x80) == ascii) ++end;
    const std::string_view run = text.substr(i, end - i);
    i = end;
    if (ascii) {
      // The output never exceeds the limit, so the subtraction cannot wrap. ASCII can be cut after
      // any byte.
      if (out.size() + run.size() > kMaxEncodedBytes) {
        out.append(run.substr(0, kMaxEncodedBytes - out.size()));
        return out;
      }
      out.append(run);
      continue;
    }
    // Without a usable converter the run yields no groups and is left out, while the ASCII around
    // it is kept.
    const EncodedRun encoded = converter ? EncodeRunWithIcu(converter.get(), run)
                               : entry->iconv_name != nullptr
                                   ? EncodeRunWithIconv(entry->iconv_name, run)
                                   : EncodedRun{};
    std::size_t group_start = 0;
    for (std::size_t group_end : encoded.group_ends) {
      // The size is worked out before anything is written, so that a group goes in whole or not at
      // all.
      std::size_t escaped_size = 0;
      for (std::size_t b = group_start; b < group_end; ++b) {
        escaped_size += NeedsEscape(static_cast<unsigned char>(encoded.bytes[b])) ? 3 : 1;
      }
      // With 2043 bytes written, a group that escapes to 6 would reach 2049, so the result ends at
      // 2043. Later text is dropped too, even if a shorter piece would still fit.
      if (out.size() + escaped_size > kMaxEncodedBytes) return out;
      for (std::size_t b = group_start; b < group_end; ++b) {
        const auto byte = static_cast<unsigned char>(encoded.bytes[b]);
        if (NeedsEscape(byte)) {
          out.push_back('%');
          // High half first: 0xE9 gives "E" and then "9".
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0x0F]);
        } else {
          out.push_back(static_cast<char>(byte));
        }
      }
      group_start = group_end;
    }
  }
  return out;
}

}  // namespace trelliq::pipeline
