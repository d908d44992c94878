#include "task/task_settings.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/ini_file.h"
#include "base/url_helpers.h"

namespace trelliq::task {
namespace {

constexpr std::string_view kGeneral = "general";
constexpr std::string_view kPerformance = "performance";
constexpr std::string_view kUrls = "urls";
constexpr std::string_view kIncludeds = "includeds";
constexpr std::string_view kExcludeds = "excludeds";

// A list entry is read into a buffer of 512 characters, terminator included.
constexpr std::size_t kMaxListEntryChars = 511;

// Keys "1", "2", ... until the first empty value or the first value that is
// not a crawlable URL; whatever follows is dropped.
std::vector<std::string> ReadList(const IniDocument& doc, std::string_view section) {
  std::vector<std::string> list;
  for (int k = 1;; ++k) {
    std::string value = doc.GetString(section, std::to_string(k), "", kMaxListEntryChars);
    if (value.empty() || !IsCrawlableUrl(value)) break;
    list.push_back(std::move(value));
  }
  return list;
}

void WriteList(IniDocument& doc, std::string_view section, const std::vector<std::string>& list) {
  doc.ClearSection(section);
  for (std::size_t i = 0; i < list.size(); ++i) {
    doc.Set(section, std::to_string(i + 1), list[i]);
  }
}

}  // namespace

bool SameStoredSettings(const TaskSettings& a, const TaskSettings& b) {
  return a.max_depth == b.max_depth && a.max_thread == b.max_thread &&
         a.kb_max_download_speed == b.kb_max_download_speed &&
         a.sec_max_running == b.sec_max_running && a.file_timeout == b.file_timeout &&
         a.conn_timeout == b.conn_timeout && a.urls == b.urls && a.includeds == b.includeds &&
         a.excludeds == b.excludeds;
}

void ClampSettings(TaskSettings& settings) {
  settings.max_depth = std::clamp(settings.max_depth, 0, 5);
  settings.max_thread = std::clamp(settings.max_thread, 1, 6);
  settings.kb_max_download_speed = std::clamp(settings.kb_max_download_speed, 1, 256);
  settings.sec_max_running = std::clamp(settings.sec_max_running, 0, 72000);
  settings.file_timeout = std::clamp(settings.file_timeout, 10, 180);
  settings.conn_timeout = std::clamp(settings.conn_timeout, 3000, 15000);
}

TaskSettings ReadSettings(const std::string& task_file_path) {
  // A missing, unreadable or garbage file loads as an empty document, so
  // every value below takes its default.
  const IniDocument doc = IniDocument::Load(task_file_path);
  TaskSettings settings;
  settings.max_depth = doc.GetInt(kGeneral, "maxDepth", 5);
  settings.max_thread = doc.GetInt(kPerformance, "maxThread", 1);
  settings.kb_max_download_speed = doc.GetInt(kPerformance, "kbMaxDownloadSpeed", 8);
  settings.sec_max_running = doc.GetInt(kPerformance, "secMaxRunning", 7200);
  settings.file_timeout = doc.GetInt(kPerformance, "fileTimeout", 60);
  settings.conn_timeout = doc.GetInt(kPerformance, "connTimeout", 6000);
  ClampSettings(settings);
  settings.urls = ReadList(doc, kUrls);
  settings.excludeds = ReadList(doc, kExcludeds);
  settings.includeds = ReadList(doc, kIncludeds);
  return settings;
}

bool WriteSettings(const std::string& task_file_path, const TaskSettings& settings) {
  // Sections of the file that the task does not know stay as they are; the
  // five of the task are emptied first, so entries that no longer exist go.
  // A file that exists but cannot be read is left alone rather than replaced.
  IniDocument doc;
  if (IniDocument::TryLoad(task_file_path, &doc) == IniLoadResult::kUnreadable) return false;
  doc.ClearSection(kGeneral);
  doc.Set(kGeneral, "maxDepth", std::to_string(settings.max_depth));
  doc.ClearSection(kPerformance);
  const std::array<std::pair<std::string_view, int>, 5> performance = {{
      {"fileTimeout", settings.file_timeout},
      {"connTimeout", settings.conn_timeout},
      {"maxThread", settings.max_thread},
      {"kbMaxDownloadSpeed", settings.kb_max_download_speed},
      {"secMaxRunning", settings.sec_max_running},
  }};
  for (const auto& [key, value] : performance) {
    doc.Set(kPerformance, key, std::to_string(value));
  }
  WriteList(doc, kUrls, settings.urls);
  WriteList(doc, kIncludeds, settings.includeds);
  WriteList(doc, kExcludeds, settings.excludeds);
  return doc.Save(task_file_path);
}

}  // namespace trelliq::task
