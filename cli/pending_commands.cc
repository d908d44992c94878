/*
 * Answers crawl and stats with a fixed message and code 1, ignoring the arguments.
 */
#include "cli/cli_internal.h"
namespace trelliq::cli {
int RunCrawl(const std::vector<std::string>&, Console& console) {
  return Fail(console, 1, "crawl: not yet");
}
int RunStats(const std::vector<std::string>&, Console& console) {
  return Fail(console, 1, "stats: not yet");
}
}  // namespace trelliq::cli
