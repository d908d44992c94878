/*
 * Checks where program files, settings and user data are looked up, how reg.ini is read and
 * written, and how an address is handed to the browser. The lookups are steered through state
 * shared by the whole process, environment variables and the program folder override, which scope
 * guards undo, so these tests must not run side by side in one process. Lookups next to a real
 * executable are checked by running a copy of a probe program and reading its output. The browser
 * tests start child processes and poll for what these leave behind.
 */
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/browser.h"
#include "base/program_paths.h"
#include "base/program_settings.h"
#include "tests/base/temp_dir.h"

namespace trelliq {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object; the tests pass
  // literals.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied at once because a later setenv may overwrite or free what getenv
    // points to.
    if (const char* old = std::getenv(name)) old_ = old;
    // An empty string sets the variable to nothing, which differs from removing it; the path cases
    // below try both.
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    // No stored value means that the variable was not set before, so it is removed again instead
    // of being left empty.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Lookups follow the executable again once the destructor has passed an empty folder. An outer
// scope of the same kind would lose its folder then, so use one at a time.
class ScopedProgramDir {
 public:
  explicit ScopedProgramDir(const std::string& dir) { OverrideProgramDir(dir); }
  ScopedProgramDir(const ScopedProgramDir&) = delete;
  ScopedProgramDir& operator=(const ScopedProgramDir&) = delete;
  ~ScopedProgramDir() { OverrideProgramDir(""); }
};

// Polls every 5 ms until done() holds or the limit has passed. The condition is tested before the
// clock, so it is tried at least once. The steady clock keeps a change of the system time from
// stretching or cutting the wait.
template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(ProgramPaths, ExecutableDirHoldsTheProgramFiles) {
  const std::string dir = ExecutableDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), '/');
  // The running test program must be in the folder found, which a merely plausible path would not
  // satisfy.
  EXPECT_TRUE(std::filesystem::exists(dir + "/trelliq_base_tests"));
  EXPECT_EQ(ProgramFile("code.ini"), dir + "/code.ini");
  // A file found nowhere resolves next to the executable.
  EXPECT_EQ(ProgramFile("no-such-file.xyz"), dir + "/no-such-file.xyz");
}

TEST(ProgramPaths, FollowTheXdgVariables) {
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> config_home;
    std::optional<std::string> data_home;
    const char* reg_ini;
    const char* data_dir;
  };
  // A missing, empty or relative XDG value falls back to the folder under HOME. A slash at the end
  // of a variable is not doubled: /cfg/ gives /cfg/trelliq/reg.ini.
  const Case cases[] = {
      {"/home/u", "/cfg", "/data", "/cfg/trelliq/reg.ini", "/data/trelliq"},
      {"/home/u", std::nullopt, std::nullopt, "/home/u/.config/trelliq/reg.ini",
       "/home/u/.local/share/trelliq"},
      {"/home/u", "", "", "/home/u/.config/trelliq/reg.ini", "/home/u/.local/share/trelliq"},
      // A relative XDG value is invalid and ignored.
      {"/home/u", "relative/cfg", "relative/data", "/home/u/.config/trelliq/reg.ini",
       "/home/u/.local/share/trelliq"},
      {"/home/u/", "/cfg/", std::nullopt, "/cfg/trelliq/reg.ini", "/home/u/.local/share/trelliq"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reg_ini);
    // The guards live for one round of the loop, so no case sees the variables of the one before.
    ScopedEnv home("HOME", c.home);
    ScopedEnv config("XDG_CONFIG_HOME", c.config_home);
    ScopedEnv data("XDG_DATA_HOME", c.data_home);
    EXPECT_EQ(RegIniPath(), c.reg_ini);
    EXPECT_EQ(UserDataDir(), c.data_dir);
  }
}

// Runs a copy of the probe program from `dir` and returns what it printed.
std::string RunProbeCopy(const std::string& dir, const std::vector<std::string>& environment) {
  // The probe is copied because it reports the folder that its own executable lies in, so it has
  // to run from the folder under test.
  const std::string probe = dir + "/probe";
  std::filesystem::copy_file(ExecutableDir() + "/trelliq_base_paths_probe", probe,
                             std::filesystem::copy_options::overwrite_existing);
  const std::string out = dir + "/probe.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is the child's standard output, so what the probe prints lands in the file.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The environment array needs pointers to writable text. They point into this copy, which must
  // stay unchanged until the spawn is done.
  std::vector<std::string> env_text = environment;
  std::vector<char*> env;
  for (auto& entry : env_text) env.push_back(entry.data());
  // The array carries no length; the null pointer marks its end.
  env.push_back(nullptr);
  std::string arg0 = probe;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  // The child gets just the given variables and nothing of this process's environment, so the
  // machine's own HOME or XDG settings cannot leak in. The result is an error number, with 0 for
  // success.
  const int spawned = ::posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The text matches no expected output, so the caller's comparison fails and shows the reason.
  if (spawned != 0) return "spawn failed";
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Read only after waitpid, when the probe has ended and its output is complete.
  return ReadBytes(out);
}

