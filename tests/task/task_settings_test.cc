/*
 * Checks how task settings pass between memory and the task's INI-style file. The reading tests
 * write a small file, call ReadSettings and compare six numbers and three URL lists with what is
 * expected, including clamped and damaged input. The writing tests go the other way, comparing the
 * file's exact text with a fixed sample or reading it back. Both directions share the Numbers
 * helper, which gathers the numeric settings into one comparable value, and each test keeps its
 * files in a temporary directory of its own.
 */
#include "task/task_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/task/temp_dir.h"

namespace trelliq::task {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The initial values repeat the defaults expected from ReadSettings, so Numbers{} means "nothing
// was set". If a default changes there, it must change here too. Tests also fill this by position,
// and since the fields are all int, a changed order would still compile but compare the wrong
// values.
struct Numbers {
  int max_depth = 5;
  int max_thread = 1;
  int kb_max_download_speed = 8;
  int sec_max_running = 7200;
  int file_timeout = 60;
  int conn_timeout = 6000;
  bool operator==(const Numbers&) const = default;
};

// The order must match the fields of Numbers, not the order of the keys in the file.
Numbers NumbersOf(const TaskSettings& settings) {
  return {settings.max_depth,       settings.max_thread,   settings.kb_max_download_speed,
          settings.sec_max_running, settings.file_timeout, settings.conn_timeout};
}

// GoogleTest finds this through the namespace of Numbers and uses it to print a failed comparison
// by name; without it the message would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Numbers& n) {
  return out << "{maxDepth " << n.max_depth << ", maxThread " << n.max_thread
             << ", kbMaxDownloadSpeed " << n.kb_max_download_speed << ", secMaxRunning "
             << n.sec_max_running << ", fileTimeout " << n.file_timeout << ", connTimeout "
             << n.conn_timeout << "}";
}

// Builds an expectation from the defaults plus one change, so a case names just the field it is
// about. The parameter is a plain function pointer, which means the lambdas passed in cannot
// capture.
Numbers With(void (*change)(Numbers&)) {
  Numbers n;
  change(n);
  return n;
}

