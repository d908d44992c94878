// End to end: trelliq-cli crawls sites served by a real nginx on 127.0.0.2,
// the sample site of samples/site and a larger site generated here, and the
// tables it stores are checked row by row. Runs are stopped with SIGINT,
// killed with SIGKILL and resumed; a second crawl of a task in use is
// refused. The timers run 25 times faster than real time
// (TRELLIQ_TIMER_SCALE) so that a run of hundreds of pages takes seconds;
// their rules stay the same.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/url_helpers.h"
#include "store/store.h"
#include "task/crawl_task.h"
#include "tests/cli/subprocess.h"
#include "tests/cli/test_support.h"
#include "tests/e2e/nginx_server.h"

namespace trelliq {
namespace {

namespace fs = std::filesystem;
using store::StoreTable;
using testing::ChildProcess;
using testing::ProcessResult;

constexpr const char* kTimerScale = "TRELLIQ_TIMER_SCALE=25";
constexpr int kGeneratedPages = 364;  // a full 3-ary tree of levels 0 to 5

// One stored row as text, without its time stamp: what two runs of the same
// site must agree on.
using Tables = std::vector<std::string>;

std::string RowText(StoreTable table, const store::UrlRecord& r) {
  std::ostringstream text;
  text << store::TableName(table) << " | " << r.url.view() << " | level " << r.level << " | "
       << r.status_code << " | " << r.reason.view() << " | " << r.title.view() << " | "
       << r.charset.view() << " | " << r.referrer.view();
  return text.str();
}

// A URL with its %XX escapes decoded: the crawl keeps the spelling a link was
// resolved to (a path below an escaped page URL stays escaped), and the
// checks compare what the URLs mean.
std::string PercentDecoded(std::string_view url) {
  std::string out;
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() &&
        std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(url[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(url.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += url[i];
    }
  }
  return out;
}

std::string PagePath(int i) { return (i % 7 == 3 ? "页面" : "p") + std::to_string(i) + ".html"; }

// A site whose every page has exactly one parent, so that which page finds
// a link first, and so every link count, does not depend on the order in
// which parallel workers finish.
void GenerateSite(const std::string& root) {
  fs::create_directories(root);
  for (int i = 0; i < kGeneratedPages; ++i) {
    std::ostringstream html;
    html << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>第" << i
         << "页</title></head><body><h1>第" << i << "页</h1>\n";
    for (int child = 3 * i + 1; child <= 3 * i + 3 && child < kGeneratedPages; ++child) {
      html << "<a href=\"" << PagePath(child) << "\">下一层 " << child << "</a>\n";
    }
    if (i > 0) html << "<a href=\"" << PagePath((i - 1) / 3) << "\">上一层</a>\n";
    if (i % 10 == 1) html << "<a href=\"gone-" << i << ".html\">不存在</a>\n";
    if (i == 0) {
      html << "<a href=\"http://www.example.invalid/\">外部</a>\n"
           << "<a href=\"http://127.0.0.2:1/closed.html\">没有服务器</a>\n";
    }
    if (i % 2 == 0) {  // long enough for nginx to send it compressed
      for (int k = 0; k < 20; ++k) html << "<p>正文内容，用来填充网页的长度。Filler text.</p>\n";
    }
    html << "</body></html>\n";
    testing::WriteWholeFile(root + "/" + PagePath(i), html.str());
  }
}

class EndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<testing::TempFolder>();
    home_ = folder_->File("home");
    if (!testing::MakeProgramHome(home_)) return;
    generated_root_ = folder_->File("generated");
    GenerateSite(generated_root_);
    if (testing::NginxServer::Executable().empty()) return;
    sample_server_ = std::make_unique<testing::NginxServer>(
        std::string(TRELLIQ_SOURCE_DIR) + "/samples/site", folder_->File("nginx-sample"));
    generated_server_ =
        std::make_unique<testing::NginxServer>(generated_root_, folder_->File("nginx-generated"));
  }
  static void TearDownTestSuite() {
    sample_server_.reset();
    generated_server_.reset();
    reference_.reset();
    folder_.reset();
  }

