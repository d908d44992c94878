/*
 * Checks the life of a crawl task on disk: creating the task file with its folder and database,
 * opening it under a lock, changing settings and closing, with file contents compared around the
 * steps. The fixture gives each of its tests a temporary directory and points the program folder
 * at a copy of the template database. Where a second process, a crash or file permissions matter,
 * a forked child opens the task and reports by lines through a pipe, and a second pipe can hold it
 * until the parent lets it go on. A task closes in its destructor, so the inner blocks mark where
 * settings are written back and the lock is released.
 */
#include "task/crawl_task.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/program_paths.h"
#include "base/url_helpers.h"
#include "store/store.h"
#include "tests/task/temp_dir.h"

namespace trelliq::task {
namespace {

namespace fs = std::filesystem;
using store::StoreTable;
using store::UrlRecord;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Says that opening failed because the task is already open. Refusals are compared with this exact
// text, so new wording in the task code has to be repeated here.
constexpr const char* kTaskAlreadyOpen = "打开失败，任务已打开";
// Says that system files are missing, which is the answer when the program folder has no template.
constexpr const char* kSystemFilesMissing = "系统文件有丢失";

// The three differ in scheme, path and query, so the derived extension is checked for a bare
// folder, a page and an image with a query string.
const std::vector<std::string> kThreeUrls = {"http://a.example/", "https://b.example/doc.html",
                                             "http://c.example/img/logo.png?x=1"};

// The program folder holds a copy of the built template database; tests that
// need it missing point the program folder somewhere else.
class CrawlTaskTest : public ::testing::Test {
 protected:
  // The template is copied afresh for each test, so a test may spoil or replace its program folder
  // without touching the built file.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    program_dir_ = dir_.File("program");
    fs::create_directory(program_dir_);
    fs::copy_file(TRELLIQ_TEST_TEMPLATE, program_dir_ + "/_dbt");
    OverrideProgramDir(program_dir_);
  }
  // The override lives outside the fixture object, so it has to be undone here or it would carry
  // over into the next test of this process.
  void TearDown() override { OverrideProgramDir(""); }

  std::string TaskPath(const std::string& name = "a.TRQv8") const { return dir_.File(name); }

  // Creates a task and opens it, failing the test when either step fails.
  std::unique_ptr<CrawlTask> CreateAndOpen(const std::string& path,
                                           const std::vector<std::string>& urls = kThreeUrls) {
    const Status created = CrawlTask::CreateTask(path, 3, urls);
    // ASSERT macros return without a value and cannot be used in a function that returns a task. A
    // failure is just recorded here, and callers check for a null task themselves.
    EXPECT_TRUE(created.ok()) << created.message();
    Status opened;
    auto task = CrawlTask::Open(path, opened);
    EXPECT_TRUE(opened.ok()) << opened.message();
    return task;
  }

  TempDir dir_;
  std::string program_dir_;
};

std::vector<UrlRecord> QueueRows(store::CrawlStore& store) {
  std::vector<UrlRecord> rows;
  // The limit of 1000 is far above what these tests queue. A failed read fails the test, yet the
  // rows collected so far are still returned.
  EXPECT_TRUE(store.ReadSorted(StoreTable::kQueue, store::SortKey::kUrl, false, 1000,
                               [&](const UrlRecord& r) { rows.push_back(r); }));
  return rows;
}

// A child process running `body`, which may write lines to `out` and read
// from `in`. Its exit code is body's return value; a crash shows as a signal.
class ChildProcess {
 public:
  explicit ChildProcess(const std::function<int(int out, int in)>& body) {
    int to_parent[2];
    int to_child[2];
    // When a pipe cannot be made, pid_ stays -1 and started() reports false, so tests check it
    // before they wait for a line.
    if (pipe(to_parent) != 0 || pipe(to_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child drops the parent's ends. If it kept the write end of its own input, WaitForEof
      // would never see end of file, because a pipe ends only when all its writers are closed.
      close(to_parent[0]);
      close(to_child[1]);
      // The body's own objects are destroyed when it returns, but _exit skips the rest: the child
      // must not unwind into the copied test fixture or run the process's exit handlers.
      _exit(body(to_parent[1], to_child[0]));
    }
    // The parent must not keep this write end either, or ReadLine would wait for its whole
    // deadline after the child has died instead of seeing end of file.
    close(to_parent[1]);
    close(to_child[0]);
    from_child_ = to_parent[0];
    to_child_ = to_child[1];
  }
  // Covers tests that leave early through a failed ASSERT: a child that nobody waited for is
  // killed and reaped, even if it is blocked on its input.
  ~ChildProcess() {
    if (to_child_ >= 0) close(to_child_);
    if (from_child_ >= 0) close(from_child_);
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }

  // Reads up to the next newline, or what came before end of file; gives up
  // after the deadline.
  std::string ReadLine(std::chrono::seconds deadline = std::chrono::seconds(20)) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
      // Polling in slices of 100 ms lets the loop look at the deadline again. A timeout and an
      // interrupted poll both simply lead to another try.
      pollfd p{from_child_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      // One byte is read at a time because nothing is buffered between calls: a larger read could
      // swallow the start of the line that the next call should return.
      if (read(from_child_, &c, 1) != 1 || c == '\n') break;
      line.push_back(c);
    }
    return line;
  }

  // Closing the child's input is its signal to go on.
  void Release() {
    close(to_child_);
    // Marks the descriptor as closed, since its number may be reused and the destructor would then
    // close something else.
    to_child_ = -1;
  }

  // The wait status once the child has ended.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    // Once reaped, the pid may belong to another process, so the destructor must no longer signal
    // it.
    waited_ = true;
    return status;
  }

