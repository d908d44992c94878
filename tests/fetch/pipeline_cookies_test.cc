// The run's cookie store through real requests: cookies set by responses
// reach later requests of any worker, browser cookies are sent from the
// start, and the program's jar carries cookies from one run to the next.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "pipeline/pipeline.h"
#include "tests/fetch/fetch_fixture.h"
#include "tests/fetch/loopback_server.h"

namespace trelliq::pipeline {
namespace {

using testing::LoopbackServer;
using testing::MakeReply;
using testing::QueuedRecord;
using testing::RecordingSink;
using testing::TaskLayout;

// Drives real requests through a pipeline and reads back the Cookie header that the loopback
// server received. The constructor sets up targets that answer 404, one of them with two
// Set-Cookie lines, and the tests fill options_ before they call CreatePipeline. A pipeline object
// stands for a run: CookieSentTo gives each request a new sink, so what one request learns can
// reach the next through the pipeline and not through the sink. Tests that look at the jar or its
// warning first let the pipeline go out of scope. Warnings gather in warnings_ for the whole test.
class CookieRunTest : public ::testing::Test {
 protected:
  CookieRunTest() {
    // The home folder is the layout's own, so the default browser lookup finds a profile only
    // where a test has put one.
    options_.home_dir = layout_.dir().path();
    options_.on_warning = [this](const std::string& message) { warnings_.push_back(message); };
    // The session cookie has no Max-Age and so ends with the run; kept lasts 86400 seconds, one
    // day, and may go into the jar.
    server_.Serve("/set", MakeReply("404 Not Found",
                                    {"Content-Type: text/html", "Set-Cookie: session=s1; Path=/",
                                     "Set-Cookie: kept=k1; Path=/; Max-Age=86400"},
                                    ""));
    for (const char* target : {"/check", "/check2"}) {
      server_.Serve(target, MakeReply("404 Not Found", {"Content-Type: text/html"}, ""));
    }
  }

  // Requests a target with a new worker's sink; returns the Cookie header sent.
  std::string CookieSentTo(engine::UrlProcessor& pipeline, const std::string& target) {
    RecordingSink sink(layout_.task(), testing::QuickSettings());
    store::UrlRecord record = QueuedRecord(server_.Url(target));
    // Tests ask for the same target repeatedly, so the count shows whether this call sent
    // anything. On the second "/check" it goes from 1 to 2 and the last request is the new one.
    std::size_t before = server_.RequestsFor(target).size();
    pipeline.ProcessUrl(sink, record);
    std::vector<testing::ReceivedRequest> seen = server_.RequestsFor(target);
    // The marker differs from an empty header, so a comparison with "" fails if nothing was sent.
    return seen.size() > before ? seen.back().Header("Cookie") : "(no request)";
  }