// A missing key and a bad value differ. Without secMaxRunning the result is the default 7200, but
// "abc" reads as 0, which that range allows. The same 0 for maxThread is raised to 1. Some cases
// expect plain Numbers{} because the clamped value equals the default: maxDepth=8 is cut to 5, and
// maxThread=0 becomes 1.
TEST(ReadSettingsTest, NumbersTakeDefaultsAndAreClamped) {
  struct Case {
    const char* name;
    const char* file;
    Numbers expected;
  };
  const Case cases[] = {
      {"empty file", "", Numbers{}},
      {"only a too deep maxDepth", "[general]\nmaxDepth=8\n", Numbers{}},
      {"negative maxDepth", "[general]\nmaxDepth=-2\n", With([](Numbers& n) { n.max_depth = 0; })},
      {"maxDepth inside the range", "[general]\nmaxDepth=3\n",
       With([](Numbers& n) { n.max_depth = 3; })},
      {"connTimeout below", "[performance]\nconnTimeout=2000\n",
       With([](Numbers& n) { n.conn_timeout = 3000; })},
      {"connTimeout above", "[performance]\nconnTimeout=20000\n",
       With([](Numbers& n) { n.conn_timeout = 15000; })},
      {"kbMaxDownloadSpeed zero", "[performance]\nkbMaxDownloadSpeed=0\n",
       With([](Numbers& n) { n.kb_max_download_speed = 1; })},
      {"kbMaxDownloadSpeed above", "[performance]\nkbMaxDownloadSpeed=1000\n",
       With([](Numbers& n) { n.kb_max_download_speed = 256; })},
      {"fileTimeout 150 stays", "[performance]\nfileTimeout=150\n",
       With([](Numbers& n) { n.file_timeout = 150; })},
      {"fileTimeout above", "[performance]\nfileTimeout=181\n",
       With([](Numbers& n) { n.file_timeout = 180; })},
      {"fileTimeout below", "[performance]\nfileTimeout=9\n",
       With([](Numbers& n) { n.file_timeout = 10; })},
      {"secMaxRunning zero stays", "[performance]\nsecMaxRunning=0\n",
       With([](Numbers& n) { n.sec_max_running = 0; })},
      {"secMaxRunning above", "[performance]\nsecMaxRunning=72001\n",
       With([](Numbers& n) { n.sec_max_running = 72000; })},
      {"maxThread zero", "[performance]\nmaxThread=0\n", Numbers{}},
      {"maxThread above", "[performance]\nmaxThread=7\n",
       With([](Numbers& n) { n.max_thread = 6; })},
      {"value that is no number reads as 0", "[performance]\nsecMaxRunning=abc\nmaxThread=x\n",
       With([](Numbers& n) { n.sec_max_running = 0; })},
      {"leading number of a value", "[performance]\nmaxThread=4 threads\n",
       With([](Numbers& n) { n.max_thread = 4; })},
      {"key in the wrong section is ignored", "[general]\nmaxThread=4\n", Numbers{}},
      {"all six set",
       "[general]\nmaxDepth=2\n[performance]\nfileTimeout=30\nconnTimeout=9000\nmaxThread=3\n"
       "kbMaxDownloadSpeed=64\nsecMaxRunning=600\n",
       Numbers{2, 3, 64, 600, 30, 9000}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("t.TRQv8");
    WriteFile(path, c.file);
    const TaskSettings settings = ReadSettings(path);
    EXPECT_EQ(NumbersOf(settings), c.expected);
    EXPECT_TRUE(settings.urls.empty());
    EXPECT_TRUE(settings.includeds.empty());
    EXPECT_TRUE(settings.excludeds.empty());
  }
}

// Calls the clamp directly, without a file, and pins both ends of each range. -1 lies below every
// lower bound, and 1 << 30 lies above every upper bound while still fitting an int. The running
// time and the depth may be 0; the other four may not.
TEST(ClampSettingsTest, BoundsOfEveryRange) {
  TaskSettings low;
  low.max_depth = -1;
  low.max_thread = -1;
  low.kb_max_download_speed = -1;
  low.sec_max_running = -1;
  low.file_timeout = -1;
  low.conn_timeout = -1;
  ClampSettings(low);
  EXPECT_EQ(NumbersOf(low), (Numbers{0, 1, 1, 0, 10, 3000}));

  TaskSettings high;
  high.max_depth = 1 << 30;
  high.max_thread = 1 << 30;
  high.kb_max_download_speed = 1 << 30;
  high.sec_max_running = 1 << 30;
  high.file_timeout = 1 << 30;
  high.conn_timeout = 1 << 30;
  ClampSettings(high);
  EXPECT_EQ(NumbersOf(high), (Numbers{5, 6, 256, 72000, 180, 15000}));
}

// Entries are read from key 1 upwards until a key is missing, empty or not an accepted URL, and
// whatever follows is ignored even when valid. With keys 1, 2 and 4 the list has two entries; with
// an ftp URL at key 2 it has one. An overlong entry is shortened and kept, and does not end the
// list.
TEST(ReadSettingsTest, ListsEndAtTheFirstGapOrInvalidEntry) {
  // The host part is 17 characters, so the URL is exactly 600 long and its last 89 characters are
  // lost in the cut to 511.
  const std::string long_url = "http://a.example/" + std::string(600 - 17, 'x');
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> urls;
    std::vector<std::string> includeds;
    std::vector<std::string> excludeds;
  };
  const Case cases[] = {
      {"three in order",
       "[urls]\n1=http://a.example/\n2=https://b.example/x\n3=http://c.example/?q=1\n",
       {"http://a.example/", "https://b.example/x", "http://c.example/?q=1"},
       {},
       {}},
      {"gap at key 3",
       "[urls]\n1=http://a.example/\n2=http://b.example/\n4=http://d.example/\n",
       {"http://a.example/", "http://b.example/"},
       {},
       {}},
      {"ftp URL at key 2 ends the list",
       "[urls]\n1=http://a.example/\n2=ftp://b.example/\n3=http://c.example/\n",
       {"http://a.example/"},
       {},
       {}},
      {"empty value ends the list",
       "[urls]\n1=http://a.example/\n2=\n3=http://c.example/\n",
       {"http://a.example/"},
       {},
       {}},
      {"no key 1", "[urls]\n2=http://b.example/\n", {}, {}, {}},
      {"not a URL at all", "[urls]\n1=just words\n", {}, {}, {}},
      {"duplicates the file holds are kept",
       "[urls]\n1=http://a.example/\n2=http://a.example/\n",
       {"http://a.example/", "http://a.example/"},
       {},
       {}},
      {"the three lists are apart",
       "[excludeds]\n1=http://x.example/\n[includeds]\n1=http://i.example/\n2=http://j.example/\n"
       "[urls]\n1=http://u.example/\n",
       {"http://u.example/"},
       {"http://i.example/", "http://j.example/"},
       {"http://x.example/"}},
      {"entry past 511 characters is cut",
       "[urls]\n1=" + long_url + "\n",
       {long_url.substr(0, 511)},
       {},
       {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("t.TRQv8");
    WriteFile(path, c.file);
    const TaskSettings settings = ReadSettings(path);
    EXPECT_EQ(settings.urls, c.urls);
    EXPECT_EQ(settings.includeds, c.includeds);
    EXPECT_EQ(settings.excludeds, c.excludeds);
    // None of these files has a numeric section, so the numbers must stay at their defaults
    // whatever the lists hold.
    EXPECT_EQ(NumbersOf(settings), Numbers{});
  }
}

TEST(ReadSettingsTest, MissingUnreadableOrGarbageFileReadsAsDefaults) {
  TempDir dir;
  std::string garbage;
  // A fixed formula gives the same bytes on every run. As 131 is odd, each stretch of 256 steps
  // yields every byte value once, so the file contains zero bytes, line ends and brackets as well
  // as plain noise.
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) % 256));
  WriteFile(dir.File("garbage.TRQv8"), garbage);
  std::filesystem::create_directory(dir.File("folder.TRQv8"));

  for (const char* name : {"missing.TRQv8", "garbage.TRQv8", "folder.TRQv8"}) {
    SCOPED_TRACE(name);
    const TaskSettings settings = ReadSettings(dir.File(name));
    EXPECT_EQ(NumbersOf(settings), Numbers{});
    EXPECT_TRUE(settings.urls.empty());
    EXPECT_TRUE(settings.includeds.empty());
    EXPECT_TRUE(settings.excludeds.empty());
  }
  // Reading must not create the file it failed to find.
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing.TRQv8")));
}

