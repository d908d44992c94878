// CrawlTask: the open task, with its folder layout, settings, store and the
// exclusive hold on its task file.
//
// For a task file P: the task folder is P + ".files", holding the database
// "_.mdb" and the folder "download".
//
// The task file is written back only when the settings held here differ from
// what was last read from it or written to it: opening a task and closing it
// again never rewrites the file, so a task file that this build reads only
// in part (an entry it cannot take) keeps what it holds until someone edits
// the settings.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/status.h"
#include "store/store.h"
#include "task/task_settings.h"

namespace trelliq::task {

// What AddStartUrls did with each new start URL.
struct StartUrlsAdded {
  // Queued at level 0 and entered in His, as a new task's start URLs are.
  std::vector<std::string> queued;
  // Listed as start URLs but not queued: His knows them from earlier runs.
  std::vector<std::string> known;
};

class CrawlTask {
 public:
  // Derives the paths; touches nothing on disk. Cannot fail.
  explicit CrawlTask(std::string task_file_path);
  // Closes the store; writes the settings back when this object holds the
  // task file and the settings changed since they were read or saved; unlocks.
  ~CrawlTask();
  CrawlTask(const CrawlTask&) = delete;
  CrawlTask& operator=(const CrawlTask&) = delete;

  // The whole open sequence: ReadSettings, LockTaskFile, the checks that the
  // task file, the task folder and the database may be written, OpenStore,
  // the return of rows a crashed run left taken, and the removal of body
  // files an interrupted run left in the task folder. On failure the message
  // says what happened (string 254 when another holder has the task, the
  // store's own message for a database that cannot be opened), and nothing
  // stays held or is written.
  static std::unique_ptr<CrawlTask> Open(const std::string& task_file_path, Status& status);

  // Opens a task for reading only: ReadSettings and a consistent snapshot of
  // the store (CrawlStore::OpenStoreReadOnly) as of this moment, without the
  // task file's lock, so that it works while another process crawls the
  // task. Nothing is written: the settings are never written back, every
  // store write fails, no taken row is returned and no file is removed.
  static std::unique_ptr<CrawlTask> OpenSnapshot(const std::string& task_file_path, Status& status);

  // Whether some process (this one included) holds the lock of the task
  // file, as the system's lock table says; false when it cannot be told.
  // Takes no lock itself, so it never disturbs the holder.
  static bool IsHeld(const std::string& task_file_path);

  void ReadSettings();
  // An exclusive lock that every process of the program respects. Fails
  // with string 254 when another holder has it, and with a message naming
  // the cause when the file is missing or may not be written.
  Status LockTaskFile();
  void UnlockTaskFile();
  bool IsLocked() const;

  // Writes the settings to the task file now, while the lock is held, and
  // keeps holding the task. False when this object does not hold the lock
  // or the file could not be written; the old file then stays whole.
  bool SaveSettings();
  // Whether the settings differ from what was last read or saved.
  bool SettingsChanged() const;

  // Adds start URLs to an open task with the rules of a new task: each URL
  // (already normalised, not yet listed) is appended to the start-URL list,
  // and unless His knows it, queued at level 0 with character set "-" and
  // entered in His, all in one transaction. The settings change in memory
  // only when the store write succeeded; SaveSettings writes them.
  // REQUIRES: a lock-holding open and no run active.
  Status AddStartUrls(const std::vector<std::string>& urls, StartUrlsAdded& added);

  // Creates a new task: folder, download folder, task file with "general"
  // and "urls", a fresh copy of the template database, and the start URLs
  // seeded at level 0 with character set "-" (also entered in His). Fails
  // with string 253 when the template is missing, with string 252 when the
  // task file exists, and with a message naming the task folder when that
  // folder already holds a database (left by an older task: it is never
  // replaced); otherwise with a message saying what could not be made.
  // Nothing is left behind by a failure.
  static Status CreateTask(const std::string& task_file_path, int max_depth,
                           const std::vector<std::string>& start_urls);
  // The same with scope lists given at birth: the task file then also holds
  // "includeds" and "excludeds" when they are not empty. Of `settings` only
  // max_depth, urls, includeds and excludeds are used.
  static Status CreateTask(const std::string& task_file_path, const TaskSettings& settings);

  const std::string& task_file_path() const { return task_file_path_; }
  const std::string& task_folder() const { return task_folder_; }
  const std::string& download_folder() const { return download_folder_; }
  const std::string& database_path() const { return database_path_; }
  const std::string& task_name() const { return task_name_; }  // file name without extension

  TaskSettings& settings() { return settings_; }
  const TaskSettings& settings() const { return settings_; }
  store::CrawlStore& store() { return store_; }

 private:
  Status CheckWritable() const;
  void RemoveLeftoverBodyFiles() const;

  std::string task_file_path_;
  std::string task_folder_;
  std::string download_folder_;
  std::string database_path_;
  std::string task_name_;
  TaskSettings settings_;
  TaskSettings file_settings_;  // what the task file holds, as last read or saved
  store::CrawlStore store_;
  int lock_fd_ = -1;
};

}  // namespace trelliq::task
