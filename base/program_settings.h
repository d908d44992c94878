// The program's own settings (not a task's), kept in reg.ini, section "reg".
#pragma once

#include <string>
#include <string_view>

namespace trelliq {

struct ProgramSettings {
  // "userAgent": the user agent of every request.
  std::string user_agent = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)";
  // "acceptLanguage": the Accept-Language of every request.
  std::string accept_language = "zh-cn";
  // "browser": the command that opens a URL; empty means xdg-open.
  std::string browser;
  // "cookieSource": a Netscape cookies.txt file or a Firefox cookies.sqlite;
  // empty means the default Firefox profile's cookies when there is one.
  std::string cookie_source;
  // "defaultCodePage": the code page that stands for the system's ANSI code page.
  int default_code_page = 936;
  // "defaultCharset": the character set of a page that declares none.
  std::string default_charset = "gb2312";
  // The addresses the desktop app's help commands open: a web address, or a
  // program file (ProgramAddressUrl) such as a page of the user manual,
  // which they point at until the project has a site of its own.
  // "homePage": the product's home page.
  std::string home_page = "manual/index.html";
  // "messageBoard": where users leave messages.
  std::string message_board = "manual/index.html#feedback";
  // "userAgentLookupPage": the page that explains where to find a browser's
  // user agent and accept-language.
  std::string user_agent_lookup_page = "manual/useragent.html";
};

// The form in which userAgent and acceptLanguage are kept and sent: at most
// 254 characters, every control character (line breaks, tabs, ESC, DEL)
// turned into a blank, then trimmed of blanks. Such a value can never end
// its header line or start another.
std::string HeaderSafeValue(std::string_view text);

// Reads reg.ini (RegIniPath()); a missing file or key gives the default, a
// key present with an empty value an empty setting. userAgent and
// acceptLanguage are read with at most 254 characters in HeaderSafeValue's
// form, whatever a hand-edited file holds.
ProgramSettings ReadProgramSettings();

// Writes userAgent and acceptLanguage in HeaderSafeValue's form to reg.ini,
// creating its folder and the file as needed. False on failure.
bool WriteUserAgentSettings(const std::string& user_agent, const std::string& accept_language);

}  // namespace trelliq
