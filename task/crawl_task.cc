#include "task/crawl_task.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/ini_file.h"
#include "base/program_paths.h"
#include "base/resource_strings.h"
#include "base/time_format.h"
#include "base/url_helpers.h"

namespace trelliq::task {
namespace {

namespace fs = std::filesystem;

Status TaskAlreadyOpen() { return Status::Error(std::string(ResourceString(kStrTaskAlreadyOpen))); }

// The messages of CreateTask's own failures: what could not be made, why,
// and what to do.
constexpr std::string_view kRetryAdvice =
    "。请检查该位置是否可写、磁盘是否有空间，然后重新新建任务。";

Status CannotCreate(std::string_view what, const std::string& path, const std::string& reason) {
  return Status::Error("无法创建" + std::string(what) + "：" + path + "（" + reason + "）" +
                       std::string(kRetryAdvice));
}

Status CannotSeed(const std::string& database_path, const std::string& reason) {
  return Status::Error(
      "无法把起始网址写入任务数据库：" + database_path + "（" + reason +
      "）。请检查程序的模板数据库 _dbt 是否完好、磁盘是否有空间，然后重新新建任务。");
}

std::string ErrnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes a database file and the files SQLite keeps beside it, unless released.
class DatabaseFileGuard {
 public:
  explicit DatabaseFileGuard(std::string path) : path_(std::move(path)) {}
  ~DatabaseFileGuard() {
    if (!path_.empty()) RemoveDatabaseFiles(path_);
  }
  DatabaseFileGuard(const DatabaseFileGuard&) = delete;
  DatabaseFileGuard& operator=(const DatabaseFileGuard&) = delete;
  void Release() { path_.clear(); }

  static void RemoveDatabaseFiles(const std::string& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
    fs::remove(path + "-wal", ignored);
    fs::remove(path + "-shm", ignored);
    fs::remove(path + "-journal", ignored);
  }

 private:
  std::string path_;
};

// A copy of the template under a unique name next to the database, so that
// an older database is replaced in one rename by a whole copy, never by a
// half-copied file.
Status CopyTemplate(const std::string& template_path, const std::string& database_path,
                    std::string& temporary_path) {
  std::string name = database_path + ".new-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return CannotCreate("任务数据库", database_path, ErrnoText(errno));
  close(fd);
  temporary_path = name;
  std::error_code error;
  fs::copy_file(template_path, temporary_path, fs::copy_options::overwrite_existing, error);
  if (!error) {
    // An installed template may be read-only; the task's copy must not be.
    fs::permissions(temporary_path, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add, error);
  }
  if (error) return CannotCreate("任务数据库", database_path, error.message());
  return Status::Ok();
}

// Start URLs go into Queue at level 0 and into His, in one transaction: a
// new task is seeded whole or not at all. A URL listed twice is queued once
// (His leaves the second out), and two URLs with the same HashUrl get ids of
// their own.
Status SeedQueue(const std::string& database_path, const std::vector<std::string>& start_urls) {
  store::CrawlStore seed_store;
  const Status status = seed_store.OpenStore(database_path, store::kMaxLevel);
  if (!status.ok()) return CannotSeed(database_path, status.message());
  const std::string now = FormatTimestamp();
  std::vector<store::UrlRecord> records;
  std::vector<store::HistoryKey> keys;
  records.reserve(start_urls.size());
  for (const std::string& url : start_urls) {
    store::UrlRecord record{};
    record.url.Assign(url);
    record.id = HashUrl(record.url.view());
    record.level = 0;
    record.timestamp.Assign(now);
    record.extension.Assign(UrlExtension(record.url.view()));
    record.charset.Assign("-");
    records.push_back(record);
    keys.push_back(store::HistoryKeyOf(record.url.view()));
  }
  const store::RecordBatch batch{store::StoreTable::kQueue, records.data(),
                                 static_cast<int>(records.size()), nullptr, keys.data()};
  const store::WriteSet set{std::span(&batch, 1), {}, {}};
  const bool written = seed_store.Write(set);
  seed_store.CloseStore();
  if (!written) return CannotSeed(database_path, "写入失败");
  return Status::Ok();
}

}  // namespace

CrawlTask::CrawlTask(std::string task_file_path)
    : task_file_path_(std::move(task_file_path)),
      task_folder_(task_file_path_ + ".files"),
      download_folder_(task_folder_ + "/download"),
      database_path_(task_folder_ + "/" + std::string(store::kDatabaseFileName)),
      task_name_(fs::path(task_file_path_).stem().string()) {}

CrawlTask::~CrawlTask() {
  store_.CloseStore();
  // Only the holder of the lock rewrites the file: a task that failed to
  // lock would otherwise replace the file of the process that holds it. The
  // write happens before the unlock, because the write replaces the file:
  // a process locking in between would hold a file that is then gone.
  if (IsLocked()) WriteSettings(task_file_path_, settings_);
  UnlockTaskFile();
}

bool CrawlTask::SaveSettings() {
  if (!IsLocked() || !WriteSettings(task_file_path_, settings_)) return false;
  // The write put a new file in place of the locked one: move the lock over.
  // Should another process have locked the new file first, it holds the
  // task now and this object no longer does.
  const int old_fd = lock_fd_;
  lock_fd_ = -1;
  LockTaskFile();
  close(old_fd);
  return true;
}

std::unique_ptr<CrawlTask> CrawlTask::Open(const std::string& task_file_path, Status& status) {
  auto task = std::make_unique<CrawlTask>(task_file_path);
  task->ReadSettings();
  status = task->LockTaskFile();
  if (!status.ok()) return nullptr;
  status = task->store_.OpenStore(task->database_path_, task->settings_.max_depth);
  if (!status.ok()) return nullptr;
  // What a run that died left taken goes back to Queue before anything reads it.
  task->store_.RestoreTaken();
  return task;
}

void CrawlTask::ReadSettings() {
  // The switches are not stored in the task file; keep whatever is set.
  TaskSettings read = task::ReadSettings(task_file_path_);
  read.allow_image = settings_.allow_image;
  read.allow_audio = settings_.allow_audio;
  read.allow_text = settings_.allow_text;
  read.allow_application = settings_.allow_application;
  read.keep_file_names = settings_.keep_file_names;
  read.jpeg_fallback = settings_.jpeg_fallback;
  read.omit_referrer = settings_.omit_referrer;
  settings_ = std::move(read);
}

Status CrawlTask::LockTaskFile() {
  if (IsLocked()) return Status::Ok();
  // WriteSettings replaces the task file by a rename, so a lock taken on a
  // file that was replaced meanwhile guards nothing: check that the path
  // still names the locked file, and try again if it does not.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = open(task_file_path_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return TaskAlreadyOpen();
    struct stat locked {};
    struct stat named {};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &locked) != 0 || !S_ISREG(locked.st_mode)) {
      close(fd);
      return TaskAlreadyOpen();
    }
    if (stat(task_file_path_.c_str(), &named) == 0 && SameFile(locked, named)) {
      lock_fd_ = fd;
      return Status::Ok();
    }
    close(fd);
  }
  return TaskAlreadyOpen();
}

