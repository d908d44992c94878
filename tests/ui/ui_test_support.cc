#include "tests/ui/ui_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/program_paths.h"
#include "base/status.h"
#include "pipeline/run_wiring.h"
#include "task/crawl_task.h"

// POSIX leaves this declaration to the program; posix_spawnp below hands it on so that flock runs
// with the environment of the test.
extern char** environ;

namespace trelliq::ui::testing {

TempDir::TempDir() {
  // mkdtemp replaces the six X characters inside this buffer, so the pattern becomes the real
  // folder name. It is kept in path_ only on success, and the destructor removes nothing when
  // path_ is empty.
  std::string pattern = (std::filesystem::temp_directory_path() / "trelliq-ui-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// A file that cannot be opened reads as an empty string, so OpenedUrls returns an empty list
// before the browser script has run.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ProgramFolder::ProgramFolder() {
  std::error_code error;
  std::filesystem::copy_file(TRELLIQ_TEST_PROGRAM_DIR "/_dbt", dir_.File("_dbt"), error);
  std::filesystem::copy_file(TRELLIQ_TEST_PROGRAM_DIR "/code.ini", dir_.File("code.ini"), error);
  const std::string browser = dir_.File("browser.sh");
  // The script appends its first argument as a line of its own, so opened.txt keeps the URLs in
  // the order of the calls, repeats included.
  WriteFile(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + dir_.File("opened.txt") + "\"\n");
  ::chmod(browser.c_str(), 0755);
  // One cookie of a domain no test visits: an empty file would be refused.
  WriteFile(
      dir_.File("cookies.txt"),
      "# Netscape HTTP Cookie File\nexample.invalid\tFALSE\t/\tFALSE\t4102444800\tname\tvalue\n");
  settings_["browser"] = browser;
  settings_["cookieSource"] = dir_.File("cookies.txt");
  WriteSettings();
  OverrideProgramDir(dir_.path());
}

ProgramFolder::~ProgramFolder() { OverrideProgramDir(""); }

void ProgramFolder::SetSetting(const std::string& key, const std::string& value) {
  // The file is rewritten whole from settings_, so setting a key again replaces its line instead
  // of adding a second one.
  settings_[key] = value;
  WriteSettings();
}

void ProgramFolder::WriteSettings() {
  std::string text = "[reg]\n";
  for (const auto& [key, value] : settings_) text += key + "=" + value + "\n";
  WriteFile(dir_.File("reg.ini"), text);
}

std::vector<std::string> ProgramFolder::OpenedUrls() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(dir_.File("opened.txt")));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string MakeTask(const std::string& folder, const std::string& name, int max_depth,
                     const std::vector<std::string>& start_urls,
                     const std::function<void(task::TaskSettings&)>& adjust) {
  const std::string path = folder + "/" + name;
  if (const Status created = task::CrawlTask::CreateTask(path, max_depth, start_urls); !created) {
    qFatal("cannot create the task %s: %s", path.c_str(), created.message().c_str());
  }
  // Without an adjust function the task stays as CreateTask left it. With one, the task is opened
  // again, changed and saved; any failure ends the test program through qFatal.
  if (adjust) {
    Status status;
    auto task = task::CrawlTask::Open(path, status);
    if (task == nullptr) qFatal("cannot open %s: %s", path.c_str(), status.message().c_str());
    adjust(task->settings());
    if (!task->SaveSettings()) qFatal("cannot save the settings of %s", path.c_str());
  }
  return path;
}

// Returns -1 when the database cannot be opened or the query fails, which keeps an error apart
// from an empty table's 0. The table name is pasted into the SQL, since SQLite cannot bind
// identifiers.
std::int64_t StoredRows(const std::string& database_path, const std::string& table,
                        std::optional<int> level) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and that handle must be closed
    // too.
    sqlite3_close(db);
    return -1;
  }
  std::string sql = "SELECT COUNT(*) FROM " + table;
  if (level) sql += " WHERE level=" + std::to_string(*level);
  sqlite3_stmt* statement = nullptr;
  std::int64_t count = -1;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    count = sqlite3_column_int64(statement, 0);
  }
  // The statement must go before the connection, because sqlite3_close refuses while one is still
  // open. Finalizing null after a failed prepare does nothing.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return count;
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0. Events are processed between tests, which lets timers and queued signals bring the
// condition about.
bool WaitFor(const std::function<bool()>& condition, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeout_ms) return false;
    QTest::qWait(5);
  }
  return true;
}

namespace {

// Stops each ProcessUrl call at the gate before the real processor sees the record; IsFiltered
// goes straight through.
class GatedProcessor final : public engine::UrlProcessor {
 public:
  GatedProcessor(std::unique_ptr<engine::UrlProcessor> real,
                 std::shared_ptr<ProcessorGate::State> state)
      : real_(std::move(real)), state_(std::move(state)) {}

  void ProcessUrl(engine::WorkerSink& sink, store::UrlRecord& record) override {
    {
      std::unique_lock lock(state_->mutex);
      ++state_->waiting;
      // Waiting gives up the mutex, so Hold, Release and waiting() still work meanwhile. With the
      // gate open the lock is kept throughout, and waiting() never sees this thread counted.
      state_->opened.wait(lock, [this] { return !state_->held; });
      --state_->waiting;
    }
    // Counted before the real work begins, so passed() tells how many calls got through the gate,
    // not how many have finished.
    state_->passed.fetch_add(1);
    real_->ProcessUrl(sink, record);
  }
  bool IsFiltered(const task::TaskSettings& settings,
                  const store::UrlRecord& record) const override {
    return real_->IsFiltered(settings, record);
  }

 private:
  std::unique_ptr<engine::UrlProcessor> real_;
  std::shared_ptr<ProcessorGate::State> state_;
};

}  // namespace

