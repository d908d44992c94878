// Fixtures of the link tests: a folder of the test's own and a WorkerSink
// that records what the link walk offers.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/url_helpers.h"
#include "engine/url_processor.h"
#include "pipeline/link_extraction.h"
#include "task/crawl_task.h"
#include "task/task_settings.h"

namespace trelliq::pipeline::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trelliq-links-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Write(std::string_view name, std::string_view contents) const {
    const std::string path = path_ + "/" + std::string(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return path;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Accepts what the engine would: a crawlable URL not offered before (the
// fragment cut as the engine cuts it).
class RecordingSink : public engine::WorkerSink {
 public:
  const task::TaskSettings& Settings() const override { return settings_; }
  const engine::RunFolders& Folders() const override { return folders_; }
  bool AddLink(store::UrlRecord& record) override {
    if (keep_records) offered.push_back(record);
    std::string url = record.url.str();
    StripFragment(url);
    if (!IsCrawlableUrl(url) || !known_.insert(url).second) return false;
    if (keep_records) accepted.push_back(record);
    last_accepted_url = record.url.str();
    return true;
  }
  void AddPage(store::UrlRecord&) override {}
  void AddFiltered(store::UrlRecord&) override {}
  void AddFailed(store::UrlRecord&) override {}
  void PushPageLog(store::UrlRecord&) override {}
  void PushFilteredLog(store::UrlRecord&) override {}
  void PushFailedLog(store::UrlRecord&) override {}
  std::int64_t AddBytes(std::int64_t n) override { return n; }
  bool IsStopping() const override { return false; }
  void ReturnToQueue() override {}

  std::vector<std::string> AcceptedUrls() const {
    std::vector<std::string> urls;
    for (const auto& record : accepted) urls.push_back(record.url.str());
    return urls;
  }

  // Records are large (a few KB each): a walk of many links keeps none.
  bool keep_records = true;
  std::vector<store::UrlRecord> offered;
  std::vector<store::UrlRecord> accepted;
  std::string last_accepted_url;

 private:
  task::TaskSettings settings_;
  engine::RunFolders folders_;
  std::set<std::string> known_;
};

// The page record a walk starts from.
inline store::UrlRecord PageRecord(std::string_view url, std::uint32_t level,
                                   std::string_view charset = "-") {
  store::UrlRecord page{};
  page.url.Assign(url);
  page.level = level;
  page.charset.Assign(charset);
  return page;
}

}  // namespace trelliq::pipeline::testing
