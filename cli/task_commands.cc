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
#include "cli/text_output.h"
#include "task/data_view.h"
#include "task/task_settings.h"
#include "task/url_list_editor.h"

namespace trelliq::cli {
namespace {

using store::StoreTable;

// Reads a whole file of at most `max_bytes`; false when it cannot be read.
bool ReadSmallFile(const std::string& path, std::size_t max_bytes, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad() && text.size() <= max_bytes;
}

std::string InvalidUrlMessage(const std::string& text) {
  return std::string(ResourceString(kStrInvalidUrl)) + "：" + text +
         "（请给出 http:// 或 https:// 网址）";
}

// ---- new ------------------------------------------------------------------

std::string WithTaskExtension(const std::string& path) {
  const std::filesystem::path p(path);
  if (p.has_extension()) return path;
  return path + task::kTaskFileExtension;
}

}  // namespace

int RunNew(const std::vector<std::string>& args, Console& console) {
  int exit_code = kExitOk;
  const auto parsed =
      ParseOrFail(args, {{"depth", true}, {"urls", true}}, "new", console, exit_code);
  if (!parsed) return exit_code;
  if (parsed->positional.empty()) return UsageError(console, "new", "缺少任务文件");

  int depth = 5;
  if (const auto text = parsed->Last("depth")) {
    const auto value = ParseUnsigned(*text, INT_MAX);
    if (!value) return UsageError(console, "new", "探测深度必须是非负整数：" + *text);
    depth = static_cast<int>(*value);
  }

  // The list is built in command-line order, as the dialog's entries are.
  std::vector<std::string> urls;
  std::vector<std::string> notes;  // shown only when the task is created
  bool first = true;
  for (const auto& [name, value] : parsed->in_order) {
    if (name.empty() && first) {
      first = false;  // the task file
      continue;
    }
    if (name == "urls") {
      std::string text;
      if (!ReadSmallFile(value, 64 << 20, text)) {
        return Fail(console, kExitUsage, "无法读取网址列表文件：" + value + "（请检查路径和权限）");
      }
      const auto imported = task::ImportUrlList(urls, text, task::UrlListKind::kStartUrls);
      if (imported.stopped_at_line > 0) {
        notes.push_back("注意：" + value + " 第 " + std::to_string(imported.stopped_at_line) +
                        " 行不是有效网址，导入在此停止（已导入 " + std::to_string(imported.added) +
                        " 个）");
      }
    } else if (name.empty()) {
      if (task::AddTypedUrl(urls, value, task::UrlListKind::kStartUrls) ==
          task::AddResult::kInvalid) {
        return Fail(console, kExitUsage, InvalidUrlMessage(value));
      }
    }
  }
  if (urls.empty()) {
    return Fail(console, kExitUsage,
                std::string(ResourceString(kStrNoStartUrl)) + "（请给出网址，或用 --urls 导入）");
  }

  const std::string path = AbsolutePath(WithTaskExtension(parsed->positional[0]));
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    return Fail(console, kExitFailure,
                std::string(ResourceString(kStrTaskExists)) + "：" + path +
                    "（请换一个文件名，或先删除旧任务）");
  }
  const auto folder = std::filesystem::path(path).parent_path();
  if (!std::filesystem::is_directory(folder, ec)) {
    return Fail(console, kExitFailure, "文件夹不存在：" + folder.string() + "（请先创建它）");
  }
  const Status created = task::CrawlTask::CreateTask(path, depth, urls);
  if (!created) {
    std::string message = created.message();
    if (message == ResourceString(kStrSystemFilesMissing)) {
      message +=
          "：找不到模板数据库 _dbt（请重新构建或安装程序，或用 --home 指向含有 _dbt 的目录）";
    }
    return Fail(console, kExitFailure, message);
  }
  for (const auto& note : notes) console.err << "trelliq-cli: " << note << '\n';
  console.out << "已新建任务：" << path << "\n探测深度：" << depth << "\n起始网址（" << urls.size()
              << " 个）：\n";
  for (const auto& url : urls) console.out << "  " << url << '\n';
  return kExitOk;
}

// ---- set ------------------------------------------------------------------

