// The commands of trelliq-cli, run as the real executable against real task
// files and databases in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/program_paths.h"
#include "base/url_helpers.h"
#include "cli/text_output.h"
#include "store/store.h"
#include "task/crawl_task.h"
#include "tests/cli/subprocess.h"
#include "tests/cli/test_support.h"

namespace trelliq {
namespace {

using store::StoreTable;
using store::UrlRecord;
using testing::ProcessResult;
using testing::ReadWholeFile;
using testing::Snapshot;
using testing::WriteWholeFile;

// Also used to check that a permission problem is not reported with this text. That check looks
// for its absence, so it would pass unnoticed if the program's wording changed and this constant
// did not.
constexpr const char* kTaskAlreadyOpen = "打开失败，任务已打开";

// Gives each test a scratch folder with a program home inside. Commands run as child processes,
// while OpenTask, Rows and Insert work on the task from this process. A task opened here counts as
// held by another process for the command line, so it must be closed before a command that writes.
class CliCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    home_ = dir_.File("home");
    ASSERT_TRUE(testing::MakeProgramHome(home_));
    // This is for the code that runs inside the test process; the child processes learn their home
    // from the --home option that Cli() adds.
    OverrideProgramDir(home_);
  }
  void TearDown() override { OverrideProgramDir(""); }

  // The home option goes in front of the given words, so args starts with the command, and an
  // empty args runs the program without any command. An empty home means the fixture's own. Tests
  // that need --home elsewhere on the line build their arguments themselves.
  ProcessResult Cli(std::vector<std::string> args, const std::string& home = "",
                    const std::vector<std::string>& env = {}, bool unprivileged = false,
                    const std::string& program = TRELLIQ_CLI_PATH) {
    std::vector<std::string> argv = {program, "--home", home.empty() ? home_ : home};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::RunProcess(argv, env, std::chrono::seconds(60), unprivileged);
  }
  // The same as the unprivileged user, who must own the whole test folder.
  // It runs a copy of the program kept in that folder: the build tree may
  // lie in a private folder that the user cannot enter.
  ProcessResult CliAsUser(std::vector<std::string> args) {
    const std::string program = dir_.File("trelliq-cli");
    if (!std::filesystem::exists(program)) std::filesystem::copy_file(TRELLIQ_CLI_PATH, program);
    // Repeated on each call, and after the copy: the program copy and the task files made since
    // the last call belong to the user who runs the tests until they are handed over here.
    testing::GiveTree(dir_.path(), testing::kUnprivilegedUid, testing::kUnprivilegedGid);
    return Cli(std::move(args), "", {}, true, program);
  }

