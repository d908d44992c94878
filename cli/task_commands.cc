// new, set, show, delete, requeue and useragent: the commands over a task's
// file and store and over reg.ini.
#include <algorithm>
#include <cctype>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>

#include "base/ascii.h"
#include "base/program_paths.h"
#include "base/program_settings.h"
#include "base/resource_strings.h"
#include "cli/cli_internal.h"
#include "cli/messages.h"
#include "cli/text_output.h"
#include "task/data_view.h"
#include "task/task_settings.h"
#include "task/url_list_editor.h"

namespace trelliq::cli {
namespace {

using store::StoreTable;

// Adds a typed URL to a list by the list's rules; false (with the message
// printed) when it is refused. A URL the list already covers is noted.
bool AddTypedOrFail(std::vector<std::string>& list, const std::string& text, task::UrlListKind kind,
                    Console& console, int& exit_code) {
  // The refusal is worked out before the list is touched, and exit_code is written on this path
  // alone. Of the results of AddTypedUrl, the code below looks at kAlreadyCovered and no other.
  if (const std::string refused = RefusedUrlMessage(text, kind); !refused.empty()) {
    exit_code = Fail(console, kExitUsage, refused);
    return false;
  }
  // A covered URL still counts as success, so a repeated argument costs a note and does not stop
  // the command.
  if (task::AddTypedUrl(list, text, kind) == task::AddResult::kAlreadyCovered) {
    Note(console, Say(msg::kUrlCovered, {text}));
  }
  return true;
}

}  // namespace

// ---- new ------------------------------------------------------------------

int RunNew(const std::vector<std::string>& args, Console& console) {
  int exit_code = kExitOk;
  const auto parsed =
      ParseOrFail(args, {{"depth", true}, {"urls", true}, {"include", true}, {"exclude", true}},
                  "new", console, exit_code);
  // When parsing gives nothing, exit_code already holds the result to return.
  if (!parsed) return exit_code;
  if (parsed->positional.empty()) {
    return UsageError(console, "new", std::string(msg::kMissingTaskFile));
  }

  task::TaskSettings settings;
  // Stands when --depth is absent. The help text for new states the same number.
  settings.max_depth = 5;
  if (const auto text = parsed->Last("depth")) {
    const auto value = NumberOrFail(*text, INT_MAX, msg::kDepthName, "new", console, exit_code);
    if (!value) return exit_code;
    // The limit of INT_MAX given to NumberOrFail is what makes this narrowing cast lossless.
    settings.max_depth = static_cast<int>(*value);
  }

  // The lists are built in command-line order, as the dialogs' entries are.
  bool first = true;
  // Entries with an empty name are positional arguments; the others carry their option's name. For
  // "t a.com --urls l b.com" the names are "", "", "urls", "": the task file is skipped, then
  // a.com, the contents of l and b.com are added in that order.
  for (const auto& [name, value] : parsed->in_order) {
    // Skips one positional, the task file; the check above made sure there is one. Without this
    // the task's path would be taken for a start URL.
    if (name.empty() && first) {
      first = false;  // the task file
      continue;
    }
    // The depth option also passes through this loop, matches no branch and is ignored, having
    // been read above.
    if (name == "urls") {
      if (!ImportListFile(value, settings.urls, task::UrlListKind::kStartUrls, console)) {
        return kExitUsage;
      }
    } else if (name.empty()) {
      if (!AddTypedOrFail(settings.urls, value, task::UrlListKind::kStartUrls, console,
                          exit_code)) {
        return exit_code;
      }
    } else if (name == "include" || name == "exclude") {
      // Binds a reference to the chosen list, so the additions land in settings itself.
      auto& list = name == "include" ? settings.includeds : settings.excludeds;
      if (!AddTypedOrFail(list, value, task::UrlListKind::kScopes, console, exit_code)) {
        return exit_code;
      }
    }
  }
  // Tested after the loop because start URLs can come from arguments or from list files, and a
  // list file may add none.
  if (settings.urls.empty()) {
    return Fail(console, kExitUsage, Say(msg::kNoStartUrl, {ResourceString(kStrNoStartUrl)}));
  }

  const std::string path = TaskFileArgument(parsed->positional[0]);
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link with this name counts as existing too
  // and the task is refused.
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    return Fail(console, kExitFailure,
                Say(msg::kTaskExists, {ResourceString(kStrTaskExists), path}));
  }
  // A bare file name has an empty parent, for which is_directory is false, so path needs a
  // directory part by now. The error_code overload turns a failed lookup into false instead of an
  // exception.
  const auto folder = std::filesystem::path(path).parent_path();
  if (!std::filesystem::is_directory(folder, ec)) {
    return Fail(console, kExitFailure, Say(msg::kFolderMissing, {folder.string()}));
  }
  const Status created = task::CrawlTask::CreateTask(path, settings);
  if (!created) {
    std::string message = created.message();
    // The failure is recognised by comparing its text with the shared string. Other messages go
    // out unchanged.
    if (message == ResourceString(kStrSystemFilesMissing)) {
      message = Say(msg::kTemplateMissing, {message});
    }
    return Fail(console, kExitFailure, message);
  }
  // The notes come after the task is made and are advice; they do not alter the exit code.
  if (settings.includeds.empty()) Note(console, std::string(msg::kNoIncludes));
  NoteFilteredStartUrls(settings.urls, settings, console);
  console.out << Say(msg::kTaskCreated, {path}) << '\n';
  // Reads the settings back from the new file, so the listing shows what was stored rather than
  // the values held in memory.
  PrintSettings(console.out, path, task::ReadSettings(path));
  return kExitOk;
}