namespace {

struct PerformanceKey {
  const char* name;
  const char* label;
  const char* range;
};

constexpr PerformanceKey kPerformanceKeys[] = {
    {"maxThread", "最大下载线程", "1-6"},
    {"connTimeout", "网络响应超时", "3-15s"},
    {"secMaxRunning", "运行时间限制", "0-72000s"},
    {"kbMaxDownloadSpeed", "下载速度限制", "1-256KB/s"},
    {"fileTimeout", "文件下载超时", "10-180s"},
};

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
  const int capped = static_cast<int>(std::min<std::uint32_t>(value, 1000000));
  if (key == "maxThread") s.max_thread = capped;
  if (key == "connTimeout") s.conn_timeout = std::min(capped, 1000) * 1000;
  if (key == "secMaxRunning") s.sec_max_running = capped;
  if (key == "kbMaxDownloadSpeed") s.kb_max_download_speed = capped;
  if (key == "fileTimeout") s.file_timeout = capped;
  task::ClampSettings(s);
}

// INI keys compare without regard to letter case; so do the key names here.
const PerformanceKey* FindPerformanceKey(std::string_view name) {
  for (const auto& key : kPerformanceKeys) {
    if (EqualsIgnoringAsciiCase(name, key.name)) return &key;
  }
  return nullptr;
}

void PrintList(std::ostream& out, const char* title, const std::vector<std::string>& list,
               const char* empty_note) {
  out << title << "：\n";
  if (list.empty()) out << "  （空" << empty_note << "）\n";
  for (std::size_t i = 0; i < list.size(); ++i) out << "  " << i + 1 << '=' << list[i] << '\n';
}

void PrintSettings(std::ostream& out, const std::string& path, const task::TaskSettings& s) {
  out << "任务：" << path << '\n';
  const auto line = [&](const std::string& key_value, const std::string& note) {
    out << key_value << std::string(key_value.size() < 24 ? 24 - key_value.size() : 1, ' ') << note
        << '\n';
  };
  line("maxDepth=" + std::to_string(s.max_depth), "探测深度（只在新建任务时设定）");
  for (const auto& key : kPerformanceKeys) {
    line(std::string(key.name) + "=" + std::to_string(PerformanceValue(s, key.name)),
         std::string(key.label) + " (" + key.range + ")");
  }
  PrintList(out, "起始网址 urls", s.urls, "");
  PrintList(out, "圈定范围 includeds", s.includeds, "：圈定整个互联网");
  PrintList(out, "剪裁范围 excludeds", s.excludeds, "");
}

}  // namespace

int RunSet(const std::vector<std::string>& args, Console& console) {
  int exit_code = kExitOk;
  const auto parsed = ParseOrFail(
      args,
      {{"include", true}, {"exclude", true}, {"clear-includes", false}, {"clear-excludes", false}},
      "set", console, exit_code);
  if (!parsed) return exit_code;
  if (parsed->positional.empty()) return UsageError(console, "set", "缺少任务文件");

  // Every edit is checked before the task is opened, so that a bad one
  // leaves the task file as it was.
  struct Edit {
    const PerformanceKey* key;
    std::uint32_t value;
  };
  std::vector<Edit> edits;
  for (std::size_t i = 1; i < parsed->positional.size(); ++i) {
    const std::string& word = parsed->positional[i];
    const auto eq = word.find('=');
    if (eq == std::string::npos) return UsageError(console, "set", "不是 键=值 的形式：" + word);
    const std::string name = word.substr(0, eq);
    const std::string text = word.substr(eq + 1);
    const PerformanceKey* key = FindPerformanceKey(name);
    if (key == nullptr) {
      if (EqualsIgnoringAsciiCase(name, "maxDepth")) {
        return UsageError(console, "set", "探测深度 maxDepth 只能在新建任务时设定");
      }
      return UsageError(console, "set", "没有这个键：" + name);
    }
    const auto value = ParseUnsigned(text);
    if (!value)
      return UsageError(console, "set", std::string(key->name) + " 必须是非负整数：" + text);
    edits.push_back({key, *value});
  }
  for (const auto& [name, value] : parsed->options) {
    if (name != "include" && name != "exclude") continue;
    if (task::NormaliseTypedUrl(value, task::UrlListKind::kScopes).empty()) {
      return Fail(console, kExitUsage, InvalidUrlMessage(value));
    }
  }

  const std::string path = AbsolutePath(parsed->positional[0]);
  auto task = OpenTaskOrFail(path, console);
  if (!task) return kExitFailure;
  const bool changes = !edits.empty() || !parsed->options.empty();
  if (!changes) {
    PrintSettings(console.out, path, task->settings());
    return kExitOk;
  }

  task::TaskSettings edited = task->settings();
  if (parsed->Has("clear-includes")) edited.includeds.clear();
  if (parsed->Has("clear-excludes")) edited.excludeds.clear();
  if (!edits.empty()) {
    // Like the performance page's OK, which reads back all five edits: a
    // key not given keeps the value shown, so a network time-out of 6500 ms
    // (shown as 6 s) becomes 6000 ms.
    std::vector<Edit> all;
    for (const auto& key : kPerformanceKeys) {
      all.push_back({&key, static_cast<std::uint32_t>(PerformanceValue(edited, key.name))});
    }
    for (const Edit& edit : edits) {
      for (Edit& slot : all) {
        if (slot.key == edit.key) slot.value = edit.value;
      }
    }
    for (const Edit& edit : all) SetPerformanceValue(edited, edit.key->name, edit.value);
  }
  for (const auto& [name, value] : parsed->options) {
    if (name != "include" && name != "exclude") continue;
    auto& list = name == "include" ? edited.includeds : edited.excludeds;
    if (task::AddTypedUrl(list, value, task::UrlListKind::kScopes) ==
        task::AddResult::kAlreadyCovered) {
      console.err << "trelliq-cli: 注意：" << value
                  << " 已在列表中（或被已有的范围包含），未加入\n";
    }
  }
  task->settings() = edited;
  if (!task->SaveSettings()) {
    return Fail(console, kExitFailure,
                "无法写入任务文件：" + path + "（请检查文件权限和磁盘空间）");
  }
  task.reset();
  PrintSettings(console.out, path, edited);
  return kExitOk;
}