  // A task made through the command line, with the given start URLs.
  std::string NewTask(const std::vector<std::string>& urls, const std::string& name = "t.TRQv8",
                      const std::string& depth = "2") {
    std::vector<std::string> args = {"new", dir_.File(name), "--depth", depth};
    args.insert(args.end(), urls.begin(), urls.end());
    const ProcessResult r = Cli(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return dir_.File(name);
  }

  // The task stays held for as long as the returned pointer lives. It is null when opening failed,
  // which is already recorded as a test failure, but the caller still has to check before using
  // it.
  std::unique_ptr<task::CrawlTask> OpenTask(const std::string& path) {
    Status status;
    auto task = task::CrawlTask::Open(path, status);
    EXPECT_NE(task, nullptr) << status.message();
    return task;
  }

  // Rows come back in ascending order of their URL, not in the order they were inserted, and the
  // expected lists in the tests follow that. The task is closed again on return, so a command may
  // write straight afterwards. A task that fails to open gives an empty list along with a recorded
  // failure.
  std::vector<UrlRecord> Rows(const std::string& path, StoreTable table) {
    std::vector<UrlRecord> rows;
    auto task = OpenTask(path);
    if (task) {
      task->store().ReadSorted(table, store::SortKey::kUrl, false, 100000,
                               [&](const UrlRecord& r) { rows.push_back(r); });
    }
    return rows;
  }

  testing::TempFolder dir_;
  std::string home_;
};

// Builds a row without a crawl. The id is the hash of the URL, as the tests later compute it to
// name rows on the command line, and the extension also comes from the URL. Charset and referrer
// are fixed, so a test can check that they survive a move between tables.
UrlRecord Record(const std::string& url, int level, const std::string& tms, int code = 0,
                 const std::string& reason = "", const std::string& title = "") {
  UrlRecord r{};
  r.url.Assign(url);
  r.id = HashUrl(url);
  r.level = static_cast<std::uint32_t>(level);
  r.timestamp.Assign(tms);
  r.extension.Assign(UrlExtension(url));
  r.status_code = static_cast<std::uint32_t>(code);
  r.reason.Assign(reason);
  r.title.Assign(title);
  r.charset.Assign("utf-8");
  r.referrer.Assign("http://ref.example/");
  return r;
}

// Goes to the store directly, which lets a test set levels, times and status codes of its choice.
void Insert(task::CrawlTask& task, StoreTable table, const std::vector<UrlRecord>& rows) {
  task.store().InsertBatch(table, rows.data(), static_cast<int>(rows.size()));
}

std::vector<std::string> Urls(const std::vector<UrlRecord>& rows) {
  std::vector<std::string> urls;
  for (const auto& r : rows) urls.push_back(r.url.str());
  return urls;
}

TEST_F(CliCommandsTest, NewTakesUrlsInOrderWithTheDialogsRules) {
  const std::string list = dir_.File("list.txt");
  WriteWholeFile(
      list,
      "http://b.example/1\r\n\r\n  http://b.example/2#x \r\nnot a url\r\nhttp://b.example/3\r\n");
  const std::string path = dir_.File("new.TRQv8");
  const ProcessResult r =
      Cli({"new", path, "--depth", "8", "a.example/x#frag", "--urls", list, "http://B.example/1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("第 4 行"), std::string::npos) << r.err;  // where the import stopped
  EXPECT_EQ(ReadWholeFile(path),
            "[general]\nmaxDepth=8\n[urls]\n1=http://a.example/x\n2=http://b.example/1\n"
            "3=http://b.example/2\n");
  // Start URLs are put in the queue when the task is made, at level 0 and with "-" for a charset
  // that is not known yet.
  const auto queue = Rows(path, StoreTable::kQueue);
  ASSERT_EQ(queue.size(), 3u);
  for (const auto& row : queue) {
    EXPECT_EQ(row.level, 0u);
    EXPECT_EQ(row.charset.view(), "-");
  }
  // A depth of 8 stays in the file and takes effect as 5.
  const ProcessResult shown = Cli({"set", path});
  EXPECT_NE(shown.out.find("maxDepth=5"), std::string::npos) << shown.out;
}

TEST_F(CliCommandsTest, NewReadsAListWithAByteOrderMarkAndSaysWhereAnImportStopped) {
  const std::string list = dir_.File("bom.txt");
  WriteWholeFile(list, "\xEF\xBB\xBFhttp://a.example/\r\nhttp://a.example/2\r\nftp://x/\r\n");
  const std::string path = dir_.File("bom.TRQv8");
  const ProcessResult r = Cli({"new", path, "--urls", list});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(ReadWholeFile(path).find("[urls]\n1=http://a.example/\n2=http://a.example/2\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("第 3 行不是有效网址"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("已导入 2 个"), std::string::npos) << r.err;
}

TEST_F(CliCommandsTest, NewTakesScopesWarnsAndShowsTheSettingsItStartsWith) {
  // The texts in warnings must appear and those in no_warnings must not. All cases exit with 0,
  // because a warning does not keep the task from being made.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> in_file;   // sections the task file holds
    std::vector<std::string> warnings;  // on stderr
    std::vector<std::string> no_warnings;
  };
  const Case cases[] = {
      {"no include scope",
       {"http://a.example/"},
       {"[urls]\n1=http://a.example/\n"},
       {"圈定范围为空"},
       {"本机地址"}},
      {"scopes given",
       {"http://a.example/", "--include", "a.example/", "--exclude", "http://a.example/old/#x"},
       {"[includeds]\n1=http://a.example\n", "[excludeds]\n1=http://a.example/old\n"},
       {},
       {"圈定范围为空", "注意"}},
      {"loopback start URLs are taken, and said to be filtered",
       {"http://localhost:8080/", "http://127.0.0.1/x", "--include", "http://localhost:8080/"},
       {"[urls]\n1=http://localhost:8080/\n2=http://127.0.0.1/x\n"},
       {"http://localhost:8080/ 是本机地址", "http://127.0.0.1/x 是本机地址"},
       {"圈定范围为空"}},
      {"a start URL outside the scopes",
       {"http://a.example/", "http://b.example/", "--include", "http://a.example/"},
       {},
       {"起始网址 http://b.example/ 不在圈定范围内"},
       {"http://a.example/ 不在"}},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Each case has its own file, since `new` refuses a task that exists.
    const std::string path = dir_.File("s" + std::to_string(i++) + ".TRQv8");
    std::vector<std::string> args = {"new", path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = Cli(args);
    ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    const std::string file = ReadWholeFile(path);
    for (const auto& section : c.in_file) {
      EXPECT_NE(file.find(section), std::string::npos) << c.name << ":\n" << file;
    }
    for (const auto& warning : c.warnings) {
      EXPECT_NE(r.err.find(warning), std::string::npos) << c.name << ": " << r.err;
    }
    for (const auto& warning : c.no_warnings) {
      EXPECT_EQ(r.err.find(warning), std::string::npos) << c.name << ": " << r.err;
    }
    // The settings the task starts with, as `set` shows them.
    EXPECT_NE(r.out.find("maxDepth=5"), std::string::npos) << r.out;
    // No case passes a depth or any other setting, so these are the defaults. The timeout is shown
    // in seconds, though the file holds milliseconds.
    EXPECT_NE(r.out.find("maxThread=1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("connTimeout=6"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("圈定范围 includeds"), std::string::npos) << r.out;
  }
}

// The folder beside the task is named after the full file name, extension included, so both must
// use the completed name.
TEST_F(CliCommandsTest, NewAddsTheExtensionWhenTheNameHasNone) {
  ASSERT_EQ(Cli({"new", dir_.File("plain"), "http://a.example/"}).exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("plain.TRQv8")));
  EXPECT_TRUE(std::filesystem::exists(dir_.File("plain.TRQv8.files/_.mdb")));
}

TEST_F(CliCommandsTest, NewRefusesAndCreatesNothing) {
  const std::string existing = NewTask({"http://a.example/"}, "old.TRQv8");
  // A task whose file is gone, with its folder and database of 2 records.
  const std::string leftover = NewTask({"http://a.example/", "http://a.example/2"}, "gone.TRQv8");
  // Only the task file goes; its folder stays. A new task of that name must not take over the old
  // records, so the command has to refuse and name the folder.
  std::filesystem::remove(leftover);
  // The folder exists but holds no template, so the refusal comes from the missing template and
  // not from a missing home.
  const std::string empty_home = dir_.File("empty-home");
  std::filesystem::create_directories(empty_home);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string home;
    int exit_code;
    std::string message;
  };
  // Exit code 2 is for a wrong command line, 1 for a right one that the files on disk do not
  // allow. /dev/zero has no end, so the reader has to stop at a limit of its own. The long URL has
  // 17 + 600 = 617 characters. Escape and bell must come back as visible signs, since the raw
  // bytes would act on the terminal that shows the message.
  const Case cases[] = {
      {"no start URL", {"new", dir_.File("n.TRQv8")}, "", 2, "起始网址为空"},
      {"an invalid URL",
       {"new", dir_.File("n.TRQv8"), "http://a.example/", "a b c"},
       "",
       2,
       "网址输入无效"},
      {"an ftp URL", {"new", dir_.File("n.TRQv8"), "ftp://host/file"}, "", 2, "只能用 http://"},
      {"an ftp folder", {"new", dir_.File("n.TRQv8"), "ftp://x/"}, "", 2, "只能用 http://"},
      {"a mail address", {"new", dir_.File("n.TRQv8"), "mailto:a@b.c"}, "", 2, "只能用 http://"},
      {"a port out of range", {"new", dir_.File("n.TRQv8"), "host:99999"}, "", 2, "网址输入无效"},
      {"a scope with another scheme",
       {"new", dir_.File("n.TRQv8"), "http://a.example/", "--include", "ftp://x/"},
       "",
       2,
       "只能用 http://"},
      {"a URL with control characters, quoted visibly",
       {"new", dir_.File("n.TRQv8"), "http://a.example/\x1b]0;x\x07"},
       "",
       2,
       "http://a.example/␛]0;x␇"},
      {"a URL over 511 characters",
       {"new", dir_.File("n.TRQv8"), "http://a.example/" + std::string(600, 'x')},
       "",
       2,
       "网址太长"},
      {"a depth too large",
       {"new", dir_.File("n.TRQv8"), "--depth", "99999999999", "http://a/"},
       "",
       2,
       "探测深度 太大"},
      {"a list that is a folder",
       {"new", dir_.File("n.TRQv8"), "--urls", dir_.path()},
       "",
       2,
       "这是一个文件夹"},
      {"a list without end",
       {"new", dir_.File("n.TRQv8"), "--urls", "/dev/zero"},
       "",
       2,
       "文件太大"},
      {"a folder left by an older task",
       {"new", leftover, "http://b.example/"},
       "",
       1,
       leftover + ".files"},
      {"the task exists", {"new", existing, "http://b.example/"}, "", 1, "任务已存在"},
      {"the template is missing",
       {"new", dir_.File("n.TRQv8"), "http://a.example/"},
       empty_home,
       1,
       "系统文件有丢失"},
      {"the folder is missing",
       {"new", dir_.File("no/such/n.TRQv8"), "http://a.example/"},
       "",
       1,
       "文件夹不存在"},
      {"a depth that is no number",
       {"new", dir_.File("n.TRQv8"), "--depth", "-1", "http://a/"},
       "",
       2,
       "探测深度"},
      {"a list file that cannot be read",
       {"new", dir_.File("n.TRQv8"), "--urls", dir_.File("none.txt")},
       "",
       2,
       "无法读取"},
      {"an unknown option", {"new", dir_.File("n.TRQv8"), "--deep", "3"}, "", 2, "--deep"},
  };
  for (const Case& c : cases) {
    // Taken anew for each case and over the whole scratch folder, the program home included, so a
    // half-made task or a stray file anywhere in it is noticed.
    const auto before = Snapshot(dir_.path());
    const ProcessResult r = Cli(c.args, c.home);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    // Exactly one line: the message is not followed by a usage text or by a second error.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.name << ": " << r.out;
    EXPECT_EQ(Snapshot(dir_.path()), before) << c.name;
  }
}

// The cases run in order on one task, and each starts from the values the last one left: the third
// names two keys and expects the other three as the second wrote them.
TEST_F(CliCommandsTest, SetClampsLikeThePropertiesSheet) {
  const std::string path = NewTask({"http://a.example/"});
  struct Case {
    const char* name;
    std::vector<std::string> edits;
    std::string performance;  // the section as written
  };
  // In the first case, 1 second is raised to 3 and stored as 3000 ms, 200 falls to 180 and 80000
  // to 72000. The last case uses 4294967295, the largest value that is still read as a number.
  // Taken as signed it would be -1 and end at the low limits, maxThread=1 and connTimeout=3000,
  // which the expected text rules out.
  const Case cases[] = {
      {"values below and above the ranges",
       {"maxThread=0", "kbMaxDownloadSpeed=0", "connTimeout=1", "fileTimeout=200",
        "secMaxRunning=80000"},
       "fileTimeout=180\nconnTimeout=3000\nmaxThread=1\nkbMaxDownloadSpeed=1\nsecMaxRunning="
       "72000\n"},
      {"values in range, key names in any case",
       {"MAXTHREAD=6", "kbmaxdownloadspeed=256", "connTimeout=15", "fileTimeout=10",
        "secMaxRunning=0"},
       "fileTimeout=10\nconnTimeout=15000\nmaxThread=6\nkbMaxDownloadSpeed=256\nsecMaxRunning=0\n"},
      {"huge numbers",
       {"connTimeout=4294967295", "maxThread=4294967295"},
       "fileTimeout=10\nconnTimeout=15000\nmaxThread=6\nkbMaxDownloadSpeed=256\nsecMaxRunning=0\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"set", path};
    args.insert(args.end(), c.edits.begin(), c.edits.end());
    const ProcessResult r = Cli(args);
    ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    const std::string file = ReadWholeFile(path);
    // The section is compared as one piece, so the order of the keys is checked as well as their
    // values.
    EXPECT_NE(file.find("[performance]\n" + c.performance), std::string::npos) << c.name << ":\n"
                                                                               << file;
  }
}

TEST_F(CliCommandsTest, SetShowsTheNetworkTimeoutInWholeSeconds) {
  const std::string path = NewTask({"http://a.example/"});
  WriteWholeFile(
      path,
      "[general]\nmaxDepth=2\n[performance]\nconnTimeout=6500\n[urls]\n1=http://a.example/\n");
  const ProcessResult shown = Cli({"set", path});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  // The blank after the 6 matters: without it "connTimeout=6500" would match too. 6500 ms is shown
  // as 6 seconds, rounded down.
  EXPECT_NE(shown.out.find("connTimeout=6 "), std::string::npos) << shown.out;
  // Any edit of the performance keys takes the shown seconds back.
  ASSERT_EQ(Cli({"set", path, "maxThread=2"}).exit_code, 0);
  // The edit named only maxThread, yet the section is written from the values as shown: 6 seconds
  // become 6000, and the half second is gone.
  EXPECT_NE(ReadWholeFile(path).find("connTimeout=6000\n"), std::string::npos);
}

TEST_F(CliCommandsTest, SetEditsScopesWithTheAddRules) {
  const std::string path = NewTask({"http://a.example/"});
  ProcessResult r =
      Cli({"set", path, "--include", "http://a.example/docs/#top", "--include", "a.example/news/",
           "--include", "http://A.example/docs", "--exclude", "http://a.example/docs/old/"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("未加入"), std::string::npos) << r.err;  // the covered one
  std::string file = ReadWholeFile(path);
  // The closing "[" is the start of the next section, which proves that no third entry follows.
  EXPECT_NE(file.find("[includeds]\n1=http://a.example/docs\n2=http://a.example/news\n["),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("[excludeds]\n1=http://a.example/docs/old\n"), std::string::npos) << file;

  // The clearing happens before the new scope is added, whatever was there, and it touches the
  // includes alone: the exclude from the first command must still be in the file.
  r = Cli({"set", path, "--clear-includes", "--include", "http://b.example/"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  file = ReadWholeFile(path);
  EXPECT_NE(file.find("[includeds]\n1=http://b.example\n["), std::string::npos) << file;
  EXPECT_NE(file.find("[excludeds]\n1=http://a.example/docs/old\n"), std::string::npos) << file;
}

TEST_F(CliCommandsTest, SetRefusesBadEditsAndWritesNothing) {
  const std::string path = NewTask({"http://a.example/"});
  // Gives the file a value that the bad edits could damage.
  ASSERT_EQ(Cli({"set", path, "maxThread=3"}).exit_code, 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  // Some cases put a good edit before the bad one, such as "maxThread=2" before "threads=3".
  // Nothing may be written until all edits are checked, or the file would keep the first half of a
  // refused command.
  const Case cases[] = {
      {"invalid scope", {"--include", "http://b.example/", "--exclude", "a b c"}, "网址输入无效"},
      {"unknown key", {"maxThread=2", "threads=3"}, "threads"},
      {"depth cannot change", {"maxDepth=3"}, "maxDepth"},
      {"not a number", {"maxThread=2", "fileTimeout=12s"}, "fileTimeout"},
      {"negative", {"secMaxRunning=-1"}, "secMaxRunning"},
      {"no key", {"=3"}, "没有这个键"},
      {"no equals sign", {"maxThread"}, "键=值"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"set", path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto before = Snapshot(dir_.path());
    const ProcessResult r = Cli(args);
    EXPECT_EQ(r.exit_code, 2) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(Snapshot(dir_.path()), before) << c.name;
  }
}

// Reading commands must work beside a running crawl, while writing ones are refused with exit code
// 1 and the message that the task is open. Each command is judged by the bytes of the task file
// and of the database, which must be the same afterwards in both groups.
TEST_F(CliCommandsTest, ATaskHeldByAnotherProcessIsReadButNotWritten) {
  const std::string path = NewTask({"http://a.example/"});
  ASSERT_EQ(Cli({"set", path, "maxThread=2"}).exit_code, 0);
  auto held = OpenTask(path);  // this test process holds the task now, as a crawl does
  ASSERT_NE(held, nullptr);
  // Rows are named on the command line by their id, the hash of the URL in decimal.
  const std::string id = std::to_string(HashUrl("http://a.example/"));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // in stdout when it succeeds
  };
  const Case cases[] = {
      {{"set", path}, 0, "maxThread=2"},
      {{"show", path, "Queue", "--format", "tsv"}, 0, "http://a.example/"},
      {{"stats", path}, 0, "  待处理:1\n"},
      {{"stats", path, "--format", "json"}, 0, "\"value\":1"},
      {{"set", path, "maxThread=5"}, 1, ""},
      {{"set", path, "--add-url", "http://b.example/"}, 1, ""},
      {{"delete", path, "Queue", id}, 1, ""},
      {{"requeue", path, "Page", "--all"}, 1, ""},
      {{"crawl", path}, 1, ""},
  };
  for (const Case& c : cases) {
    const std::string name = ::testing::PrintToString(c.args);
    const std::string task_file = ReadWholeFile(path);
    const std::string database = ReadWholeFile(path + ".files/_.mdb");
    const ProcessResult r = Cli(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << name << ": " << r.err;
    if (c.exit_code == 0) {
      // `set` without edits shows settings from the task file, so the remark about figures of the
      // moment is expected for `show` and `stats` alone.
      EXPECT_NE(r.out.find(c.out), std::string::npos) << name << ": " << r.out;
      // The figures are of this moment, and said to be.
      if (c.args[0] != "set") {
        EXPECT_NE(r.err.find("这一刻的数据"), std::string::npos) << name << ": " << r.err;
      }
    } else {
      EXPECT_NE(r.err.find(kTaskAlreadyOpen), std::string::npos) << name << ": " << r.err;
      EXPECT_TRUE(r.out.empty()) << name << ": " << r.out;
    }
    EXPECT_EQ(ReadWholeFile(path), task_file) << name;
    EXPECT_EQ(ReadWholeFile(path + ".files/_.mdb"), database) << name;
  }
  // Without another holder, nothing is said about the moment.
  held.reset();
  const ProcessResult alone = Cli({"stats", path});
  EXPECT_EQ(alone.exit_code, 0) << alone.err;
  EXPECT_TRUE(alone.err.empty()) << alone.err;
}

TEST_F(CliCommandsTest, CommandsThatOnlyReadOrFailWriteNothing) {
  const std::string path = NewTask({"http://a.example/"});
  // Not in the form the program writes, with entries after one it does not
  // take: any rewrite would drop them.
  const std::string text =
      "[general]\nmaxDepth=2\n[urls]\n1=http://a.example/\n2=ftp://b.example/\n"
      "3=http://c.example/\n[performance]\nmaxThread=3\n";
  WriteWholeFile(path, text);
  // The list mixes commands that succeed with ones that fail, so the exit code is not checked
  // here, only that the files stay the same. Deleting a row that does not exist belongs to it, as
  // does an import from a missing list.
  const std::vector<std::vector<std::string>> commands = {
      {"set", path},
      {"stats", path},
      {"show", path, "Page"},
      {"show", path, "Queue", "--format", "json"},
      {"set", path, "maxThread=x"},
      {"delete", path, "Queue", "12345"},  // no such row
      {"set", path, "--add-urls", dir_.File("no-such-list.txt")},
  };
  for (const auto& command : commands) {
    const auto before = Snapshot(dir_.path());
    const ProcessResult r = Cli(command);
    EXPECT_EQ(ReadWholeFile(path), text) << ::testing::PrintToString(command);
    // SnapshotDifference gives a text, empty when both are equal, so a failure says what has
    // changed.
    EXPECT_EQ(testing::SnapshotDifference(before, Snapshot(dir_.path())), "")
        << ::testing::PrintToString(command) << ": " << r.err;
  }
  // A damaged database: the failing read commands leave the task file whole.
  WriteWholeFile(path + ".files/_.mdb", "this is not a database, it is plain text\n");
  for (const char* command : {"stats", "show", "crawl"}) {
    std::vector<std::string> args = {command, path};
    // `show` needs a table name. Without it the command would end with 2 for a wrong command line
    // before it came to the damaged database.
    if (std::string(command) == "show") args.push_back("Page");
    const ProcessResult r = Cli(args);
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_EQ(ReadWholeFile(path), text) << command;
  }
}

// The bare name is used for reading and for writing. The edit has to reach the existing
// "named.TRQv8" and must not leave a new file called "named" next to it.
TEST_F(CliCommandsTest, TaskNamesWorkWithOrWithoutTheExtension) {
  NewTask({"http://a.example/"}, "named.TRQv8");
  const std::string bare = dir_.File("named");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"set", bare}, "named.TRQv8"},
      {{"set", bare, "maxThread=4"}, "maxThread=4"},
      {{"stats", bare}, "待处理:1"},
      {{"show", bare, "Queue", "--format", "tsv"}, "http://a.example/"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = Cli(c.args);
    EXPECT_EQ(r.exit_code, 0) << ::testing::PrintToString(c.args) << ": " << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
  EXPECT_FALSE(std::filesystem::exists(bare));
  EXPECT_NE(ReadWholeFile(dir_.File("named.TRQv8")).find("maxThread=4"), std::string::npos);
}

// The commands run as an unprivileged user, because root is not held back by permission bits and
// would succeed in all three cases.
TEST_F(CliCommandsTest, PermissionsAreToldByTheirRealCause) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> spoil;
    std::vector<std::string> args;  // after the task file
    int exit_code;
    std::string says;
  };
  const Case cases[] = {
      {"a read-only task file",
       [](const std::string& p) { std::filesystem::permissions(p, std::filesystem::perms(0444)); },
       {"maxThread=2"},
       1,
       "没有写入任务文件的权限"},
      {"a read-only database",
       [](const std::string& p) {
         std::filesystem::permissions(p + ".files/_.mdb", std::filesystem::perms(0444));
       },
       {},
       1,
       "任务数据库是只读的"},
      {"a read-only database still shows its figures",
       [](const std::string& p) {
         std::filesystem::permissions(p + ".files/_.mdb", std::filesystem::perms(0444));
       },
       {},
       0,
       "待处理:1"},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string path = NewTask({"http://a.example/"}, "p" + std::to_string(i++) + ".TRQv8");
    // The command follows from the case: exit code 0 means `stats`, no arguments mean `crawl`, and
    // anything else is an edit through `set`. A new case has to fit this scheme.
    std::vector<std::string> args = {c.exit_code == 0 ? "stats"
                                     : c.args.empty() ? "crawl"
                                                      : "set",
                                     path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Has to come after NewTask, which needs to write these files, and before the command under
    // test.
    c.spoil(path);
    const ProcessResult r = CliAsUser(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    EXPECT_NE((c.exit_code == 0 ? r.out : r.err).find(c.says), std::string::npos)
        << c.name << ": " << r.err << r.out;
    // A file that cannot be written is easily mistaken for one that is locked, and the user would
    // then look for another program that does not exist.
    EXPECT_EQ(r.err.find(kTaskAlreadyOpen), std::string::npos) << c.name << ": " << r.err;
  }
}

// SQLite's own message must reach the user, so that a broken file is not reported as an empty
// table or a missing task. A task file that is not there gets a message of its own.
TEST_F(CliCommandsTest, ADamagedDatabaseGivesTheStoresMessage) {
  const std::string path = NewTask({"http://a.example/"});
  WriteWholeFile(path + ".files/_.mdb", "this is not a database, it is plain text\n");
  for (const char* command : {"show", "stats"}) {
    std::vector<std::string> args = {command, path};
    if (std::string(command) == "show") args.push_back("Page");
    const ProcessResult r = Cli(args);
    EXPECT_EQ(r.exit_code, 1) << command;
    EXPECT_NE(r.err.find("file is not a database"), std::string::npos) << command << ": " << r.err;
  }
  const ProcessResult missing = Cli({"show", dir_.File("none.TRQv8"), "Page"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("找不到任务文件"), std::string::npos) << missing.err;
}

// Adds three Page rows to the one start URL. They differ in level, time, extension and status
// code, and are inserted in an order that is not sorted by any of the keys the tests use, so a
// sort that does nothing is noticed. The task is closed when SetUp returns, which leaves it free
// for the commands.
class CliShowTest : public CliCommandsTest {
 protected:
  void SetUp() override {
    CliCommandsTest::SetUp();
    path_ = NewTask({"http://start.example/"});
    auto task = OpenTask(path_);
    ASSERT_NE(task, nullptr);
    Insert(*task, StoreTable::kPage,
           {Record("http://s.example/b.html", 1, "2024-01-02 00:00:00", 404, "Not Found", "乙"),
            Record("http://s.example/a.htm", 0, "2024-01-03 00:00:00", 200, "OK:Anchor=2,Other=0",
                   "甲, \"引号\""),
            Record("http://s.example/c", 2, "2024-01-01 00:00:00", 302, "http://s.example/d", "")});
  }
  std::string path_;
};

TEST_F(CliShowTest, SortsAndLimitsLikeTheDataView) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> urls;
  };
  // By default rows are sorted by time, oldest first: c, b.html, a.htm. Sorted by code and
  // descending, they are 404, 302, 200. By extension the empty one of c comes first, then ".htm",
  // and the limit of 2 cuts off ".html", so the limit applies after the sort. A limit of 0 leaves
  // just the header.
  const Case cases[] = {
      {{}, {"http://s.example/c", "http://s.example/b.html", "http://s.example/a.htm"}},
      {{"--desc"}, {"http://s.example/a.htm", "http://s.example/b.html", "http://s.example/c"}},
      {{"--sort", "url"},
       {"http://s.example/a.htm", "http://s.example/b.html", "http://s.example/c"}},
      {{"--sort", "code", "--desc"},
       {"http://s.example/b.html", "http://s.example/c", "http://s.example/a.htm"}},
      {{"--sort", "ext", "--limit", "2"}, {"http://s.example/c", "http://s.example/a.htm"}},
      {{"--limit", "0"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"show", path_, "page", "--format", "tsv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ProcessResult r = Cli(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> urls;
    std::size_t pos = r.out.find('\n') + 1;  // after the header row
    while (pos < r.out.size()) {
      const std::size_t end = r.out.find('\n', pos);
      std::vector<std::string> cells;
      // A cell ends at the next tab or at the end of the line, whichever comes first; min also
      // covers the last cell, where find may return npos. The condition is a <= end, so that an
      // empty last cell is still counted.
      for (std::size_t a = pos, b; a <= end; a = b + 1) {
        b = std::min(r.out.find('\t', a), end);
        cells.push_back(r.out.substr(a, b - a));
      }
      // The URL is the fourth column, after row number, time and depth. at() throws if a line has
      // fewer cells, instead of reading past them.
      urls.push_back(cells.at(3));
      pos = end + 1;
    }
    EXPECT_EQ(urls, c.urls) << ::testing::PrintToString(c.options);
  }
}

// Whole outputs are compared, for a row whose title holds a comma and quotes. TSV leaves both as
// they are. CSV starts with a byte order mark, ends lines with CRLF, puts cells with a comma or a
// quote in quotes and doubles the quotes inside. JSON escapes the quotes and writes numbers bare.
// The empty update date must keep its place in all three.
TEST_F(CliShowTest, WritesEveryColumnInEachFormat) {
  const std::string id = std::to_string(HashUrl("http://s.example/a.htm"));
  ProcessResult r =
      Cli({"show", path_, "Page", "--format", "tsv", "--sort", "url", "--limit", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "行号\t时间\t深度\t网址\t编码\t后缀名\t状态代码\t状态描述\t内容描述\t标识\t更新日期\t引用\n"
      "1\t2024-01-03 00:00:00\t0\thttp://s.example/a.htm\tutf-8\t.htm\t200\tOK:Anchor=2,Other=0\t"
      "甲, \"引号\"\t" +
          id + "\t\thttp://ref.example/\n");

  r = Cli({"show", path_, "Page", "--format", "csv", "--sort", "url", "--limit", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "\xEF\xBB\xBF行号,时间,深度,网址,编码,后缀名,状态代码,状态描述,内容描述,标识,更新日期,"
            "引用\r\n"
            "1,2024-01-03 00:00:00,0,http://s.example/a.htm,utf-8,.htm,200,\"OK:Anchor=2,Other=0\","
            "\"甲, \"\"引号\"\"\"," +
                id + ",,http://ref.example/\r\n");

  r = Cli({"show", path_, "Page", "--format", "json", "--sort", "url", "--limit", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "[\n{\"row\":1,\"tms\":\"2024-01-03 "
      "00:00:00\",\"level\":0,\"url\":\"http://s.example/a.htm\","
      "\"charset\":\"utf-8\",\"ext\":\".htm\",\"code\":200,\"reason\":\"OK:Anchor=2,Other=0\","
      "\"title\":\"甲, \\\"引号\\\"\",\"id\":" +
          id +
          ",\"updated\":\"\","
          "\"referrer\":\"http://ref.example/\"}\n]\n");

  // Tables without status have ten columns; the aligned table shows the id.
  r = Cli({"show", path_, "Queue", "--format", "tsv"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "行号\t时间\t深度\t网址\t编码\t后缀名\t内容描述\t标识\t更新日期\t引用");
  // The aligned table is for reading and leaves out three of the twelve columns: charset, update
  // date and referrer. Its header is padded by display width, in which a Chinese character takes
  // two columns.
  r = Cli({"show", path_, "Page"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "行号  时间                 深度  网址                     后缀名  状态代码  状态描述"
            "             内容描述    标识");
  EXPECT_NE(r.out.find(id), std::string::npos);
}

TEST_F(CliShowTest, RefusesBadQueries) {
  // Queue and Deleted have no status code to sort by. Table names must match in full, so "Pages"
  // is refused, although case is ignored elsewhere ("page"). All of these are mistakes on the
  // command line and give exit code 2 with nothing on stdout.
  const std::vector<std::vector<std::string>> cases = {
      {"show", path_, "Queue", "--sort", "code"},
      {"show", path_, "Deleted", "--sort", "code"},
      {"show", path_, "Pages"},
      {"show", path_, "Page", "--sort", "size"},
      {"show", path_, "Page", "--limit", "-1"},
      {"show", path_, "Page", "--format", "xml"},
      {"show", path_},
  };
  for (const auto& args : cases) {
    const ProcessResult r = Cli(args);
    EXPECT_EQ(r.exit_code, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(r.out.empty()) << ::testing::PrintToString(args);
  }
}

TEST_F(CliShowTest, DeleteAndRequeueMoveRowsWhereTheViewOffersIt) {
  const std::uint32_t a = HashUrl("http://s.example/a.htm");
  const std::uint32_t b = HashUrl("http://s.example/b.html");
  const std::uint32_t start = HashUrl("http://start.example/");
  struct Refusal {
    std::vector<std::string> args;
    int exit_code;
  };
  // Rows already in Deleted cannot be deleted again, and queued ones cannot be queued again. In
  // the third case one id is real and one is not: the command must refuse as a whole and leave the
  // real row where it is.
  const Refusal refusals[] = {
      {{"delete", path_, "Deleted", "1"}, 2},
      {{"requeue", path_, "Queue", std::to_string(start)}, 2},
      {{"delete", path_, "Page", std::to_string(a), "12345"}, 2},  // 12345 is no row
      {{"delete", path_, "Page", "abc"}, 2},
      {{"delete", path_, "Page"}, 2},
  };
  for (const auto& refusal : refusals) {
    const auto before = Snapshot(dir_.path());
    const ProcessResult r = Cli(refusal.args);
    EXPECT_EQ(r.exit_code, refusal.exit_code) << ::testing::PrintToString(refusal.args);
    EXPECT_EQ(Snapshot(dir_.path()), before) << ::testing::PrintToString(refusal.args);
  }

  // The id of a.htm is given twice, which counts once and is no error. The row must not appear
  // twice in Deleted.
  ProcessResult r =
      Cli({"delete", path_, "Page", std::to_string(a), std::to_string(b), std::to_string(a)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Urls(Rows(path_, StoreTable::kPage)), std::vector<std::string>{"http://s.example/c"});
  const auto deleted = Rows(path_, StoreTable::kDeleted);
  ASSERT_EQ(Urls(deleted),
            (std::vector<std::string>{"http://s.example/a.htm", "http://s.example/b.html"}));
  // Index 1 is b.html, since Rows sorts by URL. Level and title move with the row; the time is
  // replaced.
  EXPECT_EQ(deleted[1].level, 1u);
  EXPECT_EQ(deleted[1].title.view(), "乙");
  EXPECT_NE(deleted[1].timestamp.view(), "2024-01-02 00:00:00");  // stamped when deleted

  r = Cli({"requeue", path_, "Deleted", std::to_string(b)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto queue = Rows(path_, StoreTable::kQueue);
  ASSERT_EQ(Urls(queue),
            (std::vector<std::string>{"http://s.example/b.html", "http://start.example/"}));
  // The row returns to its own level, not to 0 like a start URL, so the crawl's depth limit still
  // applies to it. Charset and referrer have been kept through both moves.
  EXPECT_EQ(queue[0].level, 1u);
  EXPECT_EQ(queue[0].charset.view(), "utf-8");
  EXPECT_EQ(queue[0].referrer.view(), "http://ref.example/");
  EXPECT_EQ(Urls(Rows(path_, StoreTable::kDeleted)),
            std::vector<std::string>{"http://s.example/a.htm"});
}

TEST_F(CliShowTest, TableShowsControlCharactersAndOtherFormatsKeepThemExact) {
  {
    auto task = OpenTask(path_);
    ASSERT_NE(task, nullptr);
    Insert(*task, StoreTable::kFailed,
           {Record("http://s.example/\x1b]0;owned\x07", 1, "2024-01-04 00:00:00", 1004,
                   "Terminated", "title\rover\x1b[2J")});
  }
  ProcessResult r = Cli({"show", path_, "Failed"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // No raw escape or carriage return may reach the terminal, where a title from a web page could
  // otherwise recolour, move or overwrite the output.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("http://s.example/␛]0;owned␇"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("title␍over␛[2J"), std::string::npos) << r.out;
  // The table adds an explanation in brackets after the stored reason. It is meant for people, so
  // the data formats give the bare word.
  EXPECT_NE(r.out.find("Terminated（下载被叫停中止）"), std::string::npos) << r.out;

  r = Cli({"show", path_, "Failed", "--format", "csv"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("http://s.example/\x1b]0;owned\x07"), std::string::npos);
  EXPECT_NE(r.out.find(",Terminated,"), std::string::npos);  // no gloss in data
  r = Cli({"show", path_, "Failed", "--format", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // JSON does not allow raw control characters in strings; the escapes give a reader the exact
  // characters back.
  EXPECT_NE(r.out.find("\"title\":\"title\\rover\\u001b[2J\""), std::string::npos) << r.out;
}

TEST_F(CliShowTest, RequeueAndDeleteMoveWholeTablesOrOneCode) {
  {
    // The inner block closes the task before the first command. Still held, it would make requeue
    // and delete fail with exit code 1.
    auto task = OpenTask(path_);
    ASSERT_NE(task, nullptr);
    Insert(*task, StoreTable::kPage,
           {Record("http://s.example/gone1", 1, "2024-01-05 00:00:00", 404),
            Record("http://s.example/gone2", 2, "2024-01-05 00:00:00", 404)});
  }
  struct Refusal {
    std::vector<std::string> args;
    std::string says;
  };
  // Ids, --code and --all are three ways to choose rows and exclude each other, and one of them
  // has to be given. A status code can choose rows only in Page and Failed, the tables that have
  // one.
  const Refusal refusals[] = {
      {{"requeue", path_, "Page", "--code", "404", "--all"}, "只能用其中一种"},
      {{"requeue", path_, "Page", "--all", "1"}, "只能用其中一种"},
      {{"delete", path_, "Filtered", "--code", "1"}, "只用于 Page 和 Failed"},
      {{"requeue", path_, "Page", "--code", "x"}, "必须是非负整数"},
      {{"requeue", path_, "Page"}, "--all"},
  };
  for (const auto& refusal : refusals) {
    const auto before = Snapshot(dir_.path());
    const ProcessResult r = Cli(refusal.args);
    EXPECT_EQ(r.exit_code, 2) << ::testing::PrintToString(refusal.args);
    EXPECT_NE(r.err.find(refusal.says), std::string::npos) << r.err;
    EXPECT_EQ(testing::SnapshotDifference(before, Snapshot(dir_.path())), "");
  }

  // Three rows match: the two added above and b.html from the fixture. With the start URL the
  // queue then has 4 rows, and the later delete of the whole queue moves the same 4 to Deleted.
  ProcessResult r = Cli({"requeue", path_, "Page", "--code", "404"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("已转回待处理：3 行"), std::string::npos) << r.out;  // b.html too
  EXPECT_EQ(Urls(Rows(path_, StoreTable::kPage)),
            (std::vector<std::string>{"http://s.example/a.htm", "http://s.example/c"}));
  EXPECT_EQ(Rows(path_, StoreTable::kQueue).size(), 4u);
  // A code that matches no row is a success with 0 rows, unlike an id that does not exist, which
  // is refused.
  r = Cli({"requeue", path_, "Page", "--code", "500"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("已转回待处理：0 行"), std::string::npos) << r.out;

  r = Cli({"delete", path_, "Queue", "--all"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("已删除：4 行"), std::string::npos) << r.out;
  EXPECT_TRUE(Rows(path_, StoreTable::kQueue).empty());
  EXPECT_EQ(Rows(path_, StoreTable::kDeleted).size(), 4u);
}

TEST_F(CliShowTest, StatsGivesTheTreeAsData) {
  const ProcessResult r = Cli({"stats", path_, "--format", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The total of 4 is the one queued URL and the three pages.
  EXPECT_TRUE(
      r.out.starts_with("{\"label\":\"总计(查看数据:双击叶子)\",\"value\":4,\"children\":["))
      << r.out;
  // The leaves carry the table and the level they count, so a program can go on to ask for just
  // those rows.
  EXPECT_NE(r.out.find("{\"label\":\"待处理\",\"value\":1,\"children\":[\n"
                       "    {\"label\":\"层\",\"value\":1,\"table\":\"Queue\",\"level\":0},\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("{\"label\":\"层\",\"value\":1,\"table\":\"Page\",\"level\":2}"),
            std::string::npos)
      << r.out;
  // A simple check that the nesting closes; it works because the labels contain no braces.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '{'),
            std::count(r.out.begin(), r.out.end(), '}'));
  EXPECT_EQ(Cli({"stats", path_, "--format", "xml"}).exit_code, 2);
}

// Each group lists the levels from 0 to the task's depth, which NewTask sets to 2, and levels
// without rows are printed with 0. The processed figure is the sum of pages, failed and filtered:
// 3 + 0 + 0.
TEST_F(CliShowTest, StatsPrintsTheTreeWithItsTexts) {
  const ProcessResult r = Cli({"stats", path_});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "总计(查看数据:双击叶子):4\n"
            "  待处理:1\n"
            "    层0: 1\n    层1: 0\n    层2: 0\n"
            "  已处理:3\n"
            "    网页:3\n"
            "      层0: 1\n      层1: 1\n      层2: 1\n"
            "    失败:0\n"
            "      层0: 0\n      层1: 0\n      层2: 0\n"
            "    过滤:0\n"
            "      层0: 0\n      层1: 0\n      层2: 0\n"
            "  被删除:0\n"
            "    层0: 0\n    层1: 0\n    层2: 0\n");
}

TEST_F(CliCommandsTest, UserAgentIsTrimmedCutAndKeptInRegIni) {
  ProcessResult r = Cli({"useragent"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "userAgent=Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)\nacceptLanguage=zh-cn\n");
  EXPECT_FALSE(std::filesystem::exists(home_ + "/reg.ini"));  // showing writes nothing

  // Blanks, tabs and line ends go from both ends of a value, while those inside it stay. A line
  // end left in would break the ini file into a further line.
  r = Cli({"useragent", "--user-agent", " \tAgent/1.0 (X11)\n", "--accept-language", " zh-CN "});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "userAgent=Agent/1.0 (X11)\nacceptLanguage=zh-CN\n");

  // One value alone keeps the other; an empty value stays empty.
  r = Cli({"useragent", "--accept-language", ""});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "userAgent=Agent/1.0 (X11)\nacceptLanguage=\n");

  // The cut leaves 254 of the 300 characters. The accept language is still empty from the command
  // before: an empty value was stored as such and does not fall back to the default.
  r = Cli({"useragent", "--user-agent", std::string(300, 'u')});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "userAgent=" + std::string(254, 'u') + "\nacceptLanguage=\n");

  EXPECT_EQ(Cli({"useragent", "extra"}).exit_code, 2);
}

TEST_F(CliCommandsTest, CrawlTellsProblemsWithCookiesAndStillCompletes) {
  // Nothing listens on port 1 of 127.0.0.2: the one URL fails at once, and
  // later crawls find nothing pending; each still makes and ends a pipeline.
  const std::string path = NewTask({"http://127.0.0.2:1/"}, "t.TRQv8", "0");
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string warning;
  };
  // Each case spoils one step of cookie handling: the source to import from, the folder for the
  // jar, and the jar itself, where a folder stands in place of the file. The crawl must name the
  // problem on stderr and still end as completed with exit code 0.
  const Case cases[] = {
      {"an unreadable cookie source",
       [&] { WriteWholeFile(home_ + "/reg.ini", "[reg]\ncookieSource=/no/such/cookies.txt\n"); },
       "/no/such/cookies.txt"},
      {"no folder for the jar",
       [&] { WriteWholeFile(home_ + "/data", "a file where the folder should be\n"); },
       "无法创建保存 Cookie 的文件夹"},
      {"a jar that cannot be written",
       [&] { std::filesystem::create_directories(home_ + "/data/cookies.txt/x"); }, "cookies.txt"},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    // Removes what the last case left, so that each run meets one problem alone. remove_all is
    // needed for data, which may be a plain file or a folder.
    std::filesystem::remove(home_ + "/reg.ini", ignored);
    std::filesystem::remove_all(home_ + "/data", ignored);
    c.prepare();
    const ProcessResult r = Cli({"crawl", path}, "", {"TRELLIQ_TIMER_SCALE=25"});
    EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    EXPECT_NE(r.out.find("停止(已完成)"), std::string::npos) << c.name << ": " << r.out;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << c.name << ": " << r.err;
  }
}

TEST_F(CliCommandsTest, HelpAndUnknownCommands) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out, err;
  };
  // An empty out or err checks nothing, since searching for an empty text always succeeds. The
  // version rows look for the beginning of each library's line only, so a library update does not
  // break them. Asking for help gives exit code 0 on stdout; a missing or unknown command gives 2
  // with the message on stderr.
  const Case cases[] = {
      {{"help"}, 0, "用法：trelliq-cli", ""},
      {{"--help"}, 0, "命令：", ""},
      {{"help", "show"}, 0, "--format", ""},
      {{"crawl", "--help"}, 0, "Ctrl+C", ""},
      {{"--version"}, 0, "trelliq-cli 8.1.3\n", ""},
      {{"--version"}, 0, "SQLite 3.", ""},
      {{"--version"}, 0, "libcurl ", ""},
      {{"--version"}, 0, "ICU ", ""},
      {{"--version"}, 0, "zlib 1.", ""},
      {{"fetch"}, 2, "", "没有这个命令"},
      {{"help", "fetch"}, 2, "", "没有这个命令"},
      {{}, 2, "", "用法"},
      {{"--verbose", "stats"}, 2, "", "--verbose"},
      {{"-h"}, 0, "命令：", ""},
      {{"help", "help"}, 0, "trelliq-cli help [命令]", ""},
      {{"help", "new"}, 0, "--include", ""},
      {{"new", "-h"}, 0, "--depth", ""},
      {{"set", "t.TRQv8", "maxThread=2", "-h"}, 0, "--add-urls", ""},  // anywhere, nothing done
      {{"--help"}, 0, "130", ""},                                      // the exit codes
      {{"help", "crawl"}, 0, "3 运行超时", ""},
  };
  for (const Case& c : cases) {
    const ProcessResult r = Cli(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << ::testing::PrintToString(c.args);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

TEST_F(CliCommandsTest, HomeIsTakenAnywhereOnTheLine) {
  const std::string other_home = dir_.File("other-home");
  ASSERT_TRUE(testing::MakeProgramHome(other_home));
  const std::string path = dir_.File("h.TRQv8");
  // The template comes from the --home given after the command; the
  // default home of the test has none.
  std::filesystem::remove(home_ + "/_dbt");
  // Built by hand because Cli() puts --home in front, and the point here is that it works at the
  // end of the line.
  const std::vector<std::string> argv = {TRELLIQ_CLI_PATH,    "new",    path,
                                         "http://a.example/", "--home", other_home};
  const ProcessResult r = testing::RunProcess(argv);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const ProcessResult shown = testing::RunProcess(
      {TRELLIQ_CLI_PATH, "stats", "--home=" + other_home, path, "--format", "json"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  // After "--" it is a word like any other.
  const ProcessResult word =
      testing::RunProcess({TRELLIQ_CLI_PATH, "--home", other_home, "stats", "--", "--home"});
  // Exit code 1 and not 2 shows that "--home" was taken as the name of a task that cannot be
  // found, not as an option without its value.
  EXPECT_EQ(word.exit_code, 1) << word.err;
  EXPECT_NE(word.err.find("--home"), std::string::npos) << word.err;
}

TEST_F(CliCommandsTest, NumbersTooLargeSaySo) {
  const std::string path = NewTask({"http://a.example/"});
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // 4294967296 is one more than an unsigned 32-bit number can hold. The row limit ends sooner:
  // 3000000000 would fit there but not into a signed one. A number that is too large has its own
  // message, apart from the one for text that is no non-negative integer, which -3 gets.
  const Case cases[] = {
      {{"set", path, "maxThread=99999999999"}, "maxThread 太大"},
      {{"set", path, "fileTimeout=4294967296"}, "fileTimeout 太大"},
      {{"show", path, "Page", "--limit", "3000000000"}, "返回行数限制 太大"},
      {{"requeue", path, "Page", "99999999999"}, "标识 太大"},
      {{"set", path, "maxThread=-3"}, "必须是非负整数"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = Cli(c.args);
    EXPECT_EQ(r.exit_code, 2) << ::testing::PrintToString(c.args);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST_F(CliCommandsTest, SetAddsStartUrlsByTheNewTaskRules) {
  const std::string path = NewTask({"http://a.example/"});
  const std::string list = dir_.File("more.txt");
  WriteWholeFile(list,
                 "\xEF\xBB\xBFhttp://b.example/\r\nhttp://a.example/\r\nhttp://c.example/x#top\r\n"
                 "mailto:a@b.c\r\nhttp://d.example/\r\n");
  ProcessResult r = Cli({"set", path, "--add-urls", list, "--add-url", "e.example/"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("第 4 行不是有效网址"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("已加入起始网址 3 个，其中 3 个放入待处理"), std::string::npos) << r.out;
  EXPECT_NE(ReadWholeFile(path).find("[urls]\n1=http://a.example/\n2=http://b.example/\n"
                                     "3=http://c.example/x\n4=http://e.example/\n"),
            std::string::npos)
      << ReadWholeFile(path);
  const auto queue = Rows(path, StoreTable::kQueue);
  EXPECT_EQ(Urls(queue), (std::vector<std::string>{"http://a.example/", "http://b.example/",
                                                   "http://c.example/x", "http://e.example/"}));
  for (const auto& row : queue) {
    EXPECT_EQ(row.level, 0u);
    EXPECT_EQ(row.charset.view(), "-");
  }

  // A URL that the crawl visited before is listed but not queued again.
  {
    auto task = OpenTask(path);
    ASSERT_NE(task, nullptr);
    // RegisterUrl returns false for a URL it had not seen and records it, so this one call makes
    // the URL known without putting it in the queue.
    ASSERT_FALSE(task->store().RegisterUrl("http://seen.example/"));
  }
  r = Cli({"set", path, "--add-url", "http://seen.example/"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("http://seen.example/ 以前已排队或访问过"), std::string::npos) << r.err;
  // Still the 4 rows from before: the URL becomes entry 5 of the file, with a warning, but gets no
  // new row.
  EXPECT_EQ(Rows(path, StoreTable::kQueue).size(), 4u);
  EXPECT_NE(ReadWholeFile(path).find("5=http://seen.example/\n"), std::string::npos);

  // A refused URL refuses the whole command.
  const std::string before = ReadWholeFile(path);
  // The edit of maxThread is valid by itself, but must not be written when another part of the
  // command is refused.
  r = Cli({"set", path, "maxThread=3", "--add-url", "ftp://x/"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(ReadWholeFile(path), before);
}

TEST_F(CliCommandsTest, ACrawlThatHitsItsTimeLimitExitsWithThree) {
  // Nothing listens on port 1, and with one thread each URL takes a reaping
  // (a limit tick) to make room for the next: 100 of them outlast the first
  // second, after which a limit of 0 stops the run.
  std::vector<std::string> urls;
  for (int i = 0; i < 100; ++i) urls.push_back("http://127.0.0.2:1/" + std::to_string(i));
  const std::string path = NewTask(urls, "t.TRQv8", "0");
  // A running time of 0 is stored as 0, not raised to a minimum the way maxThread=0 is.
  ASSERT_EQ(Cli({"set", path, "secMaxRunning=0"}).exit_code, 0);
  const ProcessResult r = Cli({"crawl", path}, "", {"TRELLIQ_TIMER_SCALE=25"});
  // Exit code 3 keeps a run that hit its limit apart from a completed one (0) and from one that
  // could not start (1).
  EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("停止(运行超时)"), std::string::npos) << r.out;
}

TEST_F(CliCommandsTest, ACompletedCrawlSumsUpByStatusCodeAndSaysNothingOfStopping) {
  const std::string path =
      NewTask({"http://127.0.0.2:1/a", "http://127.0.0.2:1/b"}, "t.TRQv8", "0");
  // Two files with a number in front of the name, one in the download folder and one beside it.
  // The crawl has to remove both, which is checked at the end.
  WriteWholeFile(path + ".files/download/123_logo.png", "left by an older build");
  WriteWholeFile(path + ".files/456_page.html", "left by an older build");
  const ProcessResult r = Cli({"crawl", path}, "", {"TRELLIQ_TIMER_SCALE=25"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("停止(已完成)"), std::string::npos) << r.out;
  // No worker was busy when the run ended: there was nothing to wait for.
  EXPECT_EQ(r.out.find("正在停止"), std::string::npos) << r.out;
  const std::string code = "7";  // could not connect
  // Both URLs fail with libcurl's error 7, so they share one line with a count of 2. The
  // description is read from the code.ini of the test's home, so a new wording in that file does
  // not break the test.
  EXPECT_NE(r.out.find("失败 按状态代码：\n  " + code + "  2 个  " +
                       DescribeCodeFrom(home_ + "/code.ini", 7) + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(std::filesystem::exists(path + ".files/download/123_logo.png"));
  EXPECT_FALSE(std::filesystem::exists(path + ".files/456_page.html"));
}

TEST_F(CliCommandsTest, ProgressLinesAreJsonOnANonTerminal) {
  std::vector<std::string> urls;
  for (int i = 0; i < 30; ++i) urls.push_back("http://127.0.0.2:1/" + std::to_string(i));
  const std::string path = NewTask(urls, "t.TRQv8", "0");
  const ProcessResult r = Cli({"crawl", path, "--progress"}, "", {"TRELLIQ_TIMER_SCALE=25"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<std::string> progress;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // The summary and other texts share stdout with the progress, so the JSON lines are picked out
    // by their first character.
    if (line.starts_with("{")) progress.push_back(line);
  }
  // At least one line from the running crawl and the final one; otherwise the loop below would
  // have nothing to check.
  ASSERT_GE(progress.size(), 2u) << r.out;
  // The last line is left out, because it reports the end and has another form. The expected time
  // also requires that the running lines fall within the first ten seconds.
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
    EXPECT_TRUE(progress[i].starts_with("{\"state\":\"running\",\"time\":\"00:00:0"))
        << progress[i];
    for (const char* key : {"\"speed_kbps\":", "\"pending\":", "\"processed\":", "\"pages\":",
                            "\"failed\":", "\"filtered\":"}) {
      EXPECT_NE(progress[i].find(key), std::string::npos) << progress[i];
    }
    EXPECT_TRUE(progress[i].ends_with("}")) << progress[i];
  }
  EXPECT_TRUE(progress.back().starts_with("{\"state\":\"ended\",\"reason\":\"completed\""))
      << progress.back();
  // All 30 URLs are accounted for: none pending, and the 30 processed ones are the 30 failed.
  EXPECT_NE(progress.back().find("\"pending\":0,\"processed\":30,\"pages\":0,\"failed\":30"),
            std::string::npos)
      << progress.back();
  // The state lines of a plain run are not mixed in.
  EXPECT_EQ(r.out.find("正在运行中"), std::string::npos) << r.out;
}

TEST_F(CliCommandsTest, TheStatusLineFitsANarrowTerminal) {
  std::vector<std::string> urls;
  for (int i = 0; i < 40; ++i) urls.push_back("http://127.0.0.2:1/" + std::to_string(i));
  const std::string path = NewTask(urls, "t.TRQv8", "0");
  // Run on a terminal 40 columns wide, not through Cli(), whose output is no terminal and gets no
  // redrawn status line.
  const std::string out = testing::RunOnTerminal({TRELLIQ_CLI_PATH, "--home", home_, "crawl", path},
                                                 {"TRELLIQ_TIMER_SCALE=25"}, 40);
  ASSERT_NE(out.find("停止(已完成)"), std::string::npos) << out;
  // Every redraw of the status line ("\r\x1b[K" and the line) fits into 40
  // columns, so that none wraps onto a second line that the next would leave.
  std::size_t drawn = 0;
  for (std::size_t pos = out.find("\r\x1b[K"); pos != std::string::npos;
       pos = out.find("\r\x1b[K", pos + 1)) {
    // Skips the four bytes of the redraw sequence. The line then runs to the next redraw or line
    // end; if neither follows, substr takes the rest of the output.
    const std::size_t start = pos + 4;
    const std::size_t end = out.find_first_of("\r\n", start);
    const std::string shown = out.substr(start, end - start);
    // Width is counted in columns, not bytes or characters, because a Chinese character fills two.
    // One of the 40 columns stays free, since a terminal may wrap once its last column is filled.
    EXPECT_LE(cli::DisplayWidth(shown), 39) << shown;
    if (shown.find("待处理") != std::string::npos) ++drawn;
  }
  // Without this the test would also pass when no status line was drawn at all, or when the
  // redraws only cleared the line.
  EXPECT_GT(drawn, 0u) << out;
}

}  // namespace
}  // namespace trelliq