  std::string CookiesTxt(const std::vector<std::string>& lines) {
    std::string text = "# Netscape HTTP Cookie File\n";
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  TaskLayout layout_;
  LoopbackServer server_;
  PipelineOptions options_;
  std::vector<std::string> warnings_;
};

TEST_F(CookieRunTest, ResponsesSetCookiesForLaterRequestsOfAnyWorker) {
  auto pipeline = CreatePipeline(options_);
  EXPECT_EQ(CookieSentTo(*pipeline, "/check"), "");
  CookieSentTo(*pipeline, "/set");
  std::string sent = CookieSentTo(*pipeline, "/check");
  EXPECT_NE(sent.find("session=s1"), std::string::npos) << sent;
  EXPECT_NE(sent.find("kept=k1"), std::string::npos) << sent;
  // Another run has a cookie store of its own.
  auto other = CreatePipeline(options_);
  // The first pipeline still holds both cookies here, so an empty header shows that the store is
  // not shared between pipelines.
  EXPECT_EQ(CookieSentTo(*other, "/check2"), "");
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(CookieRunTest, BrowserCookiesFromACookiesTxtAreSent) {
  const std::string path = layout_.dir().File("browser-cookies.txt");
  testing::WriteBytes(path,
                      CookiesTxt({"127.0.0.2\tFALSE\t/\tFALSE\t4000000000\tbrowser\tb1",
                                  "127.0.0.2\tFALSE\t/other\tFALSE\t4000000000\tpathed\tp1",
                                  "elsewhere.example\tFALSE\t/\tFALSE\t4000000000\tfar\tf1"}));
  options_.program.cookie_source = path;
  auto pipeline = CreatePipeline(options_);
  EXPECT_EQ(CookieSentTo(*pipeline, "/check"), "browser=b1");
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(CookieRunTest, TheDefaultFirefoxProfilesCookiesAreSent) {
  const std::string profile = layout_.dir().File(".mozilla/firefox/p.default");
  std::filesystem::create_directories(profile);
  // With IsRelative=1 the Path is taken from the folder of profiles.ini, which gives the profile
  // folder created above.
  testing::WriteBytes(layout_.dir().File(".mozilla/firefox/profiles.ini"),
                      "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\nDefault=1\n");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((profile + "/cookies.sqlite").c_str(), &db), SQLITE_OK);
  // The row is marked HttpOnly, which keeps a cookie from page scripts but not from requests, so
  // it must still be sent.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT "
                         "NOT NULL DEFAULT '', name TEXT, value TEXT, host TEXT, path TEXT, expiry "
                         "INTEGER, isSecure INTEGER, isHttpOnly INTEGER);"
                         "INSERT INTO moz_cookies (name, value, host, path, expiry, isSecure, "
                         "isHttpOnly) VALUES ('fx', 'f1', '127.0.0.2', '/', 4000000000, 0, 1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  auto pipeline = CreatePipeline(options_);
  EXPECT_EQ(CookieSentTo(*pipeline, "/check"), "fx=f1");
}

TEST_F(CookieRunTest, AnUnreadableSourceIsReportedOnceAndTheRunGoesOn) {
  const std::string path = layout_.dir().File("no-such-cookies.txt");
  options_.program.cookie_source = path;
  auto pipeline = CreatePipeline(options_);
  EXPECT_EQ(CookieSentTo(*pipeline, "/check"), "");
  CookieSentTo(*pipeline, "/set");
  EXPECT_NE(CookieSentTo(*pipeline, "/check"), "");
  // Three requests ran, yet there is one warning: the source is reported per run, not per request.
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find(path), std::string::npos) << warnings_[0];
}

TEST_F(CookieRunTest, TheJarCarriesCookiesSetDuringARunToTheNext) {
  const std::string jar = layout_.dir().File("data/trelliq/cookies.txt");
  const std::string browser = layout_.dir().File("browser-cookies.txt");
  testing::WriteBytes(browser, CookiesTxt({"127.0.0.2\tFALSE\t/\tFALSE\t4000000000\tbrowser\tb1"}));
  options_.cookie_jar_path = jar;
  options_.program.cookie_source = browser;
  {
    // The inner scope ends this run before the jar is examined and before the next run reads it.
    auto first_run = CreatePipeline(options_);
    CookieSentTo(*first_run, "/set");
  }
  struct stat info {};
  ASSERT_EQ(stat(jar.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string saved = testing::ReadBytes(jar);
  EXPECT_NE(saved.find("kept\tk1"), std::string::npos) << "a persistent cookie of the run";
  EXPECT_EQ(saved.find("session"), std::string::npos) << "a session cookie ends with its run";
  EXPECT_EQ(saved.find("browser"), std::string::npos) << "browser cookies stay the browser's";

  options_.program.cookie_source.clear();  // the next run has no browser cookies
  auto next_run = CreatePipeline(options_);
  // The exact match also shows that neither the session cookie nor the browser's came back through
  // the jar.
  EXPECT_EQ(CookieSentTo(*next_run, "/check"), "kept=k1");
}

TEST_F(CookieRunTest, AJarThatCannotBeWrittenIsReported) {
  // A regular file stands where the jar's folder would be, so opening the jar fails whatever
  // rights the user running the test has.
  const std::string blocker = layout_.dir().File("not-a-folder");
  testing::WriteBytes(blocker, "x");
  options_.cookie_jar_path = blocker + "/cookies.txt";
  {
    auto run = CreatePipeline(options_);
    CookieSentTo(*run, "/set");
  }
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("cookies.txt"), std::string::npos) << warnings_[0];
  EXPECT_EQ(warnings_[0].find("k1"), std::string::npos) << "no cookie value in a message";
}

}  // namespace
}  // namespace trelliq::pipeline
