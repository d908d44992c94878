/*
 * Works out where the program's own files, settings and user data lie, and turns paths into URLs.
 * A folder set through OverrideProgramDir takes precedence in these lookups; otherwise they try
 * the executable's folder, the shared folder or the XDG folders, as the kind of file requires. The
 * override is read afresh on each lookup, whereas the executable's folder is found once and kept.
 */
#include "base/program_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace trelliq {
namespace {

std::mutex override_mutex;
std::string override_dir;  // guarded by override_mutex

// Returns a copy, so callers use the folder without holding the lock.
std::string OverrideDir() {
  std::lock_guard lock(override_mutex);
  return override_dir;
}

// Adds a slash only where one is missing: "/a" and "/a/" with "b" both give "/a/b".
std::string Join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    // pw_dir points into the local buffer; the returned string copies it before the buffer goes.
    return found->pw_dir;
  }
  return "/";
}

// An XDG base directory; a relative value is invalid and ignored.
std::string XdgDir(const char* variable, std::string_view fallback_under_home) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return value;
  }
  return Join(HomeDir(), fallback_under_home);
}

}  // namespace

std::string ExecutableDir() {
  static const std::string dir = [] {
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return std::string(".");
    // readlink writes no terminator, so the length has to come from its result.
    std::string path(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string(".");
    return slash == 0 ? std::string("/") : path.substr(0, slash);
  }();
  return dir;
}

std::string ProgramFile(std::string_view name) {
  if (const std::string dir = OverrideDir(); !dir.empty()) return Join(dir, name);
  std::string beside = Join(ExecutableDir(), name);
  if (Exists(beside)) return beside;
  std::string shared = Join(TRELLIQ_SHARE_DIR, name);
  if (Exists(shared)) return shared;
  // With neither file present this path is returned all the same, so a result does not show that
  // the file exists; ProgramAddressUrl tests for that itself.
  return beside;
}

std::string RegIniPath() {
  if (const std::string dir = OverrideDir(); !dir.empty()) return Join(dir, "reg.ini");
  std::string portable = Join(ExecutableDir(), "reg.ini");
  if (Exists(portable)) return portable;
  return Join(XdgDir("XDG_CONFIG_HOME", ".config"), "trelliq/reg.ini");
}

std::string UserDataDir() {
  if (const std::string dir = OverrideDir(); !dir.empty()) return Join(dir, "data");
  return Join(XdgDir("XDG_DATA_HOME", ".local/share"), "trelliq");
}

void OverrideProgramDir(const std::string& dir) {
  std::lock_guard lock(override_mutex);
  override_dir = dir;
}

// Creates one level after another: for "/a/b" the search starts behind the leading slash and makes
// "/a", then "/a/b". EEXIST is accepted for a plain file too, so the stat at the end decides
// whether the path is a folder.
bool MakeDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    const std::string prefix = path.substr(0, pos);
    if (prefix.empty() || prefix == "/") continue;
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ManualPage(std::string_view page) {
  std::string name(kManualFolder);
  name += '/';
  name += page;
  return ProgramFile(name);
}

std::string FileUrl(std::string_view absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : absolute_path) {
    // Unsigned, because a negative char would index kHex out of range. Byte 0xE9 becomes "%E9".
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~' || byte == '/';
    if (plain) {
      url += c;
    } else {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0x0F];
    }
  }
  return url;
}

std::string ProgramAddressUrl(std::string_view address) {
  // A scheme is a letter, then letters, digits, "+", "-" or "."; one letter
  // alone would be a drive letter, never a web address.
  std::size_t i = 0;
  while (i < address.size()) {
    const auto c = static_cast<unsigned char>(address[i]);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!(letter || (i > 0 && other))) break;
    ++i;
  }
  // "mailto:x" is returned as it is; "c:x" has a one-letter prefix and goes on as a file name.
  if (i >= 2 && i < address.size() && address[i] == ':') return std::string(address);

  const std::size_t hash = address.find('#');
  const std::string_view name = address.substr(0, hash);
  if (name.empty()) return {};
  const std::string path = ProgramFile(name);
  if (!Exists(path)) return {};
  std::string url = FileUrl(path);
  // Appended after the path is encoded, since FileUrl would turn "#" into "%23": "a.html#top"
  // keeps "#top" at its end.
  if (hash != std::string_view::npos) url += address.substr(hash);
  return url;
}

}  // namespace trelliq