TEST(ProgramPaths, LookupsOfAnExecutableElsewhere) {
  TempDir dir;
  // The blank in the name checks that the folder is reported whole.
  const std::string bin = dir.File("my bin");
  ASSERT_TRUE(MakeDirectories(bin));
  const std::vector<std::string> env = {"HOME=/home/u", "XDG_CONFIG_HOME=/cfg",
                                        "XDG_DATA_HOME=/xdg-data"};
  const std::string shared = std::string(TRELLIQ_SHARE_DIR) + "/code.ini";
  // The expected path depends on the machine: an installed code.ini is found if there is one,
  // otherwise the lookup ends next to the copy.
  const std::string code_ini = std::filesystem::exists(shared) ? shared : bin + "/code.ini";
  EXPECT_EQ(RunProbeCopy(bin, env), "exe=" + bin + "\ncode=" + code_ini +
                                        "\nreg=/cfg/trelliq/reg.ini\ndata=/xdg-data/trelliq\n");

  // A reg.ini next to the executable makes a portable install; code.ini
  // next to it wins over the installed one.
  WriteBytes(bin + "/reg.ini", "[reg]\n");
  WriteBytes(bin + "/code.ini", "[codes]\n");
  // Only reg.ini and code.ini move next to the executable; user data stays in the XDG folder even
  // for a portable install.
  EXPECT_EQ(RunProbeCopy(bin, env), "exe=" + bin + "\ncode=" + bin + "/code.ini\nreg=" + bin +
                                        "/reg.ini\ndata=/xdg-data/trelliq\n");
}

// Under the override no file has to exist for its path to be given, and user data goes to the
// subfolder "data". After the scope the lookup is back at the executable's folder.
TEST(ProgramPaths, OverrideSendsEveryLookupIntoOneFolder) {
  TempDir dir;
  {
    ScopedProgramDir program_dir(dir.path());
    EXPECT_EQ(ProgramFile("_dbt"), dir.path() + "/_dbt");
    EXPECT_EQ(ProgramFile("code.ini"), dir.path() + "/code.ini");
    EXPECT_EQ(RegIniPath(), dir.path() + "/reg.ini");
    EXPECT_EQ(UserDataDir(), dir.path() + "/data");
  }
  EXPECT_EQ(ProgramFile("code.ini"), ExecutableDir() + "/code.ini");
}

TEST(MakeDirectories, CreatesParentsAndRefusesFiles) {
  TempDir dir;
  EXPECT_TRUE(MakeDirectories(dir.File("a/b/c")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("a/b/c")));
  EXPECT_TRUE(MakeDirectories(dir.File("a/b/c")));  // already there
  // Doubled slashes and one at the end are accepted.
  EXPECT_TRUE(MakeDirectories(dir.File("a//d/")));
  WriteBytes(dir.File("file"), "x");
  // An existing path counts as success only if it is a folder. With a file in the way, the path
  // itself and anything below it are refused.
  EXPECT_FALSE(MakeDirectories(dir.File("file")));
  EXPECT_FALSE(MakeDirectories(dir.File("file/sub")));
  EXPECT_FALSE(MakeDirectories(""));
}

TEST(ProgramSettings, MissingFileGivesDefaults) {
  TempDir dir;
  ScopedProgramDir program_dir(dir.path());
  const ProgramSettings settings = ReadProgramSettings();
  // A default-constructed object holds the same defaults that the reader falls back to, so the
  // last two checks need no literals.
  const ProgramSettings defaults;
  EXPECT_EQ(settings.user_agent, "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)");
  EXPECT_EQ(settings.accept_language, "zh-cn");
  EXPECT_EQ(settings.browser, "");
  EXPECT_EQ(settings.default_code_page, 936);
  EXPECT_EQ(settings.default_charset, defaults.default_charset);
  EXPECT_EQ(settings.user_agent_lookup_page, defaults.user_agent_lookup_page);
}

