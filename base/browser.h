// Opening a URL in the user's web browser.
#pragma once

#include <string>
#include <vector>

namespace trelliq {

// The browser command: reg.ini's section "reg", key "browser", when set and
// not empty; else "xdg-open". The setting names one program (a path, or a
// name looked up in PATH) and is never split on blanks, so it can hold no
// arguments; a wrapper script serves when the browser needs some.
std::string BrowserCommand();

// The argument vector that opens `url`: {browser command, url}.
std::vector<std::string> BrowserArguments(const std::string& url);

// Starts the browser on `url` with an argument vector (never a shell) and
// does not wait for it; the child is reaped in the background. Its standard
// input is /dev/null and it inherits no other descriptor than standard
// output and error. Returns false when it could not be started, and for an
// empty text or one starting with "-", which the browser would take as an
// option.
bool OpenInBrowser(const std::string& url);

}  // namespace trelliq
