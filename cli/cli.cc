/*
 * Turns the words after the program name into the run of one command and its exit code, and holds
 * helpers that the commands share. RunCli first takes out the home options, which redirect the
 * program folder, then answers a leading global option or hands the words after the command's name
 * to that command's Run function. Helpers whose names end in OrFail print their own message and
 * return an empty result, so a caller leaves at once without printing again. ReadListFile and
 * RefusedUrlMessage hand the text back instead, and their callers decide how to show it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "base/ascii.h"
#include "base/fixed_text.h"
#include "base/program_paths.h"
#include "base/resource_strings.h"
#include "base/time_format.h"
#include "cli/cli_internal.h"
#include "cli/messages.h"
#include "cli/text_output.h"
#include "pipeline/run_wiring.h"
#include "pipeline/scope_filter.h"
#include "task/task_settings.h"

namespace trelliq::cli {

// Messages quote what the user typed and what files and servers hold: they
// reach the terminal with their control characters made visible.
int Fail(Console& console, int code, const std::string& message) {
  console.err << "trelliq-cli: " << Visible(message) << '\n';
  console.err.flush();
  return code;
}

void Note(Console& console, const std::string& message) {
  console.err << "trelliq-cli: " << Visible(message) << '\n';
  console.err.flush();
}

int UsageError(Console& console, const char* command, const std::string& message) {
  // The first character is read, so `command` must not be null. An empty one marks an error
  // outside any command and points to the general help; "crawl" gives "trelliq-cli help crawl".
  const std::string help =
      *command ? "trelliq-cli help " + std::string(command) : "trelliq-cli --help";
  return Fail(console, kExitUsage, Say(msg::kSeeHelp, {message, help}));
}

std::optional<ParsedArguments> ParseOrFail(const std::vector<std::string>& args,
                                           const std::vector<OptionSpec>& specs,
                                           const char* command, Console& console, int& exit_code) {
  std::string error;
  auto parsed = ParseArguments(args, specs, error);
  // The exit code is written only on failure, so it means something to the caller only when the
  // result is empty.
  if (!parsed) exit_code = UsageError(console, command, error);
  return parsed;
}

std::optional<std::uint32_t> NumberOrFail(const std::string& text, std::uint32_t max,
                                          std::string_view what, const char* command,
                                          Console& console, int& exit_code) {
  std::uint32_t value = 0;
  // With a `max` of 100, "250" is reported as too large together with the limit, while "25x"
  // leaves the switch and is reported as no number.
  switch (ParseNumber(text, max, value)) {
    case NumberError::kNone:
      return value;
    case NumberError::kTooLarge:
      exit_code = UsageError(console, command,
                             Say(msg::kNumberTooLarge, {what, text, std::to_string(max)}));
      return std::nullopt;
    case NumberError::kNotANumber:
      break;
  }
  exit_code = UsageError(console, command, Say(msg::kNotANumber, {what, text}));
  return std::nullopt;
}

std::string AbsolutePath(const std::string& path) {
  // The error_code overload does not throw; when the working folder cannot be found, the path goes
  // back as typed. Normalizing works on the text alone: in folder /w, "a/../b" becomes "/w/b" even
  // if "a" does not exist.
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return absolute.lexically_normal().string();
}

std::string TaskFileArgument(const std::string& word) {
  const std::string_view extension = task::kTaskFileExtension;
  const bool has_extension =
      word.size() > extension.size() &&
      EqualsIgnoringAsciiCase(std::string_view(word).substr(word.size() - extension.size()),
                              extension);
  struct stat info {};
  // Only a regular file, or a link to one, is taken by its bare name. A folder called "site" does
  // not count, so the word "site" then still means the file with the extension added.
  if (has_extension || (stat(word.c_str(), &info) == 0 && S_ISREG(info.st_mode))) {
    return AbsolutePath(word);
  }
  return AbsolutePath(word + std::string(extension));
}

namespace {

// The message of a failed open: string 254 with what to do; a message of the
// task's own naming its file; the store's own text (SQLite's, in English)
// with the database it is about.
std::string OpenFailure(const std::string& path, const Status& status) {
  const std::string& message = status.message();
  // The order matters: the text for a held task is recognized by comparing it whole, and only a
  // message that does not already contain the path gets the database path added.
  if (message == ResourceString(kStrTaskAlreadyOpen)) return Say(msg::kTaskHeld, {message, path});
  if (message.find(path) != std::string::npos) return message;
  return Say(msg::kCannotOpenDatabase, {message, task::CrawlTask(path).database_path()});
}

}  // namespace

std::unique_ptr<task::CrawlTask> OpenTaskOrFail(const std::string& path, Console& console) {
  Status status;
  auto task = task::CrawlTask::Open(path, status);
  // Only the message is wanted here, so Fail's return value is dropped; the caller sees the null
  // pointer and picks the exit code.
  if (!task) Fail(console, kExitFailure, OpenFailure(path, status));
  return task;
}

std::unique_ptr<task::CrawlTask> OpenSnapshotOrFail(const std::string& path, Console& console) {
  Status status;
  auto task = task::CrawlTask::OpenSnapshot(path, status);
  if (!task) {
    Fail(console, kExitFailure, OpenFailure(path, status));
    return nullptr;
  }
  // The note goes to the error stream, so the output of `stats --format json` remains pure JSON
  // while a crawl is running.
  if (task::CrawlTask::IsHeld(path)) Note(console, Say(msg::kSnapshotOfNow, {FormatTimestamp()}));
  return task;
}

std::optional<store::StoreTable> ParseTableName(const std::string& name) {
  // The cast relies on the table values running from 0 to kStoreTableCount - 1 without gaps.
  for (int t = 0; t < store::kStoreTableCount; ++t) {
    const auto table = static_cast<store::StoreTable>(t);
    if (EqualsIgnoringAsciiCase(name, store::TableName(table))) return table;
  }
  return std::nullopt;
}

std::string RefusedUrlMessage(const std::string& text, task::UrlListKind kind) {
  const std::string invalid(ResourceString(kStrInvalidUrl));
  switch (task::WhyRefused(text, kind)) {
    case task::UrlRefusal::kNone:
      return {};
    case task::UrlRefusal::kTooLong:
      // A URL refused for its length is quoted by its beginning only; the other refusals quote it
      // whole.
      return Say(msg::kUrlTooLong, {text.substr(0, Utf8PrefixBytes(text, 60))});
    case task::UrlRefusal::kOtherScheme:
      return Say(msg::kUrlOtherScheme, {invalid, text});
    case task::UrlRefusal::kEmpty:
    case task::UrlRefusal::kInvalid:
      break;
  }
  return Say(msg::kUrlInvalid, {invalid, text});
}

bool ReadListFile(const std::string& path, std::string& text, std::string& error) {
  text.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // errno is saved first, because building the strings below may change it.
    const int cause = errno;
    error = cause == ENOENT                     ? std::string(msg::kFileMissing)
            : cause == EACCES || cause == EPERM ? std::string(msg::kFileNotReadable)
                                                : std::string(std::strerror(cause));
    return false;
  }
  struct stat info {};
  // Opening a folder for reading succeeds and only read() would fail, so it is caught here to give
  // a clearer reason. If fstat itself fails, reading is tried anyway.
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    error = msg::kFileIsFolder;
    return false;
  }
  // Reads at most one byte past the limit, so that an endless file (a
  // device, a pipe that never closes its end) is found out without reading it all.
  char buffer[65536];
  bool ok = true;
  for (;;) {
    // The text is never over the limit at this point, so `room` is at least 1 and a read of 0
    // bytes can only mean the end. A file of exactly 67108864 bytes passes; one more byte is read
    // and refused.
    const std::size_t room = kMaxListFileBytes + 1 - text.size();
    const ssize_t n = read(fd, buffer, std::min(sizeof buffer, room));
    // A signal that arrived before any data is no error; the read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxListFileBytes) {
      // The shift turns bytes into mebibytes: 67108864 >> 20 is 64.
      error = Say(msg::kFileTooLarge, {std::to_string(kMaxListFileBytes >> 20)});
      ok = false;
      break;
    }
  }
  close(fd);
  // A failure may come after some blocks were read, and the caller must not get a list cut short.
  if (!ok) text.clear();
  return ok;
}

bool ImportListFile(const std::string& path, std::vector<std::string>& list, task::UrlListKind kind,
                    Console& console) {
  std::string text;
  std::string error;
  if (!ReadListFile(path, text, error)) {
    Fail(console, kExitUsage, Say(msg::kCannotReadList, {path, error}));
    return false;
  }
  const task::ImportResult imported = task::ImportUrlList(list, text, kind);
  // A stopped import is not a failure: the note tells the line, the cause and how many entries
  // were added, and the function still returns true.
  if (imported.stop != task::ImportStop::kNone) {
    const std::string_view why =
        imported.stop == task::ImportStop::kTooLong          ? msg::kImportLineTooLong
        : imported.stop == task::ImportStop::kBlankScopeLine ? msg::kImportLineBlank
                                                             : msg::kImportLineNotUrl;
    Note(console, Say(msg::kImportStopped, {path, std::to_string(imported.stopped_at_line), why,
                                            std::to_string(imported.added)}));
  }
  return true;
}

void NoteFilteredStartUrls(const std::vector<std::string>& urls, const task::TaskSettings& settings,
                           Console& console) {
  for (const std::string& url : urls) {
    // Empty scope lists single out what is filtered whatever the settings say. The task's own
    // scopes are tried only after that, so a URL gets at most one note and the right reason.
    if (pipeline::IsFiltered(url, {}, {})) {
      Note(console, Say(msg::kStartUrlLoopback, {url}));
    } else if (pipeline::IsFiltered(url, settings.includeds, settings.excludeds)) {
      Note(console, Say(msg::kStartUrlOutOfScope, {url}));
    }
  }
}

std::string_view OutcomeGloss(std::string_view reason) {
  struct Gloss {
    int id;  // the outcome text's string
    std::string_view gloss;
  };
  static constexpr Gloss kGlosses[] = {
      {kStrInvalidMimeType, msg::kGlossInvalidMime}, {kStrInvalidFileSize, msg::kGlossInvalidSize},
      {kStrDownloadTimeout, msg::kGlossTimeout},     {kStrFileNull, msg::kGlossFileNull},
      {kStrParserFail, msg::kGlossParserFail},       {kStrTerminated, msg::kGlossTerminated},
      {kStrGzipFail, msg::kGlossGzipFail},
  };
  for (const Gloss& g : kGlosses) {
    // The stored text begins with the string's fixed part, before any "%".
    std::string_view fixed = ResourceString(g.id);
    fixed = fixed.substr(0, fixed.find('%'));
    // An empty fixed part would match every reason, so it is skipped. A string with a "%" matches
    // by its beginning: "abc:%s" fits "abc:x". One without must match whole: "abc" does not fit
    // "abcd".
    if (!fixed.empty() && reason.starts_with(fixed) &&
        (fixed.size() != ResourceString(g.id).size() || reason.size() == fixed.size())) {
      return g.gloss;
    }
  }
  return {};
}

namespace {

// Takes "--home DIR" and "--home=DIR" out of `args`, wherever they stand
// before a "--"; false (with the exit code set) on a bad one.
bool TakeHomeOptions(std::vector<std::string>& args, Console& console, int& exit_code) {
  std::vector<std::string> rest;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || (arg != "--home" && !arg.starts_with("--home="))) {
      // The "--" itself stays in the list, since ParseArguments needs it to end the command's
      // options too.
      if (arg == "--") options_ended = true;
      rest.push_back(arg);
      continue;
    }
    std::string dir;
    if (arg == "--home") {
      if (i + 1 >= args.size()) {
        exit_code = UsageError(console, "", std::string(msg::kHomeNeedsValue));
        return false;
      }
      // The next word is the folder whatever it looks like, and the increment keeps it out of
      // `rest`.
      dir = args[++i];
    } else {
      // 7 is the length of "--home=".
      dir = arg.substr(7);
    }
    if (dir.empty()) {
      exit_code = UsageError(console, "", std::string(msg::kHomeEmpty));
      return false;
    }
    // This takes effect at once, so a folder given earlier remains set even when a later home
    // option is bad.
    OverrideProgramDir(AbsolutePath(dir));
  }
  args = std::move(rest);
  return true;
}

}  // namespace

int RunCli(const std::vector<std::string>& arguments, Console& console) {
  std::vector<std::string> args = arguments;
  int exit_code = kExitOk;
  // This comes before all else, so that the folder is set before any command runs, and so that a
  // home option may stand after the command's name.
  if (!TakeHomeOptions(args, console, exit_code)) return exit_code;
  std::size_t i = 0;
  // Each path through the body returns, so `i` is still 0 after the loop. A lone "-" is left to be
  // looked up as a command.
  while (i < args.size() && args[i].starts_with("-") && args[i] != "-") {
    const std::string& option = args[i];
    if (option == "--help" || option == "-h") {
      console.out << HelpText("");
      return kExitOk;
    }
    if (option == "--version") {
      console.out << "trelliq-cli " << TRELLIQ_VERSION << '\n';
      for (const std::string& library : pipeline::LibraryVersions()) {
        console.out << "  " << library << '\n';
      }
      return kExitOk;
    }
    return UsageError(console, "", Say(msg::kUnknownOption, {option}));
  }
  if (i >= args.size()) {
    // Without a command the help is an error answer, on the error stream with the usage code;
    // "--help" prints it as a normal result.
    console.err << HelpText("");
    return kExitUsage;
  }
  const std::string command = args[i];
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                      args.end());
  // Handled before the scan for "--help" below, so the word after "help" is always taken as a
  // topic.
  if (command == "help") {
    const std::string topic = rest.empty() ? std::string() : rest[0];
    const std::string help = HelpText(topic);
    if (help.empty()) return UsageError(console, "", Say(msg::kNoSuchCommand, {topic}));
    if (rest.size() > 1) return UsageError(console, "help", Say(msg::kExtraArgument, {rest[1]}));
    console.out << help;
    return kExitOk;
  }
  // The help texts double as the list of known commands: a new command needs a text there as well
  // as a line in the dispatch below.
  if (HelpText(command).empty())
    return UsageError(console, "", Say(msg::kNoSuchCommand, {command}));
  // "--help" or "-h" anywhere among a command's options shows its help.
  for (const std::string& arg : rest) {
    if (arg == "--") break;
    // The scan does not know which options take a value, so "stats --format -h" shows the help
    // too.
    if (arg == "--help" || arg == "-h") {
      console.out << HelpText(command);
      return kExitOk;
    }
  }
  if (command == "new") return RunNew(rest, console);
  if (command == "set") return RunSet(rest, console);
  if (command == "crawl") return RunCrawl(rest, console);
  if (command == "stats") return RunStats(rest, console);
  if (command == "show") return RunShow(rest, console);
  if (command == "delete") return RunDelete(rest, console);
  if (command == "requeue") return RunRequeue(rest, console);
  if (command == "useragent") return RunUserAgent(rest, console);
  // An empty command word ends here, because HelpText gives it the general help and the check
  // above lets it pass.
  return UsageError(console, "", Say(msg::kNoSuchCommand, {command}));
}

}  // namespace trelliq::cli