// Each number lies inside its range and differs from its default, so neither clamping nor a
// forgotten key can hide behind a matching value. The empty excludeds list covers a section
// without entries. kSampleText is this object in written form, so the two must be changed
// together.
TaskSettings SampleSettings() {
  TaskSettings settings;
  settings.max_depth = 3;
  settings.max_thread = 2;
  settings.file_timeout = 90;
  settings.conn_timeout = 7000;
  settings.kb_max_download_speed = 16;
  settings.sec_max_running = 600;
  settings.urls = {"http://a.example/", "https://b.example/x?y=1"};
  settings.includeds = {"http://a.example/docs/"};
  settings.excludeds = {};
  return settings;
}

// The exact bytes expected for SampleSettings, with plain line feeds. The keys under [performance]
// follow the file's order, which is not that of the struct Numbers, and an empty list still gets
// its section header.
constexpr const char* kSampleText =
    "[general]\n"
    "maxDepth=3\n"
    "[performance]\n"
    "fileTimeout=90\n"
    "connTimeout=7000\n"
    "maxThread=2\n"
    "kbMaxDownloadSpeed=16\n"
    "secMaxRunning=600\n"
    "[urls]\n"
    "1=http://a.example/\n"
    "2=https://b.example/x?y=1\n"
    "[includeds]\n"
    "1=http://a.example/docs/\n"
    "[excludeds]\n";

TEST(WriteSettingsTest, WritesSectionsAndKeysInTheirFixedOrder) {
  TempDir dir;
  const std::string path = dir.File("t.TRQv8");
  ASSERT_TRUE(WriteSettings(path, SampleSettings()));
  EXPECT_EQ(ReadFile(path), kSampleText);
}

// A known section is replaced as a whole, not merged key by key: the third old URL goes although
// only two new ones are written, and so does the unknown key "old" in [general].
TEST(WriteSettingsTest, RewriteDropsEntriesThatNoLongerExist) {
  TempDir dir;
  const std::string path = dir.File("t.TRQv8");
  WriteFile(path,
            "[general]\nmaxDepth=1\nold=1\n[performance]\nmaxThread=6\nfileTimeout=10\n"
            "[urls]\n1=http://old.example/\n2=http://old2.example/\n3=http://old3.example/\n"
            "[includeds]\n1=http://gone.example/\n[excludeds]\n1=http://gone.example/\n");
  ASSERT_TRUE(WriteSettings(path, SampleSettings()));
  EXPECT_EQ(ReadFile(path), kSampleText);
}

// Only the presence of the foreign section is checked, not its position. Reading back then shows
// that it does not disturb the known numbers.
TEST(WriteSettingsTest, SectionsTheTaskDoesNotKnowStay) {
  TempDir dir;
  const std::string path = dir.File("t.TRQv8");
  WriteFile(path, "[general]\nmaxDepth=1\n[notes]\nwho=me\n");
  ASSERT_TRUE(WriteSettings(path, SampleSettings()));
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("[notes]\nwho=me\n"), std::string::npos) << text;
  EXPECT_EQ(NumbersOf(ReadSettings(path)), NumbersOf(SampleSettings()));
}

