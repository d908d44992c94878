// The per-URL pipeline end to end, against a server of the tests' own on
// 127.0.0.2: every outcome, the request as the server saw it, connection
// reuse, compressed, slow, stalled and oversized bodies, stops, redirects,
// and the encoding of URLs by the linking page's character set.

#include "pipeline/pipeline.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/resource_strings.h"
#include "base/url_helpers.h"
#include "pipeline/download.h"
#include "pipeline/http_fetch.h"
#include "tests/fetch/compression.h"
#include "tests/fetch/fetch_fixture.h"
#include "tests/fetch/loopback_server.h"

namespace trelliq::pipeline {
namespace {

using testing::Filed;
using testing::FiledRecord;
using testing::HtmlReply;
using testing::HttpReply;
using testing::LoopbackServer;
using testing::MakeReply;
using testing::QueuedRecord;
using testing::RecordingSink;
using testing::TaskLayout;

// A test's environment must not send its loopback traffic to a proxy.
const bool kProxyCleared = [] {
  // libcurl reads http_proxy in lower case only, so HTTP_PROXY needs no entry here. The loop runs
  // during static initialization, before main starts the tests, so no test thread can be reading
  // the environment meanwhile.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(name);
  }
  return true;
}();

// Runs single records through one pipeline shared by the whole test, with a RecordingSink per
// record to show what was filed, logged, queued and counted. Connections therefore persist between
// Process calls while the sink's results start afresh. Set options_ before the first Process or
// pipeline() call, because CreatePipeline runs just once.
class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() { options_.home_dir = layout_.dir().path(); }  // no browser profile there

  // Creates the pipeline on first use, so a test body can still change options_. The check has no
  // lock: a test with several threads must call this once before it starts them.
  engine::UrlProcessor& pipeline() {
    if (!pipeline_) pipeline_ = CreatePipeline(options_);
    return *pipeline_;
  }

  // Processes one record with a sink of its own; returns that sink.
  std::unique_ptr<RecordingSink> Process(store::UrlRecord record,
                                         task::TaskSettings settings = testing::QuickSettings(),
                                         const std::function<void(RecordingSink&)>& prepare = {}) {
    auto sink = std::make_unique<RecordingSink>(layout_.task(), settings);
    // The hook runs before the request, so remembered URLs or a stop threshold are in place when
    // ProcessUrl begins.
    if (prepare) prepare(*sink);
    pipeline().ProcessUrl(*sink, record);
    return sink;
  }
  std::unique_ptr<RecordingSink> Process(const std::string& url,
                                         task::TaskSettings settings = testing::QuickSettings()) {
    return Process(QueuedRecord(url), settings);
  }

  // Members are destroyed in reverse order: the server first, then the pipeline, then the options,
  // and the layout last.
  TaskLayout layout_;
  PipelineOptions options_;
  std::unique_ptr<engine::UrlProcessor> pipeline_;
  LoopbackServer server_;
};

std::string Describe(std::int32_t code) { return DescribeCode(code); }

// Bodies stay in memory: nothing of any outcome may be left on disk.
#define EXPECT_NO_FILES_WRITTEN() \
  EXPECT_EQ(testing::FilesUnder(layout_.dir().path()), std::vector<std::string>{})

// Builds a page with one anchor per href. The hrefs go in unescaped, so they must not contain a
// double quote.
std::string LinkPage(const std::vector<std::string>& hrefs) {
  std::string html = "<html><head><title>links</title></head><body>";
  for (const std::string& href : hrefs) html += "<a href=\"" + href + "\">x</a>";
  return html + "</body></html>";
}

