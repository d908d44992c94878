#include <filesystem>
#include <iostream>
#include <system_error>

#include "base/ascii.h"
#include "base/program_paths.h"
#include "base/resource_strings.h"
#include "cli/cli_internal.h"
#include "pipeline/run_wiring.h"
#include "task/task_settings.h"

namespace trelliq::cli {
int Fail(Console& console, int code, const std::string& message) {
  console.err << "trelliq-cli: " << message << '\n';
  console.err.flush();
  return code;
}

int UsageError(Console& console, const char* command, const std::string& message) {
  const std::string help =
      *command ? "trelliq-cli help " + std::string(command) : "trelliq-cli --help";
  return Fail(console, kExitUsage, message + "（用法见 " + help + "）");
}

std::optional<ParsedArguments> ParseOrFail(const std::vector<std::string>& args,
                                           const std::vector<OptionSpec>& specs,
                                           const char* command, Console& console, int& exit_code) {
  std::string error;
  auto parsed = ParseArguments(args, specs, error);
  if (!parsed) exit_code = UsageError(console, command, error);
  return parsed;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return absolute.lexically_normal().string();
}

std::unique_ptr<task::CrawlTask> OpenTaskOrFail(const std::string& path, Console& console) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    Fail(console, kExitFailure,
         "找不到任务文件：" + path + "（请检查路径，或先用 trelliq-cli new 新建任务）");
    return nullptr;
  }
  Status status;
  auto task = task::CrawlTask::Open(path, status);
  if (!task) {
    std::string message = status.message();
    if (message == ResourceString(kStrTaskAlreadyOpen)) {
      message += "：" + path + "（另一个程序正在使用此任务，请等它结束后再试）";
    } else {
      message = "无法打开任务数据库：" + message + "（" + path + "）";
    }
    Fail(console, kExitFailure, message);
    return nullptr;
  }
  return task;
}

std::optional<store::StoreTable> ParseTableName(const std::string& name) {
  for (int t = 0; t < store::kStoreTableCount; ++t) {
    const auto table = static_cast<store::StoreTable>(t);
    if (EqualsIgnoringAsciiCase(name, store::TableName(table))) return table;
  }
  return std::nullopt;
}

int RunCli(const std::vector<std::string>& args, Console& console) {
  std::size_t i = 0;
  while (i < args.size() && args[i].starts_with("--")) {
    const std::string& option = args[i];
    if (option == "--help") {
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
    if (option == "--home" || option.starts_with("--home=")) {
      std::string dir;
      if (option == "--home") {
        if (i + 1 >= args.size()) return UsageError(console, "", "选项 --home 缺少取值");
        dir = args[++i];
      } else {
        dir = option.substr(7);
      }
      if (dir.empty()) return UsageError(console, "", "选项 --home 的目录为空");
      OverrideProgramDir(AbsolutePath(dir));
      ++i;
      continue;
    }
    return UsageError(console, "", "未知选项：" + option);
  }
  if (i >= args.size()) {
    console.err << HelpText("");
    return kExitUsage;
  }
  const std::string command = args[i];
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                      args.end());
  if (command == "help") {
    const std::string topic = rest.empty() ? std::string() : rest[0];
    const std::string help = HelpText(topic);
    if (help.empty()) return UsageError(console, "", "没有这个命令：" + topic);
    console.out << help;
    return kExitOk;
  }
  if (!HelpText(command).empty() &&
      (rest.size() == 1 && (rest[0] == "--help" || rest[0] == "-h"))) {
    console.out << HelpText(command);
    return kExitOk;
  }
  if (command == "new") return RunNew(rest, console);
  if (command == "set") return RunSet(rest, console);
  if (command == "crawl") return RunCrawl(rest, console);
  if (command == "stats") return RunStats(rest, console);
  if (command == "show") return RunShow(rest, console);
  if (command == "delete") return RunDelete(rest, console);
  if (command == "requeue") return RunRequeue(rest, console);
  if (command == "useragent") return RunUserAgent(rest, console);
  return UsageError(console, "", "没有这个命令：" + command);
}

}  // namespace trelliq::cli