TEST(WriteSettingsTest, InvalidEntryAndWhatFollowsItDisappearAtTheNextWrite) {
  TempDir dir;
  const std::string path = dir.File("t.TRQv8");
  WriteFile(path, "[urls]\n1=http://a.example/\n2=ftp://b.example/\n3=http://c.example/\n");
  // ReadSettings stops at the ftp entry, so only the first URL reaches the writer and the valid
  // third one is lost from the file too. The numbers that were absent are written out as their
  // defaults.
  ASSERT_TRUE(WriteSettings(path, ReadSettings(path)));
  // A section already in the file keeps its place; the others follow in order.
  EXPECT_EQ(ReadFile(path),
            "[urls]\n1=http://a.example/\n"
            "[general]\nmaxDepth=5\n"
            "[performance]\nfileTimeout=60\nconnTimeout=6000\nmaxThread=1\n"
            "kbMaxDownloadSpeed=8\nsecMaxRunning=7200\n"
            "[includeds]\n[excludeds]\n");
}

// Both cases use the same path, so the second write also has to replace the lists left by the
// first.
TEST(WriteSettingsTest, RoundTripKeepsEverythingTheFileHolds) {
  TempDir dir;
  const std::string path = dir.File("t.TRQv8");
  struct Case {
    const char* name;
    TaskSettings settings;
  };
  TaskSettings emptied = SampleSettings();
  emptied.includeds.clear();
  TaskSettings full = SampleSettings();
  full.excludeds = {"http://a.example/private/", "https://c.example/"};
  // 17 + 494 characters is the longest entry that comes back whole; one more would be cut on
  // reading.
  full.urls.push_back("http://d.example/" + std::string(494, 'y'));  // 511 characters
  const Case cases[] = {{"includeds emptied", emptied}, {"every list filled", full}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteSettings(path, c.settings));
    const TaskSettings read = ReadSettings(path);
    EXPECT_EQ(NumbersOf(read), NumbersOf(c.settings));
    EXPECT_EQ(read.urls, c.settings.urls);
    EXPECT_EQ(read.includeds, c.settings.includeds);
    EXPECT_EQ(read.excludeds, c.settings.excludeds);
  }
  EXPECT_NE(ReadFile(path).find("[includeds]\n"), std::string::npos);
}

// All seven switches are on in memory, yet the file matches the sample made without them, and
// reading it gives them all off. They last only as long as the TaskSettings object, so code that
// needs them must set them again after each read.
TEST(WriteSettingsTest, SwitchesAreNeverWritten) {
  TempDir dir;
  const std::string path = dir.File("t.TRQv8");
  TaskSettings settings = SampleSettings();
  settings.allow_image = settings.allow_audio = settings.allow_text = true;
  settings.allow_application = settings.keep_file_names = settings.jpeg_fallback = true;
  settings.omit_referrer = true;
  ASSERT_TRUE(WriteSettings(path, settings));
  EXPECT_EQ(ReadFile(path), kSampleText);
  const TaskSettings read = ReadSettings(path);
  EXPECT_FALSE(read.allow_image || read.allow_audio || read.allow_text || read.allow_application ||
               read.keep_file_names || read.jpeg_fallback || read.omit_referrer);
}

// Three targets that cannot be written: a path whose parent folders are missing, one whose parent
// is a plain file, and one that is itself a folder. Each must return false and leave what was on
// disk as it was.
TEST(WriteSettingsTest, FailureReportsFalseAndLeavesNothing) {
  TempDir dir;
  const std::string in_missing_folder = dir.File("no/such/folder/t.TRQv8");
  EXPECT_FALSE(WriteSettings(in_missing_folder, SampleSettings()));
  // The writer must not create missing parent folders, not even the first of them.
  EXPECT_FALSE(std::filesystem::exists(dir.File("no")));

  WriteFile(dir.File("plain"), "x");
  EXPECT_FALSE(WriteSettings(dir.File("plain/t.TRQv8"), SampleSettings()));
  EXPECT_EQ(ReadFile(dir.File("plain")), "x");

  const std::string folder = dir.File("folder.TRQv8");
  std::filesystem::create_directory(folder);
  // The file inside shows whether a failed write emptied or replaced the folder standing at the
  // target path.
  WriteFile(folder + "/inside", "x");
  EXPECT_FALSE(WriteSettings(folder, SampleSettings()));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(ReadFile(folder + "/inside"), "x");
}

}  // namespace
}  // namespace trelliq::task
