// Cookies from outside a run: the user's browser, and the program's own jar.
//
// Cookies travel as lines of the Netscape cookies.txt format (domain, subdomain
// flag, path, secure flag, expiry, name, value, tab-separated; "#HttpOnly_"
// before the domain of an HTTP-only cookie). Nothing here ever logs or shows a
// cookie's value: messages name files, never their contents.
#pragma once

#include <string>
#include <vector>

#include "base/status.h"

namespace trelliq::pipeline {

// The largest cookie file read (cookies.txt or cookies.sqlite).
inline constexpr long long kMaxCookieFileBytes = 64LL * 1024 * 1024;

// Reads a cookie source: a Netscape cookies.txt file or a Firefox
// cookies.sqlite database (told apart by the file's first bytes). The
// database is read from a private copy, since a running browser keeps it
// locked. A source that cannot be read fails with a message that names it.
Status ReadCookieSource(const std::string& path, std::vector<std::string>& lines);

// The cookies.sqlite of the default Firefox profile under `home_dir`
// (~/.mozilla/firefox/profiles.ini); empty when there is no such profile or
// it holds no cookie database.
std::string DefaultFirefoxCookies(const std::string& home_dir);

// Reads the program's own jar (Netscape format). A missing jar is empty, not
// an error.
Status ReadCookieJar(const std::string& path, std::vector<std::string>& lines);

// Writes the jar atomically (a temporary file in the same folder, renamed
// over the old one), readable by the user only (mode 0600); creates the
// folder when needed. On failure the old jar stays as it was.
Status WriteCookieJar(const std::string& path, const std::vector<std::string>& lines);

// Of libcurl's cookie lines, those worth keeping across runs: persistent
// (an expiry is set) and not among `browser_lines`, which the next run reads
// from the browser again.
std::vector<std::string> CookiesToKeep(const std::vector<std::string>& lines,
                                       const std::vector<std::string>& browser_lines);

}  // namespace trelliq::pipeline
