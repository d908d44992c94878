// The program's own settings (not a task's), kept in reg.ini, section "reg".
#pragma once

#include <string>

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
  // "lookupPage": the page that shows a browser's user agent and accept-language.
  std::string lookup_page =
      "https://www.whatismybrowser.com/detect/what-http-headers-is-my-browser-sending";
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

// Reads reg.ini (RegIniPath()); a missing file or key gives the default, a
// key present with an empty value an empty setting. userAgent and
// acceptLanguage are read with at most 254 characters and trimmed of tabs,
// blanks and line feeds.
ProgramSettings ReadProgramSettings();

// Writes userAgent and acceptLanguage (trimmed, at most 254 characters) to
// reg.ini, creating its folder and the file as needed. False on failure.
bool WriteUserAgentSettings(const std::string& user_agent, const std::string& accept_language);

}  // namespace trelliq