 private:
  // -1 stands for "not there" in the pid and in both descriptors, so the destructor works even
  // when the constructor stopped halfway.
  pid_t pid_ = -1;
  int from_child_ = -1;
  int to_child_ = -1;
  bool waited_ = false;
};

void WriteLine(int fd, const std::string& text) {
  // The line goes out with its newline in one direct write. Nothing sits in a stdio buffer, where
  // it would be lost when the child kills itself right afterwards.
  const std::string line = text + "\n";
  (void)!write(fd, line.data(), line.size());
}

// Blocks until the parent closes its end of the pipe, either in Release or in the destructor.
// Bytes that arrive before that are thrown away.
void WaitForEof(int fd) {
  char c;
  while (read(fd, &c, 1) == 1) {
  }
}

// Holds two signs of a rewrite. Bytes alone would miss a file that was replaced by a new one with
// the same content; the inode number shows that too.
struct FileIdentity {
  std::string bytes;
  ino_t inode = 0;
};

FileIdentity IdentityOf(const std::string& path) {
  struct stat s {};
  stat(path.c_str(), &s);
  return {ReadFile(path), s.st_ino};
}

TEST(CrawlTaskPathsTest, DerivedFromTheTaskFilePath) {
  struct Case {
    const char* path;
    const char* folder;
    const char* database;
    const char* download;
    const char* name;
  };
  // The folder name adds ".files" to the whole file name, while the task name drops just the last
  // extension: "my.crawl.TRQv8" gives "my.crawl". A name without an extension is kept whole.
  const Case cases[] = {
      {"/f/a.TRQv8", "/f/a.TRQv8.files", "/f/a.TRQv8.files/_.mdb", "/f/a.TRQv8.files/download",
       "a"},
      {"/f/g/my.crawl.TRQv8", "/f/g/my.crawl.TRQv8.files", "/f/g/my.crawl.TRQv8.files/_.mdb",
       "/f/g/my.crawl.TRQv8.files/download", "my.crawl"},
      {"/f/任务.TRQv8", "/f/任务.TRQv8.files", "/f/任务.TRQv8.files/_.mdb",
       "/f/任务.TRQv8.files/download", "任务"},
      {"/f/plain", "/f/plain.files", "/f/plain.files/_.mdb", "/f/plain.files/download", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const CrawlTask task(c.path);
    EXPECT_EQ(task.task_file_path(), c.path);
    EXPECT_EQ(task.task_folder(), c.folder);
    EXPECT_EQ(task.database_path(), c.database);
    EXPECT_EQ(task.download_folder(), c.download);
    EXPECT_EQ(task.task_name(), c.name);
    EXPECT_FALSE(task.IsLocked());
  }
}

// The destructor is also where settings get saved, so a task that was never opened must come
// through it without creating its file or folder.
TEST_F(CrawlTaskTest, ConstructionAndDestructionTouchNothingOnDisk) {
  { const CrawlTask task(TaskPath()); }
  EXPECT_FALSE(fs::exists(TaskPath()));
  EXPECT_FALSE(fs::exists(TaskPath() + ".files"));
}

TEST_F(CrawlTaskTest, CreateSeedsTheStartUrlsAtLevelZero) {
  const std::string path = TaskPath();
  ASSERT_TRUE(CrawlTask::CreateTask(path, 3, kThreeUrls).ok());
  // A fresh task file holds just these two sections. The other settings are left out until a
  // changed task is saved.
  EXPECT_EQ(ReadFile(path),
            "[general]\nmaxDepth=3\n[urls]\n1=http://a.example/\n2=https://b.example/doc.html\n"
            "3=http://c.example/img/logo.png?x=1\n");
  std::vector<std::string> folder_entries;
  for (const fs::directory_entry& e : fs::directory_iterator(path + ".files")) {
    folder_entries.push_back(e.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before the comparison. The
  // exact list also rules out journals and temporary copies left behind by the creation.
  std::sort(folder_entries.begin(), folder_entries.end());
  EXPECT_EQ(folder_entries, (std::vector<std::string>{"_.mdb", "download"}));
  EXPECT_TRUE(fs::is_directory(path + ".files/download"));

  Status status;
  auto task = CrawlTask::Open(path, status);
  ASSERT_TRUE(status.ok()) << status.message();
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->settings().max_depth, 3);
  EXPECT_EQ(task->settings().urls, kThreeUrls);
  EXPECT_EQ(task->store().StoredCount(StoreTable::kQueue, 0), 3u);

  std::map<std::string, UrlRecord> by_url;
  // Rows are looked up by URL, so the checks do not depend on the order in which the queue returns
  // them.
  for (const UrlRecord& r : QueueRows(task->store())) by_url[r.url.str()] = r;
  ASSERT_EQ(by_url.size(), 3u);
  for (const std::string& url : kThreeUrls) {
    SCOPED_TRACE(url);
    ASSERT_EQ(by_url.count(url), 1u);
    const UrlRecord& r = by_url[url];
    // The id is the hash of the URL, which is also the key that HistoryContains is asked for
    // below.
    EXPECT_EQ(r.id, HashUrl(url));
    EXPECT_EQ(r.level, 0u);
    EXPECT_EQ(r.charset.view(), "-");
    EXPECT_EQ(r.extension.view(), UrlExtension(url));
    EXPECT_EQ(r.timestamp.size, 19u) << r.timestamp.view();
    EXPECT_TRUE(r.referrer.empty());
    EXPECT_TRUE(r.title.empty());
    EXPECT_TRUE(r.updated.empty());
    // Creating the task also enters the start URLs in the history. Otherwise a page linking back
    // to one of them would have it queued a second time.
    EXPECT_TRUE(task->store().HistoryContains(HashUrl(url)));
  }
  // RegisterUrl answers whether the URL was known already: false for the new one here, true for
  // the start URL on the next line.
  EXPECT_FALSE(task->store().RegisterUrl("http://a.example/new"));
  EXPECT_TRUE(task->store().RegisterUrl(kThreeUrls[1]));  // a link back to a start URL
}

TEST_F(CrawlTaskTest, CreateCutsAStartUrlPastItsCapacity) {
  // The prefix has 17 characters, so the whole URL has 600 and gets cut to the first 511.
  const std::string long_url = "http://a.example/" + std::string(583, 'x');
  auto task = CreateAndOpen(TaskPath(), {long_url});
  ASSERT_NE(task, nullptr);
  const std::vector<UrlRecord> rows = QueueRows(task->store());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].url.view(), long_url.substr(0, 511));
  // The id comes from the cut text, not from the original, so hashing the stored URL again still
  // leads to the same row.
  EXPECT_EQ(rows[0].id, HashUrl(long_url.substr(0, 511)));
  EXPECT_EQ(task->settings().urls, std::vector<std::string>{long_url.substr(0, 511)});
}

