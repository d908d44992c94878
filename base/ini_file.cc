/*
 * Reads an INI file into memory, looks up and changes its keys, and writes the whole text back by
 * replacing the file. Loading goes from raw bytes through decoding to UTF-8 and then line by line
 * into ordered sections, whose entries keep file order while a lower-case index finds a key.
 * Serializing reverses this, adding quotes where the parser would otherwise strip part of a value.
 * The one-call writers hold a process-wide mutex from load to save; a caller that keeps its own
 * document gets no such locking.
 */
#include "base/ini_file.h"
#include "base/ascii.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/fixed_text.h"

namespace trelliq {
namespace {

// The newline is absent because Parse has already split at it; the carriage return is here so that
// lines ending in CR LF lose it when trimmed.
constexpr std::string_view kBlanks = " \t\r\v\f";

std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::string_view();
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// The private-profile reader drops one pair of matching outer quotes.
std::string_view Unquote(std::string_view value) {
  // The size test keeps a value that is one lone quote from being taken as its own closing
  // partner.
  if (value.size() > 1 && IsQuote(value.front()) && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// True for just those values that Trim or Unquote would shorten on the next read. The value 'a'
// with its single quotes is therefore written as "'a'", and Unquote, which drops one pair, gives
// 'a' back.
bool NeedsQuotes(std::string_view value) {
  if (value.empty()) return false;
  if (kBlanks.find(value.front()) != std::string_view::npos) return true;
  if (kBlanks.find(value.back()) != std::string_view::npos) return true;
  return value.size() > 1 && IsQuote(value.front()) && value.back() == value.front();
}

std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

struct ConverterDeleter {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterDeleter>;

// Converts `bytes` from the ICU converter `from` to UTF-8. Bytes that the
// code page does not map become U+FFFD, so a damaged file still reads.
std::string ToUtf8(std::string_view bytes, const char* from) {
  UErrorCode status = U_ZERO_ERROR;
  Converter source(ucnv_open(from, &status));
  if (U_FAILURE(status)) return std::string();
  status = U_ZERO_ERROR;
  Converter target(ucnv_open("UTF-8", &status));
  if (U_FAILURE(status)) return std::string();

  // One UTF-16 unit per byte at most becomes at most 3 UTF-8 bytes.
  std::string out(bytes.size() * 3 + 16, '\0');
  char* target_begin = out.data();
  char* target_cursor = target_begin;
  const char* source_cursor = bytes.data();
  status = U_ZERO_ERROR;
  // With no pivot buffer passed, ICU uses its own, which it allows only when the whole input is
  // flushed in one call. The first true resets both converters, the second marks the end of the
  // input.
  ucnv_convertEx(target.get(), source.get(), &target_cursor, target_begin + out.size(),
                 &source_cursor, bytes.data() + bytes.size(), nullptr, nullptr, nullptr, nullptr,
                 true, true, &status);
  if (U_FAILURE(status)) return std::string();
  out.resize(static_cast<std::size_t>(target_cursor - target_begin));
  return out;
}

std::string DecodeFileText(std::string_view bytes) {
  // The UTF-8 mark is dropped and the rest still has to pass the validity test below. The UTF-16
  // marks must be looked for before the code page fallback: 0xFF and 0xFE never occur in valid
  // UTF-8, so such a file would otherwise be decoded as code page text.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (bytes.substr(0, 2) == "\xFF\xFE") return ToUtf8(bytes.substr(2), "UTF-16LE");
  if (bytes.substr(0, 2) == "\xFE\xFF") return ToUtf8(bytes.substr(2), "UTF-16BE");
  if (IsValidUtf8(bytes)) return std::string(bytes);
  // Task files of the format's first form are in the ANSI code page.
  return ToUtf8(bytes, "windows-936");
}

// Owns one descriptor and closes it on each way out of a function. It cannot be copied, since two
// owners would close the same number twice. A negative value, as from a failed open, is held but
// never closed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result, which matters after a write.
  bool Close() {
    const int fd = fd_;
    // Cleared before closing so that the destructor does not close the number again, when another
    // thread may already have been given it for a different file.
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

IniLoadResult ReadWholeFile(const std::string& path, std::string& bytes) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    // ENOTDIR means that a part of the path is not a folder, so the file cannot exist either. The
    // distinction matters to the one-call writers, which go on after kMissing but stop at
    // kUnreadable.
    return errno == ENOENT || errno == ENOTDIR ? IniLoadResult::kMissing
                                               : IniLoadResult::kUnreadable;
  }
  struct stat info {};
  // Opening a folder for reading succeeds, so the file type has to be tested here. The size test
  // refuses a large file before any of it is read.
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) > kMaxIniFileBytes) {
    return IniLoadResult::kUnreadable;
  }
  bytes.clear();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IniLoadResult::kUnreadable;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Checked again because the file can grow after fstat. The bytes gathered so far stay in the
    // buffer, but TryLoad parses them only after kLoaded.
    if (bytes.size() > kMaxIniFileBytes) return IniLoadResult::kUnreadable;
  }
  return IniLoadResult::kLoaded;
}

// One write may take fewer bytes than offered: if 4 of 10 are taken, the loop offers the remaining
// 6. A call interrupted by a signal is repeated.
bool WriteAll(int fd, std::string_view contents) {
  while (!contents.empty()) {
    const ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// "a.ini" gives ".", "/a.ini" gives "/" and "/x/a.ini" gives "/x".
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Serialises the one-call writes of this process; each is a read, a change
// and a rewrite of the whole file.
std::mutex& OneCallWriteMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

// The views used here point into the local decoded text, so whatever the document keeps is copied
// into strings. For example, the lines "[A]" and "k = ' x '" give section A with key k and the
// value x with one blank on either side.
IniDocument IniDocument::Parse(std::string_view bytes) {
  IniDocument document;
  const std::string text = DecodeFileText(bytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    const std::string_view raw = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    const std::string_view line = Trim(raw);
    if (line.empty()) continue;

    if (line.front() == '[') {
      // The last bracket closes the name, so "[a]b]" names the section "a]b". A line with no
      // closing bracket falls through and is handled like other lines: "[x=1" has the key "[x".
      const std::size_t close = line.rfind(']');
      if (close != std::string_view::npos) {
        SectionData section;
        section.name = std::string(Trim(line.substr(1, close - 1)));
        document.sections_.push_back(std::move(section));
        continue;
      }
    }
    // Lines before the first header go into a section without one. FindSection passes over it, so
    // its keys are not found, but Serialize still writes its lines first.
    if (document.sections_.empty()) {
      SectionData preamble;
      preamble.has_header = false;
      document.sections_.push_back(std::move(preamble));
    }
    const std::size_t equals = line.find('=');
    const std::string_view key =
        equals == std::string_view::npos ? std::string_view() : Trim(line.substr(0, equals));
    if (line.front() == ';' || key.empty()) {
      // Comments and lines without a key are not looked up but are kept.
      document.sections_.back().entries.push_back(Entry{std::string(line), std::string(), true});
      continue;
    }
    const std::string_view value = Unquote(Trim(line.substr(equals + 1)));
    // The index sees the key without regard to case, while the entry keeps the spelling of the
    // file.
    AddEntry(document.sections_.back(), Entry{std::string(key), std::string(value), false});
  }
  return document;
}

// Replaces the document in every case; after a failed read it is empty, not left with its earlier
// contents.
IniLoadResult IniDocument::TryLoad(const std::string& path, IniDocument* document) {
  std::string bytes;
  const IniLoadResult result = ReadWholeFile(path, bytes);
  *document = result == IniLoadResult::kLoaded ? Parse(bytes) : IniDocument();
  return result;
}

IniDocument IniDocument::Load(const std::string& path) {
  IniDocument document;
  TryLoad(path, &document);
  return document;
}

void IniDocument::AddEntry(SectionData& section, Entry entry) {
  // Must run before the append, while entries.size() is still the position the new entry will
  // take. try_emplace leaves an existing key alone, which is what makes the first of two equal
  // keys win.
  if (!entry.verbatim) section.index.try_emplace(AsciiLowerCopy(entry.key), section.entries.size());
  section.entries.push_back(std::move(entry));
}

// The result points into the entries vector, so it must not be used after another entry is
// appended or the section is cleared.
const IniDocument::Entry* IniDocument::FindEntry(const SectionData& section, std::string_view key) {
  const auto it = section.index.find(AsciiLowerCopy(key));
  return it == section.index.end() ? nullptr : &section.entries[it->second];
}

IniDocument::SectionData* IniDocument::FindSection(std::string_view name) {
  for (auto& section : sections_) {
    // The header test is needed because the section for leading lines has an empty name, which a
    // lookup of "" would otherwise match.
    if (section.has_header && EqualsIgnoringAsciiCase(section.name, name)) return &section;
  }
  return nullptr;
}

const IniDocument::SectionData* IniDocument::FindSection(std::string_view name) const {
  for (const auto& section : sections_) {
    if (section.has_header && EqualsIgnoringAsciiCase(section.name, name)) return &section;
  }
  return nullptr;
}

const std::string* IniDocument::Find(std::string_view section, std::string_view key) const {
  const SectionData* data = FindSection(section);
  if (data == nullptr) return nullptr;
  const Entry* entry = FindEntry(*data, key);
  return entry == nullptr ? nullptr : &entry->value;
}

// Reads digits up to the first other character: "12px" gives 12, "-7" gives -7, and "x" or a lone
// "-" gives 0.
int IniDocument::GetInt(std::string_view section, std::string_view key, int default_value) const {
  const std::string* value = Find(section, key);
  // An empty value counts as missing, as with the private-profile reader.
  if (value == nullptr || value->empty()) return default_value;
  std::string_view text = *value;
  bool negative = false;
  if (text.front() == '-' || text.front() == '+') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  long long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
    // Stopping here keeps a long run of digits from overflowing. The limit is one above INT_MAX so
    // that "-2147483648" is read whole and gives INT_MIN, while "99999999999" stops after ten
    // digits and becomes INT_MAX.
    if (number > static_cast<long long>(INT_MAX) + 1) break;  // saturates below
  }
  if (negative) number = -number;
  if (number > INT_MAX) return INT_MAX;
  if (number < INT_MIN) return INT_MIN;
  return static_cast<int>(number);
}

std::string IniDocument::GetString(std::string_view section, std::string_view key,
                                   std::string_view default_value, std::size_t max_chars) const {
  const std::string* value = Find(section, key);
  // A key that is present but empty gives an empty text, not the default, unlike in GetInt. The
  // default is cut to max_chars as well.
  const std::string_view text = value != nullptr ? std::string_view(*value) : default_value;
  return std::string(text.substr(0, Utf8PrefixBytes(text, max_chars)));
}

std::vector<std::pair<std::string, std::string>> IniDocument::Section(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> pairs;
  const SectionData* data = FindSection(section);
  if (data == nullptr) return pairs;
  for (const auto& entry : data->entries) {
    if (!entry.verbatim) pairs.emplace_back(entry.key, entry.value);
  }
  return pairs;
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  // Names are trimmed as Parse would trim them, so that the key is found again after saving and
  // loading. The value is not trimmed; Serialize protects its outer blanks with quotes.
  const std::string section_name(Trim(OneLine(section)));
  const std::string key_name(Trim(OneLine(key)));
  SectionData* data = FindSection(section_name);
  if (data == nullptr) {
    sections_.push_back(SectionData{section_name, {}, {}, true});
    // Taken after the append, which may move the sections and leave earlier pointers to them
    // dangling.
    data = &sections_.back();
  }
  if (const Entry* found = FindEntry(*data, key_name)) {
    // FindEntry returns a pointer to const, so its position is worked out to reach the entry for
    // writing. The key keeps its first spelling, and later duplicates stay as they are.
    data->entries[static_cast<std::size_t>(found - data->entries.data())].value = OneLine(value);
    return;
  }
  AddEntry(*data, Entry{key_name, OneLine(value), false});
}

void IniDocument::ClearSection(std::string_view section) {
  const std::string section_name(Trim(OneLine(section)));
  SectionData* data = FindSection(section_name);
  if (data == nullptr) {
    sections_.push_back(SectionData{section_name, {}, {}, true});
    return;
  }
  data->entries.clear();
  // The index holds positions in entries, so the two must be emptied together; a stale position
  // would point past the end.
  data->index.clear();
}

std::string IniDocument::Serialize() const {
  std::string text;
  for (const auto& section : sections_) {
    if (section.has_header) {
      text += '[';
      text += section.name;
      text += "]\n";
    }
    for (const auto& entry : section.entries) {
      // A verbatim entry holds its whole line in key, so nothing more than the line end is added
      // to it.
      text += entry.key;
      if (!entry.verbatim) {
        text += '=';
        if (NeedsQuotes(entry.value)) {
          text += '"';
          text += entry.value;
          text += '"';
        } else {
          text += entry.value;
        }
      }
      text += '\n';
    }
  }
  return text;
}

bool IniDocument::Save(const std::string& path) const {
  return WriteFileAtomically(path, Serialize());
}

int IniReadInt(const std::string& path, std::string_view section, std::string_view key,
               int default_value) {
  return IniDocument::Load(path).GetInt(section, key, default_value);
}

std::string IniReadString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view default_value, std::size_t max_chars) {
  return IniDocument::Load(path).GetString(section, key, default_value, max_chars);
}

bool IniWriteString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value) {
  // Held until the save is done. Otherwise two threads could load the same contents, and the later
  // save would drop the key written by the earlier one.
  std::lock_guard lock(OneCallWriteMutex());
  IniDocument document;
  if (IniDocument::TryLoad(path, &document) == IniLoadResult::kUnreadable) return false;
  document.Set(section, key, value);
  return document.Save(path);
}

