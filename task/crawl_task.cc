#include "task/crawl_task.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

std::string ErrnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

bool IsPermissionError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Why the task file could not be opened for the lock: another holder is
// string 254; anything else says its own cause.
Status CannotOpenTaskFile(const std::string& path, int error) {
  if (error == ENOENT) {
    return Status::Error("找不到任务文件：" + path + "（请检查路径，或先新建任务）");
  }
  if (error == EISDIR) {
    return Status::Error("不是任务文件：" + path + "（这是一个文件夹）");
  }
  if (IsPermissionError(error)) {
    return Status::Error("没有写入任务文件的权限：" + path +
                         "（任务要能写回它的设置；请给该文件写入权限后再打开）");
  }
  return Status::Error("无法打开任务文件：" + path + "（" + ErrnoText(error) + "）");
}

// The journal files SQLite keeps beside the database, and the database.
constexpr const char* kDatabaseFileTails[] = {"", "-wal", "-shm", "-journal"};

// Whether `name` is a body file that a run of an older build left in the
// task folder when it was cut off during a parse: pages were kept there
// under a name ending in ".html" while their links were taken out.
bool IsLeftoverPageFile(const std::string& name) {
  return name.size() > 5 && name.compare(name.size() - 5, 5, ".html") == 0;
}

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

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Status DatabaseInTheWay(const std::string& task_folder) {
  return Status::Error("任务文件夹里已有数据库：" + task_folder +
                       "（多半是以前的任务留下的，其中的数据不会被覆盖；请换一个任务文件名，"
                       "或先把该文件夹移走）");
}

// Renames `from` to `to` unless `to` exists (errno EEXIST then), in one step.
bool PlaceWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails as well when `to` exists.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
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
    for (const char* tail : kDatabaseFileTails) fs::remove(path + tail, ignored);
  }

 private:
  std::string path_;
};

// A copy of the template under a unique name next to the database, so that
// the database appears in one step as a whole copy, never half-copied.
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

// A start URL's Queue row: level 0, character set "-", stamped `now`.
store::UrlRecord StartRecord(const std::string& url, const std::string& now) {
  store::UrlRecord record{};
  record.url.Assign(url);
  record.id = HashUrl(record.url.view());
  record.level = 0;
  record.timestamp.Assign(now);
  record.extension.Assign(UrlExtension(record.url.view()));
  record.charset.Assign("-");
  return record;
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
    const store::UrlRecord record = StartRecord(url, now);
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
  if (IsLocked() && SettingsChanged()) WriteSettings(task_file_path_, settings_);
  UnlockTaskFile();
}

bool CrawlTask::SettingsChanged() const { return !SameStoredSettings(settings_, file_settings_); }

bool CrawlTask::SaveSettings() {
  if (!IsLocked() || !WriteSettings(task_file_path_, settings_)) return false;
  file_settings_ = settings_;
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
  status = task->CheckWritable();
  if (!status.ok()) return nullptr;
  status = task->store_.OpenStore(task->database_path_, task->settings_.max_depth);
  if (!status.ok()) return nullptr;
  // What a run that died left taken goes back to Queue before anything reads it.
  task->store_.RestoreTaken();
  task->RemoveLeftoverBodyFiles();
  return task;
}

std::unique_ptr<CrawlTask> CrawlTask::OpenSnapshot(const std::string& task_file_path,
                                                   Status& status) {
  auto task = std::make_unique<CrawlTask>(task_file_path);
  struct stat info {};
  if (stat(task_file_path.c_str(), &info) != 0) {
    status = CannotOpenTaskFile(task_file_path, errno);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    status = Status::Error("不是任务文件：" + task_file_path + "（这是一个文件夹或特殊文件）");
    return nullptr;
  }
  task->ReadSettings();
  status = task->store_.OpenStoreReadOnly(task->database_path_, task->settings_.max_depth);
  if (!status.ok()) return nullptr;
  return task;
}

bool CrawlTask::IsHeld(const std::string& task_file_path) {
  struct stat file {};
  if (stat(task_file_path.c_str(), &file) != 0) return false;
  // Lines such as "1: FLOCK  ADVISORY  WRITE 4242 fe:00:10952803 0 EOF":
  // the device's major and minor number in hex, the inode in decimal.
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return false;
  bool held = false;
  char line[256];
  while (!held && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16] = {};
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, "%*d: %15s %*s %*s %*d %x:%x:%lu", kind, &major, &minor, &inode) == 4 &&
        std::string_view(kind) == "FLOCK" && major == ::major(file.st_dev) &&
        minor == ::minor(file.st_dev) && inode == file.st_ino) {
      held = true;
    }
  }
  std::fclose(locks);
  return held;
}

Status CrawlTask::CheckWritable() const {
  // A crawl writes the database and the journal files beside it; without
  // these rights the store would open and then fail at its first write.
  // (For the superuser access() grants writing unless the file system is
  // read-only, which is what writing then does too.)
  if (access(task_folder_.c_str(), W_OK) != 0 && IsPermissionError(errno)) {
    return Status::Error("没有写入任务文件夹的权限：" + task_folder_ +
                         "（数据库要在该文件夹里写日志文件；请给该文件夹写入权限后再打开）");
  }
  if (access(database_path_.c_str(), W_OK) != 0 && IsPermissionError(errno)) {
    return Status::Error("任务数据库是只读的：" + database_path_ +
                         "（请给该文件写入权限后再打开）");
  }
  return Status::Ok();
}

