// Small helpers of the command-line and end-to-end tests: a temporary
// folder, whole-file reads and writes, a snapshot of a folder's files, and
// the program folder that the command line is pointed at with --home.
#pragma once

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