// ---- set ------------------------------------------------------------------

namespace {

// Describes one editable key for the listing. The range is display text and takes no part in
// checking a value; SetPerformanceValue leaves that to ClampSettings.
struct PerformanceKey {
  const char* name;
  const char* label;
  const char* range;
};

// The order here is the order in which PrintSettings lists the keys and RunSet applies them.
// RunSet keeps pointers into this array and compares them, so an entry's address is its identity.
// A new key also needs a branch in PerformanceValue and in SetPerformanceValue.
constexpr PerformanceKey kPerformanceKeys[] = {
    {"maxThread", "最大下载线程", "1-6"},
    {"connTimeout", "网络响应超时", "3-15s"},
    {"secMaxRunning", "运行时间限制", "0-72000s"},
    {"kbMaxDownloadSpeed", "下载速度限制", "1-256KB/s"},
    {"fileTimeout", "文件下载超时", "10-180s"},
};

// Gives the value in the unit the user types. The time-out is held in milliseconds and the integer
// division drops the remainder, so 6500 shows as 6. A key that matches no branch yields
// file_timeout, so callers should pass names from kPerformanceKeys.
int PerformanceValue(const task::TaskSettings& s, std::string_view key) {
  if (key == "maxThread") return s.max_thread;
  if (key == "connTimeout") return s.conn_timeout / 1000;  // shown in whole seconds
  if (key == "secMaxRunning") return s.sec_max_running;
  if (key == "kbMaxDownloadSpeed") return s.kb_max_download_speed;
  return s.file_timeout;
}

// The properties sheet's reading of an edit: out-of-range numbers are
// clamped into the ranges that reading a task file enforces.
void SetPerformanceValue(task::TaskSettings& s, std::string_view key, std::uint32_t value) {
  // Caps the number while it is still unsigned. Without that, 4294967295 would not fit in an int
  // and would turn negative in the cast, ending at the wrong end of a range.
  const int capped = static_cast<int>(std::min<std::uint32_t>(value, 1000000));
  if (key == "maxThread") s.max_thread = capped;
  // Seconds become milliseconds here, the reverse of the division in PerformanceValue. The second
  // cap holds the product to 1000000.
  if (key == "connTimeout") s.conn_timeout = std::min(capped, 1000) * 1000;
  if (key == "secMaxRunning") s.sec_max_running = capped;
  if (key == "kbMaxDownloadSpeed") s.kb_max_download_speed = capped;
  if (key == "fileTimeout") s.file_timeout = capped;
  task::ClampSettings(s);
}

// INI keys compare without regard to letter case; so do the key names here.
const PerformanceKey* FindPerformanceKey(std::string_view name) {
  // Returns the address of the table entry, not a copy, because RunSet matches edits to keys by
  // pointer.
  for (const auto& key : kPerformanceKeys) {
    if (EqualsIgnoringAsciiCase(name, key.name)) return &key;
  }
  return nullptr;
}

// Numbers the entries from 1 in the form "1=url". An empty list prints the caller's note instead,
// since what emptiness means differs between the lists.
void PrintList(std::ostream& out, std::string_view title, const std::vector<std::string>& list,
               std::string_view empty_note) {
  out << title << "：\n";
  if (list.empty()) out << "  " << empty_note << '\n';
  for (std::size_t i = 0; i < list.size(); ++i) {
    out << "  " << i + 1 << '=' << Visible(list[i]) << '\n';
  }
}

}  // namespace