TEST_F(CrawlTaskTest, CreateQueuesAUrlListedTwiceOnce) {
  // Both entries have the same hash and so the same id. The second one must be recognised as known
  // and add no row.
  auto task = CreateAndOpen(TaskPath(), {"http://a.example/", "http://a.example/"});
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->store().StoredCount(StoreTable::kQueue, 0), 1u);
}

TEST_F(CrawlTaskTest, CreateNeverReplacesTheDatabaseOfAnOlderTask) {
  const std::string path = TaskPath();
  {
    // The block closes the older task before its database is read, so the bytes kept for
    // comparison are final.
    auto old_task = CreateAndOpen(path, {"http://old.example/", "http://old.example/2"});
    ASSERT_NE(old_task, nullptr);
  }
  fs::remove(path);  // the older task file is gone; its folder and database stay
  const std::string database = path + ".files/_.mdb";
  const std::string old_bytes = ReadFile(database);

  // The refusal has to come before the template is copied, or the crawl results of the older task
  // would be lost. Its message names the folder so that the user can find it.
  const Status refused = CrawlTask::CreateTask(path, 3, kThreeUrls);
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find(path + ".files"), std::string::npos) << refused.message();
  EXPECT_NE(refused.message().find("已有数据库"), std::string::npos) << refused.message();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(ReadFile(database), old_bytes);

  // A task file that exists is refused as well, whatever its folder holds.
  WriteFile(path, "[general]\nmaxDepth=2\n");
  // The folder still holds the old database here, yet the message speaks of the task file, so the
  // check for an existing task file wins.
  EXPECT_EQ(CrawlTask::CreateTask(path, 3, kThreeUrls).message(), "任务已存在：" + path);
  EXPECT_EQ(ReadFile(path), "[general]\nmaxDepth=2\n");
}

TEST_F(CrawlTaskTest, CreateReusesAFolderThatHoldsNoDatabase) {
  const std::string path = TaskPath();
  fs::create_directories(path + ".files/download");
  WriteFile(path + ".files/download/leftover", "old body");
  // SQLite looks for a journal by the database's name plus "-wal", so this stray file would sit
  // beside the new database. Creation still has to end in a task that opens with all three rows.
  WriteFile(path + ".files/_.mdb-wal", "a journal without its database");

  auto task = CreateAndOpen(path, kThreeUrls);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->store().StoredCount(StoreTable::kQueue, 0), 3u);
  // The database is put in place through a temporary copy whose name contains ".new-". None may
  // remain after a successful creation.
  for (const fs::directory_entry& e : fs::directory_iterator(path + ".files")) {
    EXPECT_EQ(e.path().filename().string().find(".new-"), std::string::npos)
        << "temporary copy left: " << e.path();
  }
}

TEST_F(CrawlTaskTest, CreateWritesScopesGivenAtBirth) {
  const std::string path = TaskPath();
  TaskSettings settings;
  settings.max_depth = 2;
  settings.urls = {"http://a.example/"};
  // A scope given at creation gets its own section, while the empty excluded list is left out of
  // the file.
  settings.includeds = {"http://a.example"};
  ASSERT_TRUE(CrawlTask::CreateTask(path, settings).ok());
  EXPECT_EQ(
      ReadFile(path),
      "[general]\nmaxDepth=2\n[urls]\n1=http://a.example/\n[includeds]\n1=http://a.example\n");
}