TEST(ProgramSettings, ReadTrimsCutsAndKeepsEmptyValues) {
  TempDir dir;
  ScopedProgramDir program_dir(dir.path());
  // The quotes come off first and the blanks inside them are trimmed afterwards, so nothing is
  // left around Agent/1.0. The section is spelled [REG] to show that case does not matter here
  // either.
  WriteBytes(dir.File("reg.ini"),
             "[REG]\n"
             "UserAgent=\" \tAgent/1.0\t \"\n"
             "acceptLanguage=\n"
             "browser=/opt/my browser/bin\n"
             "defaultCodePage=65001\n");
  const ProgramSettings settings = ReadProgramSettings();
  EXPECT_EQ(settings.user_agent, "Agent/1.0");
  EXPECT_EQ(settings.accept_language, "");  // present but empty: not the default
  EXPECT_EQ(settings.browser, "/opt/my browser/bin");
  EXPECT_EQ(settings.default_code_page, 65001);

  WriteBytes(dir.File("reg.ini"), "[reg]\nuserAgent=" + std::string(300, 'a') + "\n");
  // Longer values are cut to 254 characters on reading.
  EXPECT_EQ(ReadProgramSettings().user_agent, std::string(254, 'a'));
}

// A hand-edited reg.ini may hold anything; what is read never ends its
// header line early or starts one of its own.
TEST(ProgramSettings, ControlCharactersOfAHandEditedFileBecomeBlanks) {
  TempDir dir;
  ScopedProgramDir program_dir(dir.path());
  struct Case {
    std::string written;
    std::string read;
  };
  // Each control character becomes one blank and then the ends are trimmed: DEL and NUL between B
  // and C give two blanks, and \x01\x02 alone gives nothing. The NUL is added as a string of
  // length 1 because a plain literal would end at it. The B after \x07 stands apart because it
  // would be read as part of the hex escape.
  const Case cases[] = {
      {"Agent/1.0\rX-Injected: 1", "Agent/1.0 X-Injected: 1"},
      {"Agent/1.0\r", "Agent/1.0"},
      {"A\x1b]0;title\x07"
       "B",
       "A ]0;title B"},
      {"A\tB\x7f" + std::string("\0", 1) + "C", "A B  C"},
      {"\x01\x02", ""},
      {"中文\x0b代号", "中文 代号"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    WriteBytes(dir.File("reg.ini"),
               "[reg]\nuserAgent=" + c.written + "\nacceptLanguage=" + c.written + "\n");
    const ProgramSettings settings = ReadProgramSettings();
    EXPECT_EQ(settings.user_agent, c.read);
    EXPECT_EQ(settings.accept_language, c.read);
    // The command's write gives the same form.
    ASSERT_TRUE(WriteUserAgentSettings(c.written, c.written));
    EXPECT_EQ(ReadProgramSettings().user_agent, c.read);
    // HeaderSafeValue alone gives the same text as reading the file does, so all three ways must
    // change together.
    EXPECT_EQ(HeaderSafeValue(c.written), c.read);
  }
}

TEST(ProgramSettings, WriteRoundTrip) {
  TempDir dir;
  // The folder of reg.ini does not exist yet.
  ScopedProgramDir program_dir(dir.File("not/yet"));
  struct Case {
    std::string user_agent;
    std::string accept_language;
    std::string read_user_agent;
    std::string read_accept_language;
  };
  // The cut counts characters: 250 letters leave room for four of the five Chinese ones. Outer
  // blanks and line ends go, while quotes that belong to the value survive the trip through the
  // file.
  const Case cases[] = {
      {"Mozilla/5.0 (X11)", "en-US,en;q=0.9", "Mozilla/5.0 (X11)", "en-US,en;q=0.9"},
      {"  Agent typed with blanks \n", "\tzh-cn\r\n", "Agent typed with blanks", "zh-cn"},
      {"Agent", "", "Agent", ""},  // emptied: stays empty after the next start
      {std::string(300, 'u'), "x", std::string(254, 'u'), "x"},
      {std::string(250, 'u') + "中文字符串", "y", std::string(250, 'u') + "中文字符", "y"},
      {"\"quoted agent\"", " ", "\"quoted agent\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user_agent);
    // The first round also has to create the missing folders above reg.ini.
    ASSERT_TRUE(WriteUserAgentSettings(c.user_agent, c.accept_language));
    const ProgramSettings settings = ReadProgramSettings();
    EXPECT_EQ(settings.user_agent, c.read_user_agent);
    EXPECT_EQ(settings.accept_language, c.read_accept_language);
  }
}

TEST(ProgramSettings, WriteKeepsTheOtherSettings) {
  TempDir dir;
  ScopedProgramDir program_dir(dir.path());
  WriteBytes(dir.File("reg.ini"), "; my notes\n[reg]\nbrowser=firefox\nuserAgent=old\n");
  ASSERT_TRUE(WriteUserAgentSettings("new", "fr"));
  // Only the two keys change: userAgent is replaced in its line, acceptLanguage is added at the
  // end of the section, and the note and the browser line stay as they were.
  EXPECT_EQ(ReadBytes(dir.File("reg.ini")),
            "; my notes\n[reg]\nbrowser=firefox\nuserAgent=new\nacceptLanguage=fr\n");
}

TEST(ProgramSettings, WriteFailsWhereNoFolderCanBe) {
  TempDir dir;
  WriteBytes(dir.File("blocker"), "a file where the folder should be");
  // The folder cannot be created because its parent is a regular file, which must come through
  // untouched.
  ScopedProgramDir program_dir(dir.File("blocker/sub"));
  EXPECT_FALSE(WriteUserAgentSettings("agent", "zh-cn"));
  EXPECT_EQ(ReadBytes(dir.File("blocker")), "a file where the folder should be");
}

TEST(Browser, CommandComesFromRegIni) {
  TempDir dir;
  ScopedProgramDir program_dir(dir.path());
  EXPECT_EQ(BrowserCommand(), "xdg-open");
  // An empty entry means the same as a missing file: xdg-open is used.
  WriteBytes(dir.File("reg.ini"), "[reg]\nbrowser=\n");
  EXPECT_EQ(BrowserCommand(), "xdg-open");
  WriteBytes(dir.File("reg.ini"), "[reg]\nbrowser=/opt/web browser/run --new-window\n");
  // One program path, never split on blanks.
  EXPECT_EQ(BrowserCommand(), "/opt/web browser/run --new-window");
  // Full of characters that a shell would act on; the address must come out as one unchanged
  // argument.
  const std::string url = "http://a.com/a b?q=\"x\" 'y' $(rm -rf ~) ;|&";
  const std::vector<std::string> expected = {"/opt/web browser/run --new-window", url};
  EXPECT_EQ(BrowserArguments(url), expected);
}

// Children of this process that have ended but were not reaped.
int ZombieChildren() {
  int zombies = 0;
  DIR* proc = ::opendir("/proc");
  // Without /proc the answer is 0, the same as when no child is waiting.
  if (proc == nullptr) return 0;
  while (dirent* entry = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    // Entries that are no processes, and processes that ended since the listing, have no stat line
    // to read and are skipped.
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself hold blanks and parentheses, so the
    // fields are counted from the last one. In "12 (a) b) Z 7" the state is Z and the parent 7.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
        parent == ::getpid() && state == 'Z') {
      ++zombies;
    }
  }
  ::closedir(proc);
  return zombies;
}

TEST(Browser, OpensWithOneArgumentAndReapsTheChild) {
  TempDir dir;
  ScopedProgramDir program_dir(dir.path());
  // A stand-in browser in a folder whose name has a blank in it.
  ASSERT_TRUE(MakeDirectories(dir.File("my browser")));
  const std::string script = dir.File("my browser/open.sh");
  const std::string out = dir.File("argv.txt");
  // The script writes its argument count and arguments to a .part file and renames it when done.
  // The wait below looks only for the final name, so it cannot catch a half-written file.
  WriteBytes(script, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > '" +
                         out + ".part' && mv '" + out + ".part' '" + out + "'\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  WriteBytes(dir.File("reg.ini"), "[reg]\nbrowser=" + script + "\n");

  const std::string url = "http://a.com/a b?q=\"x\"&r='y' $(touch pwned)";
  ASSERT_TRUE(OpenInBrowser(url));
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(out); }));
  // A count of 1 shows that the address was not split at its blanks.
  EXPECT_EQ(ReadBytes(out), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("pwned")));
  // The child ends some time after its rename and is reaped later still, so the count is polled,
  // not read once.
  EXPECT_TRUE(WaitFor([] { return ZombieChildren() == 0; }));
}

TEST(Browser, ReportsWhatCannotBeStarted) {
  TempDir dir;
  ScopedProgramDir program_dir(dir.path());
  WriteBytes(dir.File("reg.ini"), "[reg]\nbrowser=" + dir.File("missing-browser") + "\n");
  // A program that cannot be started must be reported to the caller, not just fail inside the
  // child.
  EXPECT_FALSE(OpenInBrowser("http://a.com/"));
  WriteBytes(dir.File("reg.ini"), "[reg]\nbrowser=/bin/true\n");
  // /bin/true would start, so these refusals come from the address itself. One that begins with a
  // dash would reach the browser as an option.
  EXPECT_FALSE(OpenInBrowser("--help"));
  EXPECT_FALSE(OpenInBrowser(""));
  EXPECT_TRUE(OpenInBrowser("http://a.com/"));
  EXPECT_TRUE(WaitFor([] { return ZombieChildren() == 0; }));
}

}  // namespace
}  // namespace trelliq