void PrintSettings(std::ostream& out, const std::string& path, const task::TaskSettings& s) {
  out << Say(msg::kSettingsTask, {Visible(path)}) << '\n';
  const auto line = [&](const std::string& key_value, std::string_view note) {
    // Pads the key and value to 24 characters so that the notes line up: "maxDepth=5" has 10 and
    // gets 14 spaces. Text of 24 or more still gets one space.
    out << key_value << std::string(key_value.size() < 24 ? 24 - key_value.size() : 1, ' ') << note
        << '\n';
  };
  line("maxDepth=" + std::to_string(s.max_depth), msg::kSettingsDepth);
  for (const auto& key : kPerformanceKeys) {
    // Goes through PerformanceValue so that connTimeout appears in seconds, the unit that set
    // accepts.
    line(std::string(key.name) + "=" + std::to_string(PerformanceValue(s, key.name)),
         std::string(key.label) + " (" + key.range + ")");
  }
  PrintList(out, msg::kSettingsUrls, s.urls, msg::kSettingsEmpty);
  PrintList(out, msg::kSettingsIncludeds, s.includeds, msg::kSettingsEmptyIncludeds);
  PrintList(out, msg::kSettingsExcludeds, s.excludeds, msg::kSettingsEmpty);
}

// Works in stages: check the arguments, read the list files, open the task, edit a copy of its
// settings, put new start URLs in the store, then write the task file. With no edits and no
// options it just prints the settings. Keep the checks ahead of the opening, and the store ahead
// of the file.
int RunSet(const std::vector<std::string>& args, Console& console) {
  int exit_code = kExitOk;
  const auto parsed = ParseOrFail(args,
                                  {{"include", true},
                                   {"exclude", true},
                                   {"clear-includes", false},
                                   {"clear-excludes", false},
                                   {"add-urls", true},
                                   {"add-url", true}},
                                  "set", console, exit_code);
  if (!parsed) return exit_code;
  if (parsed->positional.empty()) {
    return UsageError(console, "set", std::string(msg::kMissingTaskFile));
  }

  // Every edit is checked before the task is opened, so that a bad one
  // leaves the task as it was.
  struct Edit {
    // Points into kPerformanceKeys, which outlives the edit.
    const PerformanceKey* key;
    std::uint32_t value;
  };
  std::vector<Edit> edits;
  // Starts at 1 because positional 0 is the task file.
  for (std::size_t i = 1; i < parsed->positional.size(); ++i) {
    const std::string& word = parsed->positional[i];
    // Splits at the first equals sign; a later one stays in the value.
    const auto eq = word.find('=');
    if (eq == std::string::npos) {
      return UsageError(console, "set", Say(msg::kNotKeyValue, {word}));
    }
    const std::string name = word.substr(0, eq);
    const std::string text = word.substr(eq + 1);
    const PerformanceKey* key = FindPerformanceKey(name);
    if (key == nullptr) {
      if (EqualsIgnoringAsciiCase(name, "maxDepth")) {
        return UsageError(console, "set", std::string(msg::kDepthOnlyAtNew));
      }
      return UsageError(console, "set", Say(msg::kNoSuchKey, {name}));
    }
    // The full 32-bit range is let through, because a number outside the key's own range is to be
    // clamped, not refused.
    const auto value = NumberOrFail(text, UINT32_MAX, key->name, "set", console, exit_code);
    if (!value) return exit_code;
    edits.push_back({key, *value});
  }
  for (const auto& [name, value] : parsed->options) {
    // Worked out before the filter below, so for the other options the value is computed but not
    // used.
    const auto kind =
        name == "add-url" ? task::UrlListKind::kStartUrls : task::UrlListKind::kScopes;
    if (name != "include" && name != "exclude" && name != "add-url") continue;
    // The loop that later adds these URLs does not test for refusal, so this check has to cover
    // the same three options.
    if (const std::string refused = RefusedUrlMessage(value, kind); !refused.empty()) {
      return Fail(console, kExitUsage, refused);
    }
  }
  // List files are read before the task is opened, too.
  std::vector<std::pair<std::string, std::string>> list_files;  // path, text
  for (const auto& [name, value] : parsed->options) {
    // Texts are stored in the order of their --add-urls options. The later loop relies on that
    // order to pair them up again.
    if (name != "add-urls") continue;
    std::string text;
    std::string error;
    if (!ReadListFile(value, text, error)) {
      return Fail(console, kExitUsage, Say(msg::kCannotReadList, {value, error}));
    }
    list_files.emplace_back(value, std::move(text));
  }

  const std::string path = TaskFileArgument(parsed->positional[0]);
  // An option counts as a change even if it alters nothing, such as --clear-includes on an empty
  // list, so the task is then opened and saved.
  const bool changes = !edits.empty() || !parsed->options.empty();
  if (!changes) {
    // Showing reads the task file alone: no lock, no store, nothing written.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      return Fail(console, kExitFailure, Say(msg::kTaskFileMissing, {path}));
    }
    PrintSettings(console.out, path, task::ReadSettings(path));
    return kExitOk;
  }
  auto task = OpenTaskOrFail(path, console);
  if (!task) return kExitFailure;

  // A copy, so a return before it is assigned back leaves this function's edits out of the task's
  // own settings.
  task::TaskSettings edited = task->settings();
  // Clearing comes before the additions wherever the option stands on the command line: "--include
  // a --clear-includes" still ends with a in the list.
  if (parsed->Has("clear-includes")) edited.includeds.clear();
  if (parsed->Has("clear-excludes")) edited.excludeds.clear();
  // Skipped when no key was given, so adding a URL alone does not round a time-out of 6500 ms.
  if (!edits.empty()) {
    // Like the performance page's OK, which reads back all five edits: a
    // key not given keeps the value shown, so a network time-out of 6500 ms
    // (shown as 6 s) becomes 6000 ms.
    std::vector<Edit> all;
    for (const auto& key : kPerformanceKeys) {
      all.push_back({&key, static_cast<std::uint32_t>(PerformanceValue(edited, key.name))});
    }
    // Edits are applied in typed order, so the last one for a key wins: maxThread=2 maxThread=4
    // gives 4.
    for (const Edit& edit : edits) {
      for (Edit& slot : all) {
        if (slot.key == edit.key) slot.value = edit.value;
      }
    }
    for (const Edit& edit : all) SetPerformanceValue(edited, edit.key->name, edit.value);
  }
  // Starts as a copy of the present list. Because additions go at the end, whatever lies beyond
  // the old length is new, and that tail is cut out below as new_urls.
  std::vector<std::string> start_urls = edited.urls;  // with the new ones, by the new-task rules
  std::size_t next_file = 0;
  // Goes through the options in the same order as the reading loop above, which keeps next_file in
  // step.
  for (const auto& [name, value] : parsed->options) {
    if (name == "include" || name == "exclude") {
      auto& list = name == "include" ? edited.includeds : edited.excludeds;
      if (task::AddTypedUrl(list, value, task::UrlListKind::kScopes) ==
          task::AddResult::kAlreadyCovered) {
        Note(console, Say(msg::kUrlCovered, {value}));
      }
    } else if (name == "add-url") {
      if (task::AddTypedUrl(start_urls, value, task::UrlListKind::kStartUrls) ==
          task::AddResult::kAlreadyCovered) {
        Note(console, Say(msg::kUrlCovered, {value}));
      }
    } else if (name == "add-urls") {
      // Uses the text read before the task was opened, so a file that changes in the meantime has
      // no effect here.
      const auto& [file, text] = list_files[next_file++];
      const task::ImportResult imported =
          task::ImportUrlList(start_urls, text, task::UrlListKind::kStartUrls);
      // A stopped import is a note, not a failure: the URLs taken before the bad line stay in
      // start_urls and the command goes on.
      if (imported.stop != task::ImportStop::kNone) {
        const std::string_view why = imported.stop == task::ImportStop::kTooLong
                                         ? msg::kImportLineTooLong
                                         : msg::kImportLineNotUrl;
        Note(console, Say(msg::kImportStopped, {file, std::to_string(imported.stopped_at_line), why,
                                                std::to_string(imported.added)}));
      }
    }
  }

  // New start URLs reach the store first: the task file lists only what was queued.
  const std::vector<std::string> new_urls(
      start_urls.begin() + static_cast<std::ptrdiff_t>(edited.urls.size()), start_urls.end());
  // Stays empty when there are no new URLs, so the notes about known and queued URLs further down
  // have nothing to print.
  task::StartUrlsAdded added;
  if (!new_urls.empty()) {
    // A failure returns before SaveSettings is called, so this function does not write the task
    // file.
    if (const Status status = task->AddStartUrls(new_urls, added); !status) {
      return Fail(console, kExitFailure, status.message());
    }
    // Takes the start list back from the task. edited still holds the list from before the
    // addition, and assigning it below without this step would put the old list back.
    edited.urls = task->settings().urls;
  }
  task->settings() = edited;
  if (!task->SaveSettings()) {
    return Fail(console, kExitFailure, Say(msg::kCannotWriteTaskFile, {path}));
  }
  // Lets go of the task before the output. What follows uses path, edited and added, which do not
  // depend on it.
  task.reset();
  for (const std::string& url : added.known) Note(console, Say(msg::kStartUrlKnown, {url}));
  NoteFilteredStartUrls(added.queued, edited, console);
  // The count line is left out when the start list did not grow, even if --add-url was given with
  // a covered URL.
  if (!new_urls.empty()) {
    console.out << Say(msg::kStartUrlsAdded,
                       {std::to_string(new_urls.size()), std::to_string(added.queued.size())})
                << '\n';
  }
  PrintSettings(console.out, path, edited);
  return kExitOk;
}

