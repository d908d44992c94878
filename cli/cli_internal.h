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
#include "task/url_list_editor.h"

namespace trelliq::engine {
class StatisticsTree;
struct RunEndInfo;
}  // namespace trelliq::engine

namespace trelliq::cli {

// Parses a command's arguments; on a usage error prints it (with a pointer
// to the command's help) and sets `exit_code`.
std::optional<ParsedArguments> ParseOrFail(const std::vector<std::string>& args,
                                           const std::vector<OptionSpec>& specs,
                                           const char* command, Console& console, int& exit_code);

// A usage error of `command`: the message and a pointer to its help.
int UsageError(Console& console, const char* command, const std::string& message);

// Prints "trelliq-cli: <message>" on the error stream (a note, not a failure).
void Note(Console& console, const std::string& message);

// The task file path made absolute, so that the task folder and the disk
// checks do not depend on the working folder.
std::string AbsolutePath(const std::string& path);

// The task file that a command's word names, made absolute: the name as
// given when it ends in ".TRQv8" (in any letter case) or names an existing
// file, else with ".TRQv8" added, as `new` adds it.
std::string TaskFileArgument(const std::string& word);

// Opens a task for writing with the whole open sequence; on failure prints
// the reason (string 254 for a task another process holds) and returns nothing.
std::unique_ptr<task::CrawlTask> OpenTaskOrFail(const std::string& path, Console& console);
// Opens a snapshot of a task for reading only, without its lock; notes on
// the error stream when another process is running the task that the
// figures are those of this moment.
std::unique_ptr<task::CrawlTask> OpenSnapshotOrFail(const std::string& path, Console& console);

// "Queue", "Page", "Filtered", "Failed" or "Deleted", in any letter case.
std::optional<store::StoreTable> ParseTableName(const std::string& name);

// A number option or word: on failure prints a usage error naming `what`
// and sets `exit_code`.
std::optional<std::uint32_t> NumberOrFail(const std::string& text, std::uint32_t max,
                                          std::string_view what, const char* command,
                                          Console& console, int& exit_code);

// The message that says why a URL typed for a list is refused; empty when it
// is accepted.
std::string RefusedUrlMessage(const std::string& text, task::UrlListKind kind);

// Reads a URL list file of at most kMaxListFileBytes; false with the reason
// in `error` (a folder, a missing or unreadable file, an endless one).
inline constexpr std::size_t kMaxListFileBytes = 64u << 20;
bool ReadListFile(const std::string& path, std::string& text, std::string& error);

// Imports a list file into `list` by the list's rules, noting where and why
// an import stopped. False (with the message printed, as a bad argument)
// when the file cannot be read.
bool ImportListFile(const std::string& path, std::vector<std::string>& list, task::UrlListKind kind,
                    Console& console);

// Notes start URLs that the run would filter (a loopback host, outside the scopes).
void NoteFilteredStartUrls(const std::vector<std::string>& urls, const task::TaskSettings& settings,
                           Console& console);

// The settings as `set` shows them.
void PrintSettings(std::ostream& out, const std::string& path, const task::TaskSettings& settings);

// The statistics tree as indented text, one node a line.
void PrintStatisticsTree(std::ostream& out, const engine::StatisticsTree& tree);
// The statistics tree as one JSON object: each node with its label, value and
// children; leaves with their table and level.
void PrintStatisticsJson(std::ostream& out, const engine::StatisticsTree& tree);

// The exit code of a crawl that ended so.
int CrawlExitCode(const engine::RunEndInfo& end);

// A Chinese gloss of an outcome text the store keeps in English ("Terminated",
// "Invalid mime type:..."), or empty.
std::string_view OutcomeGloss(std::string_view reason);

}  // namespace trelliq::cli
