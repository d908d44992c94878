// The desktop program's entry: its command line, the application set-up
// and the main window.
#pragma once

#include <string>
#include <vector>

class QTranslator;

namespace trelliq::ui {

// What the command line asks for. Qt's own options (-platform and the
// like) are taken by Qt before these are read.
struct AppArguments {
  bool help = false;
  bool version = false;
  std::string task_path;  // a task file to open at start; empty for none
  std::string error;      // a usage error, in Chinese; empty when none
};
AppArguments ParseAppArguments(const std::vector<std::string>& args);

// "trelliq 8.1.3" and the libraries in use, one a line.
std::string VersionText();
// The usage, in Chinese.
std::string UsageText();

// What the program sets up in the application before its window: names,
// icon, style and Qt's own texts in Chinese (kept in `qt_texts`, which must
// outlive the application's use of them).
void ConfigureApplication(QTranslator& qt_texts);

// The whole program: answers --help and --version without a display, else
// sets up the application and runs the main window. Returns the exit code.
int RunDesktopApp(int argc, char** argv);

}  // namespace trelliq::ui
