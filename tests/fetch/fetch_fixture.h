// What the fetch tests share: a scratch folder, a task laid out in it, and a
// WorkerSink that records everything the pipeline files, in order.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/url_helpers.h"
#include "engine/url_processor.h"
#include "store/url_record.h"
#include "task/crawl_task.h"
#include "task/task_settings.h"

namespace trelliq::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trelliq-fetch-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every regular file under a folder, recursively.
inline std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A record as the engine's batch hands it out.
inline store::UrlRecord QueuedRecord(std::string_view url, std::uint32_t level = 0,
                                     std::string_view charset = "-",
                                     std::string_view referrer = "") {
  store::UrlRecord record{};
  record.id = HashUrl(url);
  record.level = level;
  record.url.Assign(url);
  record.charset.Assign(charset);
  record.referrer.Assign(referrer);
  return record;
}

// A task file path in a scratch folder, with the task folder and its
// download folder made (the database is not needed by the pipeline).
class TaskLayout {
 public:
  TaskLayout() : task_(dir_.File("crawl.TRQv8")) {
    std::filesystem::create_directories(task_.download_folder());
  }
  task::CrawlTask& task() { return task_; }
  const ScratchDir& dir() const { return dir_; }

 private:
  ScratchDir dir_;
  task::CrawlTask task_;
};

// kQueue: the record went back to Queue (ReturnToQueue).
enum class Filed { kPage, kFiltered, kFailed, kQueue };

struct FiledRecord {
  Filed table;
  store::UrlRecord record;
};

// Records what the pipeline files. AddLink behaves as the engine's does for
// the pipeline's purposes: it cuts the fragment, refuses URLs that are not
// crawlable and URLs seen before (the history), and accepts the rest.
class RecordingSink : public engine::WorkerSink {
 public:
  RecordingSink(task::CrawlTask& task, task::TaskSettings settings)
      : folders_{task.task_folder(), task.download_folder()}, settings_(std::move(settings)) {}

  const task::TaskSettings& Settings() const override { return settings_; }
  const engine::RunFolders& Folders() const override { return folders_; }

  bool AddLink(store::UrlRecord& record) override {
    std::string url = record.url.str();
    StripFragment(url);
    record.url.Assign(url);
    std::lock_guard<std::mutex> lock(mutex_);
    ++offered_count_;
    if (keep_links_) offered_.push_back(record);
    if (!IsCrawlableUrl(url) || !history_.insert(HashUrl(url)).second) return false;
    ++accepted_count_;
    if (keep_links_) links_.push_back(record);
    return true;
  }
  void AddPage(store::UrlRecord& record) override { File(Filed::kPage, record, "AddPage"); }
  void AddFiltered(store::UrlRecord& record) override {
    File(Filed::kFiltered, record, "AddFiltered");
  }
  void AddFailed(store::UrlRecord& record) override { File(Filed::kFailed, record, "AddFailed"); }
  void PushPageLog(store::UrlRecord&) override { Event("PushPageLog"); }
  void PushFilteredLog(store::UrlRecord&) override { Event("PushFilteredLog"); }
  void PushFailedLog(store::UrlRecord&) override { Event("PushFailedLog"); }

  std::int64_t AddBytes(std::int64_t n) override {
    std::int64_t total = bytes_ += n;
    if (stop_at_bytes_ > 0 && total >= stop_at_bytes_) stopping_ = true;
    return total;
  }
  bool IsStopping() const override { return stopping_.load(); }
  void ReturnToQueue() override { File(Filed::kQueue, store::UrlRecord{}, "ReturnToQueue"); }

  // Counts links without keeping them (a page of many thousand links).
  void CountLinksOnly() {
    std::lock_guard<std::mutex> lock(mutex_);
    keep_links_ = false;
  }
  std::size_t accepted_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_count_;
  }
  std::size_t offered_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return offered_count_;
  }

  // The run enters the stopping state once this many bytes are counted.
  void StopAtBytes(std::int64_t bytes) { stop_at_bytes_ = bytes; }
  void Stop() { stopping_ = true; }
  // URLs the history knows already, as the engine's His would.
  void Remember(std::string_view url) {
    std::lock_guard<std::mutex> lock(mutex_);
    history_.insert(HashUrl(url));
  }

  std::int64_t bytes() const { return bytes_.load(); }
  std::vector<FiledRecord> filed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return filed_;
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<store::UrlRecord> links() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return links_;
  }
  std::vector<store::UrlRecord> offered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return offered_;
  }
  // The one record filed; a failed expectation when there is not exactly one.
  FiledRecord Only() const {
    std::vector<FiledRecord> all = filed();
    return all.size() == 1 ? all.front() : FiledRecord{Filed::kPage, store::UrlRecord{}};
  }

 private:
  void File(Filed table, const store::UrlRecord& record, const char* event) {
    std::lock_guard<std::mutex> lock(mutex_);
    filed_.push_back({table, record});
    events_.push_back(event);
  }
  void Event(const char* event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }

  const engine::RunFolders folders_;
  const task::TaskSettings settings_;
  std::atomic<std::int64_t> bytes_{0};
  std::atomic<std::int64_t> stop_at_bytes_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<FiledRecord> filed_;         // guarded by mutex_
  std::vector<std::string> events_;        // guarded by mutex_
  std::vector<store::UrlRecord> links_;    // guarded by mutex_
  std::vector<store::UrlRecord> offered_;  // guarded by mutex_
  std::set<std::uint32_t> history_;        // guarded by mutex_
  bool keep_links_ = true;                 // guarded by mutex_
  std::size_t offered_count_ = 0;          // guarded by mutex_
  std::size_t accepted_count_ = 0;         // guarded by mutex_
};

// Settings for tests: short time-outs (below what a task file allows, which
// the pipeline does not need to know).
inline task::TaskSettings QuickSettings() {
  task::TaskSettings settings;
  settings.conn_timeout = 2000;
  settings.file_timeout = 10;
  settings.max_depth = 5;
  return settings;
}

inline const char* TableName(Filed table) {
  switch (table) {
    case Filed::kPage:
      return "Page";
    case Filed::kFiltered:
      return "Filtered";
    case Filed::kFailed:
      return "Failed";
    case Filed::kQueue:
      return "Queue";
  }
  return "?";
}

}  // namespace trelliq::testing