// ---- show -----------------------------------------------------------------

namespace {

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
  std::vector<Column> columns = {
      {title(236), "row", Align::kRight, true, true},
      {title(238), "tms", Align::kLeft, false, true},
      {title(243), "level", Align::kCentre, true, true},
      {title(239), "url", Align::kLeft, false, true},
      {title(271), "charset", Align::kLeft, false, false},
      {title(242), "ext", Align::kRight, false, true},
  };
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

Row ViewRow(StoreTable table, int number, const store::UrlRecord& r) {
  Row row = {std::to_string(number), r.timestamp.str(), std::to_string(r.level), r.url.str(),
             r.charset.str(),        r.extension.str()};
  if (store::HasStatusColumns(table)) {
    row.push_back(std::to_string(r.status_code));
    row.push_back(r.reason.str());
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
  if (parsed->positional.size() != 2) return UsageError(console, "show", "需要任务文件和表名");
  const auto table = ParseTableName(parsed->positional[1]);
  if (!table) return UsageError(console, "show", "没有这个表：" + parsed->positional[1]);
  const auto sort = ParseSortKey(parsed->Last("sort").value_or("time"));
  if (!sort) return UsageError(console, "show", "排序键只能是 time、url、ext 或 code");
  if (!task::ViewOffersSortKey(*table, *sort)) {
    return UsageError(console, "show", "按状态码排序只用于 Page 和 Failed 表");
  }
  int limit = task::kDefaultViewRowLimit;
  if (const auto text = parsed->Last("limit")) {
    const auto value = ParseUnsigned(*text, INT_MAX);
    if (!value) return UsageError(console, "show", "返回行数限制必须是非负整数：" + *text);
    limit = static_cast<int>(*value);
  }
  const auto format = ParseFormat(parsed->Last("format").value_or("table"));
  if (!format) return UsageError(console, "show", "格式只能是 table、tsv、csv 或 json");

  auto task = OpenTaskOrFail(AbsolutePath(parsed->positional[0]), console);
  if (!task) return kExitFailure;
  std::vector<Row> rows;
  int number = 0;
  const bool read = task->store().ReadSorted(
      *table, *sort, parsed->Has("desc"), limit,
      [&](const store::UrlRecord& record) { rows.push_back(ViewRow(*table, ++number, record)); });
  if (!read) {
    return Fail(console, kExitFailure,
                "读取 " + std::string(store::TableName(*table)) + " 表失败（数据库可能已损坏）");
  }
  WriteRows(console.out, *format, ViewColumns(*table), rows);
  return kExitOk;
}

// ---- delete and requeue -----------------------------------------------------

namespace {

int RunRowOperation(const std::vector<std::string>& args, Console& console, bool to_queue) {
  const char* command = to_queue ? "requeue" : "delete";
  int exit_code = kExitOk;
  const auto parsed = ParseOrFail(args, {}, command, console, exit_code);
  if (!parsed) return exit_code;
  if (parsed->positional.size() < 3)
    return UsageError(console, command, "需要任务文件、表名和至少一个标识");
  const auto table = ParseTableName(parsed->positional[1]);
  if (!table) return UsageError(console, command, "没有这个表：" + parsed->positional[1]);
  if (!to_queue && !task::ViewOffersDelete(*table)) {
    return UsageError(console, command, "Deleted 表的记录不能再删除（可用 requeue 转回待处理）");
  }
  if (to_queue && !task::ViewOffersMoveToQueue(*table)) {
    return UsageError(console, command, "Queue 表的记录已在待处理中");
  }
  std::vector<std::uint32_t> ids;
  std::set<std::uint32_t> seen;
  for (std::size_t i = 2; i < parsed->positional.size(); ++i) {
    const auto id = ParseUnsigned(parsed->positional[i]);
    if (!id) return UsageError(console, command, "标识必须是非负整数：" + parsed->positional[i]);
    if (seen.insert(*id).second) ids.push_back(*id);
  }

  auto task = OpenTaskOrFail(AbsolutePath(parsed->positional[0]), console);
  if (!task) return kExitFailure;
  const std::string table_name(store::TableName(*table));
  // Every id must be in the table before anything moves, so that a typo
  // does not leave half of a request done.
  std::set<std::uint32_t> present;
  const bool read = task->store().ReadSorted(*table, store::SortKey::kTime, false, INT_MAX,
                                             [&](const store::UrlRecord& record) {
                                               if (seen.count(record.id) != 0)
                                                 present.insert(record.id);
                                             });
  if (!read)
    return Fail(console, kExitFailure, "读取 " + table_name + " 表失败（数据库可能已损坏）");
  for (std::uint32_t id : ids) {
    if (present.count(id) == 0) {
      return Fail(console, kExitUsage,
                  table_name + " 表中没有标识 " + std::to_string(id) +
                      " 的记录（用 trelliq-cli show 查看标识），什么也没有改动");
    }
  }
  const int moved = to_queue ? task::MoveRowsToQueue(task->store(), *table, ids)
                             : task::DeleteRows(task->store(), *table, ids);
  if (moved != static_cast<int>(ids.size())) {
    return Fail(console, kExitFailure,
                "只移动了 " + std::to_string(moved) + " 行，共 " + std::to_string(ids.size()) +
                    " 行（数据库写入失败）");
  }
  console.out << (to_queue ? "已转回待处理：" : "已删除：") << moved << " 行（从 " << table_name
              << " 移入 " << (to_queue ? "Queue" : "Deleted") << "）\n";
  return kExitOk;
}

}  // namespace

int RunDelete(const std::vector<std::string>& args, Console& console) {
  return RunRowOperation(args, console, false);
}

int RunRequeue(const std::vector<std::string>& args, Console& console) {
  return RunRowOperation(args, console, true);
}

// ---- useragent ----------------------------------------------------------------

int RunUserAgent(const std::vector<std::string>& args, Console& console) {
  int exit_code = kExitOk;
  const auto parsed = ParseOrFail(args, {{"user-agent", true}, {"accept-language", true}},
                                  "useragent", console, exit_code);
  if (!parsed) return exit_code;
  if (!parsed->positional.empty()) {
    return UsageError(console, "useragent", "多余的参数：" + parsed->positional[0]);
  }
  ProgramSettings settings = ReadProgramSettings();
  if (parsed->Has("user-agent") || parsed->Has("accept-language")) {
    const std::string user_agent = parsed->Last("user-agent").value_or(settings.user_agent);
    const std::string language = parsed->Last("accept-language").value_or(settings.accept_language);
    if (!WriteUserAgentSettings(user_agent, language)) {
      return Fail(console, kExitFailure,
                  "无法写入 " + RegIniPath() + "（请检查文件夹的权限和磁盘空间）");
    }
    settings = ReadProgramSettings();  // show what the file now holds
  }
  console.out << "userAgent=" << settings.user_agent << '\n'
              << "acceptLanguage=" << settings.accept_language << '\n';
  return kExitOk;
}

}  // namespace trelliq::cli
