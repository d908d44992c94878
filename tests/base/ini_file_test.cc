/*
 * Checks INI handling at three levels: a document in memory, the one-call functions that read and
 * write a path, and the atomic replacement of a file. The in-memory tests go from text through
 * Parse to the lookups, or from Set through Serialize and back through Parse, so that what is
 * written is judged by what is read. The file tests each work in a temporary folder of their own
 * and compare raw bytes, and several also list the folder, so a leftover temporary file fails them
 * as surely as wrong contents.
 */
#include "base/ini_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/temp_dir.h"

namespace trelliq {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Directory iteration has no fixed order, so comparing the result with a literal list holds only
// for a single name, which is how the tests here use it.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Puts the low byte of each unit first whatever the machine's own byte order: 中 is 0x4E2D and
// becomes 2D 4E. Working on units rather than characters lets a surrogate pair pass through as its
// two units.
std::string Utf16LeWithBom(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// Shared by the lookup test and the number test, so a changed line can break both. It mixes LF and
// CRLF endings, puts blanks inside and around a section header, and repeats both a key and a
// section.
constexpr std::string_view kSample =
    "; a comment line\n"
    "[General]\n"
    "MaxDepth = 3 \n"
    "quoted=\"  spaced  \"\n"
    "single='x'\n"
    "half=\"open\n"
    "empty=\n"
    "this line has no equals sign\n"
    "dup=first\n"
    "dup=second\n"
    "\t[ performance ]\t\r\n"
    "maxThread=-2\r\n"
    "speed=12abc\r\n"
    "word=abc\r\n"
    "plus=+7\r\n"
    "huge=99999999999999\r\n"
    "tiny=-99999999999999\r\n"
    "[general]\n"
    "maxDepth=never read, the first section wins\n"
    "other=also never read\n";

// For a repeated key or section the first one counts. The second [general] is not merged into the
// first, which is why "other" is missing. One matching pair of quotes is taken off and the blanks
// inside it stay, while a lone opening quote remains part of the value.
TEST(IniDocument, LooksUpKeysWithoutRegardToCase) {
  const IniDocument doc = IniDocument::Parse(kSample);
  struct Case {
    const char* section;
    const char* key;
    const char* value;  // nullptr: missing
  };
  const Case cases[] = {
      {"general", "maxdepth", "3"},
      {"GENERAL", "MAXDEPTH", "3"},
      {"performance", "MaxThread", "-2"},
      {"general", "quoted", "  spaced  "},
      {"general", "single", "x"},
      {"general", "half", "\"open"},
      {"general", "empty", ""},
      {"general", "dup", "first"},
      {"general", "other", nullptr},
      {"general", "this line has no equals sign", nullptr},
      {"general", "; a comment line", nullptr},
      {"missing", "maxDepth", nullptr},
      {"performance", "maxDepth", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    // Find returns a pointer so that an empty value and a missing key stay apart: "empty" gives a
    // pointer to "", "other" gives nullptr.
    const std::string* value = doc.Find(c.section, c.key);
    if (c.value == nullptr) {
      EXPECT_EQ(value, nullptr);
    } else {
      // Must be the ASSERT form, because the next line dereferences the pointer.
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(*value, c.value);
    }
  }
}

TEST(IniDocument, GetIntParsesTheLeadingNumber) {
  const IniDocument doc = IniDocument::Parse(kSample);
  struct Case {
    const char* key;
    int expected;
  };
  // Digits are read up to the first other character, so 12abc gives 12. Text without a leading
  // number gives 0 and not the default 42, which is kept for missing keys. Numbers beyond the
  // range of int stop at its ends; the lowest one is written as a difference because 2147483648
  // does not fit an int.
  const Case cases[] = {
      {"maxThread", -2},         {"speed", 12},   {"word", 0}, {"plus", 7}, {"huge", 2147483647},
      {"tiny", -2147483647 - 1}, {"missing", 42},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(doc.GetInt("performance", c.key, 42), c.expected) << c.key;
  }
  // The text under the second [general] has no leading number and would give 0, as "word" does, so
  // 3 also shows that the first section was read.
  EXPECT_EQ(doc.GetInt("general", "maxDepth", 5), 3);
  // An empty value reads like a missing one, as the private-profile reader has it.
  EXPECT_EQ(doc.GetInt("general", "empty", 5), 5);
}

// The limit counts characters, not bytes: 中文 takes six bytes in UTF-8 and still fits a limit of 2.
// The default is cut in the same way, so 默认值 comes back as 默认.
TEST(IniDocument, GetStringCutsAtCharacters) {
  const IniDocument doc = IniDocument::Parse("[s]\nascii=abcdef\nchinese=中文字符\n");
  EXPECT_EQ(doc.GetString("s", "ascii", "d", 3), "abc");
  EXPECT_EQ(doc.GetString("s", "ascii", "d", 100), "abcdef");
  EXPECT_EQ(doc.GetString("s", "chinese", "", 2), "中文");
  EXPECT_EQ(doc.GetString("s", "missing", "默认值", 2), "默认");
  EXPECT_EQ(doc.GetString("nope", "ascii", "fallback", 100), "fallback");
}

TEST(IniDocument, SectionListsKeysInFileOrder) {
  const IniDocument doc = IniDocument::Parse("[urls]\n2=b\n1=a\n; note\n3=c\n[x]\n");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"2", "b"}, {"1", "a"}, {"3", "c"}};
  // The keys come as 2, 1, 3 because nothing sorts them, and the comment line between them is
  // dropped. A section without keys and a missing section both give an empty list, so Section
  // cannot tell the two apart.
  EXPECT_EQ(doc.Section("URLS"), expected);
  EXPECT_TRUE(doc.Section("x").empty());
  EXPECT_TRUE(doc.Section("missing").empty());
}

TEST(IniDocument, SetAndClearSection) {
  IniDocument doc = IniDocument::Parse(";top\n[general]\nmaxDepth=3\n[urls]\n1=a\n; c\n2=b\n");
  doc.Set("GENERAL", "MaxDepth", "4");  // replaces in place, keeps the stored spelling
  doc.Set("urls", "3", "c");
  // Removes 1, 2, the key 3 added just before and the comment line, but leaves the header where it
  // is. The next Set therefore fills [urls] in its old place instead of adding a section at the
  // end.
  doc.ClearSection("urls");
  doc.Set("urls", "1", "z");
  doc.Set("new", "k", "v");
  // Clearing a section that does not exist adds its bare header, as the last line of the expected
  // text shows.
  doc.ClearSection("includeds");
  EXPECT_EQ(doc.Serialize(),
            ";top\n"
            "[general]\nmaxDepth=4\n"
            "[urls]\n1=z\n"
            "[new]\nk=v\n"
            "[includeds]\n");
}

// Parse takes off outer blanks and one pair of quotes, so values that have these of their own
// survive only if Serialize protects them. Written bare, "quoted" with its quotes would read back
// without them.
TEST(IniDocument, SerializedValuesReadBackUnchanged) {
  const std::string values[] = {
      "plain", "",      "  leading and trailing  ", "\"quoted\"",  "'single'",
      "\"",    "a=b=c", "中文 ; not a comment",     "tab\tinside",
  };
  IniDocument doc;
  for (std::size_t i = 0; i < std::size(values); ++i) doc.Set("s", std::to_string(i), values[i]);
  const IniDocument again = IniDocument::Parse(doc.Serialize());
  for (std::size_t i = 0; i < std::size(values); ++i) {
    const std::string* value = again.Find("s", std::to_string(i));
    ASSERT_NE(value, nullptr) << values[i];
    EXPECT_EQ(*value, values[i]);
  }
}

TEST(IniDocument, LineBreaksCannotAddKeysOrSections) {
  IniDocument doc;
  doc.Set("s", "agent", "Mozilla\n[evil]\r\ninjected=1");
  const IniDocument again = IniDocument::Parse(doc.Serialize());
  EXPECT_EQ(again.Find("evil", "injected"), nullptr);
  ASSERT_NE(again.Find("s", "agent"), nullptr);
  // Each line break character turns into one blank: the lone \n gives one, the \r\n gives two. The
  // whole text stays on the line of its key, so [evil] never starts a line and cannot become a
  // header.
  EXPECT_EQ(*again.Find("s", "agent"), "Mozilla [evil]  injected=1");
}

TEST(IniDocument, DecodesTheFileEncoding) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The same text in four encodings must give the same value. The two cases without a byte order
  // mark differ only in their bytes: D6 D0 is 中 in code page 936 but no valid UTF-8 sequence.
  const Case cases[] = {
      {"utf-8", "[urls]\n1=http://a.com/中文\n"},
      {"utf-8 with bom", "\xEF\xBB\xBF[urls]\n1=http://a.com/中文\n"},
      {"code page 936", "[urls]\n1=http://a.com/\xD6\xD0\xCE\xC4\n"},
      {"utf-16le with bom", Utf16LeWithBom(u"[urls]\r\n1=http://a.com/中文\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const IniDocument doc = IniDocument::Parse(c.bytes);
    EXPECT_EQ(doc.GetString("urls", "1", "", 511), "http://a.com/中文");
  }
}

// The literal is split after \xFF because a hex escape takes in all hex digits that follow, and b
// is one of them.
TEST(IniDocument, BadBytesInCodePage936StillRead) {
  // 0xFF is no lead byte of code page 936; the rest of the file must survive.
  const IniDocument doc = IniDocument::Parse(
      "[s]\nbad=a\xFF"
      "b\nnext=\xD6\xD0\n");
  EXPECT_EQ(doc.GetString("s", "next", "", 10), "中");
  // Only the ends of the value are checked, which leaves open what stands in for the bad byte.
  const std::string bad = doc.GetString("s", "bad", "", 10);
  EXPECT_EQ(bad.front(), 'a');
  EXPECT_EQ(bad.back(), 'b');
}

TEST(IniFile, MissingFileReadsAsDefaults) {
  TempDir dir;
  const std::string path = dir.File("absent.ini");
  EXPECT_EQ(IniReadInt(path, "general", "maxDepth", 5), 5);
  EXPECT_EQ(IniReadString(path, "urls", "1", "", 511), "");
  IniDocument doc;
  EXPECT_EQ(IniDocument::TryLoad(path, &doc), IniLoadResult::kMissing);
  // A folder at the path exists but cannot be read as a file, so it is told apart from a missing
  // one. A path whose parent folders are absent counts as missing.
  EXPECT_EQ(IniDocument::TryLoad(dir.path(), &doc), IniLoadResult::kUnreadable);
  EXPECT_EQ(IniDocument::TryLoad(dir.File("no/such/dir/x.ini"), &doc), IniLoadResult::kMissing);
}

TEST(IniFile, WritesCreateFileAndSectionAsUtf8WithoutBom) {
  TempDir dir;
  const std::string path = dir.File("task.TRQv8");
  ASSERT_TRUE(IniWriteString(path, "general", "maxDepth", "3"));
  ASSERT_TRUE(IniWriteString(path, "urls", "1", "http://a.com/中文"));
  // Finds the section and key written by the first call despite the other case, so the file keeps
  // one maxDepth line in its first spelling.
  ASSERT_TRUE(IniWriteString(path, "General", "MAXDEPTH", "4"));
  ASSERT_TRUE(IniClearSection(path, "performance"));
  EXPECT_EQ(ReadBytes(path), "[general]\nmaxDepth=4\n[urls]\n1=http://a.com/中文\n[performance]\n");
  ASSERT_TRUE(IniClearSection(path, "urls"));
  EXPECT_EQ(ReadBytes(path), "[general]\nmaxDepth=4\n[urls]\n[performance]\n");
  // The writes may leave nothing beside the target, neither a temporary nor a lock file.
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"task.TRQv8"});
}