// ---- show -----------------------------------------------------------------

namespace {

// Matches whole names with letter case; no value tells RunShow to report a usage error.
std::optional<store::SortKey> ParseSortKey(const std::string& text) {
  if (text == "time") return store::SortKey::kTime;
  if (text == "url") return store::SortKey::kUrl;
  if (text == "ext") return store::SortKey::kExtension;
  if (text == "code") return store::SortKey::kCode;
  return std::nullopt;
}

std::optional<OutputFormat> ParseFormat(const std::string& text) {
  if (text == "table") return OutputFormat::kTable;
  if (text == "tsv") return OutputFormat::kTsv;
  if (text == "csv") return OutputFormat::kCsv;
  if (text == "json") return OutputFormat::kJson;
  return std::nullopt;
}

// The columns of a data view in its order; the aligned table leaves out the
// ones the view keeps hidden, except the id that delete and requeue take.
std::vector<Column> ViewColumns(StoreTable table) {
  const auto title = [](int id) { return std::string(ResourceString(id)); };
  // The columns must match the cells of ViewRow one for one: 12 for a table with status columns,
  // 10 for the others. Move or add a column in both functions together.
  std::vector<Column> columns = {
      {title(236), "row", Align::kRight, true, true},
      {title(238), "tms", Align::kLeft, false, true},
      {title(243), "level", Align::kCentre, true, true},
      {title(239), "url", Align::kLeft, false, true},
      {title(271), "charset", Align::kLeft, false, false},
      {title(242), "ext", Align::kRight, false, true},
  };
  // ViewRow tests the same condition; if the two differed, the cells after the extension would
  // fall under the wrong headings.
  if (store::HasStatusColumns(table)) {
    columns.push_back({title(244), "code", Align::kRight, true, true});
    columns.push_back({title(245), "reason", Align::kLeft, false, true});
  }
  columns.push_back({title(246), "title", Align::kLeft, false, true});
  columns.push_back({title(237), "id", Align::kLeft, true, true});
  columns.push_back({title(241), "updated", Align::kLeft, false, false});
  columns.push_back({title(240), "referrer", Align::kLeft, false, false});
  return columns;
}

// `for_people`: the aligned table for a terminal, whose status description
// gets a Chinese gloss where the stored text is one of the fixed English ones.
Row ViewRow(StoreTable table, int number, const store::UrlRecord& r, bool for_people) {
  // The row number is the caller's running count within this listing, not something stored. It
  // differs from the id further along, which is what delete and requeue take.
  Row row = {std::to_string(number), r.timestamp.str(), std::to_string(r.level), r.url.str(),
             r.charset.str(),        r.extension.str()};
  if (store::HasStatusColumns(table)) {
    row.push_back(std::to_string(r.status_code));
    std::string reason = r.reason.str();
    // The gloss is added to a local copy of the reason and only for the aligned table. The other
    // formats carry the stored text unchanged, so programs can compare it.
    if (const std::string_view gloss = OutcomeGloss(reason); for_people && !gloss.empty()) {
      reason += "（" + std::string(gloss) + "）";
    }
    row.push_back(std::move(reason));
  }
  row.push_back(r.title.str());
  row.push_back(std::to_string(r.id));
  row.push_back(r.updated.str());
  row.push_back(r.referrer.str());
  return row;
}

}  // namespace