TEST_F(CrawlTaskTest, OpeningAndClosingWithoutChangesLeavesTheTaskFileAlone) {
  const std::string path = TaskPath();
  ASSERT_TRUE(CrawlTask::CreateTask(path, 3, kThreeUrls).ok());
  // Not in the form WriteSettings gives, with entries this build does not
  // take (after the ftp one), so that any rewrite shows.
  const std::string text =
      "[general]\nmaxDepth=8\n[urls]\n1=http://a.example/\n2=ftp://b.example/\n"
      "3=http://c.example/\n";
  WriteFile(path, text);
  // Taken after the test's own WriteFile, so that just the effect of opening and closing is
  // measured.
  const FileIdentity before = IdentityOf(path);
  {
    Status status;
    auto task = CrawlTask::Open(path, status);
    ASSERT_NE(task, nullptr) << status.message();
    // Reading stops at entry 2, so entry 3 is not loaded although it is a plain http URL. Saving
    // now would erase both from the file, which is why an unchanged task must not write on close.
    EXPECT_EQ(task->settings().urls, std::vector<std::string>{"http://a.example/"});
    EXPECT_FALSE(task->SettingsChanged());
    task->settings().allow_image = true;  // the switches are never stored
    EXPECT_FALSE(task->SettingsChanged());
  }
  EXPECT_EQ(IdentityOf(path).bytes, before.bytes);
  // An equal inode shows that the file was not even replaced by a copy with the same bytes.
  EXPECT_EQ(IdentityOf(path).inode, before.inode);

  // A change set and undone is no change either.
  {
    Status status;
    auto task = CrawlTask::Open(path, status);
    ASSERT_NE(task, nullptr) << status.message();
    // The file has no performance section, so the value loaded is 1. Setting 3 and then 1 again
    // ends where it began: the change is found by comparing values, not by a flag that stays set.
    task->settings().max_thread = 3;
    EXPECT_TRUE(task->SettingsChanged());
    task->settings().max_thread = 1;
  }
  EXPECT_EQ(ReadFile(path), text);

  // After SaveSettings the file holds the settings, so closing writes nothing more.
  {
    Status status;
    auto task = CrawlTask::Open(path, status);
    ASSERT_NE(task, nullptr) << status.message();
    task->settings().max_thread = 2;
    // A successful save makes the saved values the new base for SettingsChanged.
    ASSERT_TRUE(task->SaveSettings());
    EXPECT_FALSE(task->SettingsChanged());
  }
  EXPECT_EQ(ReadSettings(path).max_thread, 2);
}

TEST_F(CrawlTaskTest, CloseWritesTheSettingsAndReopenSeesThem) {
  const std::string path = TaskPath();
  {
    auto task = CreateAndOpen(path);
    ASSERT_NE(task, nullptr);
    task->settings().max_thread = 4;
    task->settings().excludeds = {"http://a.example/private/"};
  }
  // Closing writes the full form: the performance values that creation had left out, and an
  // [includeds] header even though that list is empty.
  EXPECT_EQ(ReadFile(path),
            "[general]\nmaxDepth=3\n[urls]\n1=http://a.example/\n2=https://b.example/doc.html\n"
            "3=http://c.example/img/logo.png?x=1\n[performance]\nfileTimeout=60\n"
            "connTimeout=6000\nmaxThread=4\nkbMaxDownloadSpeed=8\nsecMaxRunning=7200\n"
            "[includeds]\n[excludeds]\n1=http://a.example/private/\n");

  Status status;
  auto again = CrawlTask::Open(path, status);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(again->settings().max_thread, 4);
  EXPECT_EQ(again->settings().excludeds, std::vector<std::string>{"http://a.example/private/"});
  // Saving settings concerns the task file alone. The queued rows must still be there after the
  // reopen.
  EXPECT_EQ(again->store().StoredCount(StoreTable::kQueue, 0), 3u);
}

TEST_F(CrawlTaskTest, OpenRestoresWhatACrashedRunLeftTaken) {
  const std::string path = TaskPath();
  ASSERT_TRUE(CrawlTask::CreateTask(path, 3, kThreeUrls).ok());

  // The child takes two rows out of Queue, as a run does, and dies.
  ChildProcess child([&](int out, int) {
    Status status;
    auto task = CrawlTask::Open(path, status);
    if (!task) return 1;
    UrlRecord records[store::kBatchRows];
    int n = 2;
    // n asks for two rows. The line sent to the parent then gives the number received and the
    // number the store counts as taken, hence "2 2".
    task->store().FetchLevelBatch(records, n, 0);
    WriteLine(out, std::to_string(n) + " " + std::to_string(task->store().TakenCount()));
    // SIGKILL lets no destructor run, so the two rows stay marked as taken in the database, as
    // after a real crash.
    kill(getpid(), SIGKILL);
    return 2;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.ReadLine(), "2 2");
  const int wait_status = child.Wait();
  // Proves that the child died by the signal. An ordinary exit would mean that the open had failed
  // and nothing was left to restore.
  ASSERT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL);

  Status status;
  auto task = CrawlTask::Open(path, status);  // the dead child's lock is gone
  ASSERT_TRUE(status.ok()) << status.message();
  // Opening put the two taken rows back: none counts as taken and the queue has 3 again instead of
  // 1.
  EXPECT_EQ(task->store().TakenCount(), 0);
  EXPECT_EQ(task->store().StoredCount(StoreTable::kQueue, 0), 3u);
  std::vector<std::string> urls;
  for (const UrlRecord& r : QueueRows(task->store())) {
    urls.push_back(r.url.str());
    // A restored row must keep its fields as well as its URL, since the crawl goes on from it.
    EXPECT_EQ(r.charset.view(), "-");
    EXPECT_EQ(r.level, 0u);
  }
  std::sort(urls.begin(), urls.end());
  std::vector<std::string> expected = kThreeUrls;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(urls, expected);
}

TEST_F(CrawlTaskTest, AnotherProcessCannotOpenAnOpenTask) {
  const std::string path = TaskPath();
  ASSERT_TRUE(CrawlTask::CreateTask(path, 3, kThreeUrls).ok());
  // Not in the form WriteSettings gives, so that any rewrite shows.
  WriteFile(path, "[general]\nmaxDepth=8\n[urls]\n1=http://a.example/\n");
  Status status;
  // The holder stays in scope to the end of the test, so the lock is held during the child's whole
  // attempt.
  auto holder = CrawlTask::Open(path, status);
  ASSERT_TRUE(status.ok()) << status.message();
  const FileIdentity before = IdentityOf(path);

  ChildProcess child([&](int out, int) {
    Status child_status;
    auto task = CrawlTask::Open(path, child_status);
    WriteLine(out, child_status.message());
    // Exit code 0 means that the open was refused. The message is checked separately through the
    // pipe.
    return task == nullptr ? 0 : 1;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.ReadLine(), kTaskAlreadyOpen);
  const int wait_status = child.Wait();
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);

  const FileIdentity after = IdentityOf(path);
  // A refused open must leave the holder's file alone, both its content and the file itself.
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.inode, before.inode);
}