// A port on 127.0.0.2 that accepts connections (the kernel does) but whose
// owner never answers.
class SilentListener {
 public:
  // Binding with port 0 lets the kernel choose a free port, and getsockname then reads back which
  // one it was. The listen call matters: it lets the kernel complete a client's connection, so the
  // client gets past connecting and waits for an answer that does not come.
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, testing::kTestHost, &address.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 8);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on 127.0.0.2 where nothing listens.
int ClosedPort() {
  // Finds a free port the same way as SilentListener but never calls listen, then closes the
  // socket. A connection to the returned port is refused at once instead of waiting for a
  // time-out.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, testing::kTestHost, &address.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// ---------------------------------------------------------------------------
// Outcomes that end before or at the response's headers.

TEST_F(PipelineTest, FilteredUrlsAreNeverRequested) {
  // The run's copy of the scopes decides; the open task's own lists are
  // what a window edits and are never read by a worker.
  task::TaskSettings settings = testing::QuickSettings();
  settings.includeds = {server_.Url("/in/"), "http://2130706433", "http://127.1",
                        "http://[::ffff:127.0.0.1]", "http://[::1]"};
  // This lies inside the included "/in/", so the last case shows that an exclude wins over an
  // include.
  settings.excludeds = {server_.Url("/in/private/")};
  // If a worker read the open task's list instead of the run's copy, "/out/a.html" would pass the
  // filter and reach the server.
  layout_.task().settings().includeds = {server_.Url("/out/")};
  const std::string cases[] = {
      "http://localhost:" + std::to_string(server_.port()) + "/in/a.html",
      "http://LocalHost/in/a.html",
      "http://127.0.0.1:" + std::to_string(server_.port()) + "/in/a.html",
      // Other spellings of 127.0.0.1 that libcurl would connect to.
      "http://2130706433:" + std::to_string(server_.port()) + "/in/a.html",
      "http://127.1:" + std::to_string(server_.port()) + "/in/a.html",
      "http://[::ffff:127.0.0.1]:" + std::to_string(server_.port()) + "/in/a.html",
      "http://[::1]:" + std::to_string(server_.port()) + "/in/a.html",
      server_.Url("/out/a.html"),
      server_.Url("/in/private/a.html"),
  };
  for (const std::string& url : cases) {
    auto sink = Process(url, settings);
    FiledRecord filed = sink->Only();
    EXPECT_EQ(filed.table, Filed::kFiltered) << url;
    EXPECT_EQ(filed.record.status_code, 0u) << url;
    EXPECT_EQ(filed.record.reason.view(), "") << url;
    // The vectors are compared whole, so the order counts as well: a filtered URL is logged first
    // and filed second.
    EXPECT_EQ(sink->events(), (std::vector<std::string>{"PushFilteredLog", "AddFiltered"})) << url;
    // Zero bytes means that not even the fixed accounting for a request was added.
    EXPECT_EQ(sink->bytes(), 0) << url;
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(PipelineTest, FailuresBeforeTheResponseAreFiledWithLibcurlNumbers) {
  SilentListener silent;
  LoopbackServer garbage;
  garbage.Serve("/", HttpReply{"HELLO THERE\r\n", "", false});
  task::TaskSettings settings = testing::QuickSettings();
  // The time-out is in milliseconds. It keeps the silent server's case far below the five seconds
  // allowed for each case.
  settings.conn_timeout = 400;
  struct Case {
    const char* what;
    std::string url;
    std::int32_t code;  // 0: any non-zero number
  };
  // The numbers are libcurl's: 7 could not connect, 28 timed out, 1 unsupported protocol, 3
  // malformed URL. The host in the last case has an empty label between its two dots, so it has no
  // IDNA form. The ftp case points at a server that is up, so a refused connection cannot be what
  // ends it.
  const Case cases[] = {
      {"refused connection", "http://127.0.0.2:" + std::to_string(ClosedPort()) + "/", 7},
      {"no answer within connTimeout", "http://127.0.0.2:" + std::to_string(silent.port()) + "/",
       28},
      {"no HTTP status line", garbage.Url("/"), 0},
      {"a scheme that is not fetched", "ftp://127.0.0.2:" + std::to_string(server_.port()) + "/x",
       1},
      {"a host with no network form", "http://bücher..de/", 3},
  };
  for (const Case& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto sink = Process(c.url, settings);
    FiledRecord filed = sink->Only();
    EXPECT_EQ(filed.table, Filed::kFailed) << c.what;
    if (c.code != 0) {
      EXPECT_EQ(filed.record.status_code, static_cast<std::uint32_t>(c.code)) << c.what;
    } else {
      EXPECT_NE(filed.record.status_code, 0u) << c.what;
    }
    // The expected text is looked up from the number that was filed, so number and description are
    // checked against each other even where the case fixes no number.
    EXPECT_EQ(filed.record.reason.view(),
              Describe(static_cast<std::int32_t>(filed.record.status_code)))
        << c.what;
    EXPECT_FALSE(filed.record.reason.empty()) << c.what << ": code.ini describes it";
    // Here the record is filed before it is logged, the reverse of a filtered URL.
    EXPECT_EQ(sink->events(), (std::vector<std::string>{"AddFailed", "PushFailedLog"})) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.what;
  }
}

TEST_F(PipelineTest, ResponsesJudgedOnTheirHeaders) {
  const std::string big(300000, 'b');  // never read: the verdict comes from the headers
  server_.Serve("/png", MakeReply("200 OK", {"Content-Type: image/png"}, big));
  server_.Serve("/plain", MakeReply("200 OK", {"Content-Type: text/plain; charset=utf-8"}, big));
  // This reply has a Location but no Content-Type. The type is judged first, so it ends as code
  // 1000 rather than 302 and its target is not queued.
  server_.Serve("/untyped-redirect", MakeReply("302 Found", {"Location: /target"}, ""));
  // The value is 13 + 260 = 273 characters long. It does not fit and counts as empty instead of
  // being cut, so the expected reason ends right after the colon.
  server_.Serve("/long-type",
                MakeReply("200 OK", {"Content-Type: text/html; x=" + std::string(260, 'q')}, big));
  server_.Serve("/missing", MakeReply("404 Not Found", {"Content-Type: text/html"}, big));
  server_.Serve("/error", MakeReply("500 Internal Server Error", {"Content-Type: text/html"}, big));
  // The code is filed although there is no description for it, which leaves the reason empty.
  server_.Serve("/unknown-status", MakeReply("599 Whatever", {"Content-Type: text/html"}, big));
  struct Case {
    const char* target;
    std::uint32_t code;
    std::string reason;
  };
  const Case cases[] = {
      {"/png", 1000, "Invalid mime type:image/png"},
      {"/plain", 1000, "Invalid mime type:text/plain; charset=utf-8"},
      {"/untyped-redirect", 1000, "Invalid mime type:"},
      {"/long-type", 1000, "Invalid mime type:"},
      {"/missing", 404, Describe(404)},
      {"/error", 500, Describe(500)},
      {"/unknown-status", 599, ""},
  };
  // Were the description empty, the comparison of reasons for "/missing" below would show very
  // little.
  ASSERT_FALSE(Describe(404).empty());
  for (const Case& c : cases) {
    auto sink = Process(server_.Url(c.target));
    FiledRecord filed = sink->Only();
    EXPECT_EQ(filed.table, Filed::kPage) << c.target;
    EXPECT_EQ(filed.record.status_code, c.code) << c.target;
    EXPECT_EQ(filed.record.reason.view(), c.reason) << c.target;
    // A page judged on its headers is filed first and logged second; a page whose body was
    // processed does it the other way round.
    EXPECT_EQ(sink->events(), (std::vector<std::string>{"AddPage", "PushPageLog"})) << c.target;
    EXPECT_TRUE(sink->links().empty()) << c.target;
    // An answered request counts 2 x 712 bytes, and no body byte was read.
    EXPECT_EQ(sink->bytes(), 2 * kRequestAccountingBytes) << c.target;
  }
  EXPECT_NO_FILES_WRITTEN();
}

TEST_F(PipelineTest, TheRequestAsTheServerSawIt) {
  // Options are set before the first Process call, which creates the pipeline from them.
  options_.program.user_agent = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)";
  options_.program.accept_language = "zh-cn";
  // A 404 ends at the headers and queues nothing, so the three Process calls below give exactly
  // three requests.
  server_.Serve("/dir/page.html?q=1&r=2",
                MakeReply("404 Not Found", {"Content-Type: text/html"}, ""));
  Process(
      QueuedRecord(server_.Url("/dir/page.html?q=1&r=2"), 1, "-", "http://ref.example/from.html"));
  Process(QueuedRecord(server_.Url("/dir/page.html?q=1&r=2"), 1, "-", ""));
  task::TaskSettings no_referrer = testing::QuickSettings();
  // The record does have a referrer here, so its absence from the third request can come only from
  // this setting.
  no_referrer.omit_referrer = true;
  Process(QueuedRecord(server_.Url("/dir/page.html?q=1&r=2"), 1, "-", "http://ref.example/"),
          no_referrer);

  std::vector<testing::ReceivedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  const testing::ReceivedRequest& first = requests[0];
  EXPECT_EQ(first.request_line, "GET /dir/page.html?q=1&r=2 HTTP/1.1");
  // Lines are compared as received, in order and with their spacing: the last four have no space
  // after the colon, the first four do.
  std::vector<std::string> expected = {
      "Host: 127.0.0.2:" + std::to_string(server_.port()),
      "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)",
      "Accept: */*",
      "Referer: http://ref.example/from.html",
      "Accept-Language:zh-cn",
      "Accept-Encoding:gzip, deflate",
      "Connection:Keep-Alive",
      "UA-CPU:x86",
  };
  EXPECT_EQ(first.header_lines, expected);
  // No referrer when the record has none, or when it must be left out.
  expected.erase(expected.begin() + 3);
  // The erased element at index 3 was the Referer line, so the other seven lines must remain
  // unchanged and in the same order.
  EXPECT_EQ(requests[1].header_lines, expected);
  EXPECT_EQ(requests[2].header_lines, expected);
}

TEST_F(PipelineTest, AnEmptyAcceptLanguageIsSentEmpty) {
  // libcurl takes a custom line that ends at the colon as an order to drop that header, so sending
  // one with no value needs its own handling in the request code.
  options_.program.accept_language = "";
  server_.Serve("/", MakeReply("404 Not Found", {"Content-Type: text/html"}, ""));
  Process(server_.Url("/"));
  ASSERT_EQ(server_.Requests().size(), 1u);
  const testing::ReceivedRequest request = server_.Requests()[0];
  // Header() gives an empty string for an absent header too, so presence has to be checked
  // separately.
  EXPECT_TRUE(request.HasHeader("Accept-Language"));
  EXPECT_EQ(request.Header("Accept-Language"), "");
}

TEST_F(PipelineTest, LastModifiedFitsItsFieldOrIsAbsent) {
  const std::string date = "Wed, 21 Oct 2015 07:28:00 GMT";  // 29 characters
  server_.Serve("/dated",
                MakeReply("200 OK", {"Content-Type: text/html", "Last-Modified: " + date}, ""));
  // This value is 37 characters long and too long for the field. It is left out whole, not cut to
  // a partial date.
  server_.Serve("/long", MakeReply("200 OK",
                                   {"Content-Type: text/html",
                                    "Last-Modified: Wednesday, 21-Oct-2015 07:28:00 GMT+0"},
                                   ""));
  // The empty bodies end as "File null"; the field is set before the download.
  auto dated = Process(server_.Url("/dated"));
  EXPECT_EQ(dated->Only().record.updated.view(), date);
  EXPECT_EQ(dated->Only().record.status_code, kCodeFileNull);
  auto long_value = Process(server_.Url("/long"));
  EXPECT_EQ(long_value->Only().record.updated.view(), "");
}

// What a server writes into a header reaches the records as valid UTF-8
// with its control characters shown, never acted on by a terminal.
TEST_F(PipelineTest, HeaderValuesAreStoredAsSafeText) {
  // ESC ] 0 ; x BEL is the sequence that sets a terminal's window title, so printing this value
  // raw would act on the terminal.
  server_.Serve(
      "/escape-location",
      MakeReply("302 Found", {"Content-Type: text/html", "Location: /n\x1b]0;x\x07\rY"}, ""));
  // U+009B is the one-character form of ESC [. The literal is split because a hex escape takes in
  // every hex digit that follows, and "\x9b2J" would swallow the 2.
  server_.Serve("/c1-location", MakeReply("302 Found",
                                          {"Content-Type: text/html",
                                           "Location: /a\xc2\x9b"
                                           "2J"},
                                          ""));
  // The lone byte E9 is not valid UTF-8. Read as ISO-8859-1 it is é, so this value is converted
  // and nothing in it is replaced.
  server_.Serve("/latin1-location",
                MakeReply("302 Found", {"Content-Type: text/html", "Location: /caf\xe9.html"}, ""));
  server_.Serve("/bad-type", MakeReply("200 OK", {"Content-Type: image/png\x1b[2J\xff"}, "x"));
  server_.Serve(
      "/dated",
      MakeReply("200 OK", {"Content-Type: text/html", "Last-Modified: Wed,\r21 Oct\x1b 2015\x7f"},
                ""));
  struct Case {
    const char* target;
    std::string reason;
    std::string updated;
    std::string queued;  // empty: nothing queued
  };
  // Conversion alone does not stop a redirect: the Latin-1 target becomes "/café.html" and is
  // queued. A target in which a control character was replaced is only kept as the reason, because
  // the stored text is no longer the address the server sent.
  const Case cases[] = {
      // ESC, BEL and a bare CR show as their pictures; such a target is not followed.
      {"/escape-location", "/n\u241b]0;x\u2407\u240dY", "", ""},
      {"/c1-location", "/a\ufffd2J", "", ""},
      // Bytes that are not UTF-8 are ISO-8859-1.
      {"/latin1-location", "/caf\u00e9.html", "", server_.Url("/café.html")},
      {"/bad-type", "Invalid mime type:image/png\u241b[2J\u00ff", "", ""},
      {"/dated", "File null", "Wed,\u240d21 Oct\u241b 2015\u2421", ""},
  };
  // One loop covers three fields: the redirect target and the media type end up in reason, the
  // date in updated.
  for (const Case& c : cases) {
    auto sink = Process(server_.Url(c.target));
    FiledRecord filed = sink->Only();
    EXPECT_EQ(filed.record.reason.view(), c.reason) << c.target;
    EXPECT_EQ(filed.record.updated.view(), c.updated) << c.target;
    std::vector<store::UrlRecord> links = sink->links();
    if (c.queued.empty()) {
      EXPECT_TRUE(links.empty()) << c.target;
    } else {
      // The assertion must come before links[0] is read, since an empty vector has no such
      // element.
      ASSERT_EQ(links.size(), 1u) << c.target;
      EXPECT_EQ(links[0].url.view(), c.queued) << c.target;
    }
  }
}

TEST(StoredHeaderTextTest, KeepsTextAndShowsControls) {
  struct Case {
    std::string raw;
    std::string stored;
    bool replaced;
  };
  // A control below 0x20 becomes U+2400 plus its value, so ESC, 0x1B, gives U+241B; DEL gives
  // U+2421. C1 controls have no picture and become U+FFFD. The bytes ED A0 80 are no valid UTF-8,
  // so they are read singly: ED and A0 are printable in ISO-8859-1, while 80 is a C1 control and
  // sets the flag. C0 AF holds no control, so its flag stays false. The NUL case passes its length
  // because a plain literal would end at the NUL.
  const Case cases[] = {
      {"text/html; charset=utf-8", "text/html; charset=utf-8", false},
      {"中文 页", "中文 页", false},
      {"caf\xe9", "caf\u00e9", false},
      {std::string("a\0b", 3), "a\u2400b", true},
      {"\x1b[31m", "\u241b[31m", true},
      {"a\x7f", "a\u2421", true},
      {"\xc2\x85", "\ufffd", true},                  // NEL, a C1 control in UTF-8
      {"\x85\xe9", "\ufffd\u00e9", true},            // the same byte read as ISO-8859-1
      {"\xed\xa0\x80", "\u00ed\u00a0\ufffd", true},  // a surrogate is not UTF-8
      {"\xc0\xaf", "\u00c0\u00af", false},           // nor an overlong form
  };
  for (const Case& c : cases) {
    // The flag starts as the opposite of what is expected, so a call that leaves it untouched
    // fails the check.
    bool replaced = !c.replaced;
    EXPECT_EQ(StoredHeaderText(c.raw, &replaced), c.stored) << c.raw;
    EXPECT_EQ(replaced, c.replaced) << c.raw;
  }
}

// ---------------------------------------------------------------------------
// Redirects.

TEST_F(PipelineTest, RedirectsAreFiledAndTheirTargetQueuedAtTheSameLevel) {
  // The path has 1 + 300 + 5 = 306 characters, more than the reason field holds but not too long
  // for a URL.
  const std::string long_location = "/" + std::string(300, 'l') + ".html";
  server_.Serve("/a/b.html",
                MakeReply("301 Moved Permanently",
                          {"Content-Type: text/html", "Location: /new/page.html"}, ""));
  server_.Serve(
      "/a/rel.html",
      MakeReply("302 Found", {"Content-Type: text/html", "Location: ../up.html?x=1"}, ""));
  server_.Serve("/a/abs.html",
                MakeReply("307 Temporary Redirect",
                          {"Content-Type: text/html", "Location: http://other.example/z"}, ""));
  server_.Serve("/a/none.html",
                MakeReply("301 Moved Permanently", {"Content-Type: text/html"}, ""));
  server_.Serve(
      "/a/long.html",
      MakeReply("302 Found", {"Content-Type: text/html", "Location: " + long_location}, ""));
  server_.Serve("/a/mail.html",
                MakeReply("302 Found", {"Content-Type: text/html", "Location: mailto:x@y.z"}, ""));
  struct Case {
    const char* target;
    std::uint32_t code;
    std::string reason;
    std::string queued;  // empty: nothing queued
  };
  // The reason keeps the Location as the server wrote it, while the queued URL is the resolved
  // one: "../up.html?x=1" seen from "/a/rel.html" gives "/up.html?x=1". The long target is cut to
  // 253 characters in the reason, yet queued whole. Without a Location the status description is
  // used, and a mailto target is recorded but not queued.
  const Case cases[] = {
      {"/a/b.html", 301, "/new/page.html", server_.Url("/new/page.html")},
      {"/a/rel.html", 302, "../up.html?x=1", server_.Url("/up.html?x=1")},
      {"/a/abs.html", 307, "http://other.example/z", "http://other.example/z"},
      {"/a/none.html", 301, Describe(301), ""},
      {"/a/long.html", 302, long_location.substr(0, 253), server_.Url(long_location)},
      {"/a/mail.html", 302, "mailto:x@y.z", ""},
  };
  for (const Case& c : cases) {
    // Level, character set, referrer and title get distinctive values so that the checks on the
    // queued link can tell where each came from.
    store::UrlRecord record =
        QueuedRecord(server_.Url(c.target), 3, "gb2312", "http://ref.example/");
    record.title.Assign("from the linking page");
    auto sink = Process(record);
    FiledRecord filed = sink->Only();
    EXPECT_EQ(filed.table, Filed::kPage) << c.target;
    EXPECT_EQ(filed.record.status_code, c.code) << c.target;
    EXPECT_EQ(filed.record.reason.view(), c.reason) << c.target;
    // The filed record stays under the URL that was requested; the target appears in its reason
    // and in the queue.
    EXPECT_EQ(filed.record.url.view(), server_.Url(c.target)) << c.target;
    std::vector<store::UrlRecord> links = sink->links();
    if (c.queued.empty()) {
      EXPECT_TRUE(links.empty()) << c.target;
      continue;
    }
    ASSERT_EQ(links.size(), 1u) << c.target;
    const store::UrlRecord& link = links[0];
    EXPECT_EQ(link.url.view(), c.queued) << c.target;
    // The id is the hash of the target's URL. An id copied from the redirecting record would make
    // the two look the same.
    EXPECT_EQ(link.id, HashUrl(c.queued)) << c.target;
    EXPECT_EQ(link.level, 3u) << c.target;
    // The link inherits the page that led to the redirect as its referrer, not the redirecting
    // URL. The level stays 3 as well, so a redirect does not use up depth.
    EXPECT_EQ(link.referrer.view(), "http://ref.example/") << c.target;
    EXPECT_EQ(link.charset.view(), "gb2312") << c.target;
    EXPECT_EQ(link.title.view(), "from the linking page") << c.target;
    EXPECT_EQ(link.updated.view(), "") << c.target;
  }
}

TEST_F(PipelineTest, RedirectLoopsEndAtTheHistory) {
  server_.Serve("/loop1",
                MakeReply("302 Found", {"Content-Type: text/html", "Location: /loop2"}, ""));
  server_.Serve("/loop2",
                MakeReply("302 Found", {"Content-Type: text/html", "Location: /loop1"}, ""));
  server_.Serve("/self",
                MakeReply("301 Moved", {"Content-Type: text/html", "Location: /self"}, ""));
  for (const char* start : {"/loop1", "/self"}) {
    // A crawl in miniature: one history, the queue fed by what was accepted.
    RecordingSink sink(layout_.task(), testing::QuickSettings());
    // The start counts as already known, as if it had been queued earlier. For "/loop1" the target
    // "/loop2" is accepted and its way back to "/loop1" refused, so two records are taken. "/self"
    // is refused at once, so one is.
    sink.Remember(server_.Url(start));
    std::deque<store::UrlRecord> queue = {QueuedRecord(server_.Url(start))};
    std::size_t taken = 0;
    // The limit of ten ends the test with a failure, instead of letting it run on, if a loop is
    // ever followed.
    while (!queue.empty() && taken < 10) {
      store::UrlRecord record = queue.front();
      queue.pop_front();
      // links() grows over the sink's whole life, so the old size marks where this record's
      // additions begin.
      std::size_t known = sink.links().size();
      pipeline().ProcessUrl(sink, record);
      ++taken;
      std::vector<store::UrlRecord> links = sink.links();
      for (std::size_t i = known; i < links.size(); ++i) queue.push_back(links[i]);
    }
    EXPECT_TRUE(queue.empty()) << start;
    EXPECT_EQ(taken, std::string_view(start) == "/loop1" ? 2u : 1u) << start;
  }
}

// ---------------------------------------------------------------------------
// Connections.

TEST_F(PipelineTest, ConnectionsAreReusedPerHostAndPort) {
  // Both servers share one address and differ in port, so a pool that looked at the host alone
  // would mix up their connections.
  LoopbackServer second;
  for (LoopbackServer* server : {&server_, &second}) {
    for (const char* target : {"/1", "/2", "/3"}) {
      server->Serve(target, MakeReply("404 Not Found", {"Content-Type: text/html"}, ""));
    }
  }
  // Several URLs, from several workers (sinks), on two ports.
  for (const char* target : {"/1", "/2", "/3"}) {
    // The two servers take turns, so each connection sits idle while the other is in use and has
    // to be found again for the next target.
    Process(server_.Url(target));
    Process(second.Url(target));
  }
  EXPECT_EQ(server_.Requests().size(), 3u);
  EXPECT_EQ(server_.ConnectionCount(), 1);
  EXPECT_EQ(second.ConnectionCount(), 1);
}

TEST_F(PipelineTest, ConcurrentWorkersShareThePoolSafely) {
  constexpr int kWorkers = 4;
  constexpr int kUrlsEach = 6;
  for (int i = 0; i < kWorkers * kUrlsEach; ++i) {
    // There are 4 x 6 = 24 targets. Worker w asks for w * 6 + i, so worker 1 has "/p6" to "/p11"
    // and no two workers share a URL.
    server_.Serve("/p" + std::to_string(i),
                  MakeReply("404 Not Found", {"Content-Type: text/html"}, ""));
  }
  std::vector<std::unique_ptr<RecordingSink>> sinks;
  for (int w = 0; w < kWorkers; ++w) {
    // A sink is used by a single thread while the workers run, so what they really share is the
    // pipeline.
    sinks.push_back(std::make_unique<RecordingSink>(layout_.task(), testing::QuickSettings()));
  }
  // This call creates the pipeline on the main thread. Made inside the workers, the calls would
  // race on the unlocked check in pipeline().
  engine::UrlProcessor& shared = pipeline();
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    // w is captured by value because the loop goes on changing it while the threads start; the
    // references are to objects that outlive the join.
    workers.emplace_back([&, w] {
      for (int i = 0; i < kUrlsEach; ++i) {
        store::UrlRecord record =
            QueuedRecord(server_.Url("/p" + std::to_string(w * kUrlsEach + i)));
        shared.ProcessUrl(*sinks[w], record);
      }
    });
  }
  // The join comes before the sinks are read, so the records of a worker are complete and visible
  // here.
  for (std::thread& worker : workers) worker.join();
  for (const auto& sink : sinks) {
    std::vector<FiledRecord> filed = sink->filed();
    ASSERT_EQ(filed.size(), static_cast<std::size_t>(kUrlsEach));
    for (const FiledRecord& f : filed) EXPECT_EQ(f.record.status_code, 404u);
  }
  EXPECT_EQ(server_.Requests().size(), static_cast<std::size_t>(kWorkers * kUrlsEach));
  // Never more connections than workers at once; reused otherwise.
  EXPECT_LE(server_.ConnectionCount(), kWorkers);
}

TEST(HttpClientTest, IdleConnectionsAreBoundedOldestClosedFirst) {
  // More hosts than the pool keeps: each answered once, then the first and
  // the last asked again.
  constexpr std::size_t kServers = kMaxIdleChannelsTotal + 3;
  std::vector<std::unique_ptr<LoopbackServer>> servers;
  for (std::size_t i = 0; i < kServers; ++i) {
    servers.push_back(std::make_unique<LoopbackServer>());
    servers.back()->Serve("/", MakeReply("200 OK", {"Content-Type: text/html"}, "<p>hi</p>"));
  }
  // The client is used directly, without a pipeline, since the number of idle channels cannot be
  // read from a sink.
  HttpClient client(FetchOptions{"bench", "zh-cn", ""});
  // The lambda returns nothing, which the ASSERT macros inside it require. A failed one leaves
  // only the lambda, not the test.
  auto fetch = [&](LoopbackServer& server) {
    std::int32_t error = 0;
    const HostConnection* connection = client.FindConnection(server.Url("/"), error);
    ASSERT_NE(connection, nullptr);
    auto request = client.NewRequest(*connection, server.Url("/"), "", "-", 936, error);
    ASSERT_NE(request, nullptr);
    // The time-outs must be in place before Send, which is the first call that waits on the
    // server.
    request->SetTimeouts(2000);
    ASSERT_EQ(request->Send(), 0);
    char buffer[5120];
    ReadResult read;
    // The loop that follows reads until no bytes come. An HTTP/1.1 connection can carry another
    // request only when the previous response has been read to its end.
    std::string body;
    while ((read = request->Read(buffer, sizeof buffer)).bytes > 0) body.append(buffer, read.bytes);
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(body, "<p>hi</p>");
  };
  for (auto& server : servers) fetch(*server);
  // The host entries are not bounded, the idle channels are: three more servers than the limit
  // leave the first three without an idle connection.
  EXPECT_EQ(client.ConnectionCount(), kServers);
  EXPECT_EQ(client.IdleChannelCount(), kMaxIdleChannelsTotal);
  // The first server lost its channel and must accept a second connection. Keeping that one costs
  // the oldest channel still idle, not the newest, so the last server is reached over its first
  // connection.
  fetch(*servers.front());
  fetch(*servers.back());
  EXPECT_EQ(servers.front()->ConnectionCount(), 2) << "its idle connection was closed";
  EXPECT_EQ(servers.back()->ConnectionCount(), 1) << "its idle connection was kept";
}

// ---------------------------------------------------------------------------
// Bodies.

TEST_F(PipelineTest, BodyLimitsAndFailures) {
  constexpr std::size_t kLimit = 5120 * 1024;
  // The limit is 5242880 bytes. With 1024 more the body is 5121 whole kilobytes, the smallest
  // count above it.
  HttpReply over =
      MakeReply("200 OK", {"Content-Type: video/mp4"}, std::string(kLimit + 1024, 'v'));
  HttpReply empty = MakeReply("200 OK", {"Content-Type: text/html"}, "");
  HttpReply short_body = MakeReply("200 OK", {"Content-Type: text/html", "Content-Length: 9000"},
                                   std::string(1000, 's'));
  // The reply states its own Content-Length of 9000, so the server must not add the true one.
  // Closing after 1000 bytes then ends the transfer short of what was promised, libcurl's error
  // 18.
  short_body.add_content_length = false;
  short_body.close_after = true;
  HttpReply stalled = MakeReply("200 OK", {"Content-Type: text/html"}, std::string(20000, 's'));
  // The connection stays open but goes quiet after 6000 of the 20000 bytes, so conn_timeout ends
  // the wait and not the end of the stream.
  stalled.stall_after = 6000;
  // Zero bytes compress to a tiny fraction of their size, so this body passes the download limit
  // and is refused only while it is being decompressed, 4096 bytes beyond the maximum.
  HttpReply bomb = MakeReply("200 OK", {"Content-Type: text/html", "Content-Encoding: gzip"},
                             testing::Compress(std::string(kMaxDecompressedBytes + 4096, '\0'),
                                               testing::kGzipWindow, Z_BEST_SPEED));
  HttpReply bad_gzip = MakeReply("200 OK", {"Content-Type: text/html", "Content-Encoding: GZip"},
                                 "this is not gzip at all");
  HttpReply bad_deflate =
      MakeReply("200 OK", {"Content-Type: text/html", "Content-Encoding: deflate"},
                "this is not deflate at all");
  server_.Serve("/over", over);
  server_.Serve("/empty", empty);
  server_.Serve("/short", short_body);
  server_.Serve("/stalled", stalled);
  server_.Serve("/bomb", bomb);
  server_.Serve("/bad-gzip", bad_gzip);
  server_.Serve("/bad-deflate", bad_deflate);
  task::TaskSettings settings = testing::QuickSettings();
  // Half a second bounds the stalled case, which otherwise has nothing to end it early.
  settings.conn_timeout = 500;
  struct Case {
    const char* target;
    Filed table;
    std::uint32_t code;
    std::string reason;
  };
  // A transfer that breaks off goes to the failed table with libcurl's number. A body that arrived
  // but was rejected is a page with a code of the program's own. Broken deflate data shares code
  // and text with broken gzip.
  const Case cases[] = {
      {"/over", Filed::kPage, 1001, "Invalid file size:5121 Kb"},
      {"/empty", Filed::kPage, 1002, "File null"},
      {"/short", Filed::kFailed, 18, Describe(18)},
      {"/stalled", Filed::kFailed, 28, Describe(28)},
      {"/bomb", Filed::kPage, 1005, "gzip Fail"},
      {"/bad-gzip", Filed::kPage, 1005, "gzip Fail"},
      {"/bad-deflate", Filed::kPage, 1005, "gzip Fail"},
  };
  for (const Case& c : cases) {
    auto sink = Process(server_.Url(c.target), settings);
    FiledRecord filed = sink->Only();
    EXPECT_EQ(filed.table, c.table) << c.target;
    EXPECT_EQ(filed.record.status_code, c.code) << c.target;
    EXPECT_EQ(filed.record.reason.view(), c.reason) << c.target;
  }
  // Not even the bodies that could not be decompressed leave a file.
  EXPECT_NO_FILES_WRITTEN();
}

TEST_F(PipelineTest, BodiesUpTo5120KilobytesAreDownloaded) {
  // The limit is judged in whole kilobytes when the buffer grows: 5120 KB
  // and 1023 bytes more still pass.
  for (std::size_t size : {std::size_t{5120 * 1024}, std::size_t{5120 * 1024 + 1023}}) {
    server_.Serve("/big", MakeReply("200 OK", {"Content-Type: video/mp4"}, std::string(size, 'v')));
    auto sink = Process(server_.Url("/big"));
    FiledRecord filed = sink->Only();
    EXPECT_EQ(filed.table, Filed::kPage) << size;
    EXPECT_EQ(filed.record.status_code, 200u) << size;
    EXPECT_EQ(filed.record.reason.view(), Describe(200) + ":Anchor=0,Other=0") << size;
    // The count is exact: for the smaller body it is 1424 + 5242880 = 5244304, so a chunk counted
    // twice or left out would show.
    EXPECT_EQ(sink->bytes(), static_cast<std::int64_t>(2 * kRequestAccountingBytes + size)) << size;
  }
  EXPECT_NO_FILES_WRITTEN();
}

TEST_F(PipelineTest, DownloadTimeoutIsJudgedAfterEachChunk) {
  // Pieces of 100 bytes every 100 ms make about three seconds. The 3000 bytes do not fill a chunk
  // of 5120, so elapsed time is first judged when the whole body is in, though the limit of one
  // second passed long before. In whole seconds that reads as 2 or 3, depending on scheduling.
  HttpReply slow = MakeReply("200 OK", {"Content-Type: text/html"}, std::string(3000, 's'));
  slow.piece_bytes = 100;
  slow.piece_delay = std::chrono::milliseconds(100);
  server_.Serve("/slow", slow);
  task::TaskSettings settings = testing::QuickSettings();
  settings.file_timeout = 1;
  auto sink = Process(server_.Url("/slow"), settings);
  FiledRecord filed = sink->Only();
  EXPECT_EQ(filed.table, Filed::kPage);
  EXPECT_EQ(filed.record.status_code, kCodeDownloadTimeout);
  EXPECT_TRUE(filed.record.reason.view() == "Download timeout:2s" ||
              filed.record.reason.view() == "Download timeout:3s")
      << filed.record.reason.view();
  EXPECT_NO_FILES_WRITTEN();
}

// Stops the sink's run from another thread once `when` says so (or after
// five seconds), and notes the moment.
class Stopper {
 public:
  // The thread starts in the constructor body, after the other members are set up, and works on
  // them through this. The sink is held by reference and must outlive the object.
  Stopper(RecordingSink& sink, std::function<bool()> when) : sink_(sink) {
    thread_ = std::thread([this, when = std::move(when)] {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      // done_ lets Join end the polling early when the URL finished before the condition came
      // true. The sink is stopped in that case too.
      while (!done_ && !when() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // The moment is taken just before Stop, so the delay measured from it includes the stop
      // itself.
      stopped_at_ = std::chrono::steady_clock::now();
      sink_.Stop();
    });
  }
  ~Stopper() { Join(); }
  // Waits for the thread. done_ has to be set first, or the join could last until the deadline.
  // The joinable check lets the destructor call this again after a test already has.
  void Join() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Read this only after Join: the time point is not atomic, and the join is what makes the
  // thread's write visible.
  std::chrono::steady_clock::time_point stopped_at() const { return stopped_at_; }

 private:
  RecordingSink& sink_;
  std::atomic<bool> done_{false};
  std::chrono::steady_clock::time_point stopped_at_;
  std::thread thread_;
};

// A stop that cuts a URL short before its outcome is known files nothing:
// the record goes back to the queue, so the resumed run visits it. Every
// wait on the server ends at once, whatever the server is doing.
TEST_F(PipelineTest, AStopGivesTheRecordBackToTheQueueWhereverItWaits) {
  SilentListener silent;
  HttpReply trickling_head = MakeReply("200 OK", {"Content-Type: text/html"}, "<html></html>");
  // Forty lines at 200 ms each need about eight seconds, so the stop after 300 ms falls among the
  // headers and well before the ten-second time-out.
  for (int i = 0; i < 40; ++i) trickling_head.head += "X-Line-" + std::to_string(i) + ": x\r\n";
  trickling_head.head_line_delay = std::chrono::milliseconds(200);
  server_.Serve("/trickling-head", trickling_head);
  HttpReply slow_body = MakeReply("200 OK", {"Content-Type: text/html"}, std::string(40000, 's'));
  slow_body.piece_bytes = 1000;
  slow_body.piece_delay = std::chrono::milliseconds(20);
  server_.Serve("/slow-body", slow_body);
  HttpReply silent_body = MakeReply("200 OK", {"Content-Type: text/html"}, std::string(9000, 's'));
  // The headers arrive but not a single body byte, so the wait being cut short is the one for the
  // first chunk.
  silent_body.stall_after = 0;
  server_.Serve("/silent-body", silent_body);
  HttpReply stalled_body = MakeReply("200 OK", {"Content-Type: text/html"}, std::string(9000, 's'));
  // Of the 6000 bytes sent, the first chunk takes 5120 and the second holds 6000 - 5120 = 880 when
  // the server goes quiet.
  stalled_body.stall_after = 6000;
  server_.Serve("/stalled-body", stalled_body);

  // Long time-outs: only the stop may end these waits early.
  task::TaskSettings settings = testing::QuickSettings();
  settings.conn_timeout = 10000;
  settings.file_timeout = 60;
  struct Case {
    const char* what;
    std::string url;
    std::int64_t stop_after_bytes;  // 0: stop 300 ms after the start
  };
  // Waits that deliver no countable bytes are stopped by the clock, the other two by the byte
  // count. For the stalled body the threshold is 1424 + 5120 = 6544, reached once the first chunk
  // has been counted.
  const Case cases[] = {
      {"a server that never answers", "http://127.0.0.2:" + std::to_string(silent.port()) + "/", 0},
      {"headers that trickle in", server_.Url("/trickling-head"), 0},
      {"a body arriving slowly", server_.Url("/slow-body"), 2 * kRequestAccountingBytes + 1},
      {"a body that never starts", server_.Url("/silent-body"), 0},
      // The second chunk waits with 880 bytes in hand.
      {"a body that stalls", server_.Url("/stalled-body"), 2 * kRequestAccountingBytes + 5120},
  };
  for (const Case& c : cases) {
    RecordingSink sink(layout_.task(), settings);
    const auto started = std::chrono::steady_clock::now();
    // The condition runs on the stopper's thread and refers to c, sink and started. The stopper is
    // declared after them and so is joined before they go away.
    Stopper stopper(sink, [&] {
      return c.stop_after_bytes > 0
                 ? sink.bytes() >= c.stop_after_bytes
                 : std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300);
    });
    store::UrlRecord record = QueuedRecord(c.url);
    pipeline().ProcessUrl(sink, record);
    // The time is taken before Join, so waiting for the stopper's thread does not count as part of
    // the delay.
    const auto returned = std::chrono::steady_clock::now();
    stopper.Join();
    // This must be the sole event: a log line or a table entry besides it would record an outcome
    // for a URL that is to be visited again.
    EXPECT_EQ(sink.events(), std::vector<std::string>{"ReturnToQueue"}) << c.what;
    // Two seconds lie far below the time-outs of 10 and 60 seconds, so a time-out cannot pass for
    // the stop.
    EXPECT_LT(returned - stopper.stopped_at(), std::chrono::seconds(2)) << c.what;
  }
  EXPECT_NO_FILES_WRITTEN();
}

TEST_F(PipelineTest, ChunksAreAtMost5120BytesAndStopIsSeenAfterTheFirst) {
  server_.Serve("/big", MakeReply("200 OK", {"Content-Type: text/html"}, std::string(100000, 'b')));
  // The threshold is one byte above the request's own 1424, so the first chunk crosses it.
  auto sink = Process(QueuedRecord(server_.Url("/big")), testing::QuickSettings(),
                      [](RecordingSink& s) { s.StopAtBytes(2 * kRequestAccountingBytes + 1); });
  EXPECT_EQ(sink->Only().table, Filed::kQueue);
  // The total is exactly 1424 + 5120 = 6544: the first chunk was full, and no second one was read
  // from the remaining 94880 bytes.
  EXPECT_EQ(sink->bytes(), static_cast<std::int64_t>(2 * kRequestAccountingBytes + 5120));
}

// The whole header block has connTimeout once the request is out; lines that
// keep coming do not restart it.
TEST_F(PipelineTest, HeadersHaveOneDeadlineHoweverSlowlyTheyCome) {
  HttpReply trickling = MakeReply("200 OK", {"Content-Type: text/html"}, "<html></html>");
  // Twenty lines at 200 ms take about four seconds. No single gap comes near the limit of 1000 ms,
  // so a deadline restarted by each line would let this reply through.
  for (int i = 0; i < 20; ++i) trickling.head += "X-Line-" + std::to_string(i) + ": x\r\n";
  trickling.head_line_delay = std::chrono::milliseconds(200);
  server_.Serve("/trickling", trickling);
  HttpReply slow = HtmlReply(LinkPage({"/a.html"}));
  // Two extra lines at 100 ms leave the header block late but within the second, so slowness alone
  // is no failure.
  slow.head += "X-One: 1\r\nX-Two: 2\r\n";
  slow.head_line_delay = std::chrono::milliseconds(100);
  server_.Serve("/slow-but-in-time", slow);
  task::TaskSettings settings = testing::QuickSettings();
  settings.conn_timeout = 1000;

  const auto started = std::chrono::steady_clock::now();
  auto trickled = Process(server_.Url("/trickling"), settings);
  EXPECT_EQ(trickled->Only().table, Filed::kFailed);
  EXPECT_EQ(trickled->Only().record.status_code, 28u);
  // The bound lies between the one-second deadline and the four seconds that the whole header
  // block would need.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));

  auto in_time = Process(server_.Url("/slow-but-in-time"), settings);
  EXPECT_EQ(in_time->Only().record.reason.view(), Describe(200) + ":Anchor=1,Other=0");
}

// ---------------------------------------------------------------------------
// URLs going out in the linking page's character set.

TEST_F(PipelineTest, PathQueryAndReferrerGoOutInTheRecordsCharacterSet) {
  struct Case {
    const char* charset;
    const char* target;
    const char* referrer;
  };
  // 中文 is D6 D0 CE C4 in GB2312 and E4 B8 AD E6 96 87 in UTF-8. The record holds the same
  // characters in all three cases; its character set alone decides which bytes are escaped.
  const Case cases[] = {
      {"gb2312", "/%D6%D0%CE%C4/a.html?q=%D6%D0", "http://ref.example/%D6%D0%CE%C4.html"},
      {"utf-8", "/%E4%B8%AD%E6%96%87/a.html?q=%E4%B8%AD",
       "http://ref.example/%E4%B8%AD%E6%96%87.html"},
      // Without conversion the characters go out as the UTF-8 they are, escaped.
      {"-", "/%E4%B8%AD%E6%96%87/a.html?q=%E4%B8%AD", "http://ref.example/%E4%B8%AD%E6%96%87.html"},
  };
  for (const Case& c : cases) {
    server_.Serve(c.target, MakeReply("404 Not Found", {"Content-Type: text/html"}, ""));
    // The second and third cases have the same target, so requests from earlier cases are counted
    // here and cut off before the check.
    std::size_t before = server_.RequestsFor(c.target).size();
    auto sink = Process(QueuedRecord(server_.Url("/中文/a.html?q=中"), 0, c.charset,
                                     "http://ref.example/中文.html"));
    EXPECT_EQ(sink->Only().record.status_code, 404u) << c.charset;
    std::vector<testing::ReceivedRequest> seen = server_.RequestsFor(c.target);
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(seen.size(), 1u) << c.charset << ": the server saw "
                               << server_.Requests().back().request_line;
    // The referrer is converted along with the URL, so both name a page in the same encoding.
    EXPECT_EQ(seen[0].Header("Referer"), c.referrer) << c.charset;
  }
}

TEST_F(PipelineTest, AReferrerCannotAddHeadersOfItsOwn) {
  server_.Serve("/", MakeReply("404 Not Found", {"Content-Type: text/html"}, ""));
  Process(QueuedRecord(server_.Url("/"), 0, "-", "http://ref.example/a b\r\nX-Injected: 1"));
  ASSERT_EQ(server_.Requests().size(), 1u);
  testing::ReceivedRequest request = server_.Requests()[0];
  EXPECT_FALSE(request.HasHeader("X-Injected"));
  // CR and LF go out as %0D%0A and the spaces as %20, so the text stays inside the one Referer
  // line and cannot begin another.
  EXPECT_EQ(request.Header("Referer"), "http://ref.example/a%20b%0D%0AX-Injected:%201");
}

TEST_F(PipelineTest, InternationalHostsGoOutInIdnaFormThroughTheProxy) {
  // The proxy variables are the platform's proxy settings; the loopback
  // server stands in for the proxy and sees the absolute URL.
  server_.Serve("http://xn--fsqu00a.xn--0zwm56d/%D6%D0%CE%C4.html",
                MakeReply("404 Not Found", {"Content-Type: text/html"}, ""));
  // The variable is set before Process creates the pipeline, so it is in place both at creation
  // and at the request.
  setenv("http_proxy", server_.Url("").c_str(), 1);
  // Either spelling of no_proxy could exempt the host and send the request past the proxy.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  auto sink = Process(QueuedRecord("http://例子.测试/中文.html", 0, "gb2312"));
  // This comes before the first assertion, because a failed ASSERT would leave the test with the
  // proxy still set for those that follow.
  unsetenv("http_proxy");
  EXPECT_EQ(sink->Only().record.status_code, 404u);
  std::vector<testing::ReceivedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // A proxy receives the absolute URL in the request line, which shows two encodings at once: the
  // host in IDNA form and the path in the record's gb2312.
  EXPECT_EQ(requests[0].request_line,
            "GET http://xn--fsqu00a.xn--0zwm56d/%D6%D0%CE%C4.html HTTP/1.1");
  EXPECT_EQ(requests[0].Header("Host"), "xn--fsqu00a.xn--0zwm56d");
}

// ---------------------------------------------------------------------------
// Processed pages: parsed, their links offered, their files gone.

TEST_F(PipelineTest, AProcessedPageCountsTheLinksTheEngineAccepted) {
  server_.Serve("/site/index.html",
                HtmlReply("<html><head><title>Hello 页面</title></head><body>"
                          "<a href=\"new1.html\">1</a><a href=\"/known.html\">k</a>"
                          "<a href=\"new2.html#part\">2</a><a href=\"mailto:a@b.c\">m</a>"
                          "<iframe src=\"frame.html\"></iframe></body></html>"));
  // "/known.html" is in the history before the page is parsed, so its link is refused and not
  // counted.
  auto sink = Process(QueuedRecord(server_.Url("/site/index.html"), 2), testing::QuickSettings(),
                      [&](RecordingSink& s) { s.Remember(server_.Url("/known.html")); });
  FiledRecord filed = sink->Only();
  EXPECT_EQ(filed.table, Filed::kPage);
  EXPECT_EQ(filed.record.status_code, 200u);
  // Of the four anchors, new1 and new2 count. The known one is refused and the mailto link is not
  // a page. The iframe is the one under Other.
  EXPECT_EQ(filed.record.reason.view(), Describe(200) + ":Anchor=2,Other=1");
  EXPECT_EQ(filed.record.title.view(), "Hello 页面");
  EXPECT_EQ(sink->events().back(), "AddPage");
  // For a processed page the log entry comes just before the filing.
  EXPECT_EQ(sink->events()[sink->events().size() - 2], "PushPageLog");
  std::vector<std::pair<std::string, std::uint32_t>> links;
  for (const store::UrlRecord& link : sink->links()) links.emplace_back(link.url.str(), link.level);
  // Anchors go one level deeper than the page, from 2 to 3, while the frame stays at the page's
  // level. The fragment "#part" is dropped from the queued URL.
  EXPECT_EQ(links, (std::vector<std::pair<std::string, std::uint32_t>>{
                       {server_.Url("/site/new1.html"), 3},
                       {server_.Url("/site/new2.html"), 3},
                       {server_.Url("/site/frame.html"), 2}}));
  EXPECT_NO_FILES_WRITTEN();
}

TEST_F(PipelineTest, AtTheDeepestLevelOnlyFramesAndRefreshesAreQueued) {
  server_.Serve("/deep.html",
                HtmlReply("<html><head><meta http-equiv=\"REFRESH\" content=\"5; url=next.html\">"
                          "</head><body><a href=\"a.html\">a</a><a href=\"b.html\">b</a>"
                          "<iframe src=\"f.html\"></iframe></body></html>"));
  task::TaskSettings settings = testing::QuickSettings();
  // The page is itself at level 2, so its anchors would be at 3 and are left out. The refresh and
  // the frame stay at 2 and are queued.
  settings.max_depth = 2;
  auto sink = Process(QueuedRecord(server_.Url("/deep.html"), 2), settings);
  EXPECT_EQ(sink->Only().record.reason.view(), Describe(200) + ":Anchor=0,Other=2");
  for (const store::UrlRecord& link : sink->links()) EXPECT_EQ(link.level, 2u) << link.url.view();
}

TEST_F(PipelineTest, CompressedPagesAreDecompressedAndParsed) {
  const std::string page = LinkPage({"/found.html"});
  struct Case {
    const char* target;
    const char* encoding;
    int window;
  };
  // The name "deflate" covers two formats, data with a zlib wrapper and raw data, and both must
  // work. The encoding's name is matched without regard to case. Window 0 marks the case that is
  // sent uncompressed.
  const Case cases[] = {
      {"/gzip", "gzip", testing::kGzipWindow},
      {"/gzip-capitals", "GZIP", testing::kGzipWindow},
      {"/deflate-zlib", "deflate", testing::kZlibWindow},
      {"/deflate-raw", "Deflate", testing::kRawDeflateWindow},
      {"/identity", "identity", 0},
  };
  for (const Case& c : cases) {
    std::string body = c.window == 0 ? page : testing::Compress(page, c.window);
    server_.Serve(c.target, MakeReply("200 OK",
                                      {"Content-Type: text/html",
                                       std::string("Content-Encoding: ") + c.encoding},
                                      body));
    // The sink is new in each pass, so "/found.html" is unknown again and counts as an accepted
    // link every time.
    auto sink = Process(server_.Url(c.target));
    EXPECT_EQ(sink->Only().record.reason.view(), Describe(200) + ":Anchor=1,Other=0") << c.target;
    ASSERT_EQ(sink->offered().size(), 1u) << c.target;
    EXPECT_EQ(sink->offered()[0].url.view(), server_.Url("/found.html")) << c.target;
    EXPECT_EQ(testing::FilesUnder(layout_.dir().path()), std::vector<std::string>{}) << c.target;
  }
}

TEST_F(PipelineTest, BodiesThatArriveSlowlyOrAtTheLimitAreProcessed) {
  // The 6000 spaces push the page beyond one chunk of 5120, and the 700-byte pieces do not divide
  // a chunk evenly, so chunks have to be put together from partial reads.
  HttpReply slow = HtmlReply(LinkPage({"/s.html"}) + std::string(6000, ' '));
  slow.piece_bytes = 700;
  slow.piece_delay = std::chrono::milliseconds(15);
  server_.Serve("/slow", slow);
  std::string at_limit = LinkPage({"/l.html"});
  // The padding brings the page to exactly 5242880 bytes, the largest body in whole kilobytes, and
  // the link at its start must still be found.
  at_limit += std::string(5120 * 1024 - at_limit.size(), ' ');
  server_.Serve("/limit", HtmlReply(at_limit));
  server_.Serve("/video",
                MakeReply("200 OK", {"Content-Type: video/mp4"}, std::string(9000, '\x01')));
  struct Case {
    const char* target;
    const char* counts;
  };
  for (const Case& c : {Case{"/slow", ":Anchor=1,Other=0"}, Case{"/limit", ":Anchor=1,Other=0"},
                        Case{"/video", ":Anchor=0,Other=0"}}) {
    auto sink = Process(server_.Url(c.target));
    FiledRecord filed = sink->Only();
    EXPECT_EQ(filed.record.status_code, 200u) << c.target;
    EXPECT_EQ(filed.record.reason.view(), Describe(200) + c.counts) << c.target;
  }
  EXPECT_NO_FILES_WRITTEN();
}

TEST_F(PipelineTest, LinkCountsAreNotCutTo16Bits) {
  std::string page = "<html><body>";
  // 65537 is 65536 + 1, so a 16-bit count would show 1. The hrefs are all different, so none is
  // refused as a duplicate.
  for (int i = 0; i < 65537; ++i) page += "<a href=\"/l" + std::to_string(i) + "\">.</a>";
  page += "</body></html>";
  server_.Serve("/many", HtmlReply(page));
  auto sink = Process(QueuedRecord(server_.Url("/many")), testing::QuickSettings(),
                      [](RecordingSink& s) { s.CountLinksOnly(); });
  EXPECT_EQ(sink->Only().record.reason.view(), Describe(200) + ":Anchor=65537,Other=0");
  // The sink's own tally is compared as well, so the number in the reason must match what was
  // really accepted.
  EXPECT_EQ(sink->accepted_count(), 65537u);
}

TEST_F(PipelineTest, LinksGoOutInTheCharacterSetOfThePageThatHoldsThem) {
  struct Case {
    const char* page;
    std::string body;
    const char* charset;
    const char* sent;
  };
  // The first page holds the path as raw GB2312 bytes, the second as UTF-8. Each is served
  // together with the escaped form that its link must be requested under.
  const Case cases[] = {
      {"/gb.html",
       "<html><head><meta charset=\"gb2312\"></head><body>"
       "<a href=\"/\xD6\xD0\xCE\xC4/a.html\">\xD6\xD0</a></body></html>",
       "gb2312", "/%D6%D0%CE%C4/a.html"},
      {"/utf8.html",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
       "</head><body><a href=\"/中文/b.html\">中</a></body></html>",
       "utf-8", "/%E4%B8%AD%E6%96%87/b.html"},
  };
  for (const Case& c : cases) {
    server_.Serve(c.page, HtmlReply(c.body));
    server_.Serve(c.sent, MakeReply("404 Not Found", {"Content-Type: text/html"}, ""));
    auto page_sink = Process(server_.Url(c.page));
    std::vector<store::UrlRecord> links = page_sink->links();
    ASSERT_EQ(links.size(), 1u) << c.page;
    // The character set comes from the page's meta tag, not from the record the page was fetched
    // with, and it travels with the link.
    EXPECT_EQ(links[0].charset.view(), c.charset) << c.page;
    // The link, taken from the queue as it was filed, reaches the server in
    // the page's own encoding.
    auto link_sink = Process(links[0]);
    EXPECT_EQ(link_sink->Only().record.status_code, 404u) << c.page;
    EXPECT_EQ(server_.RequestsFor(c.sent).size(), 1u) << c.page;
  }
}

TEST_F(PipelineTest, RelativeLinksOfAPageAtANonAsciiPathKeepItsCharacters) {
  // The page's URL goes out escaped, but its links resolve against the URL as
  // the record holds it: an absolute and a relative spelling of the same
  // link give the same record, so the page behind them is crawled once.
  const std::string body =
      "<html><head><meta charset=\"gb2312\"></head><body>"
      "<a href=\"b.html\">b</a><a href=\"/\xD6\xD0\xCE\xC4/b.html\">b</a></body></html>";
  // The server knows the page by its escaped GB2312 path, while the record below holds the plain
  // characters.
  server_.Serve("/%D6%D0%CE%C4/a.html", HtmlReply(body));
  auto sink = Process(QueuedRecord(server_.Url("/中文/a.html"), 0, "gb2312"));
  std::vector<store::UrlRecord> links = sink->links();
  // Two anchors give one link: "b.html" resolved against "/中文/a.html" equals the absolute
  // spelling. Against the escaped URL it would become "/%D6%D0%CE%C4/b.html" and count as a second
  // page.
  ASSERT_EQ(links.size(), 1u) << sink->Only().record.reason.view();
  EXPECT_EQ(links[0].url.view(), server_.Url("/中文/b.html"));
  // The referrer holds the page's characters too, ready to be encoded when the link is requested.
  EXPECT_EQ(links[0].referrer.view(), server_.Url("/中文/a.html"));
  EXPECT_EQ(sink->Only().record.reason.view(), Describe(200) + ":Anchor=1,Other=0");
}

}  // namespace
}  // namespace trelliq::pipeline
