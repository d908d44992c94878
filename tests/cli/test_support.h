// Small helpers of the command-line and end-to-end tests: a temporary
// folder, whole-file reads and writes, a snapshot of a folder's files, and
// the program folder that the command line is pointed at with --home.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

namespace trelliq::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "trelliq-cli-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Gives `path` and everything under it to `uid`:`gid`.
inline void GiveTree(const std::string& path, uid_t uid, gid_t gid) {
  (void)!lchown(path.c_str(), uid, gid);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    (void)!lchown(it->path().c_str(), uid, gid);
  }
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every regular file under `folder` with its contents, by relative path.
inline std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file()) {
      files[std::filesystem::relative(it->path(), folder).string()] =
          ReadWholeFile(it->path().string());
    } else if (it->is_directory()) {
      files[std::filesystem::relative(it->path(), folder).string() + "/"] = "";
    }
  }
  return files;
}

// The paths that differ between two snapshots, one a line ("+" new, "-"
// gone, "~" changed), leaving out the files SQLite keeps beside a database
// ("-wal", "-shm"), which a reader may leave; empty when none differ.
inline std::string SnapshotDifference(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after) {
  const auto journal = [](const std::string& path) {
    return path.ends_with("-wal") || path.ends_with("-shm");
  };
  std::string difference;
  for (const auto& [path, bytes] : before) {
    if (journal(path)) continue;
    const auto found = after.find(path);
    if (found == after.end()) {
      difference += "- " + path + "\n";
    } else if (found->second != bytes) {
      difference += "~ " + path + "\n";
    }
  }
  for (const auto& [path, bytes] : after) {
    if (!journal(path) && before.count(path) == 0) difference += "+ " + path + "\n";
  }
  return difference;
}

// The folder of the test executable, where the build puts _dbt and code.ini.
inline std::string BuildProgramFolder() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

// Fills `home` with the program files trelliq-cli needs (_dbt, code.ini).
inline bool MakeProgramHome(const std::string& home) {
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  const std::string from = BuildProgramFolder();
  std::filesystem::copy_file(from + "/_dbt", home + "/_dbt", ec);
  if (ec) return false;
  std::error_code ignored;  // code.ini is optional
  std::filesystem::copy_file(from + "/code.ini", home + "/code.ini", ignored);
  return true;
}

}  // namespace trelliq::testing