// A write rewrites the whole file: setting one unrelated key also turns the old 936 bytes into
// UTF-8 and the CRLF endings into LF.
TEST(IniFile, RewritingA936FileKeepsItsTextAsUtf8) {
  TempDir dir;
  const std::string path = dir.File("old.TRQv8");
  WriteBytes(path, "[urls]\r\n1=http://a.com/\xD6\xD0\xCE\xC4\r\n");
  ASSERT_TRUE(IniWriteString(path, "general", "maxDepth", "2"));
  EXPECT_EQ(ReadBytes(path), "[urls]\n1=http://a.com/中文\n[general]\nmaxDepth=2\n");
}

TEST(IniFile, ConcurrentWritersLoseNoKey) {
  TempDir dir;
  const std::string path = dir.File("shared.ini");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The number t is captured by value because the loop changes it while the threads run; path
    // may be a reference because it outlives the joins.
    threads.emplace_back([&path, t] {
      for (int k = 0; k < 10; ++k) {
        // Thread t writes the keys t*100 to t*100+9, so the 40 keys are distinct. Each call reads,
        // changes and replaces the file; if two calls overlapped, one would drop the other's key
        // and the count below would fall short. A failed write shows up there too.
        IniWriteString(path, "s", std::to_string(t * 100 + k), "v");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(IniDocument::Load(path).Section("s").size(), 40u);
}

TEST(WriteFileAtomically, ReplacesWholeAndKeepsMode) {
  TempDir dir;
  const std::string path = dir.File("f.ini");
  WriteBytes(path, "old contents");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileAtomically(path, "new"));
  EXPECT_EQ(ReadBytes(path), "new");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits. A replacement made by renaming a new file has a mode of its
  // own, so the old 0640 survives only if it is carried over.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"f.ini"});
}

// Renaming a new file onto the link would replace the link itself and leave the target old, so
// both the target's contents and the link are checked.
TEST(WriteFileAtomically, WritesThroughASymbolicLink) {
  TempDir dir;
  const std::string target = dir.File("real.ini");
  const std::string link = dir.File("link.ini");
  WriteBytes(target, "old");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(WriteFileAtomically(link, "new"));
  EXPECT_EQ(ReadBytes(target), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST(WriteFileAtomically, FailedWriteLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  const std::string path = dir.File("f.ini");
  WriteBytes(path, "old contents");
  // A file-size limit makes the write fail part way, even for root.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit is set in a child because it holds for a whole process, and a lowered hard limit
  // cannot be raised again without privilege. With SIGXFSZ ignored, a write past the limit returns
  // an error instead of killing the child.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Both the soft and the hard limit are 16 bytes, far below the 4096 written, so the write
    // fails after it has begun.
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The exit code is turned round: 0 means that the write failed as wanted. _exit ends the child
    // here, without exit handlers and without flushing output buffers copied from the parent.
    _exit(WriteFileAtomically(path, std::string(4096, 'n')) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An exit status means something only after a normal exit; a child killed by a signal must fail
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed";
  EXPECT_EQ(ReadBytes(path), "old contents");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"f.ini"});
}

TEST(WriteFileAtomically, UnwritableFolderLeavesTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir;
  const std::string path = dir.File("f.ini");
  WriteBytes(path, "old contents");
  // Mode 0555 still lets files be read and listed but forbids adding, renaming or removing names,
  // which replacing a file needs.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  EXPECT_FALSE(WriteFileAtomically(path, "new"));
  EXPECT_FALSE(IniWriteString(path, "s", "k", "v"));
  // Write permission comes back before the last checks, since nothing can be removed from the
  // folder without it. The two expectations above do not end the test, so a failure there still
  // reaches this line.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EQ(ReadBytes(path), "old contents");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"f.ini"});
}

TEST(WriteFileAtomically, RefusesWhatIsNoFile) {
  TempDir dir;
  EXPECT_FALSE(WriteFileAtomically(dir.path(), "x"));
  // The missing parent folders are not created on the way; the call just fails.
  EXPECT_FALSE(WriteFileAtomically(dir.File("no/such/folder/f.ini"), "x"));
  EXPECT_FALSE(WriteFileAtomically("", "x"));
  // A folder in the way of a one-call write is reported, not replaced.
  ASSERT_TRUE(std::filesystem::create_directory(dir.File("folder.ini")));
  EXPECT_FALSE(IniWriteString(dir.File("folder.ini"), "s", "k", "v"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder.ini")));
}

}  // namespace
}  // namespace trelliq