  void SetUp() override {
    if (testing::NginxServer::Executable().empty()) {
      GTEST_SKIP()
          << "nginx is not installed: the end-to-end tests need it (bash scripts/setup.sh)";
    }
    ASSERT_TRUE(sample_server_ && sample_server_->started()) << sample_server_->error();
    ASSERT_TRUE(generated_server_ && generated_server_->started()) << generated_server_->error();
  }

  static std::vector<std::string> CliArgs(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TRELLIQ_CLI_PATH, "--home", home_};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  static ProcessResult Cli(const std::vector<std::string>& args) {
    return testing::RunProcess(CliArgs(args), {kTimerScale}, std::chrono::seconds(180));
  }

  // A new task for the generated site with six workers and no speed limit
  // to speak of; the external link is cut away by an exclude scope.
  static std::string NewGeneratedTask(const std::string& name) {
    const std::string path = folder_->File(name);
    const std::string origin = generated_server_->Origin();
    EXPECT_EQ(Cli({"new", path, "--depth", "5", origin + "/" + PagePath(0)}).exit_code, 0);
    EXPECT_EQ(Cli({"set", path, "maxThread=6", "kbMaxDownloadSpeed=256", "connTimeout=5",
                   "--exclude", "http://www.example.invalid/"})
                  .exit_code,
              0);
    return path;
  }

  static Tables ReadTables(const std::string& path) {
    Tables rows;
    Status status;
    auto task = task::CrawlTask::Open(path, status);
    EXPECT_NE(task, nullptr) << status.message();
    if (!task) return rows;
    for (int t = 0; t < store::kStoreTableCount; ++t) {
      const auto table = static_cast<StoreTable>(t);
      task->store().ReadSorted(
          table, store::SortKey::kUrl, false, 1000000,
          [&](const store::UrlRecord& r) { rows.push_back(RowText(table, r)); });
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  static int CountRows(const Tables& tables, const std::string& prefix) {
    return static_cast<int>(std::count_if(
        tables.begin(), tables.end(),
        [&](const std::string& row) { return row.compare(0, prefix.size(), prefix) == 0; }));
  }

  // Crawls the task to its end and checks that it ended as completed; gives
  // what the crawl printed.
  static std::string CrawlToTheEnd(const std::string& path) {
    const ProcessResult r = Cli({"crawl", path});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("停止(已完成)"), std::string::npos) << r.out;
    return r.out;
  }

  // The tables of one uninterrupted run of the generated site.
  static const Tables& Reference() {
    if (reference_ == nullptr) {
      const std::string path = NewGeneratedTask("reference.TRQv8");
      CrawlToTheEnd(path);
      reference_ = std::make_unique<Tables>(ReadTables(path));
    }
    return *reference_;
  }

  // Starts `crawl --log` and waits until it has logged `lines` records.
  static std::unique_ptr<ChildProcess> StartCrawl(const std::string& path, int lines) {
    auto child = std::make_unique<ChildProcess>(CliArgs({"crawl", path, "--log"}),
                                                std::vector<std::string>{kTimerScale});
    EXPECT_TRUE(child->started());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::count(child->out().begin(), child->out().end(), '\n') < lines + 1 &&
           std::chrono::steady_clock::now() < deadline) {
      child->WaitForOutput("\n\n", std::chrono::milliseconds(20));  // collects output meanwhile
    }
    return child;
  }

