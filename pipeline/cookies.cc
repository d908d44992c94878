#include "pipeline/cookies.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>

#include "base/ini_file.h"
#include "base/program_paths.h"

namespace trelliq::pipeline {
namespace {

namespace fs = std::filesystem;

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// A private folder under the temporary directory, removed with its contents.
class TempFolder {
 public:
  TempFolder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "trelliq-cookies-XXXXXX").string();
    if (char* made = mkdtemp(pattern.data())) path_ = made;
  }
  ~TempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool HasControlCharacters(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::vector<std::string_view> SplitTabs(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

// A cookies.txt line with its seven fields (an empty value may lose its tab).
bool IsCookieLine(std::string_view line) {
  std::vector<std::string_view> fields = SplitTabs(line);
  if (fields.size() != 7 && fields.size() != 6) return false;
  if (fields[0].empty() || fields[5].empty()) return false;
  for (std::string_view flag : {fields[1], fields[3]}) {
    if (flag != "TRUE" && flag != "FALSE") return false;
  }
  for (char c : fields[4]) {
    if ((c < '0' || c > '9') && c != '-') return false;
  }
  return !fields[4].empty();
}

Status ReadSmallFile(const std::string& path, std::string& contents, const char* what) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) {
    return Status::Error(std::string(what) + " \"" + path + "\" cannot be read (" + ec.message() +
                         "). Check the path in the cookie setting.");
  }
  if (size > static_cast<std::uintmax_t>(kMaxCookieFileBytes)) {
    return Status::Error(std::string(what) + " \"" + path + "\" is larger than " +
                         std::to_string(kMaxCookieFileBytes / (1024 * 1024)) +
                         " MB and was not read.");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Status::Error(std::string(what) + " \"" + path +
                         "\" cannot be opened. Check that it exists and that you may read it.");
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  contents = buffer.str();
  return Status::Ok();
}

Status ParseNetscapeText(const std::string& path, const std::string& contents,
                         std::vector<std::string>& lines, bool empty_is_error) {
  std::istringstream in(contents);
  std::string line;
  std::size_t content_lines = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::string_view text = line;
    if (text.substr(0, 10) != "#HttpOnly_" && text.front() == '#') continue;
    ++content_lines;
    if (IsCookieLine(text)) lines.push_back(line);
  }
  if (content_lines > 0 && lines.empty() && empty_is_error) {
    return Status::Error(
        "The cookie file \"" + path +
        "\" is not in the Netscape cookies.txt format; no cookie was read from it.");
  }
  return Status::Ok();
}

// Firefox stores expiry in seconds, newer versions in milliseconds; no real
// expiry in seconds lies beyond the year 5000.
long long ExpirySeconds(long long expiry) {
  return expiry > 100000000000LL ? expiry / 1000 : expiry;
}

Status ReadFirefoxDatabase(const std::string& path, std::vector<std::string>& lines) {
  const std::string unreadable = "The Firefox cookie database \"" + path + "\" cannot be read";
  TempFolder copy_folder;
  if (copy_folder.path().empty()) {
    return Status::Error(unreadable + ": no temporary folder could be made for its copy.");
  }
  // The copy includes the write-ahead log, where a running Firefox keeps its
  // latest changes.
  std::string copy = copy_folder.path() + "/cookies.sqlite";
  std::error_code ec;
  fs::copy_file(path, copy, ec);
  if (ec) return Status::Error(unreadable + " (" + ec.message() + ").");
  if (fs::exists(path + "-wal", ec)) fs::copy_file(path + "-wal", copy + "-wal", ec);

  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(copy.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, DatabaseCloser> db(raw);
  if (rc != SQLITE_OK) {
    return Status::Error(unreadable + " (" + (raw ? sqlite3_errmsg(raw) : "out of memory") + ").");
  }
  // Cookies of container tabs carry origin attributes; only the default
  // container's are the user's own browsing identity.
  const char* queries[] = {
      "SELECT host, path, isSecure, expiry, name, value, isHttpOnly FROM moz_cookies "
      "WHERE originAttributes = ''",
      "SELECT host, path, isSecure, expiry, name, value, isHttpOnly FROM moz_cookies",
  };
  sqlite3_stmt* statement = nullptr;
  for (const char* query : queries) {
    if (sqlite3_prepare_v2(db.get(), query, -1, &statement, nullptr) == SQLITE_OK) break;
    statement = nullptr;
  }
  if (!statement) {
    return Status::Error(unreadable + " (" + sqlite3_errmsg(db.get()) +
                         "). It may not be a Firefox cookie database.");
  }
  std::unique_ptr<sqlite3_stmt, StatementCloser> owned(statement);
  auto text = [&](int column) {
    const unsigned char* value = sqlite3_column_text(statement, column);
    return std::string(value ? reinterpret_cast<const char*>(value) : "");
  };
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    std::string host = text(0);
    std::string cookie_path = text(1);
    std::string name = text(4);
    std::string value = text(5);
    if (host.empty() || name.empty()) continue;
    if (HasControlCharacters(host) || HasControlCharacters(cookie_path) ||
        HasControlCharacters(name) || HasControlCharacters(value)) {
      continue;
    }
    bool secure = sqlite3_column_int(statement, 2) != 0;
    long long expiry = ExpirySeconds(sqlite3_column_int64(statement, 3));
    bool http_only = sqlite3_column_int(statement, 6) != 0;
    bool subdomains = host.front() == '.';
    std::string line =
        (http_only ? "#HttpOnly_" : "") + host + "\t" + (subdomains ? "TRUE" : "FALSE") + "\t" +
        (cookie_path.empty() ? "/" : cookie_path) + "\t" + (secure ? "TRUE" : "FALSE") + "\t" +
        std::to_string(expiry) + "\t" + name + "\t" + value;
    lines.push_back(std::move(line));
  }
  if (rc != SQLITE_DONE) {
    return Status::Error(unreadable + " (" + sqlite3_errmsg(db.get()) + ").");
  }
  return Status::Ok();
}

}  // namespace