TEST_F(CrawlTaskTest, TaskHeldByAnotherProcessIsRefusedUntilThatProcessEnds) {
  const std::string path = TaskPath();
  ASSERT_TRUE(CrawlTask::CreateTask(path, 3, kThreeUrls).ok());
  WriteFile(path, "[general]\nmaxDepth=8\n[urls]\n1=http://a.example/\n");

  ChildProcess child([&](int out, int in) {
    Status child_status;
    auto task = CrawlTask::Open(path, child_status);
    // The "open" line tells the parent that the lock is held. Without waiting for it, the parent's
    // own attempt could come first and succeed.
    WriteLine(out, child_status.ok() ? "open" : child_status.message());
    WaitForEof(in);
    kill(getpid(), SIGKILL);  // ends holding the lock, as a crash would
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.ReadLine(), "open");
  const FileIdentity before = IdentityOf(path);

  Status status;
  EXPECT_EQ(CrawlTask::Open(path, status), nullptr);
  EXPECT_EQ(status.message(), kTaskAlreadyOpen);
  CrawlTask direct(path);
  // The lock call on its own has to give the same answer as Open, and the failed attempt must not
  // leave the object believing that it holds the lock.
  EXPECT_EQ(direct.LockTaskFile().message(), kTaskAlreadyOpen);
  EXPECT_FALSE(direct.IsLocked());
  const FileIdentity after = IdentityOf(path);
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(after.inode, before.inode);

  child.Release();
  // The lock ends with the process, so the parent has to wait for the child's end before it tries
  // again. Releasing the pipe just starts that end.
  child.Wait();
  auto task = CrawlTask::Open(path, status);
  // The same Status object carried the refusal a moment ago, so a successful open has to reset it.
  ASSERT_TRUE(status.ok()) << status.message();
  // The file says 8, but the depth that comes back is 5: a value that is too large is lowered
  // while reading, not rejected.
  EXPECT_EQ(task->settings().max_depth, 5);
}

// Needs a test of its own because POSIX record locks do not conflict within one process. A check
// between two processes would not show whether a second object in the same process is refused.
TEST_F(CrawlTaskTest, SecondOpenInTheSameProcessIsRefused) {
  const std::string path = TaskPath();
  auto first = CreateAndOpen(path);
  ASSERT_NE(first, nullptr);
  const FileIdentity before = IdentityOf(path);
  Status status;
  EXPECT_EQ(CrawlTask::Open(path, status), nullptr);
  EXPECT_EQ(status.message(), kTaskAlreadyOpen);
  EXPECT_EQ(IdentityOf(path).inode, before.inode);
  // Destroying the first task releases its lock, so the next open has to succeed without a new
  // process.
  first.reset();
  EXPECT_NE(CrawlTask::Open(path, status), nullptr) << status.message();
}

TEST_F(CrawlTaskTest, LockAndUnlock) {
  const std::string path = TaskPath();
  ASSERT_TRUE(CrawlTask::CreateTask(path, 3, kThreeUrls).ok());
  CrawlTask task(path);
  ASSERT_TRUE(task.LockTaskFile().ok());
  EXPECT_TRUE(task.IsLocked());
  // Two objects on the same path stand for two users of the task. The second gets the lock as soon
  // as the first gives it up, with neither being destroyed.
  CrawlTask other(path);
  EXPECT_FALSE(other.LockTaskFile().ok());
  task.UnlockTaskFile();
  EXPECT_FALSE(task.IsLocked());
  EXPECT_TRUE(other.LockTaskFile().ok());
}

TEST_F(CrawlTaskTest, SaveSettingsWritesOnlyWhileHoldingAndKeepsHolding) {
  const std::string path = TaskPath();
  ASSERT_TRUE(CrawlTask::CreateTask(path, 3, kThreeUrls).ok());
  const std::string created = ReadFile(path);
  CrawlTask task(path);
  // Reading settings needs no lock, so an unlocked object can hold changed values. The save below
  // is where the missing lock has to stop it.
  task.ReadSettings();
  task.settings().max_thread = 3;
  EXPECT_FALSE(task.SaveSettings());
  EXPECT_EQ(ReadFile(path), created);

  ASSERT_TRUE(task.LockTaskFile().ok());
  EXPECT_TRUE(task.SaveSettings());
  EXPECT_EQ(ReadSettings(path).max_thread, 3);
  // The file was replaced; the lock must have moved to the new one.
  EXPECT_TRUE(task.IsLocked());
  // IsLocked tells just what the object believes. A second process shows whether the lock really
  // covers the file that now has the task's name.
  ChildProcess child([&](int out, int) {
    Status child_status;
    auto other = CrawlTask::Open(path, child_status);
    WriteLine(out, child_status.message());
    return 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.ReadLine(), kTaskAlreadyOpen);
  child.Wait();
}

TEST_F(CrawlTaskTest, MissingTaskFileIsRefusedAndNotCreated) {
  const std::string path = TaskPath("gone.TRQv8");
  fs::create_directory(TaskPath("folder.TRQv8"));
  struct Case {
    std::string path;
    std::string message;
  };
  // A missing path and a folder with a task's name are told apart, so the user learns which of the
  // two happened.
  const Case cases[] = {{path, "找不到任务文件：" + path},
                        {TaskPath("folder.TRQv8"), "不是任务文件：" + TaskPath("folder.TRQv8")}};
  for (const Case& c : cases) {
    // Both ways of opening have to refuse alike, so each path is tried with Open and with
    // OpenSnapshot.
    for (bool snapshot : {false, true}) {
      SCOPED_TRACE(c.path + (snapshot ? " snapshot" : ""));
      Status status;
      auto task =
          snapshot ? CrawlTask::OpenSnapshot(c.path, status) : CrawlTask::Open(c.path, status);
      EXPECT_EQ(task, nullptr);
      // rfind with position 0 matches at the very start only, so the message may go on after the
      // expected text.
      EXPECT_EQ(status.message().rfind(c.message, 0), 0u) << status.message();
      // A refused open must not leave an empty task folder beside a file that does not exist.
      EXPECT_FALSE(fs::exists(c.path + ".files"));
    }
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(CrawlTaskTest, BadDatabaseGivesTheStoresMessageAndCreatesNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::string& database)> make;
  };
  const Case cases[] = {
      {"missing", [](const std::string& db) { fs::remove(db); }},
      {"a folder",
       [](const std::string& db) {
         fs::remove(db);
         fs::create_directory(db);
       }},
      {"text", [](const std::string& db) { WriteFile(db, "not a database, just some text\n"); }},
      {"garbage",
       [](const std::string& db) {
         std::string bytes(8192, '\0');
         // Gives the bytes 3, 10, 17 and so on, a file of plausible size that does not begin with
         // SQLite's header.
         for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
         WriteFile(db, bytes);
       }},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TaskPath("t" + std::to_string(i++) + ".TRQv8");
    ASSERT_TRUE(CrawlTask::CreateTask(path, 3, kThreeUrls).ok());
    // This object is never locked. It serves to derive the paths and has no effect on the files.
    const CrawlTask paths(path);
    c.make(paths.database_path());
    // The state is recorded after the damage and before the opens, so later differences can come
    // from the opens alone.
    const bool existed = fs::exists(paths.database_path());
    const bool is_file = fs::is_regular_file(paths.database_path());
    const std::string database_bytes = is_file ? ReadFile(paths.database_path()) : "";
    std::string expected;
    {
      store::CrawlStore direct;
      // The expected text is taken from the store itself, so the test checks that the message is
      // passed on unchanged without fixing its wording. The block ends the direct attempt before
      // the task makes its own.
      expected = direct.OpenStore(paths.database_path(), 3).message();
    }
    ASSERT_FALSE(expected.empty());

    Status status;
    EXPECT_EQ(CrawlTask::Open(path, status), nullptr);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.message(), expected);
    // For the missing database this means that it must stay missing. SQLite can create a file on
    // opening, which would turn a lost database into an empty one.
    EXPECT_EQ(fs::exists(paths.database_path()), existed);
    if (is_file) {
      EXPECT_EQ(ReadFile(paths.database_path()), database_bytes);
    }
    // SQLite keeps its journals and index under the database's name with these endings, and a
    // failed open may leave none of them.
    for (const char* tail : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(fs::exists(paths.database_path() + tail)) << tail;
    }
    // The settings did not change, so the task file stays as created, and
    // the lock is gone.
    EXPECT_EQ(ReadFile(path).find("[performance]"), std::string::npos);
    // A fresh object that gets the lock shows that the failed open has let it go.
    CrawlTask after(path);
    EXPECT_TRUE(after.LockTaskFile().ok());
  }
}

TEST_F(CrawlTaskTest, MissingTemplateCreatesNothing) {
  const std::string empty_program_dir = dir_.File("empty-program");
  fs::create_directory(empty_program_dir);
  // Replaces the fixture's program folder for the rest of this test; TearDown undoes it.
  OverrideProgramDir(empty_program_dir);
  const std::string path = TaskPath();
  const Status status = CrawlTask::CreateTask(path, 3, kThreeUrls);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.message(), kSystemFilesMissing);
  // Neither the file nor the folder may remain, or a second try after the template is repaired
  // would meet leftovers.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".files"));
}

