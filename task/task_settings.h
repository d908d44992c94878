// TaskSettings: what a task file holds, and its reading and writing.
#pragma once

#include <string>
#include <vector>

namespace trelliq::task {

// The task file's extension.
inline constexpr const char* kTaskFileExtension = ".TRQv8";

struct TaskSettings {
  int max_depth = 5;                   // "general"/"maxDepth", 0 to 5
  int max_thread = 1;                  // "performance"/"maxThread", 1 to 6
  int kb_max_download_speed = 8;       // "performance"/"kbMaxDownloadSpeed", KB/s, 1 to 256
  int sec_max_running = 7200;          // "performance"/"secMaxRunning", 0 to 72000
  int file_timeout = 60;               // "performance"/"fileTimeout", seconds, 10 to 180
  int conn_timeout = 6000;             // "performance"/"connTimeout", ms, 3000 to 15000
  std::vector<std::string> urls;       // start URLs
  std::vector<std::string> includeds;  // include scopes
  std::vector<std::string> excludeds;  // exclude scopes

  // Switches of the download step; never stored in the task file.
  bool allow_image = false;
  bool allow_audio = false;
  bool allow_text = false;
  bool allow_application = false;
  bool keep_file_names = false;
  bool jpeg_fallback = false;
  bool omit_referrer = false;
};

// Whether two settings hold the same values for everything a task file
// stores (the switches are not compared).
bool SameStoredSettings(const TaskSettings& a, const TaskSettings& b);

// Clamps every number into its range, silently.
void ClampSettings(TaskSettings& settings);

// Reads a task file; never fails: whatever is missing takes its default,
// numbers are clamped, and each list ends at its first gap or invalid entry.
TaskSettings ReadSettings(const std::string& task_file_path);

// Writes the settings back, sections and keys in their fixed order. Returns
// false when the file could not be written (the old file then stays whole).
bool WriteSettings(const std::string& task_file_path, const TaskSettings& settings);

}  // namespace trelliq::task
