// Opening a URL in the user's web browser.
#pragma once

#include <string>
#include <vector>

namespace trelliq {

// The browser command: reg.ini's section "reg", key "browser", when set and
// not empty; else "xdg-open".
std::string BrowserCommand();

// The argument vector that opens `url`: {browser command, url}.
std::vector<std::string> BrowserArguments(const std::string& url);

// Starts the browser on `url` with an argument vector (never a shell) and
// does not wait for it. Returns false when it could not be started.
bool OpenInBrowser(const std::string& url);

}  // namespace trelliq