TEST_F(CrawlTaskTest, CreateFailuresSayWhatCouldNotBeMadeAndLeaveNoTaskFile) {
  struct Case {
    const char* name;
    // Spoils one step inside `base`, whose program folder is `program`;
    // gives the task file path.
    std::function<std::string(const std::string& base, const std::string& program)> prepare;
    const char* says;
  };
  // Each case blocks a different step: the task folder, the download folder, the parent path and
  // the database copy. The text in says is the end of the path that could not be made, which the
  // message has to name.
  const Case cases[] = {
      {"task folder is a file",
       [](const std::string& base, const std::string&) {
         WriteFile(base + "/a.TRQv8.files", "x");
         return base + "/a.TRQv8";
       },
       "a.TRQv8.files"},
      {"download folder is a file",
       [](const std::string& base, const std::string&) {
         fs::create_directory(base + "/a.TRQv8.files");
         WriteFile(base + "/a.TRQv8.files/download", "x");
         return base + "/a.TRQv8";
       },
       "a.TRQv8.files/download"},
      {"parent is a file",
       [](const std::string& base, const std::string&) {
         WriteFile(base + "/plain", "x");
         return base + "/plain/a.TRQv8";
       },
       "plain/a.TRQv8.files"},
      {"template is no database",
       [](const std::string& base, const std::string& program) {
         WriteFile(program + "/_dbt", "not a database, just some text\n");
         return base + "/a.TRQv8";
       },
       "a.TRQv8.files/_.mdb"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own base folder and its own template copy, so the damage of one cannot
    // cause the failure of the next.
    const std::string base = dir_.File("case" + std::to_string(i++));
    const std::string program = base + "/program";
    fs::create_directories(program);
    fs::copy_file(TRELLIQ_TEST_TEMPLATE, program + "/_dbt");
    OverrideProgramDir(program);
    const std::string path = c.prepare(base, program);

    const Status status = CrawlTask::CreateTask(path, 3, kThreeUrls);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message().find(c.says), std::string::npos) << status.message();
    EXPECT_FALSE(fs::exists(path));
    // With an error code these calls report a failed lookup as false instead of throwing, which
    // matters because in some cases part of the path is a plain file.
    std::error_code ignored;
    EXPECT_FALSE(fs::exists(path + ".files/_.mdb", ignored));
    if (fs::is_directory(path + ".files", ignored)) {
      for (const fs::directory_entry& e : fs::directory_iterator(path + ".files")) {
        // The search covers the whole name, so journals and temporary copies of the database count
        // as leftovers too.
        EXPECT_EQ(e.path().filename().string().find("_.mdb"), std::string::npos)
            << "left behind: " << e.path();
      }
    }
  }
}

