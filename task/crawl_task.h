// CrawlTask: the open task, with its folder layout, settings, store and the
// exclusive hold on its task file.
//
// For a task file P: the task folder is P + ".files", holding the database
// "_.mdb" and the folder "download".
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/status.h"
#include "store/store.h"
#include "task/task_settings.h"

namespace trelliq::task {

class CrawlTask {
 public:
  // Derives the paths; touches nothing on disk. Cannot fail.
  explicit CrawlTask(std::string task_file_path);
  // Closes the store, unlocks, and writes the settings back when the task
  // file was locked by this object.
  ~CrawlTask();
  CrawlTask(const CrawlTask&) = delete;
  CrawlTask& operator=(const CrawlTask&) = delete;

  // The whole open sequence: ReadSettings, LockTaskFile, OpenStore and the
  // return of rows a crashed run left taken. On failure the message is
  // string 254 (lock) or the store's message, and nothing stays held.
  static std::unique_ptr<CrawlTask> Open(const std::string& task_file_path, Status& status);

  void ReadSettings();
  // An exclusive lock that every process of the program respects; fails
  // with string 254 when another holder has it or the file is missing.
  Status LockTaskFile();
  void UnlockTaskFile();
  bool IsLocked() const;

  // Writes the settings to the task file now, while the lock is held, and
  // keeps holding the task. False when this object does not hold the lock
  // or the file could not be written; the old file then stays whole.
  bool SaveSettings();

  // Creates a new task: folder, download folder, task file with "general"
  // and "urls", a fresh copy of the template database, and the start URLs
  // seeded at level 0 with character set "-" (also entered in His). Fails
  // with string 253 when the template is missing (nothing created), or with
  // a message saying what could not be made.
  static Status CreateTask(const std::string& task_file_path, int max_depth,
                           const std::vector<std::string>& start_urls);

  const std::string& task_file_path() const { return task_file_path_; }
  const std::string& task_folder() const { return task_folder_; }
  const std::string& download_folder() const { return download_folder_; }
  const std::string& database_path() const { return database_path_; }
  const std::string& task_name() const { return task_name_; }  // file name without extension

  TaskSettings& settings() { return settings_; }
  const TaskSettings& settings() const { return settings_; }
  store::CrawlStore& store() { return store_; }

 private:
  std::string task_file_path_;
  std::string task_folder_;
  std::string download_folder_;
  std::string database_path_;
  std::string task_name_;
  TaskSettings settings_;
  store::CrawlStore store_;
  int lock_fd_ = -1;
};

}  // namespace trelliq::task