  static std::unique_ptr<testing::TempFolder> folder_;
  static std::string home_;
  static std::string generated_root_;
  static std::unique_ptr<testing::NginxServer> sample_server_;
  static std::unique_ptr<testing::NginxServer> generated_server_;
  static std::unique_ptr<Tables> reference_;
};

std::unique_ptr<testing::TempFolder> EndToEndTest::folder_;
std::string EndToEndTest::home_;
std::string EndToEndTest::generated_root_;
std::unique_ptr<testing::NginxServer> EndToEndTest::sample_server_;
std::unique_ptr<testing::NginxServer> EndToEndTest::generated_server_;
std::unique_ptr<Tables> EndToEndTest::reference_;

TEST_F(EndToEndTest, TheSampleSiteStoresItsExpectedTables) {
  const std::string origin = sample_server_->Origin();
  const std::string path = folder_->File("sample.TRQv8");
  ASSERT_EQ(Cli({"new", path, origin + "/index.html"}).exit_code, 0);
  ASSERT_EQ(Cli({"set", path, "maxThread=6", "kbMaxDownloadSpeed=256", "--include", origin + "/"})
                .exit_code,
            0);
  const std::string crawled = CrawlToTheEnd(path);

  const auto describe = [](int code) { return DescribeCodeFrom(home_ + "/code.ini", code); };
  // The summary breaks the pages down by status code.
  EXPECT_NE(
      crawled.find("网页 按状态代码：\n  200  37 个  " + describe(200) + "\n  302  1 个  " +
                   describe(302) + "\n  404  1 个  " + describe(404) + "\n  1000  1 个  " +
                   (describe(1000).empty() ? std::string("内容类型不符") : describe(1000)) + "\n"),
      std::string::npos)
      << crawled;
  const auto page = [&](int code, int anchors, int others) {
    return describe(code) + ":Anchor=" + std::to_string(anchors) +
           ",Other=" + std::to_string(others);
  };
  struct Expected {
    std::string table;
    std::string path;
    int level;
    int code;
    std::string reason;
    std::string title;  // checked when not empty
  };
  const std::vector<Expected> expected = {
      {"Page", "/index.html", 0, 200, page(200, 10, 0), "Trelliq 示例站点"},
      {"Page", "/新闻/index.html", 1, 200, page(200, 8, 0), "新闻中心"},
      {"Page", "/新闻/第1篇.html", 2, 200, page(200, 1, 0), "第1篇新闻"},
      {"Page", "/新闻/第2篇.html", 2, 200, page(200, 0, 0), ""},
      {"Page", "/新闻/第3篇.html", 2, 200, page(200, 0, 0), ""},
      {"Page", "/新闻/第4篇.html", 2, 200, page(200, 0, 0), ""},
      {"Page", "/新闻/第5篇.html", 2, 200, page(200, 0, 0), ""},
      {"Page", "/新闻/第6篇.html", 2, 200, page(200, 0, 0), ""},
      {"Page", "/新闻/第7篇.html", 2, 200, page(200, 0, 0), ""},
      {"Page", "/新闻/第8篇.html", 2, 200, page(200, 0, 0), ""},
      {"Page", "/新闻/归档/2023年.html", 3, 200, page(200, 1, 0), "新闻归档 2023年"},
      {"Page", "/新闻/归档/2022年.html", 4, 200, page(200, 1, 0), ""},
      // The deepest level yields no anchors: 2020年.html is never queued.
      {"Page", "/新闻/归档/2021年.html", 5, 200, page(200, 0, 0), ""},
      {"Page", "/gb/index.html", 1, 200, page(200, 7, 0), "国标编码的网页"},
      {"Page", "/gb/page1.html", 2, 200, page(200, 0, 0), "国标网页第1页"},
      {"Page", "/gb/page2.html", 2, 200, page(200, 0, 0), ""},
      {"Page", "/gb/page3.html", 2, 200, page(200, 0, 0), ""},
      {"Page", "/gb/page4.html", 2, 200, page(200, 0, 0), ""},
      {"Page", "/gb/page5.html", 2, 200, page(200, 0, 0), ""},
      {"Page", "/gb/page6.html", 2, 200, page(200, 0, 0), "国标网页第6页"},
      {"Page", "/gb/list.html?分类=新闻", 2, 200, page(200, 0, 0), "分类列表"},
      {"Page", "/docs/index.html", 1, 200, page(200, 6, 0), "Documentation 文档"},
      {"Page", "/docs/a.html", 2, 200, page(200, 1, 0), "Chapter A"},
      {"Page", "/docs/b.html", 2, 200, page(200, 0, 0), ""},
      {"Page", "/docs/c.html", 2, 200, page(200, 0, 0), ""},
      {"Page", "/docs/d.html", 2, 200, page(200, 0, 0), ""},
      {"Page", "/docs/e.html", 2, 200, page(200, 0, 0), ""},
      {"Page", "/docs/long.html", 2, 200, page(200, 0, 0), "长文"},  // sent gzip-compressed
      {"Page", "/docs/sub/a1.html", 3, 200, page(200, 0, 0), "Section A.1"},
      {"Page", "/frames.html", 1, 200, page(200, 0, 2), "框架"},
      {"Page", "/frames/nav.html", 1, 200, page(200, 0, 0), "导航"},
      {"Page", "/frames/content.html", 1, 200, page(200, 1, 0), "内容"},
      {"Page", "/frames/more.html", 2, 200, page(200, 0, 0), "更多内容"},
      {"Page", "/refresh.html", 1, 200, page(200, 0, 1), "自动跳转"},
      {"Page", "/refresh-target.html", 1, 200, page(200, 0, 0), "跳转的目标"},
      {"Page", "/old-page.html", 1, 302, origin + "/moved/new-page.html", ""},
      {"Page", "/moved/new-page.html", 1, 200, page(200, 0, 0), "新网页"},
      {"Page", "/missing.html", 1, 404, describe(404), ""},
      {"Page", "/images/logo.png", 1, 1000, "Invalid mime type:image/png", ""},
      {"Page", "/关于我们.html", 1, 200, page(200, 0, 0), "关于我们"},
  };

  std::map<std::string, std::pair<StoreTable, store::UrlRecord>> rows;
  {
    Status status;
    auto task = task::CrawlTask::Open(path, status);
    ASSERT_NE(task, nullptr) << status.message();
    for (int t = 0; t < store::kStoreTableCount; ++t) {
      const auto table = static_cast<StoreTable>(t);
      task->store().ReadSorted(table, store::SortKey::kUrl, false, 1000,
                               [&](const store::UrlRecord& r) {
                                 const std::string url = PercentDecoded(r.url.view());
                                 EXPECT_EQ(rows.count(url), 0u) << "stored twice: " << r.url.view();
                                 rows[url] = {table, r};
                               });
    }
  }
  for (const Expected& e : expected) {
    const auto it = rows.find(origin + e.path);
    if (it == rows.end()) {
      ADD_FAILURE() << "missing: " << e.path;
      continue;
    }
    const auto& [table, r] = it->second;
    EXPECT_EQ(store::TableName(table), e.table) << e.path;
    EXPECT_EQ(r.level, static_cast<std::uint32_t>(e.level)) << e.path;
    EXPECT_EQ(r.status_code, static_cast<std::uint32_t>(e.code)) << e.path;
    EXPECT_EQ(r.reason.view(), e.reason) << e.path;
    if (!e.title.empty()) {
      EXPECT_EQ(r.title.view(), e.title) << e.path;
    }
  }
  const auto external = rows.find("http://www.example.com/");
  ASSERT_NE(external, rows.end());
  EXPECT_EQ(external->second.first, StoreTable::kFiltered);
  EXPECT_EQ(external->second.second.status_code, 0u);
  EXPECT_EQ(external->second.second.level, 1u);
  // Every row is accounted for: the pages above and the one filtered link.
  EXPECT_EQ(rows.size(), expected.size() + 1);
  // A page's links carry the character set of the page they were found on.
  EXPECT_EQ(rows[origin + "/gb/page1.html"].second.charset.str().substr(0, 2) == "gb" ||
                rows[origin + "/gb/page1.html"].second.charset.str().substr(0, 2) == "GB",
            true)
      << rows[origin + "/gb/page1.html"].second.charset.view();
  EXPECT_EQ(rows[origin + "/gb/page1.html"].second.referrer.str(), origin + "/gb/index.html");

  // The statistics of the finished task: everything processed, nothing pending.
  const ProcessResult stats = Cli({"stats", path});
  ASSERT_EQ(stats.exit_code, 0) << stats.err;
  EXPECT_NE(stats.out.find("  待处理:0\n"), std::string::npos) << stats.out;
  EXPECT_NE(stats.out.find("    网页:40\n"), std::string::npos) << stats.out;
  EXPECT_NE(stats.out.find("    过滤:1\n"), std::string::npos) << stats.out;
}

TEST_F(EndToEndTest, TheGeneratedSiteIsCrawledLevelByLevel) {
  const Tables& tables = Reference();
  EXPECT_EQ(CountRows(tables, "Page | "), kGeneratedPages + 12);  // pages and their 404s
  EXPECT_EQ(CountRows(tables, "Filtered | http://www.example.invalid/"), 1);
  EXPECT_EQ(CountRows(tables, "Failed | http://127.0.0.2:1/closed.html | level 1"), 1);
  EXPECT_EQ(CountRows(tables, "Queue | "), 0);
  const std::string origin = generated_server_->Origin();
  // Node 1 is at level 1 and has three children and a 404 link.
  const std::string first = "Page | " + origin + "/p1.html | level 1 | 200 | ";
  EXPECT_EQ(CountRows(tables, first + DescribeCodeFrom(home_ + "/code.ini", 200) +
                                  ":Anchor=4,Other=0 | 第1页"),
            1);
  EXPECT_EQ(CountRows(tables, "Page | " + origin + "/页面3.html | level 1 | 200"), 1);
  EXPECT_EQ(CountRows(tables, "Page | " + origin + "/gone-121.html"), 0);  // level 5 links nothing
}

TEST_F(EndToEndTest, ARunStoppedAndResumedReachesTheSameTables) {
  const Tables& reference = Reference();
  const std::string path = NewGeneratedTask("stopped.TRQv8");
  auto child = StartCrawl(path, 60);
  child->Signal(SIGINT);
  child->Signal(SIGINT);  // a second Ctrl+C still lets the run store everything
  const auto stopped = child->Wait(std::chrono::seconds(60));
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(stopped->exit_code, 130) << stopped->err;
  EXPECT_NE(stopped->out.find("停止(被叫停)"), std::string::npos) << stopped->out;
  const Tables partial = ReadTables(path);
  EXPECT_GT(CountRows(partial, "Queue | "), 0);

  // A download that the stop cut short goes back to the queue as it was
  // taken, so that resuming visits it: no page is filed as stopped.
  const ProcessResult pages = Cli({"show", path, "Page", "--format", "tsv", "--limit", "100000"});
  std::istringstream lines(pages.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::istringstream split(line);
    for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
    EXPECT_FALSE(cells.size() > 6 && cells[6] == "1004") << line;
  }

  CrawlToTheEnd(path);
  EXPECT_EQ(ReadTables(path), reference);
}

TEST_F(EndToEndTest, ARunKilledAndResumedReachesTheSameTables) {
  const Tables& reference = Reference();
  const std::string path = NewGeneratedTask("killed.TRQv8");
  for (int lines : {40, 90}) {
    auto child = StartCrawl(path, lines);
    child->Signal(SIGKILL);
    const auto killed = child->Wait(std::chrono::seconds(30));
    ASSERT_TRUE(killed.has_value());
    EXPECT_EQ(killed->signal, SIGKILL);
  }
  CrawlToTheEnd(path);
  EXPECT_EQ(ReadTables(path), reference);
}

TEST_F(EndToEndTest, ASecondCrawlOfATaskInUseIsRefused) {
  const std::string path = NewGeneratedTask("busy.TRQv8");
  auto first = StartCrawl(path, 5);
  ASSERT_EQ(first->Wait(std::chrono::milliseconds(0)), std::nullopt) << "the first run ended early";
  const std::string task_file = testing::ReadWholeFile(path);
  const ProcessResult second = Cli({"crawl", path});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("打开失败，任务已打开"), std::string::npos) << second.err;
  EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1) << second.err;
  EXPECT_TRUE(second.out.empty()) << second.out;
  EXPECT_EQ(testing::ReadWholeFile(path), task_file);

  // The first run goes on undisturbed and ends when told to.
  ASSERT_EQ(first->Wait(std::chrono::milliseconds(0)), std::nullopt);
  first->Signal(SIGTERM);
  const auto ended = first->Wait(std::chrono::seconds(60));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->exit_code, 130) << ended->err;
  EXPECT_NE(ended->out.find("停止(被叫停)"), std::string::npos);
}

}  // namespace
}  // namespace trelliq