Status ReadCookieSource(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  std::string head;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      return Status::Error("The cookie source \"" + path +
                           "\" cannot be opened. Check that it exists and that you may read it.");
    }
    char magic[16] = {};
    in.read(magic, sizeof magic);
    head.assign(magic, static_cast<std::size_t>(in.gcount()));
  }
  static constexpr std::string_view kSqliteMagic("SQLite format 3\0", 16);
  if (head == kSqliteMagic) return ReadFirefoxDatabase(path, lines);
  std::string contents;
  if (Status status = ReadSmallFile(path, contents, "The cookie file"); !status) return status;
  return ParseNetscapeText(path, contents, lines, /*empty_is_error=*/true);
}

std::string DefaultFirefoxCookies(const std::string& home_dir) {
  if (home_dir.empty()) return {};
  fs::path root = fs::path(home_dir) / ".mozilla" / "firefox";
  IniDocument profiles = IniDocument::Load((root / "profiles.ini").string());
  std::string relative_or_absolute;
  bool is_relative = true;

  // Since Firefox 67 each installation names its default profile in an
  // "Install..." section; older profiles.ini files mark it with Default=1.
  // IniDocument offers no list of sections; the install sections' names are
  // hashes, so read the file's section headers directly.
  std::ifstream in((root / "profiles.ini").string());
  std::string line;
  std::vector<std::string> sections;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      sections.push_back(line.substr(1, line.size() - 2));
    }
  }
  for (const std::string& section : sections) {
    if (section.rfind("Install", 0) == 0) {
      if (const std::string* path = profiles.Find(section, "Default"); path && !path->empty()) {
        relative_or_absolute = *path;
        is_relative = relative_or_absolute.front() != '/';
        break;
      }
    }
  }
  if (relative_or_absolute.empty()) {
    for (const std::string& section : sections) {
      if (section.rfind("Profile", 0) != 0) continue;
      if (profiles.GetInt(section, "Default", 0) != 1) continue;
      if (const std::string* path = profiles.Find(section, "Path"); path && !path->empty()) {
        relative_or_absolute = *path;
        is_relative = profiles.GetInt(section, "IsRelative", 1) != 0;
        break;
      }
    }
  }
  if (relative_or_absolute.empty()) {
    // A single profile is the default even when nothing says so.
    std::vector<std::string> profile_sections;
    for (const std::string& section : sections) {
      if (section.rfind("Profile", 0) == 0 && profiles.Find(section, "Path")) {
        profile_sections.push_back(section);
      }
    }
    if (profile_sections.size() == 1) {
      relative_or_absolute = *profiles.Find(profile_sections[0], "Path");
      is_relative = profiles.GetInt(profile_sections[0], "IsRelative", 1) != 0;
    }
  }
  if (relative_or_absolute.empty()) return {};
  fs::path profile = is_relative ? root / relative_or_absolute : fs::path(relative_or_absolute);
  fs::path cookies = profile / "cookies.sqlite";
  std::error_code ec;
  if (!fs::is_regular_file(cookies, ec)) return {};
  return cookies.string();
}

Status ReadCookieJar(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  std::error_code ec;
  if (!fs::exists(path, ec)) return Status::Ok();
  std::string contents;
  if (Status status = ReadSmallFile(path, contents, "The program's cookie jar"); !status) {
    return status;
  }
  return ParseNetscapeText(path, contents, lines, /*empty_is_error=*/false);
}

Status WriteCookieJar(const std::string& path, const std::vector<std::string>& lines) {
  const std::string failed = "The program's cookie jar \"" + path + "\" cannot be written";
  fs::path target(path);
  if (target.has_parent_path() && !MakeDirectories(target.parent_path().string())) {
    return Status::Error(failed + ": its folder cannot be created.");
  }
  std::string contents = "# Netscape HTTP Cookie File\n";
  for (const std::string& line : lines) contents += line + "\n";

  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());  // created with mode 0600
  if (fd < 0) return Status::Error(failed + " (" + std::strerror(errno) + ").");
  fchmod(fd, S_IRUSR | S_IWUSR);
  std::size_t written = 0;
  bool ok = true;
  while (written < contents.size()) {
    ssize_t n = write(fd, contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  int saved_errno = errno;
  if (ok && fsync(fd) != 0) {
    ok = false;
    saved_errno = errno;
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    saved_errno = errno;
  }
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved_errno = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    return Status::Error(failed + " (" + std::strerror(saved_errno) + ").");
  }
  return Status::Ok();
}

std::vector<std::string> CookiesToKeep(const std::vector<std::string>& lines,
                                       const std::vector<std::string>& browser_lines) {
  std::set<std::string> browser(browser_lines.begin(), browser_lines.end());
  std::vector<std::string> keep;
  for (const std::string& line : lines) {
    std::vector<std::string_view> fields = SplitTabs(line);
    if (fields.size() < 6) continue;
    if (fields[4] == "0" || fields[4].empty()) continue;  // a session cookie ends with the run
    if (browser.count(line)) continue;
    keep.push_back(line);
  }
  return keep;
}

}  // namespace trelliq::pipeline