TEST_F(CrawlTaskTest, OpenRemovesBodyFilesThatAnInterruptedRunLeft) {
  const std::string path = TaskPath();
  ASSERT_TRUE(CrawlTask::CreateTask(path, 3, kThreeUrls).ok());
  const CrawlTask paths(path);
  // Three body files, two in the download folder and one in the task folder itself, begin with
  // digits and an underscore. They have to go, while the user's notes and the subfolder, which
  // lack that form, have to stay.
  WriteFile(paths.download_folder() + "/123_logo.png", "image body");
  WriteFile(paths.download_folder() + "/456_", "body without extension");
  WriteFile(paths.task_folder() + "/789_index.html", std::string(4096, 'h'));
  WriteFile(paths.task_folder() + "/notes.txt", "the user's own");
  fs::create_directory(paths.download_folder() + "/kept-folder");
  {
    // A snapshot removes nothing: it writes nothing at all.
    Status status;
    auto snapshot = CrawlTask::OpenSnapshot(path, status);
    ASSERT_NE(snapshot, nullptr) << status.message();
    EXPECT_TRUE(fs::exists(paths.task_folder() + "/789_index.html"));
  }
  Status status;
  auto task = CrawlTask::Open(path, status);
  ASSERT_NE(task, nullptr) << status.message();
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(paths.task_folder())) {
    const std::string name = fs::relative(e.path(), paths.task_folder()).string();
    // The database and its side files are skipped, since the task is open and they belong there.
    if (name.rfind("_.mdb", 0) != 0) left.push_back(name);
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"download", "download/kept-folder", "notes.txt"}));
  // Removing body files must not touch the queue, from which the pages can be fetched again.
  EXPECT_EQ(task->store().StoredCount(StoreTable::kQueue, 0), 3u);
}

TEST_F(CrawlTaskTest, ASnapshotReadsWhileAnotherProcessHoldsTheTaskAndWritesNothing) {
  const std::string path = TaskPath();
  ASSERT_TRUE(CrawlTask::CreateTask(path, 3, kThreeUrls).ok());
  // The depth differs from the 3 given at creation, so the snapshot's value shows that it was read
  // from the file as it is now.
  WriteFile(path, "[general]\nmaxDepth=2\n[urls]\n1=http://a.example/\n");

  // The holder takes one row out of Queue, as a run does, and keeps it.
  ChildProcess holder([&](int out, int in) {
    Status status;
    auto task = CrawlTask::Open(path, status);
    if (!task) return 1;
    UrlRecord records[store::kBatchRows];
    int n = 1;
    // The taken row belongs to a process that is still alive, unlike the rows of a crashed run.
    task->store().FetchLevelBatch(records, n, 0);
    WriteLine(out, "holding " + std::to_string(n));
    WaitForEof(in);
    return 0;
  });
  ASSERT_TRUE(holder.started());
  ASSERT_EQ(holder.ReadLine(), "holding 1");
  const FileIdentity before = IdentityOf(path);
  {
    Status status;
    auto snapshot = CrawlTask::OpenSnapshot(path, status);
    ASSERT_NE(snapshot, nullptr) << status.message();
    EXPECT_FALSE(snapshot->IsLocked());
    EXPECT_EQ(snapshot->settings().max_depth, 2);
    // 3 rows less the one held gives 2. A result of 3 would mean that the snapshot had put back a
    // row which the holder is still working on.
    EXPECT_EQ(snapshot->store().StoredCount(StoreTable::kQueue, 0), 2u);
    snapshot->settings().max_thread = 5;  // never written back
    Status locked;
    // A snapshot takes no lock, and it must not loosen the holder's lock either: an ordinary open
    // is still refused.
    EXPECT_EQ(CrawlTask::Open(path, locked), nullptr);
    EXPECT_EQ(locked.message(), kTaskAlreadyOpen);
  }
  EXPECT_EQ(IdentityOf(path).bytes, before.bytes);
  EXPECT_EQ(IdentityOf(path).inode, before.inode);
  holder.Release();
  // Exit code 0 shows that the holder could close its task normally after the snapshot had come
  // and gone.
  EXPECT_EQ(holder.Wait(), 0);
}

