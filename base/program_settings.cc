#include "base/program_settings.h"

#include <string_view>

#include "base/ascii.h"
#include "base/fixed_text.h"
#include "base/ini_file.h"
#include "base/program_paths.h"

namespace trelliq {
namespace {

constexpr std::string_view kSection = "reg";
// A value read into a buffer of 255 characters, terminator included.
constexpr std::size_t kMaxHeaderValueChars = 254;
constexpr std::size_t kMaxPathChars = 259;
constexpr std::size_t kMaxAddressChars = 511;
// A line break pasted at either end counts as one of the blanks.
constexpr std::string_view kTrimmed = "\t \n\r";

std::string Trimmed(std::string_view text) { return std::string(TrimAny(text, kTrimmed)); }

}  // namespace

std::string HeaderSafeValue(std::string_view text) {
  std::string value(text.substr(0, Utf8PrefixBytes(text, kMaxHeaderValueChars)));
  for (char& c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return Trimmed(value);
}

ProgramSettings ReadProgramSettings() {
  ProgramSettings settings;
  const IniDocument document = IniDocument::Load(RegIniPath());
  // Both go onto the wire as header values: a hand-edited file must not be
  // able to end a header line early or start one of its own.
  settings.user_agent = HeaderSafeValue(
      document.GetString(kSection, "userAgent", settings.user_agent, kMaxHeaderValueChars));
  settings.accept_language = HeaderSafeValue(document.GetString(
      kSection, "acceptLanguage", settings.accept_language, kMaxHeaderValueChars));
  settings.browser = Trimmed(document.GetString(kSection, "browser", "", kMaxPathChars));
  settings.cookie_source = Trimmed(document.GetString(kSection, "cookieSource", "", kMaxPathChars));
  settings.default_code_page =
      document.GetInt(kSection, "defaultCodePage", settings.default_code_page);
  settings.default_charset = Trimmed(document.GetString(
      kSection, "defaultCharset", settings.default_charset, kMaxHeaderValueChars));
  settings.home_page =
      Trimmed(document.GetString(kSection, "homePage", settings.home_page, kMaxAddressChars));
  settings.message_board = Trimmed(
      document.GetString(kSection, "messageBoard", settings.message_board, kMaxAddressChars));
  settings.user_agent_lookup_page = Trimmed(document.GetString(
      kSection, "userAgentLookupPage", settings.user_agent_lookup_page, kMaxAddressChars));
  return settings;
}

bool WriteUserAgentSettings(const std::string& user_agent, const std::string& accept_language) {
  const std::string path = RegIniPath();
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash))) {
    return false;
  }
  IniDocument document;
  if (IniDocument::TryLoad(path, &document) == IniLoadResult::kUnreadable) return false;
  document.Set(kSection, "userAgent", HeaderSafeValue(user_agent));
  document.Set(kSection, "acceptLanguage", HeaderSafeValue(accept_language));
  return document.Save(path);
}

}  // namespace trelliq