int RunShow(const std::vector<std::string>& args, Console& console) {
  int exit_code = kExitOk;
  const auto parsed =
      ParseOrFail(args, {{"sort", true}, {"desc", false}, {"limit", true}, {"format", true}},
                  "show", console, exit_code);
  if (!parsed) return exit_code;
  if (parsed->positional.size() != 2) {
    return UsageError(console, "show", std::string(msg::kNeedTaskAndTable));
  }
  const auto table = ParseTableName(parsed->positional[1]);
  if (!table) return UsageError(console, "show", Say(msg::kNoSuchTable, {parsed->positional[1]}));
  // The default goes through the same parser as a typed value.
  const auto sort = ParseSortKey(parsed->Last("sort").value_or("time"));
  if (!sort) return UsageError(console, "show", std::string(msg::kSortKeys));
  // The key may be valid in itself and still not fit the table, so this check needs both to be
  // parsed first.
  if (!task::ViewOffersSortKey(*table, *sort)) {
    return UsageError(console, "show", std::string(msg::kCodeSortTables));
  }
  int limit = task::kDefaultViewRowLimit;
  if (const auto text = parsed->Last("limit")) {
    const auto value = NumberOrFail(*text, INT_MAX, msg::kLimitName, "show", console, exit_code);
    if (!value) return exit_code;
    limit = static_cast<int>(*value);
  }
  const auto format = ParseFormat(parsed->Last("format").value_or("table"));
  if (!format) return UsageError(console, "show", std::string(msg::kFormats));

  // Opened after the arguments have been checked, and as a snapshot, so a listing can be made
  // while another program runs the task.
  auto task = OpenSnapshotOrFail(TaskFileArgument(parsed->positional[0]), console);
  if (!task) return kExitFailure;
  std::vector<Row> rows;
  int number = 0;
  // Rows are gathered first and written after the read has succeeded, so a failed read prints an
  // error and no partial listing. The counter is raised before use, so numbering starts at 1.
  const bool read = task->store().ReadSorted(
      *table, *sort, parsed->Has("desc"), limit, [&](const store::UrlRecord& record) {
        rows.push_back(ViewRow(*table, ++number, record, *format == OutputFormat::kTable));
      });
  if (!read) {
    return Fail(console, kExitFailure, Say(msg::kReadFailed, {store::TableName(*table)}));
  }
  WriteRows(console.out, *format, ViewColumns(*table), rows);
  return kExitOk;
}