void CrawlTask::RemoveLeftoverBodyFiles() const {
  // Bodies live only in memory now; files here are what an older build's
  // run left when it was cut off. Each goes on its own: one that cannot be
  // removed keeps nothing else.
  std::error_code error;
  for (fs::directory_iterator it(download_folder_, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored)) fs::remove(it->path(), ignored);
  }
  error.clear();
  for (fs::directory_iterator it(task_folder_, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored) && IsLeftoverPageFile(it->path().filename().string())) {
      fs::remove(it->path(), ignored);
    }
  }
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
  file_settings_ = settings_;
}

Status CrawlTask::LockTaskFile() {
  if (IsLocked()) return Status::Ok();
  // WriteSettings replaces the task file by a rename, so a lock taken on a
  // file that was replaced meanwhile guards nothing: check that the path
  // still names the locked file, and try again if it does not.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = open(task_file_path_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return CannotOpenTaskFile(task_file_path_, errno);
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

Status CrawlTask::AddStartUrls(const std::vector<std::string>& urls, StartUrlsAdded& added) {
  added = StartUrlsAdded{};
  if (!IsLocked() || !store_.IsOpen()) {
    return Status::Error("任务没有以可写方式打开，不能加入起始网址");
  }
  const std::string now = FormatTimestamp();
  std::vector<store::UrlRecord> records;
  std::vector<store::HistoryKey> keys;
  for (const std::string& url : urls) {
    const store::UrlRecord record = StartRecord(url, now);
    const store::HistoryKey key = store::HistoryKeyOf(record.url.view());
    // A URL that an earlier run queued or visited keeps its rows; queuing
    // it again would give it a second row. Should the lookup fail, His
    // itself leaves a known URL out when the row is written.
    if (store_.LookupHistory(key.url_hash, key.fingerprint, key.url_hash).answer ==
        store::HistoryLookup::kKnown) {
      added.known.push_back(url);
      continue;
    }
    records.push_back(record);
    keys.push_back(key);
    added.queued.push_back(url);
  }
  if (!records.empty()) {
    const store::RecordBatch batch{store::StoreTable::kQueue, records.data(),
                                   static_cast<int>(records.size()), nullptr, keys.data()};
    if (!store_.Write(store::WriteSet{std::span(&batch, 1), {}, {}})) {
      added = StartUrlsAdded{};
      return Status::Error("无法把起始网址写入任务数据库：" + database_path_ +
                           "（写入失败，什么也没有改动；请检查磁盘空间和权限）");
    }
  }
  settings_.urls.insert(settings_.urls.end(), urls.begin(), urls.end());
  return Status::Ok();
}

Status CrawlTask::CreateTask(const std::string& task_file_path, int max_depth,
                             const std::vector<std::string>& start_urls) {
  TaskSettings settings;
  settings.max_depth = max_depth;
  settings.urls = start_urls;
  return CreateTask(task_file_path, settings);
}

Status CrawlTask::CreateTask(const std::string& task_file_path, const TaskSettings& settings) {
  const std::vector<std::string>& start_urls = settings.urls;
  const std::string template_path = ProgramFile(store::kTemplateFileName);
  std::error_code error;
  if (!fs::is_regular_file(template_path, error)) {
    return Status::Error(std::string(ResourceString(kStrSystemFilesMissing)));
  }
  const CrawlTask paths(task_file_path);
  struct stat existing {};
  if (lstat(task_file_path.c_str(), &existing) == 0) {
    return Status::Error(std::string(ResourceString(kStrTaskExists)) + "：" + task_file_path);
  }
  if (lstat(paths.database_path_.c_str(), &existing) == 0) {
    return DatabaseInTheWay(paths.task_folder_);
  }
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
  // Journal files without their database must not be applied to the new one.
  for (const char* tail : kDatabaseFileTails) {
    std::error_code ignored;
    if (*tail != '\0') fs::remove(paths.database_path_ + tail, ignored);
  }
  // Never over a database that appeared meanwhile.
  if (!PlaceWithoutReplacing(temporary_path, paths.database_path_)) {
    if (errno == EEXIST) return DatabaseInTheWay(paths.task_folder_);
    return CannotCreate("任务数据库", paths.database_path_, ErrnoText(errno));
  }
  temporary_guard.Release();
  DatabaseFileGuard database_guard(paths.database_path_);
  status = SeedQueue(paths.database_path_, start_urls);
  if (!status.ok()) return status;

  // The task file comes last: it exists only when the task is whole.
  IniDocument task_file;
  task_file.Set("general", "maxDepth", std::to_string(settings.max_depth));
  const std::pair<const char*, const std::vector<std::string>*> lists[] = {
      {"urls", &start_urls},
      {"includeds", &settings.includeds},
      {"excludeds", &settings.excludeds}};
  for (const auto& [section, list] : lists) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      task_file.Set(section, std::to_string(i + 1), (*list)[i]);
    }
  }
  if (!task_file.Save(task_file_path)) {
    return CannotCreate("任务文件", task_file_path, "无法写入");
  }
  database_guard.Release();
  return Status::Ok();
}

}  // namespace trelliq::task