engine::ProcessorFactory ProcessorGate::Wrap(engine::ProcessorFactory real) const {
  // The lambda and its processors share ownership of the state, so it stays valid even if the gate
  // object goes first.
  return [real = std::move(real),
          state = state_](task::CrawlTask& task) -> std::unique_ptr<engine::UrlProcessor> {
    std::unique_ptr<engine::UrlProcessor> processor = real(task);
    if (processor == nullptr) return nullptr;
    return std::make_unique<GatedProcessor>(std::move(processor), state);
  };
}

// Stops only calls that reach the gate afterwards; those already past it run on.
void ProcessorGate::Hold() {
  std::lock_guard lock(state_->mutex);
  state_->held = true;
}

void ProcessorGate::Release() {
  {
    std::lock_guard lock(state_->mutex);
    state_->held = false;
  }
  state_->opened.notify_all();
}

int ProcessorGate::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting;
}

int ProcessorGate::passed() const { return state_->passed.load(); }

// With pages = 2 this serves /p1.html and /p2.html, plus an index at / linking to both. With 0 the
// index has no links.
void ServeSite(trelliq::testing::LoopbackServer& server, int pages) {
  std::string index = "<html><head><title>Index</title></head><body>";
  for (int i = 1; i <= pages; ++i) {
    const std::string target = "/p" + std::to_string(i) + ".html";
    index += "<a href=\"" + target + "\">page " + std::to_string(i) + "</a>\n";
    server.Serve(target,
                 trelliq::testing::HtmlReply("<html><head><title>Page " + std::to_string(i) +
                                             "</title></head><body>x</body></html>"));
  }
  index += "</body></html>";
  server.Serve("/", trelliq::testing::HtmlReply(index));
}

BoxAnswerer::BoxAnswerer(QString button_text)
    : button_text_(std::move(button_text)), timer_(new QTimer) {
  QObject::connect(timer_, &QTimer::timeout, [this] { Poll(); });
  timer_->start(10);
}

BoxAnswerer::~BoxAnswerer() { delete timer_; }

// Runs from the timer inside the box's own modal loop, which is how a box that blocks its caller
// gets answered. Other modal widgets are passed over, and only the first message box is handled.
void BoxAnswerer::Poll() {
  if (answered_) return;
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr) return;
  box_.caption = box->windowTitle();
  box_.text = box->text();
  box_.icon = box->icon();
  if (box->defaultButton() != nullptr) box_.default_button = box->defaultButton()->text();
  QAbstractButton* chosen = nullptr;
  for (QAbstractButton* button : box->buttons()) {
    box_.buttons.push_back(button->text());
    if (button->text() == button_text_) chosen = button;
  }
  // Set before the click, since closing the box may run code that opens another one, and that must
  // not be answered or overwrite what was recorded.
  answered_ = true;
  timer_->stop();
  if (chosen != nullptr) {
    chosen->click();
  } else {
    // No button has the wanted text, so the box is dismissed rather than left blocking the test;
    // box_.buttons shows what was on offer.
    box->reject();
  }
}

LockHolder::LockHolder(const std::string& path) {
  int pipe_fds[2];
  // Both pipe ends close on exec, so the child keeps only the copy made as its standard output.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  // -o: the lock stays with flock itself, not with the command it starts.
  std::string flock = "flock", option = "-o", file = path, command_flag = "-c",
              command = "echo locked; exec sleep 60";
  char* argv[] = {flock.data(),        option.data(),  file.data(),
                  command_flag.data(), command.data(), nullptr};
  // A process group of its own, so that the shell and its sleep go with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id equals the child's pid, which is what lets Release signal
  // the group as -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "flock", &actions, &attributes, argv, environ) == 0) pid_ = pid;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // With the parent's write end closed, a child that exits without getting the lock shows up as
  // end of file in WaitLocked.
  output_ = pipe_fds[0];
}

LockHolder::~LockHolder() {
  Release();
  if (output_ >= 0) ::close(output_);
}

// The word is echoed only once flock has the lock, so seeing it proves the lock is held. The text
// is gathered in seen because a read may bring just part of it. Each poll lasts at most 50 ms, so
// the timeout can be overrun by about that much.
bool LockHolder::WaitLocked(int timeout_ms) {
  if (pid_ < 0 || output_ < 0) return false;
  std::string seen;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeout_ms) {
    pollfd ready{output_, POLLIN, 0};
    if (::poll(&ready, 1, 50) > 0) {
      char buffer[64];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) return false;
      seen.append(buffer, static_cast<std::size_t>(n));
      if (seen.find("locked") != std::string::npos) return true;
    }
  }
  return false;
}

void LockHolder::Release() {
  if (pid_ < 0) return;
  ::kill(-pid_, SIGKILL);
  int status = 0;
  // Reaping the child means flock has ended and its lock is gone when Release returns. A wait
  // interrupted by a signal is repeated.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Makes a second Release, such as the destructor's after an explicit one, do nothing, so a
  // reused pid is not signalled.
  pid_ = -1;
}

// The openers show no dialogs; they only count calls or note the table asked for. They point back
// to this object, which must outlive them, and new_task_result is read at each call, so a test may
// change it in between.
DialogOpeners RecordingOpeners::Openers() {
  DialogOpeners openers;
  openers.new_task = [this](MainWindow&) {
    ++new_task;
    return new_task_result;
  };
  openers.properties = [this](MainWindow&) { ++properties; };
  openers.data_view = [this](MainWindow&, int table) { data_views.push_back(table); };
  openers.user_agent = [this](MainWindow&) { ++user_agent; };
  return openers;
}

}  // namespace trelliq::ui::testing