// ---- delete and requeue -----------------------------------------------------

namespace {

// Does the work of both delete and requeue; to_queue picks the destination, the table rule and the
// messages. Arguments are fully checked, then the task is opened, the rows are chosen as a list of
// ids, and one call moves them.
int RunRowOperation(const std::vector<std::string>& args, Console& console, bool to_queue) {
  const char* command = to_queue ? "requeue" : "delete";
  int exit_code = kExitOk;
  const auto parsed =
      ParseOrFail(args, {{"all", false}, {"code", true}}, command, console, exit_code);
  if (!parsed) return exit_code;
  const bool all = parsed->Has("all");
  const auto code_text = parsed->Last("code");
  // Positionals 0 and 1 are the task file and the table, so anything beyond them is an id.
  const bool by_ids = parsed->positional.size() > 2;
  if (parsed->positional.size() < 2 || (!all && !code_text && !by_ids)) {
    return UsageError(console, command, std::string(msg::kNeedRows));
  }
  // Adds the three ways of choosing rows as 0 or 1. "--all" together with an id makes 2 and is
  // refused rather than letting one silently win.
  if (static_cast<int>(all) + static_cast<int>(code_text.has_value()) + static_cast<int>(by_ids) >
      1) {
    return UsageError(console, command, std::string(msg::kRowsTwice));
  }
  const auto table = ParseTableName(parsed->positional[1]);
  if (!table) {
    return UsageError(console, command, Say(msg::kNoSuchTable, {parsed->positional[1]}));
  }
  // Rows cannot be moved to where they already are: delete is refused on Deleted here, and requeue
  // on Queue just below.
  if (!to_queue && !task::ViewOffersDelete(*table)) {
    return UsageError(console, command, std::string(msg::kDeletedStays));
  }
  if (to_queue && !task::ViewOffersMoveToQueue(*table)) {
    return UsageError(console, command, std::string(msg::kQueueStays));
  }
  // Stays empty for --all, and SelectRowIds then selects without a code filter. With --code it
  // holds the number to match.
  std::optional<std::uint32_t> code;
  if (code_text) {
    if (!store::HasStatusColumns(*table)) {
      return UsageError(console, command, std::string(msg::kCodeTables));
    }
    code = NumberOrFail(*code_text, UINT32_MAX, msg::kCodeName, command, console, exit_code);
    if (!code) return exit_code;
  }
  std::vector<std::uint32_t> ids;
  std::set<std::uint32_t> seen;
  for (std::size_t i = 2; i < parsed->positional.size(); ++i) {
    const auto id =
        NumberOrFail(parsed->positional[i], UINT32_MAX, msg::kIdName, command, console, exit_code);
    if (!id) return exit_code;
    // Drops repeated ids but keeps the typed order, so 5 7 5 becomes 5 7. A repeat would otherwise
    // inflate ids.size(), which is compared with the number of rows moved.
    if (seen.insert(*id).second) ids.push_back(*id);
  }

  auto task = OpenTaskOrFail(TaskFileArgument(parsed->positional[0]), console);
  if (!task) return kExitFailure;
  const std::string table_name(store::TableName(*table));
  if (by_ids) {
    // Every id must be in the table before anything moves, so that a typo
    // does not leave half of a request done.
    std::vector<std::uint32_t> present_ids;
    // Asks for the ids of the whole table, with no code filter, to check the typed ones against.
    if (!task::SelectRowIds(task->store(), *table, std::nullopt, present_ids)) {
      return Fail(console, kExitFailure, Say(msg::kReadFailed, {table_name}));
    }
    const std::set<std::uint32_t> present(present_ids.begin(), present_ids.end());
    for (std::uint32_t id : ids) {
      if (present.count(id) == 0) {
        // Reported as a usage error because the typed id is wrong, not the operation. The first
        // missing id ends the command.
        return Fail(console, kExitUsage, Say(msg::kNoSuchRow, {table_name, std::to_string(id)}));
      }
    }
  } else if (!task::SelectRowIds(task->store(), *table, code, ids)) {
    return Fail(console, kExitFailure, Say(msg::kReadFailed, {table_name}));
  }
  // One transaction moves them all.
  const int moved = to_queue ? task::MoveRowsToQueue(task->store(), *table, ids)
                             : task::DeleteRows(task->store(), *table, ids);
  // A shortfall is reported as a failure with both counts. If --code matches nothing, ids is
  // empty, and a result of 0 passes this test and is reported as 0 rows.
  if (moved != static_cast<int>(ids.size())) {
    return Fail(console, kExitFailure,
                Say(msg::kMovedPart, {std::to_string(moved), std::to_string(ids.size())}));
  }
  console.out << Say(to_queue ? msg::kRequeued : msg::kDeleted, {std::to_string(moved), table_name})
              << '\n';
  return kExitOk;
}

}  // namespace

