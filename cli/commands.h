// The commands of trelliq-cli. Each takes its arguments (the words after the
// command's name) and a console, prints its results on the console's output
// and its one-line errors on the console's error stream, and returns the
// process exit code. A command that fails writes nothing: every argument is
// checked before a task or reg.ini is touched, and only a command that
// changes settings or records, or a crawl, opens a task for writing.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace trelliq::cli {

inline constexpr int kExitOk = 0;             // done; a crawl: completed
inline constexpr int kExitFailure = 1;        // the command could not be done
inline constexpr int kExitUsage = 2;          // a bad argument
inline constexpr int kExitTimeLimit = 3;      // a crawl stopped by its running-time limit
inline constexpr int kExitDiskLow = 4;        // a crawl stopped for low disk space
inline constexpr int kExitInterrupted = 130;  // a crawl stopped by Ctrl+C or SIGTERM

struct Console {
  std::ostream& out;
  std::ostream& err;
  // Whether the output is a terminal, so that a live status line makes sense.
  bool interactive = false;
  // The terminal's width in columns (0 when unknown), read when asked.
  int (*terminal_columns)() = nullptr;
};

// The whole command line after the program name: global options, the
// command and its arguments.
int RunCli(const std::vector<std::string>& args, Console& console);

int RunNew(const std::vector<std::string>& args, Console& console);
int RunSet(const std::vector<std::string>& args, Console& console);
int RunCrawl(const std::vector<std::string>& args, Console& console);
int RunStats(const std::vector<std::string>& args, Console& console);
int RunShow(const std::vector<std::string>& args, Console& console);
int RunDelete(const std::vector<std::string>& args, Console& console);
int RunRequeue(const std::vector<std::string>& args, Console& console);
int RunUserAgent(const std::vector<std::string>& args, Console& console);

// Prints "trelliq-cli: <message>" on the error stream and returns `code`.
int Fail(Console& console, int code, const std::string& message);

// The help of one command, or of the whole program for an empty name; empty
// for a name that is no command.
std::string HelpText(const std::string& command);

}  // namespace trelliq::cli