TEST_F(CrawlTaskTest, PermissionsAreToldByTheirRealCause) {
  struct Case {
    const char* name;
    std::function<void(const CrawlTask& paths)> spoil;
    const char* open_says;  // the message of a lock-holding open
    bool snapshot_works;
  };
  // Each case takes away one write permission. Reading stays possible in the first two, so a
  // snapshot works there; the last stops both ways of opening.
  const Case cases[] = {
      {"the task file is read-only",
       [](const CrawlTask& t) { fs::permissions(t.task_file_path(), fs::perms(0444)); },
       "没有写入任务文件的权限", true},
      {"the database is read-only",
       [](const CrawlTask& t) { fs::permissions(t.database_path(), fs::perms(0444)); },
       "任务数据库是只读的", true},
      {"the task folder is read-only",
       [](const CrawlTask& t) { fs::permissions(t.task_folder(), fs::perms(0555)); },
       // SQLite cannot read a WAL database where it may not make its index file.
       "没有写入任务文件夹的权限", false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TaskPath("p" + std::to_string(i++) + ".TRQv8");
    ASSERT_TRUE(CrawlTask::CreateTask(path, 3, kThreeUrls).ok());
    const CrawlTask paths(path);
    // Ownership is handed over before the damage. Otherwise the other user would be stopped by the
    // owner of the files, and the modes set by the case would not be what is tested.
    testing::GiveTree(dir_.path(), testing::kUnprivilegedUid, testing::kUnprivilegedGid);
    c.spoil(paths);
    const std::string task_file = ReadFile(path);
    const std::string database = ReadFile(paths.database_path());

    // File modes do not stop the superuser: the opens run as another user.
    ChildProcess child([&](int out, int) {
      // Privileges are dropped in the child alone, so the parent can still prepare the next case.
      // Exit code 3 keeps a failed drop apart from a wrong message.
      if (!testing::DropPrivileges()) return 3;
      Status status;
      auto task = CrawlTask::Open(path, status);
      WriteLine(out, task ? "opened" : status.message());
      task.reset();
      auto snapshot = CrawlTask::OpenSnapshot(path, status);
      WriteLine(out, snapshot
                         ? "snapshot " +
                               std::to_string(
                                   snapshot->store().StoredCount(StoreTable::kQueue, 0).value_or(0))
                         : status.message());
      return 0;
    });
    ASSERT_TRUE(child.started());
    const std::string opened = child.ReadLine();
    EXPECT_NE(opened.find(c.open_says), std::string::npos) << opened;
    // A lock attempt fails in these cases too, but the user must not be told that the task is open
    // elsewhere when a permission is the cause.
    EXPECT_EQ(opened.find(kTaskAlreadyOpen), std::string::npos) << opened;
    const std::string snapshot = child.ReadLine();
    if (c.snapshot_works) {
      // The 3 is the number of start URLs still queued, so the snapshot really read the database
      // and did not just open it.
      EXPECT_EQ(snapshot, "snapshot 3");
    } else {
      EXPECT_FALSE(snapshot.empty());  // a message, whatever the store says
      EXPECT_EQ(snapshot.rfind("snapshot", 0), std::string::npos) << snapshot;
    }
    EXPECT_EQ(child.Wait(), 0);
    // Whatever the result of the opens, the task file and the database must hold the same bytes as
    // before.
    EXPECT_EQ(ReadFile(path), task_file);
    EXPECT_EQ(ReadFile(paths.database_path()), database);
  }
}

TEST_F(CrawlTaskTest, AddStartUrlsQueuesNewOnesAndKeepsKnownOnesAsTheyAre) {
  const std::string path = TaskPath();
  auto task = CreateAndOpen(path);
  ASSERT_NE(task, nullptr);
  // A URL the crawl has seen before: in His, processed into Page.
  const std::string seen = "http://seen.example/";
  // The false result shows that the URL was new until now. It enters the history without a queue
  // row, like a page that has already been dealt with.
  ASSERT_FALSE(task->store().RegisterUrl(seen));

  StartUrlsAdded added;
  ASSERT_TRUE(
      task->AddStartUrls({"http://new.example/", seen, "http://new.example/2"}, added).ok());
  // The result splits the input in two: URLs that got a queue row and URLs that the history knew
  // already. Both lists keep the order in which they were given.
  EXPECT_EQ(added.queued,
            (std::vector<std::string>{"http://new.example/", "http://new.example/2"}));
  EXPECT_EQ(added.known, std::vector<std::string>{seen});
  std::vector<std::string> urls = kThreeUrls;
  // The known URL joins the settings as well, in its place among the new ones, although it is not
  // queued again.
  urls.insert(urls.end(), {"http://new.example/", seen, "http://new.example/2"});
  EXPECT_EQ(task->settings().urls, urls);
  EXPECT_TRUE(task->SettingsChanged());
  // The 3 rows from creation and 2 new ones make 5. A sixth would mean that the known URL had been
  // queued for another visit.
  EXPECT_EQ(task->store().StoredCount(StoreTable::kQueue, 0), 5u);
  for (const UrlRecord& r : QueueRows(task->store())) {
    EXPECT_EQ(r.level, 0u);
    EXPECT_EQ(r.charset.view(), "-");
    EXPECT_TRUE(task->store().HistoryContains(r.id)) << r.url.view();
  }
  ASSERT_TRUE(task->SaveSettings());
  // Adding changes the settings in memory; it takes the save to bring the six URLs into the task
  // file.
  EXPECT_EQ(ReadSettings(path).urls, urls);

  // Without the lock nothing is added.
  CrawlTask unlocked(path);
  // Reads the six saved URLs, so the last comparison shows that the refused call left this
  // object's list as it was.
  unlocked.ReadSettings();
  EXPECT_FALSE(unlocked.AddStartUrls({"http://other.example/"}, added).ok());
  EXPECT_EQ(unlocked.settings().urls, urls);
}

}  // namespace
}  // namespace trelliq::task