int RunDelete(const std::vector<std::string>& args, Console& console) {
  // false sends the rows to the Deleted table.
  return RunRowOperation(args, console, false);
}

int RunRequeue(const std::vector<std::string>& args, Console& console) {
  // true sends the rows to the Queue table.
  return RunRowOperation(args, console, true);
}

// ---- useragent ----------------------------------------------------------------

int RunUserAgent(const std::vector<std::string>& args, Console& console) {
  int exit_code = kExitOk;
  const auto parsed = ParseOrFail(args, {{"user-agent", true}, {"accept-language", true}},
                                  "useragent", console, exit_code);
  if (!parsed) return exit_code;
  // The command works on the program's settings and not on a task, so a positional argument is
  // refused instead of being ignored.
  if (!parsed->positional.empty()) {
    return UsageError(console, "useragent", Say(msg::kExtraArgument, {parsed->positional[0]}));
  }
  // Read before any change, because both values are written together and an option not given must
  // keep its present value.
  ProgramSettings settings = ReadProgramSettings();
  if (parsed->Has("user-agent") || parsed->Has("accept-language")) {
    // If an option is repeated, its last value counts. Without the fallback, setting one value
    // would lose the other.
    const std::string user_agent = parsed->Last("user-agent").value_or(settings.user_agent);
    const std::string language = parsed->Last("accept-language").value_or(settings.accept_language);
    if (!WriteUserAgentSettings(user_agent, language)) {
      return Fail(console, kExitFailure, Say(msg::kCannotWriteRegIni, {RegIniPath()}));
    }
    settings = ReadProgramSettings();  // show what the file now holds
  }
  // Printed after a change as well as for a plain query, so the user sees the values in force
  // either way.
  console.out << "userAgent=" << Visible(settings.user_agent) << '\n'
              << "acceptLanguage=" << Visible(settings.accept_language) << '\n';
  return kExitOk;
}

}  // namespace trelliq::cli
