// Helpers that several commands share.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "store/url_record.h"
#include "task/crawl_task.h"

namespace trelliq::engine {
class StatisticsTree;
}

namespace trelliq::cli {

// Parses a command's arguments; on a usage error prints it (with a pointer
// to the command's help) and sets `exit_code`.
std::optional<ParsedArguments> ParseOrFail(const std::vector<std::string>& args,
                                           const std::vector<OptionSpec>& specs,
                                           const char* command, Console& console, int& exit_code);

// A usage error of `command`: the message and a pointer to its help.
int UsageError(Console& console, const char* command, const std::string& message);

// The task file path made absolute, so that the task folder and the disk
// checks do not depend on the working folder.
std::string AbsolutePath(const std::string& path);

// Opens a task with the whole open sequence; on failure prints the reason
// (string 254 for a task another process holds, the store's own message for
// a database that cannot be opened) and returns nothing.
std::unique_ptr<task::CrawlTask> OpenTaskOrFail(const std::string& path, Console& console);

// "Queue", "Page", "Filtered", "Failed" or "Deleted", in any letter case.
std::optional<store::StoreTable> ParseTableName(const std::string& name);

// The statistics tree as indented text, one node a line.
void PrintStatisticsTree(std::ostream& out, const engine::StatisticsTree& tree);

}  // namespace trelliq::cli