void CrawlTask::UnlockTaskFile() {
  if (lock_fd_ < 0) return;
  close(lock_fd_);  // releases the lock
  lock_fd_ = -1;
}

bool CrawlTask::IsLocked() const { return lock_fd_ >= 0; }

Status CrawlTask::CreateTask(const std::string& task_file_path, int max_depth,
                             const std::vector<std::string>& start_urls) {
  const std::string template_path = ProgramFile(store::kTemplateFileName);
  std::error_code error;
  if (!fs::is_regular_file(template_path, error)) {
    return Status::Error(std::string(ResourceString(kStrSystemFilesMissing)));
  }
  const CrawlTask paths(task_file_path);
  for (const std::string* folder : {&paths.task_folder_, &paths.download_folder_}) {
    if (!MakeDirectories(*folder) || !fs::is_directory(*folder, error)) {
      const bool taken = fs::exists(*folder, error);
      return CannotCreate("文件夹", *folder, taken ? "已有同名的文件" : "无法创建该文件夹");
    }
  }

  std::string temporary_path;
  Status status = CopyTemplate(template_path, paths.database_path_, temporary_path);
  DatabaseFileGuard temporary_guard(temporary_path);
  if (!status.ok()) return status;
  // An older task's journal files must not be applied to the new database.
  DatabaseFileGuard::RemoveDatabaseFiles(paths.database_path_);
  if (rename(temporary_path.c_str(), paths.database_path_.c_str()) != 0) {
    return CannotCreate("任务数据库", paths.database_path_, ErrnoText(errno));
  }
  temporary_guard.Release();
  DatabaseFileGuard database_guard(paths.database_path_);
  status = SeedQueue(paths.database_path_, start_urls);
  if (!status.ok()) return status;

  // The task file comes last: it exists only when the task is whole.
  IniDocument task_file;
  task_file.Set("general", "maxDepth", std::to_string(max_depth));
  for (std::size_t i = 0; i < start_urls.size(); ++i) {
    task_file.Set("urls", std::to_string(i + 1), start_urls[i]);
  }
  if (!task_file.Save(task_file_path)) {
    return CannotCreate("任务文件", task_file_path, "无法写入");
  }
  database_guard.Release();
  return Status::Ok();
}

}  // namespace trelliq::task
