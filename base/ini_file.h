// INI files with the semantics of the classic private-profile functions:
// section and key names compare without regard to letter case, values are
// trimmed of blanks, a value in matching quotes loses them, and a missing
// file reads as empty. Files are read as UTF-8 (a byte-order mark is
// skipped); a file that is not valid UTF-8 is decoded as code page 936.
// Every write goes to a temporary file that is renamed over the original,
// so a crash never leaves a half-written file; files are written as UTF-8
// without a byte-order mark.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace trelliq {

// Files larger than this are refused as unreadable.
inline constexpr std::size_t kMaxIniFileBytes = 64u << 20;

enum class IniLoadResult {
  kLoaded,
  kMissing,     // no such file: reads as empty, a write creates it
  kUnreadable,  // exists but cannot be read (permissions, a folder, too large)
};

// An INI file held in memory: load once, read and change many keys, save
// once. Keeps the order of sections and keys as they appear, and keeps
// comment lines (";...") and other lines without "=" in their place, so that
// rewriting a file loses nothing a person wrote in it. Of two sections with
// the same name only the first is looked up, and of two equal keys the first.
//
// Values are held without their enclosing quotes; Save() puts quotes back
// around a value whose outer blanks or quotes would otherwise be lost on the
// next read. Line breaks inside a name or value given to Set() become blanks,
// since the format has no way to hold them. Keys must not contain "=".
class IniDocument {
 public:
  // A missing or unreadable file gives an empty document.
  static IniDocument Load(const std::string& path);
  // Loads into `document` and tells a missing file from an unreadable one,
  // so that a read-modify-write never replaces a file it could not read.
  static IniLoadResult TryLoad(const std::string& path, IniDocument* document);
  // Parses text already in memory (UTF-8, or code page 936 when not UTF-8).
  static IniDocument Parse(std::string_view bytes);

  // The value of a key, or nullptr when the section or the key is missing.
  const std::string* Find(std::string_view section, std::string_view key) const;

  // Integer semantics of the private-profile reader: a missing key yields
  // `default_value`; otherwise the leading decimal number of the value
  // (optional sign), and 0 when the value does not start with a number.
  int GetInt(std::string_view section, std::string_view key, int default_value) const;

  // A missing key yields `default_value`; the result is cut to `max_chars`
  // characters (the size of the caller's buffer less its terminator).
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view default_value, std::size_t max_chars) const;

  // The keys of a section in file order; empty when the section is missing.
  std::vector<std::pair<std::string, std::string>> Section(std::string_view section) const;

  // Sets a key, creating the section (at the end) and the key as needed.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // Removes every key of a section but keeps the section itself (created if missing).
  void ClearSection(std::string_view section);

  // The file text that Save() writes: "[name]" and "key=value" lines.
  std::string Serialize() const;

  // Writes the document atomically. Returns false (and leaves the file as it
  // was) when it cannot be written.
  bool Save(const std::string& path) const;

 private:
  struct Entry {
    std::string key;  // for a line kept as written (comment), the whole line
    std::string value;
    bool verbatim = false;
  };
  struct SectionData {
    std::string name;
    std::vector<Entry> entries;
    // Lower-case key -> position of its first entry, so that reading a list
    // of n keys stays linear. Entries are only ever appended or all cleared.
    std::unordered_map<std::string, std::size_t> index;
    bool has_header = true;  // false only for the lines before the first "[...]"
  };
  static void AddEntry(SectionData& section, Entry entry);
  static const Entry* FindEntry(const SectionData& section, std::string_view key);
  SectionData* FindSection(std::string_view name);
  const SectionData* FindSection(std::string_view name) const;
  std::vector<SectionData> sections_;
};

// One-call forms, each reading (and for writes, rewriting) the whole file.
// The writes fail, leaving the file alone, when it exists but cannot be
// read; writes from threads of one process do not lose each other's keys.
int IniReadInt(const std::string& path, std::string_view section, std::string_view key,
               int default_value);
std::string IniReadString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view default_value, std::size_t max_chars);
bool IniWriteString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value);
bool IniClearSection(const std::string& path, std::string_view section);

// Writes `contents` to `path` through a temporary file in the same folder and
// a rename. Returns false, leaving `path` untouched, on any failure.
bool WriteFileAtomically(const std::string& path, std::string_view contents);

}  // namespace trelliq