bool IniClearSection(const std::string& path, std::string_view section) {
  std::lock_guard lock(OneCallWriteMutex());
  IniDocument document;
  if (IniDocument::TryLoad(path, &document) == IniLoadResult::kUnreadable) return false;
  document.ClearSection(section);
  return document.Save(path);
}

// Fills a temporary file, forces it to disk and renames it over the target, so a reader opening
// the path finds either the old contents or the new, never a part.
bool WriteFileAtomically(const std::string& path, std::string_view contents) {
  if (path.empty()) return false;
  // Writing through a symbolic link replaces the file it points to, not the link.
  std::string target = path;
  struct stat link_info {};
  if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  struct stat original {};
  const bool had_original = ::stat(target.c_str(), &original) == 0;
  // A rename would put a regular file in place of a device or pipe, so targets of another type are
  // refused.
  if (had_original && !S_ISREG(original.st_mode)) return false;

  // The temporary file goes beside the resolved target because a rename cannot cross file systems.
  const std::string directory = DirectoryOf(target);
  const std::size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  static std::atomic<unsigned> counter{0};

  std::string temp_path;
  int fd = -1;
  // The process id separates processes and the counter separates threads and attempts. O_EXCL
  // refuses a name left over from an earlier run, and the loop then tries the next number; other
  // errors end at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp_path = directory + "/." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter.fetch_add(1));
    fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  FileDescriptor temp(fd);

  bool ok = true;
  // The mode given to open is reduced by the umask, so the old permissions are set explicitly. A
  // new file keeps 0666 less the umask.
  if (had_original) ok = ::fchmod(temp.get(), original.st_mode & 07777) == 0;
  // The data must reach the disk before the rename; after a crash the name could otherwise refer
  // to an incomplete file.
  ok = ok && WriteAll(temp.get(), contents) && ::fsync(temp.get()) == 0;
  // Close comes first in the expression so that it runs even after an earlier failure.
  ok = temp.Close() && ok;
  ok = ok && ::rename(temp_path.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp_path.c_str());
    return false;
  }
  // The rename itself survives a crash only once the folder is on disk.
  FileDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The result is not used, since the file has already been replaced by now.
  if (folder.get() >= 0) ::fsync(folder.get());
  return true;
}

}  // namespace trelliq
