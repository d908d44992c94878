// The manual lookup and the addresses that the help commands open.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/program_paths.h"
#include "base/program_settings.h"
#include "tests/base/temp_dir.h"

namespace trelliq {
namespace {

using testing::TempDir;
using testing::WriteBytes;

// Sends the program's file lookups into one folder for a scope. The destructor clears the override
// rather than restoring an earlier one, so these scopes must not be nested. Copying is off because
// the end of a copy would clear it too early.
class ScopedProgramDir {
 public:
  explicit ScopedProgramDir(const std::string& dir) { OverrideProgramDir(dir); }
  ScopedProgramDir(const ScopedProgramDir&) = delete;
  ScopedProgramDir& operator=(const ScopedProgramDir&) = delete;
  ~ScopedProgramDir() { OverrideProgramDir(""); }
};

// Encoding works on UTF-8 bytes, so 手 becomes the three groups %E6%89%8B. The slash stays as it
// is, since it separates the path's parts.
TEST(ProgramAddresses, FileUrlEncodesEverythingButPlainPathCharacters) {
  const struct {
    std::string path;
    std::string url;
  } cases[] = {
      {"/opt/trelliq/manual/index.html", "file:///opt/trelliq/manual/index.html"},
      {"/home/a b/手册.html", "file:///home/a%20b/%E6%89%8B%E5%86%8C.html"},
      {"/x/#?%&\"'", "file:///x/%23%3F%25%26%22%27"},
      {"/A-Z_a.z~0", "file:///A-Z_a.z~0"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileUrl(c.path), c.url) << c.path;
}

TEST(ProgramAddresses, ProgramFilesBecomeFileUrlsAndWebAddressesStay) {
  TempDir dir;
  ScopedProgramDir program_dir(dir.path());
  std::filesystem::create_directories(dir.File("manual"));
  WriteBytes(dir.File("manual/index.html"), "<html></html>");
  const std::string index_url = FileUrl(dir.File("manual/index.html"));

  EXPECT_EQ(ManualPage(), dir.File("manual/index.html"));
  // ManualPage names the path although this page was never created; it is ProgramAddressUrl that
  // answers a missing page with an empty string.
  EXPECT_EQ(ManualPage("useragent.html"), dir.File("manual/useragent.html"));
  // A fragment has to come off before the file is looked up and go back on afterwards. Run through
  // FileUrl with the rest, its # would become %23 and name a different file.
  const struct {
    std::string address;
    std::string url;
  } cases[] = {
      {"https://example.com/board", "https://example.com/board"},
      {"http://example.com/", "http://example.com/"},
      {"file:///srv/page.html", "file:///srv/page.html"},
      {"svn+ssh://host/repo", "svn+ssh://host/repo"},
      {"manual/index.html", index_url},
      {"manual/index.html#feedback", index_url + "#feedback"},
      {"manual/missing.html", ""},  // a missing page is not offered to the browser
      {"manual/missing.html#x", ""},
      {"C:/manual/index.html", ""},  // a drive letter is no scheme
      {"#only-a-fragment", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgramAddressUrl(c.address), c.url) << c.address;
}

TEST(ProgramAddresses, HelpAddressesDefaultToManualPagesAndReadFromRegIni) {
  TempDir dir;
  ScopedProgramDir program_dir(dir.path());
  ProgramSettings settings = ReadProgramSettings();
  EXPECT_EQ(settings.home_page, "manual/index.html");
  EXPECT_EQ(settings.message_board, "manual/index.html#feedback");
  EXPECT_EQ(settings.user_agent_lookup_page, "manual/useragent.html");

  // The override makes this folder's reg.ini the one that is read. Blanks around a value are
  // trimmed, and a key that is present but empty gives an empty address, not the default page.
  WriteBytes(dir.File("reg.ini"),
             "[reg]\n"
             "homePage= https://trelliq.example/ \n"
             "messageBoard=https://trelliq.example/board\n"
             "userAgentLookupPage=\n");
  // Settings are a snapshot, so only a new read sees the changed file.
  settings = ReadProgramSettings();
  EXPECT_EQ(settings.home_page, "https://trelliq.example/");
  EXPECT_EQ(settings.message_board, "https://trelliq.example/board");
  EXPECT_EQ(settings.user_agent_lookup_page, "");
}

}  // namespace
}  // namespace trelliq
