/*
 * Tests the crawl engine over a real store in a temporary folder, with a scripted pipeline
 * deciding what each URL leads to. A test passes its start URLs, depth and script to Start, then
 * runs workers or calls the engine directly, and compares buffers, tables, taken records and
 * history between the steps. Results wait in the engine's buffers at first, so tests flush or
 * destroy the engine before they read rows from the store. The engine refers to the task and has
 * to be destroyed before it.
 */
#include "engine/crawl_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/url_helpers.h"
#include "engine/statistics.h"
#include "store/store.h"
#include "task/crawl_task.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/scripted_pipeline.h"
#include "tests/store/colliding_urls.h"
#include "tests/store/page_damage.h"

namespace trelliq::engine {
namespace {

using store::StoreTable;
using store::UrlRecord;
using testing::Scripted;
using testing::ScriptedCase;
using testing::ScriptedPipeline;

constexpr int kWorkers = 6;

std::string Url(const std::string& path) { return "http://site.example/" + path; }

// A Queue row with fixed, recognisable texts, so that a test can tell whether they survive the way
// through the engine. The id is the plain hash of the URL, as for a URL that collides with no
// other.
UrlRecord QueueRecord(const std::string& url, int level) {
  UrlRecord r{};
  r.id = HashUrl(url);
  r.level = static_cast<std::uint32_t>(level);
  r.url.Assign(url);
  r.referrer.Assign(Url("ref"));
  r.title.Assign("queued");
  r.charset.Assign("gbk");
  r.timestamp.Assign("2024-01-02 03:04:05");
  return r;
}

class CrawlEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(testing::UseTemplateIn(dir_.File("program")));
  }
  // The engine goes before the task it refers to. Several tests call TearDown and SetUp themselves
  // to start over within one test, so nothing may stay open here.
  void TearDown() override {
    engine_.reset();
    task_.reset();
    OverrideProgramDir("");
  }

  // A task with these start URLs, and an engine over it with this script.
  void Start(const std::vector<std::string>& start_urls, int max_depth,
             std::map<std::string, ScriptedCase> cases, ScriptedCase fallback = {},
             bool answers_filter = false) {
    Status status;
    task_ = testing::CreateOpenTask(dir_.File("t.TRQv8"), max_depth, start_urls, status);
    ASSERT_TRUE(task_) << status.message();
    // Set before NewEngine, so the engine finds this limit from its construction on.
    task_->settings().max_thread = kWorkers;
    NewEngine(std::move(cases), std::move(fallback), answers_filter);
  }
  // A new engine (of a new run) over the task, with this script.
  void NewEngine(std::map<std::string, ScriptedCase> cases, ScriptedCase fallback = {},
                 bool answers_filter = false) {
    // The old engine ends before the next one is built, so two engines do not share the task.
    engine_.reset();
    auto pipeline =
        std::make_unique<ScriptedPipeline>(std::move(cases), std::move(fallback), answers_filter);
    // The engine owns the pipeline from the next line on. This raw pointer is for looking into it
    // and dangles once engine_ is reset, so counters must be read before that.
    pipeline_ = pipeline.get();
    engine_ = std::make_unique<CrawlEngine>(*task_, std::move(pipeline));
  }
  store::CrawlStore& store() { return task_->store(); }

  // Adds rows to Queue as another part of the program would (entering
  // their URLs into His).
  void Enqueue(const std::vector<UrlRecord>& records) {
    std::vector<store::HistoryKey> keys;
    for (const UrlRecord& r : records) keys.push_back(store::HistoryKeyOf(r.url.view()));
    // The batch only points into `records` and `keys`, where key i belongs to row i; both must
    // stay alive until Write returns.
    const store::RecordBatch batch{StoreTable::kQueue, records.data(),
                                   static_cast<int>(records.size()), nullptr, keys.data()};
    ASSERT_TRUE(store().Write({std::span(&batch, 1), {}, {}}));
  }

  // Runs `n` workers, all at once, and waits for every one to end.
  void RunWorkers(int n) {
    // A worker ends after one URL given to the pipeline, so RunWorkers(n) moves the crawl on by at
    // most n such URLs. Tests that run one worker at a time rely on this to fix the order.
    for (int i = 0; i < n; ++i) ASSERT_TRUE(engine_->SpawnWorker());
    engine_->JoinWorkers();
  }

  std::vector<UrlRecord> Rows(StoreTable table) {
    std::vector<UrlRecord> rows;
    // The rows come sorted by URL, and tests index into them on that basis, whatever order the
    // workers wrote them in.
    EXPECT_TRUE(store().ReadSorted(table, store::SortKey::kUrl, false, 100000,
                                   [&](const UrlRecord& r) { rows.push_back(r); }));
    return rows;
  }

  testing::TempDir dir_;
  std::unique_ptr<task::CrawlTask> task_;
  ScriptedPipeline* pipeline_ = nullptr;
  std::unique_ptr<CrawlEngine> engine_;
};

TEST_F(CrawlEngineTest, HandsOutABatchFromItsLastRowAndFetchesTheNextOnlyWhenEmpty) {
  Start({Url("start")}, 2, {});
  std::vector<UrlRecord> queued;
  // One more than the 60 rows that the engine takes from Queue at a time.
  for (int i = 0; i < 61; ++i) queued.push_back(QueueRecord(Url("q" + std::to_string(i)), 1));
  Enqueue(queued);
  ASSERT_TRUE(engine_->AdvanceLevel());  // level 0 has only the start URL; skip to 1

  UrlRecord record{};
  // The first call takes q0 to q59 and hands out q59, leaving 59; the last of these calls hands
  // out q0 and leaves none.
  for (int i = 59; i >= 0; --i) {
    record.status_code = 7;  // the caller's status stays as it was
    ASSERT_TRUE(engine_->NextRecord(record));
    EXPECT_EQ(record.url.str(), Url("q" + std::to_string(i)));
    EXPECT_EQ(record.id, HashUrl(record.url.view()));
    EXPECT_EQ(record.level, 1u);
    EXPECT_EQ(record.referrer.str(), Url("ref"));
    EXPECT_EQ(record.title.str(), "queued");
    EXPECT_EQ(record.charset.str(), "gbk");
    EXPECT_EQ(record.status_code, 7u);
    EXPECT_EQ(engine_->BatchRemaining(), i);
  }
  // Still one row in Queue: an emptied batch is not refilled before somebody asks for the next
  // record.
  EXPECT_EQ(store().StoredCount(StoreTable::kQueue, 1), 1u);
  ASSERT_TRUE(engine_->NextRecord(record));  // the 61st fetches again
  EXPECT_EQ(record.url.str(), Url("q60"));
  EXPECT_EQ(store().StoredCount(StoreTable::kQueue, 1), 0u);
  EXPECT_FALSE(engine_->NextRecord(record));
}

TEST_F(CrawlEngineTest, FlushPutsTheRestOfABatchBackAndKeepsHandedOutRecordsJournalled) {
  Start({Url("start")}, 1, {});
  std::vector<UrlRecord> queued;
  for (int i = 0; i < 60; ++i) queued.push_back(QueueRecord(Url("q" + std::to_string(i)), 0));
  Enqueue(queued);
  UrlRecord record{};
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(engine_->NextRecord(record));
  EXPECT_EQ(engine_->BatchRemaining(), 35);
  // All 60 count as taken, the 35 not yet handed out as well as the 25 that were.
  EXPECT_EQ(store().TakenCount(), 60);

  // The flush returns 35 rows to the one that was never taken, which makes 36. The 25 handed out
  // must stay in the journal, because their results are not written yet.
  engine_->FlushBuffers();
  EXPECT_EQ(engine_->BatchRemaining(), 0);
  // 61 queued (the start URL too), 25 handed out and still being worked on.
  EXPECT_EQ(store().StoredCount(StoreTable::kQueue, 0), 36u);
  EXPECT_EQ(store().TakenCount(), 25);
  // A crash now would bring those 25 back.
  EXPECT_EQ(store().RestoreTaken(), 25);
  EXPECT_EQ(store().StoredCount(StoreTable::kQueue, 0), 61u);
}

TEST_F(CrawlEngineTest, AnEmptyLevelWritesTheBufferedLinksInTheSameCall) {
  ScriptedCase start;
  start.anchors = {Url("a"), Url("b"), Url("c")};
  Start({Url("start")}, 2, {{Url("start"), start}});
  RunWorkers(1);
  EXPECT_EQ(engine_->LinksAtLevel(1), 3);
  EXPECT_EQ(engine_->BufferedCount(StoreTable::kPage), 1);
  // At this point the three links exist in memory alone.
  EXPECT_EQ(store().StoredCount(StoreTable::kQueue, 1), 0u);

  UrlRecord record{};
  // False although the call has just written three rows: they belong to level 1, and the engine is
  // still on level 0.
  EXPECT_FALSE(engine_->NextRecord(record));
  EXPECT_EQ(engine_->LinksAtLevel(1), 0);
  EXPECT_EQ(store().StoredCount(StoreTable::kQueue, 1), 3u);
  // The page that yielded them is written with them.
  EXPECT_EQ(store().StoredCount(StoreTable::kPage, 0), 1u);
  // Writing the page also removes its URL from the taken records, so a restart would not crawl it
  // again.
  EXPECT_EQ(store().TakenCount(), 0);
}

struct BufferCase {
  const char* name;
  Scripted outcome;
  StoreTable table;
};

class OutcomeBufferTest : public CrawlEngineTest,
                          public ::testing::WithParamInterface<BufferCase> {};

TEST_P(OutcomeBufferTest, TheSixtiethRecordWritesTheBufferAndTheFiftyNinthDoesNot) {
  const BufferCase& c = GetParam();
  std::vector<std::string> urls;
  for (int i = 0; i < 60; ++i) urls.push_back(Url("u" + std::to_string(i)));
  ScriptedCase outcome;
  outcome.outcome = c.outcome;
  outcome.status_code = 12029;
  outcome.reason = "cannot connect";
  // The script is empty, so every URL gets the fallback outcome and lands in the one table under
  // test.
  Start(urls, 0, {}, outcome);

  // Nine rounds of six make 54 records; the last round starts min(6, 59 - 54) = 5 workers, so the
  // count stops exactly one short of a full buffer.
  for (int i = 0; i < 59; i += kWorkers) RunWorkers(std::min(kWorkers, 59 - i));
  EXPECT_EQ(engine_->BufferedCount(c.table), 59);
  EXPECT_EQ(store().StoredCount(c.table, 0), 0u);
  EXPECT_EQ(store().TakenCount(), 60);  // the 59 unwritten and the one still in the batch

  RunWorkers(1);
  // The sixtieth record triggers the write, which moves all 60 into the table and takes them off
  // the journal together.
  EXPECT_EQ(engine_->BufferedCount(c.table), 0);
  EXPECT_EQ(store().StoredCount(c.table, 0), 60u);
  EXPECT_EQ(store().TakenCount(), 0);
  const std::vector<UrlRecord> rows = Rows(c.table);
  ASSERT_EQ(rows.size(), 60u);
  for (const UrlRecord& r : rows) {
    EXPECT_EQ(r.id, HashUrl(r.url.view()));
    EXPECT_FALSE(r.timestamp.empty());
    EXPECT_EQ(r.charset.str(), "-");
  }
  if (c.table == StoreTable::kFailed) {
    EXPECT_EQ(rows[0].status_code, 12029u);
    EXPECT_EQ(rows[0].reason.str(), "cannot connect");
  }
}

// The generator names each instance after its table, so a failure shows which buffer broke.
INSTANTIATE_TEST_SUITE_P(
    Tables, OutcomeBufferTest,
    ::testing::Values(BufferCase{"Page", Scripted::kPage, StoreTable::kPage},
                      BufferCase{"Filtered", Scripted::kFiltered, StoreTable::kFiltered},
                      BufferCase{"Failed", Scripted::kFailed, StoreTable::kFailed}),
    [](const auto& info) { return std::string(info.param.name); });

// One link offered by the page, with the URL and extension its Queue row should have.
struct LinkCase {
  const char* offered;
  const char* queued;  // "" when refused
  const char* extension;
};

TEST_F(CrawlEngineTest, AddLinkQueuesCrawlableNewUrlsWithoutFragmentAndRefusesTheRest) {
  // The order matters: the first row is what makes the two after it duplicates. An extension that
  // is too long, as in c.toolongext, is left empty while the link itself is still accepted.
  const LinkCase cases[] = {
      {"http://site.example/a.html#part", "http://site.example/a.html", ".html"},
      {"http://site.example/a.html", "", ""},        // the same URL without the fragment
      {"http://site.example/a.html#other", "", ""},  // and with another one
      {"https://site.example/dir/b.jpeg?x=1", "https://site.example/dir/b.jpeg?x=1", ".jpeg"},
      {"http://site.example/c.toolongext", "http://site.example/c.toolongext", ""},
      {"http://site.example/start", "", ""},  // a start URL, already in His
      {"ftp://site.example/file.txt", "", ""},
      {"mailto:someone@site.example", "", ""},
      {"javascript:void(0)", "", ""},
      {"", "", ""},
  };
  ScriptedCase start;
  for (const LinkCase& c : cases) start.anchors.push_back(c.offered);
  Start({Url("start")}, 2, {{Url("start"), start}});
  RunWorkers(1);
  engine_->FlushBuffers();

  std::map<std::string, UrlRecord> queued;
  for (const UrlRecord& r : Rows(StoreTable::kQueue)) queued[r.url.str()] = r;
  int accepted = 0;
  for (const LinkCase& c : cases) {
    if (*c.queued == '\0') continue;
    ++accepted;
    SCOPED_TRACE(c.offered);
    ASSERT_EQ(queued.count(c.queued), 1u);
    const UrlRecord& r = queued[c.queued];
    // The id is the hash of the URL without its fragment; otherwise a.html#part and a.html#other
    // would count as two pages.
    EXPECT_EQ(r.id, HashUrl(c.queued));
    EXPECT_EQ(r.level, 1u);
    EXPECT_EQ(r.extension.str(), c.extension);
    EXPECT_EQ(r.referrer.str(), Url("start"));
    EXPECT_EQ(r.charset.str(), "utf-8");
    EXPECT_FALSE(r.timestamp.empty());
  }
  // No row beyond the accepted ones: the table above has three, so Queue holds 3 and the page's
  // reason reads Anchor=3.
  EXPECT_EQ(queued.size(), static_cast<std::size_t>(accepted));
  const std::vector<UrlRecord> pages = Rows(StoreTable::kPage);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].reason.str(), "OK:Anchor=" + std::to_string(accepted) + ",Other=0");

  const testing::Snapshot snapshot = testing::ReadSnapshot(task_->database_path());
  ASSERT_TRUE(snapshot.ok) << snapshot.error;
  // The extra one is the start URL, so history holds 3 + 1 = 4 ids.
  EXPECT_EQ(snapshot.history.size(), static_cast<std::size_t>(accepted) + 1);
  for (const auto& [url, record] : queued) EXPECT_EQ(snapshot.history.count(record.id), 1u);
}

// Links already known are refused wherever the engine learnt of them: rows
// another part of the program entered into His, links an earlier page wrote
// (then answered from memory), links still waiting in the buffer.
TEST_F(CrawlEngineTest, AKnownLinkIsRefusedHoweverItsHistoryIdWasLearnt) {
  std::vector<UrlRecord> known;
  // Queued on level 1, so that workers on level 0 do not pick these rows up.
  for (int i = 0; i < 100; ++i) known.push_back(QueueRecord(Url("known/" + std::to_string(i)), 1));
  ScriptedCase a;  // 100 new links, enough to be written with the page
  ScriptedCase b;
  ScriptedCase c;
  for (int i = 0; i < 100; ++i) {
    const std::string fresh = Url("new/" + std::to_string(i));
    const std::string stored = Url("known/" + std::to_string(i));
    // Page a offers 200 links, new and known in turn, of which the 100 new ones count. Page b
    // repeats them all, the new ones with a fragment, so only its own extra link counts.
    a.anchors.insert(a.anchors.end(), {fresh, stored});
    b.anchors.insert(b.anchors.end(), {stored, fresh + "#again"});
  }
  b.anchors.push_back(Url("b-own"));
  c.anchors = {Url("b-own"), Url("new/5"), Url("known/7"), Url("c-own")};
  struct Expected {
    const char* page;
    const char* reason;
  };
  const Expected expected[] = {
      {"a", "OK:Anchor=100,Other=0"},
      {"b", "OK:Anchor=1,Other=0"},
      {"c", "OK:Anchor=1,Other=0"},
  };
  // A batch is handed out from its last row, so the start URLs are listed backwards to have a
  // processed first, then b, then c.
  Start({Url("c"), Url("b"), Url("a")}, 2, {{Url("a"), a}, {Url("b"), b}, {Url("c"), c}});
  Enqueue(known);
  for (std::size_t i = 0; i < std::size(expected); ++i) RunWorkers(1);  // a, b, c in turn
  EXPECT_EQ(engine_->LinksAtLevel(1), 2);  // b-own and c-own wait in the buffer
  engine_->FlushBuffers();

  std::map<std::string, std::string> reasons;
  for (const UrlRecord& r : Rows(StoreTable::kPage)) reasons[r.url.str()] = r.reason.str();
  for (const Expected& e : expected) EXPECT_EQ(reasons[Url(e.page)], e.reason) << e.page;
  // 100 rows entered from outside, 100 new links from page a, and one each from b and c.
  EXPECT_EQ(store().StoredCount(StoreTable::kQueue, 1), 202u);

  // A new engine remembers nothing and finds them all in the store.
  ScriptedCase again;
  // All the links of page b are in the store by now, its own one included, so this page must have
  // none accepted.
  again.anchors = b.anchors;
  engine_.reset();
  Enqueue({QueueRecord(Url("again"), 0)});
  auto pipeline = std::make_unique<ScriptedPipeline>(
      std::map<std::string, ScriptedCase>{{Url("again"), again}}, ScriptedCase{});
  pipeline_ = pipeline.get();
  engine_ = std::make_unique<CrawlEngine>(*task_, std::move(pipeline));
  RunWorkers(1);
  engine_->FlushBuffers();
  for (const UrlRecord& r : Rows(StoreTable::kPage)) reasons[r.url.str()] = r.reason.str();
  EXPECT_EQ(reasons[Url("again")], "OK:Anchor=0,Other=0");
  EXPECT_EQ(store().StoredCount(StoreTable::kQueue, 1), 202u);
}

TEST_F(CrawlEngineTest, LinksOfOnePageBeyondOneBufferAreWrittenWithTheirPage) {
  ScriptedCase start;
  for (int i = 0; i < 150; ++i) start.anchors.push_back(Url("many/" + std::to_string(i)));
  ScriptedCase small;
  small.anchors = {Url("small/1")};
  Start({Url("small"), Url("start")}, 1, {{Url("start"), start}, {Url("small"), small}});
  RunWorkers(1);  // takes "start" (the batch's last row)
  // 150 links are more than one buffer holds, so they are written without a flush. Their page goes
  // with them, which keeps Queue and Page in step if the run ends here.
  EXPECT_EQ(store().StoredCount(StoreTable::kQueue, 1), 150u);
  EXPECT_EQ(store().StoredCount(StoreTable::kPage, 0), 1u);
  EXPECT_EQ(engine_->LinksAtLevel(1), 0);
  RunWorkers(1);
  // A single link does not fill a buffer, so this page and its link both wait in memory.
  EXPECT_EQ(engine_->LinksAtLevel(1), 1);
  EXPECT_EQ(engine_->BufferedCount(StoreTable::kPage), 1);
}

TEST_F(CrawlEngineTest, AnExceptionPutsTheRecordBackAsTakenAndDropsWhatItStaged) {
  ScriptedCase thrower;
  thrower.outcome = Scripted::kThrow;
  thrower.anchors = {Url("lost/1"), Url("lost/2")};
  ScriptedCase sibling;
  sibling.anchors = {Url("kept/1")};
  Start({Url("sibling"), Url("thrower")}, 2,
        {{Url("thrower"), thrower}, {Url("sibling"), sibling}});
  // Both workers run side by side, so the exception must not touch what the other one stages.
  RunWorkers(2);
  engine_->FlushBuffers();

  const std::vector<UrlRecord> queue = Rows(StoreTable::kQueue);
  // One link from the sibling and the thrower's own URL, in URL order. The thrower's two links
  // must not be here.
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].url.str(), Url("kept/1"));
  const UrlRecord& back = queue[1];
  EXPECT_EQ(back.url.str(), Url("thrower"));
  EXPECT_EQ(back.id, HashUrl(Url("thrower")));
  EXPECT_EQ(back.level, 0u);
  // Still the value from the start row: the record goes back as it was taken, not as the pipeline
  // left it.
  EXPECT_EQ(back.charset.str(), "-");
  EXPECT_EQ(Rows(StoreTable::kPage).size(), 1u);  // only the sibling
  EXPECT_TRUE(Rows(StoreTable::kFailed).empty());
  EXPECT_EQ(store().TakenCount(), 0);
  // The dropped links may be found again when the URL is processed again.
  EXPECT_FALSE(store().HistoryContains(HashUrl(Url("lost/1"))));
  EXPECT_TRUE(store().HistoryContains(HashUrl(Url("kept/1"))));
}

TEST_F(CrawlEngineTest, ARedirectFilesThePageUnderItsTakenIdAndQueuesTheTargetOnItsLevel) {
  ScriptedCase redirect;
  redirect.outcome = Scripted::kRedirect;
  redirect.redirect_to = Url("moved.html");
  ScriptedCase loop;
  loop.outcome = Scripted::kRedirect;
  // A URL that redirects to itself is in history already, so it is filed as a page but not queued
  // again; otherwise the crawl would go round forever.
  loop.redirect_to = Url("loop");
  Start({Url("old"), Url("loop")}, 2, {{Url("old"), redirect}, {Url("loop"), loop}});
  RunWorkers(2);
  engine_->FlushBuffers();

  const std::vector<UrlRecord> pages = Rows(StoreTable::kPage);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].url.str(), Url("loop"));
  EXPECT_EQ(pages[1].url.str(), Url("old"));
  // The page stays under the URL and id that were taken, with the target as its reason. The target
  // gets a row and an id of its own.
  EXPECT_EQ(pages[1].id, HashUrl(Url("old")));
  EXPECT_EQ(pages[1].status_code, 302u);
  EXPECT_EQ(pages[1].reason.str(), Url("moved.html"));
  const std::vector<UrlRecord> queue = Rows(StoreTable::kQueue);
  ASSERT_EQ(queue.size(), 1u);  // a redirect to itself ends at the history check
  EXPECT_EQ(queue[0].url.str(), Url("moved.html"));
  EXPECT_EQ(queue[0].id, HashUrl(Url("moved.html")));
  // Level 0, not 1: following a redirect does not use up a step of the crawl's depth.
  EXPECT_EQ(queue[0].level, 0u);
  EXPECT_EQ(queue[0].extension.str(), ".html");
  EXPECT_EQ(queue[0].charset.str(), "-");
  EXPECT_EQ(store().TakenCount(), 0);
}

TEST_F(CrawlEngineTest, ARunLogThatNobodyDrainsKeepsItsNewestEntries) {
  // The log holds 250 entries. The 251st push first drops the oldest 125, which leaves 250 - 125 +
  // 1 = 126 entries beginning at number 125. Another 124 pushes fill it again, so the 376th drops
  // 125 more and the oldest is 250.
  struct LogCase {
    int pushes;
    int kept;
    int oldest;
  };
  // The page's own entry comes last, after `pushes - 1` numbered ones.
  for (const LogCase& c : {LogCase{250, 250, 0}, LogCase{251, 126, 125}, LogCase{376, 126, 250}}) {
    SCOPED_TRACE(c.pushes);
    TearDown();
    SetUp();
    ScriptedCase flood;
    flood.outcome = Scripted::kLogFlood;
    // For this outcome the script's status code carries the number of entries to push, not a
    // status.
    flood.status_code = static_cast<std::uint32_t>(c.pushes - 1);
    Start({Url("start")}, 0, {{Url("start"), flood}});
    RunWorkers(1);
    ASSERT_EQ(engine_->RunLogCount(StoreTable::kPage), c.kept);
    UrlRecord entry{};
    ASSERT_TRUE(engine_->PopPageLog(entry));
    EXPECT_EQ(entry.title.str(), std::to_string(c.oldest));
    // Starts at 1 because the oldest entry has been popped above.
    int popped = 1;
    UrlRecord last{};
    while (engine_->PopPageLog(entry)) {
      last = entry;
      ++popped;
    }
    EXPECT_EQ(popped, c.kept);
    EXPECT_EQ(last.title.str(), "title of " + Url("start"));
    EXPECT_EQ(engine_->RunLogCount(StoreTable::kPage), 0);
    // The entries went into the page log alone, so the other two logs have nothing to give.
    EXPECT_FALSE(engine_->PopFilteredLog(entry));
    EXPECT_FALSE(engine_->PopFailedLog(entry));
  }
}

TEST_F(CrawlEngineTest, ReapRemovesEndedWorkersOnly) {
  ScriptedCase waiting;
  waiting.outcome = Scripted::kWaitForStop;
  Start({Url("quick1"), Url("quick2"), Url("slow")}, 0, {{Url("slow"), waiting}});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(engine_->SpawnWorker());
  // The two quick workers must have ended before the counts below mean anything; the third stays
  // inside the pipeline until Release.
  ASSERT_TRUE(testing::WaitUntil([&] { return engine_->EndedWorkerCount() == 2; }));
  EXPECT_EQ(engine_->LiveWorkerCount(), 3);  // ended but not reaped still count
  engine_->ReapWorkers();
  EXPECT_EQ(engine_->LiveWorkerCount(), 1);
  EXPECT_EQ(pipeline_->Busy(), 1);
  pipeline_->Release();
  // Release only lets the worker go on, and it ends a little later, so reaping is repeated until
  // none is left.
  ASSERT_TRUE(testing::WaitUntil([&] {
    engine_->ReapWorkers();
    return engine_->LiveWorkerCount() == 0;
  }));
  engine_->FlushBuffers();
  // The slow URL is filed as a page too once it is released.
  EXPECT_EQ(store().StoredCount(StoreTable::kPage, 0), 3u);
}

TEST_F(CrawlEngineTest, AdvanceLevelStopsAtMaxDepthAndWritesTheBuffersAnyway) {
  Start({Url("start")}, 1, {});
  RunWorkers(1);
  EXPECT_EQ(engine_->BufferedCount(StoreTable::kPage), 1);
  // The maximum depth counts as a level of its own: with depth 1 the engine may still move from 0
  // to 1, even though nothing is queued there.
  EXPECT_TRUE(engine_->AdvanceLevel());
  EXPECT_EQ(engine_->current_level(), 1);
  EXPECT_EQ(store().StoredCount(StoreTable::kPage, 0), 1u);
  RunWorkers(1);  // nothing at level 1: the worker ends without work
  // Level 2 would lie beyond the depth, so the call refuses and the current level stays at 1.
  EXPECT_FALSE(engine_->AdvanceLevel());
  EXPECT_EQ(engine_->current_level(), 1);
}

TEST_F(CrawlEngineTest, TheByteCounterSumsWhatEveryWorkerReports) {
  std::vector<std::string> urls;
  for (int i = 0; i < 12; ++i) urls.push_back(Url("b" + std::to_string(i)));
  ScriptedCase heavy;
  // Each URL reports 3 * 2^30 = 3,221,225,472 bytes, so the twelve add up to 38,654,705,664.
  heavy.bytes = std::int64_t{3} << 30;  // beyond 32 bits once summed
  Start(urls, 0, {}, heavy);
  RunWorkers(6);
  // A second round of workers, so the total must also outlive the workers that reported the first
  // half.
  RunWorkers(6);
  EXPECT_EQ(engine_->GetBytes(), 12 * (std::int64_t{3} << 30));
}

TEST_F(CrawlEngineTest, DestroyingTheEngineWhileWorkersAreBusyLosesNothing) {
  std::vector<std::string> urls;
  for (int i = 0; i < 6; ++i) urls.push_back(Url("w" + std::to_string(i)));
  ScriptedCase waiting;
  waiting.outcome = Scripted::kWaitForStop;
  waiting.anchors = {};
  Start(urls, 0, {}, waiting);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(engine_->SpawnWorker());
  // All six must be inside the pipeline before the stop; a worker that had not taken its URL yet
  // would leave it in Queue and the counts below would differ.
  ASSERT_TRUE(testing::WaitUntil([&] { return pipeline_->Busy() == 6; }));
  engine_->SetStopping();
  // Destroying the engine has to wait for the busy workers and then write what they filed. The
  // task stays open, so the rows can be read afterwards.
  engine_.reset();
  const std::vector<UrlRecord> pages = Rows(StoreTable::kPage);
  ASSERT_EQ(pages.size(), 6u);
  for (const UrlRecord& r : pages) {
    EXPECT_EQ(r.status_code, 1004u);
    EXPECT_EQ(r.reason.str(), "Terminated");
  }
  EXPECT_EQ(store().TakenCount(), 0);
  EXPECT_EQ(store().StoredCount(StoreTable::kQueue, 0), 0u);
}

TEST_F(CrawlEngineTest, SixWorkersReachTheSameTablesAsOne) {
  std::vector<std::string> start_urls;
  // The tree is built once and its script passed to both runs, so the number of workers is the
  // only difference between them.
  const auto site = testing::TreeSite(Url(""), 2, 5, 3, start_urls);
  std::map<int, testing::Snapshot> snapshots;
  for (int workers : {1, kWorkers}) {
    TearDown();
    SetUp();
    Start(start_urls, 3, site);
    testing::DriveToEnd(*engine_, *task_, workers);
    // Destroying the engine first gets the buffered results written; a snapshot taken earlier
    // could lack the last rows.
    engine_.reset();
    snapshots[workers] = testing::ReadSnapshot(task_->database_path());
    ASSERT_TRUE(snapshots[workers].ok) << snapshots[workers].error;
  }
  const testing::Snapshot& one = snapshots[1];
  const testing::Snapshot& six = snapshots[kWorkers];
  // The tree must really yield pages, failures and filtered URLs, because comparing empty tables
  // would prove nothing.
  EXPECT_GT(one.rows.at("Page").size(), 100u);
  EXPECT_GT(one.rows.at("Failed").size(), 5u);
  EXPECT_GT(one.rows.at("Filtered").size(), 5u);
  EXPECT_TRUE(one.rows.at("Queue").empty());
  EXPECT_TRUE(one.rows.at("Taken").empty());
  for (const std::string table : {"Queue", "Page", "Filtered", "Failed", "Deleted"}) {
    EXPECT_EQ(one.rows.at(table), six.rows.at(table)) << table;
  }
  EXPECT_EQ(one.history, six.history);
  // Every URL ever queued ended in exactly one table.
  std::multiset<std::uint32_t> filed;
  for (const std::string table : {"Page", "Filtered", "Failed"}) {
    filed.insert(six.ids.at(table).begin(), six.ids.at(table).end());
  }
  // Equal sets show that each history id was filed and that no unknown id was. Equal sizes then
  // rule out an id filed twice, since the multiset would be larger.
  EXPECT_EQ(std::set<std::uint32_t>(filed.begin(), filed.end()), six.history);
  EXPECT_EQ(filed.size(), six.history.size());
}

// Threads of the process, as the kernel lists them.
int ProcessThreads() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

TEST_F(CrawlEngineTest, ThreadsOutliveTheirUrlsAtIdlePriorityAndEndWithTheEngine) {
  std::vector<std::string> start_urls;
  const auto site = testing::TreeSite(Url(""), 2, 5, 3, start_urls);
  Start(start_urls, 3, site);
  // Counted before the first worker is spawned, so any increase later comes from worker threads.
  const int threads_before = ProcessThreads();
  testing::DriveToEnd(*engine_, *task_, kWorkers);
  EXPECT_GT(pipeline_->Processed(), 100);
  // Every URL ran on one of at most maxThread threads, none of them at
  // normal priority.
  EXPECT_LE(pipeline_->Threads().size(), static_cast<std::size_t>(kWorkers));
  EXPECT_TRUE(pipeline_->AllAtIdlePriority());
  // The crawl is over, yet threads are still there: they are kept for further URLs and not ended
  // after each one.
  EXPECT_GT(ProcessThreads(), threads_before);
  engine_.reset();
  // The destructor has to end and join the kept threads, which brings the count back to where it
  // was.
  EXPECT_EQ(ProcessThreads(), threads_before);
}

TEST_F(CrawlEngineTest, AThreadPerUrlStillReachesTheSameTables) {
  std::vector<std::string> start_urls;
  const auto site = testing::TreeSite(Url(""), 2, 4, 2, start_urls);
  std::map<int, testing::Snapshot> snapshots;
  // With 0 the engine keeps no thread once its URL is done; the run with -1 is what its tables are
  // compared with.
  for (const int kept : {-1, 0}) {
    TearDown();
    SetUp();
    Status status;
    task_ = testing::CreateOpenTask(dir_.File("t.TRQv8"), 2, start_urls, status);
    ASSERT_TRUE(task_) << status.message();
    task_->settings().max_thread = kWorkers;
    auto pipeline = std::make_unique<ScriptedPipeline>(site);
    pipeline_ = pipeline.get();
    const int threads_before = ProcessThreads();
    // Built by hand because NewEngine has no parameter for the engine's options.
    engine_ = std::make_unique<CrawlEngine>(*task_, std::move(pipeline), EngineOptions{kept});
    testing::DriveToEnd(*engine_, *task_, kWorkers);
    // Reaping lets the ended workers go before the threads of the process are counted.
    engine_->ReapWorkers();
    if (kept == 0) {
      EXPECT_EQ(ProcessThreads(), threads_before) << "each thread ended with its URL";
    }
    engine_.reset();
    EXPECT_EQ(ProcessThreads(), threads_before);
    snapshots[kept] = testing::ReadSnapshot(task_->database_path());
    ASSERT_TRUE(snapshots[kept].ok) << snapshots[kept].error;
  }
  for (const std::string table : {"Queue", "Page", "Filtered", "Failed", "Taken"}) {
    EXPECT_EQ(snapshots[-1].rows.at(table), snapshots[0].rows.at(table)) << table;
  }
}

TEST_F(CrawlEngineTest, AStopCutPutsTheRecordBackAsTakenAndAResumedRunVisitsIt) {
  ScriptedCase cut;
  cut.outcome = Scripted::kCutByStop;
  cut.anchors = {Url("cut/1"), Url("cut/2")};
  ScriptedCase done;
  done.anchors = {Url("done/1")};
  Start({Url("done"), Url("cut")}, 2, {{Url("cut"), cut}, {Url("done"), done}});
  std::map<std::string, UrlRecord> seeded;
  // A copy of the rows as they stand before any worker takes them, to compare the returned record
  // with, field by field.
  for (const UrlRecord& r : Rows(StoreTable::kQueue)) seeded[r.url.str()] = r;
  ASSERT_EQ(seeded.size(), 2u);

  ASSERT_TRUE(engine_->SpawnWorker());
  ASSERT_TRUE(engine_->SpawnWorker());
  // One worker ended means that "done" is finished, while the check below shows the other still
  // busy with "cut". The stop therefore hits exactly one URL in mid-work.
  ASSERT_TRUE(testing::WaitUntil([&] { return engine_->EndedWorkerCount() == 1; }));
  ASSERT_EQ(pipeline_->Busy(), 1);
  // What run control's Stop does, then its finishing tick.
  engine_->SetStopping();
  // The first flush runs while "cut" is still being processed. The second comes after the join,
  // because the returning worker may put its record back only after the first flush.
  engine_->FlushBuffers();
  engine_->JoinWorkers();
  engine_->FlushBuffers();
  // The page log keeps what the cut URL pushed before the stop.
  std::vector<std::string> logged;
  UrlRecord entry{};
  while (engine_->PopPageLog(entry)) logged.push_back(entry.url.str());
  std::sort(logged.begin(), logged.end());
  // "cut" appears in the log although it is not filed: a log entry tells that the URL was worked
  // on, not that its page was stored.
  EXPECT_EQ(logged, (std::vector<std::string>{Url("cut"), Url("done")}));
  engine_.reset();

  const std::vector<UrlRecord> queue = Rows(StoreTable::kQueue);
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].url.str(), Url("cut"));
  EXPECT_EQ(queue[1].url.str(), Url("done/1"));
  const UrlRecord& back = queue[0];
  const UrlRecord& taken = seeded.at(Url("cut"));
  // The fields from here on must equal the seeded row, so nothing the pipeline changed before the
  // cut may reach Queue.
  EXPECT_EQ(back.id, taken.id);
  EXPECT_EQ(back.level, taken.level);
  EXPECT_EQ(back.charset.str(), taken.charset.str());
  EXPECT_EQ(back.timestamp.str(), taken.timestamp.str());
  EXPECT_EQ(back.referrer.str(), taken.referrer.str());
  EXPECT_EQ(back.title.str(), taken.title.str());
  EXPECT_EQ(back.extension.str(), taken.extension.str());
  ASSERT_EQ(Rows(StoreTable::kPage).size(), 1u);
  EXPECT_TRUE(Rows(StoreTable::kFailed).empty());
  EXPECT_EQ(store().TakenCount(), 0);
  // Its links were dropped, history included.
  EXPECT_FALSE(store().HistoryContains(HashUrl(Url("cut/1"))));
  EXPECT_FALSE(store().HistoryContains(HashUrl(Url("cut/2"))));

  // The next run visits it, and its links, as if the stop had not come.
  ScriptedCase visited;
  visited.anchors = cut.anchors;
  // The same URL now completes normally and offers the same links. They are accepted only because
  // their history ids were dropped with the cut.
  NewEngine({{Url("cut"), visited}});
  testing::DriveToEnd(*engine_, *task_, kWorkers);
  engine_.reset();
  std::vector<std::string> pages;
  for (const UrlRecord& r : Rows(StoreTable::kPage)) pages.push_back(r.url.str());
  // The two start URLs and their 2 + 1 links, each filed once over both runs.
  EXPECT_EQ(pages, (std::vector<std::string>{Url("cut"), Url("cut/1"), Url("cut/2"), Url("done"),
                                             Url("done/1")}));
  EXPECT_TRUE(Rows(StoreTable::kQueue).empty());
}

TEST_F(CrawlEngineTest, FilteredRecordsFiledWhenTakenGiveTheTablesOfThePipelinesFiling) {
  std::vector<std::string> start_urls;
  const auto site = testing::TreeSite(Url(""), 3, 5, 3, start_urls);
  struct Run {
    testing::Snapshot snapshot;
    std::vector<std::string> filtered_log;
    int processed = 0;
  };
  std::map<bool, Run> runs;
  // In the first run the pipeline itself files the filtered URLs. In the second the filter answers
  // when a record is taken, and the engine files it without passing it on.
  for (const bool answers_filter : {false, true}) {
    TearDown();
    SetUp();
    Start(start_urls, 3, site, {}, answers_filter);
    // The reference stays valid because a map does not move its elements when others are added.
    Run& run = runs[answers_filter];
    // Drained as a front end drains them, so that the log never trims.
    std::thread drain;
    std::atomic<bool> done{false};
    std::mutex log_mutex;
    drain = std::thread([&] {
      UrlRecord entry{};
      // `done` is set only after the crawl has ended, so the thread empties the log again and
      // again while workers are still pushing.
      while (!done.load()) {
        while (engine_->PopFilteredLog(entry)) {
          std::lock_guard lock(log_mutex);
          run.filtered_log.push_back(entry.url.str() + "|" + std::to_string(entry.level) + "|" +
                                     entry.charset.str() + "|" + entry.referrer.str());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    testing::DriveToEnd(*engine_, *task_, kWorkers);
    done = true;
    drain.join();
    UrlRecord entry{};
    // Entries pushed after the thread's last look are collected here. The thread has been joined,
    // so the list needs no lock any more.
    while (engine_->PopFilteredLog(entry)) {
      run.filtered_log.push_back(entry.url.str() + "|" + std::to_string(entry.level) + "|" +
                                 entry.charset.str() + "|" + entry.referrer.str());
    }
    // Workers log in whatever order they finish, so the lists are sorted to make the two runs
    // comparable.
    std::sort(run.filtered_log.begin(), run.filtered_log.end());
    // Read before the reset, because the pipeline goes with the engine.
    run.processed = pipeline_->Processed();
    engine_.reset();
    run.snapshot = testing::ReadSnapshot(task_->database_path());
    ASSERT_TRUE(run.snapshot.ok) << run.snapshot.error;
  }
  const Run& by_pipeline = runs[false];
  const Run& at_take = runs[true];
  const std::size_t filtered = by_pipeline.snapshot.rows.at("Filtered").size();
  ASSERT_GT(filtered, 5u);
  for (const std::string table : {"Queue", "Page", "Filtered", "Failed", "Deleted", "Taken"}) {
    EXPECT_EQ(by_pipeline.snapshot.rows.at(table), at_take.snapshot.rows.at(table)) << table;
  }
  EXPECT_EQ(by_pipeline.snapshot.history, at_take.snapshot.history);
  EXPECT_EQ(by_pipeline.filtered_log, at_take.filtered_log);
  // One log entry for each filtered row, which also confirms that the log was drained in time and
  // lost nothing.
  EXPECT_EQ(by_pipeline.filtered_log.size(), filtered);
  // The pipeline never saw the filtered ones.
  EXPECT_EQ(at_take.processed, by_pipeline.processed - static_cast<int>(filtered));
}

TEST_F(CrawlEngineTest, FilteredRecordsNeedNoWorkerOfTheirOwn) {
  ScriptedCase out;
  out.outcome = Scripted::kFiltered;
  // The page is the first of 151 start URLs, which places it in the first batch of 60 together
  // with 59 filtered ones.
  std::vector<std::string> urls = {Url("page")};
  std::map<std::string, ScriptedCase> cases;
  for (int i = 0; i < 150; ++i) {
    urls.push_back("http://elsewhere.example/" + std::to_string(i));
    cases[urls.back()] = out;
  }
  Start(urls, 0, cases, {}, /*answers_filter=*/true);
  // The first batch holds the page in its first row, which is handed out
  // last: the worker files the 59 filtered records before it.
  RunWorkers(1);
  EXPECT_EQ(pipeline_->Processed(), 1);
  // 59 records are one short of a full buffer, so the count has to include what the engine still
  // holds and not just the store.
  EXPECT_EQ(CountAtLevel(store(), engine_.get(), 2, 0), 59u);
  EXPECT_EQ(CountAtLevel(store(), engine_.get(), 1, 0), 1u);
  // One more worker files the other 91 and finds nothing to request.
  RunWorkers(1);
  // Unchanged at 1: filing the 150 - 59 = 91 remaining records took no call to the pipeline.
  EXPECT_EQ(pipeline_->Processed(), 1);
  EXPECT_EQ(CountAtLevel(store(), engine_.get(), 2, 0), 150u);
  EXPECT_EQ(CountAtLevel(store(), engine_.get(), 0, 0), 0u);
  EXPECT_EQ(engine_->RunLogCount(StoreTable::kFiltered), 150);
  engine_.reset();
  // With the engine gone, the store alone must account for all 150.
  EXPECT_EQ(store().StoredCount(StoreTable::kFiltered, 0), 150u);
  EXPECT_EQ(store().TakenCount(), 0);
}

TEST_F(CrawlEngineTest, UrlsWithTheSameIdAreEachQueuedOnceUnderIdsOfTheirOwn) {
  // Two different URLs with the same hash, so the id alone cannot tell whether a link is known;
  // the engine has to compare more than that.
  const auto [a, b] = store::testing::CollidingUrls(Url("shape/"));
  const std::uint32_t id = HashUrl(a);
  ScriptedCase start;  // both, each twice
  // Four offers but two URLs: the repeated a is refused, and so is b with a fragment, since the
  // fragment is removed first.
  start.anchors = {a, b, a, b + "#again"};
  ScriptedCase again;  // while they wait in the buffer
  again.anchors = {b, a};
  // "start" is listed last and therefore taken first, so "again" meets both links while they are
  // still unwritten.
  Start({Url("again"), Url("start")}, 1, {{Url("start"), start}, {Url("again"), again}});
  RunWorkers(1);  // start
  RunWorkers(1);  // again
  EXPECT_EQ(engine_->LinksAtLevel(1), 2);
  engine_->FlushBuffers();
  ScriptedCase third;  // answered from the engine's table of known URLs
  third.anchors = {a, b};
  NewEngine({{Url("third"), third}, {Url("fourth"), third}});
  // Queued on level 0, where a new engine begins; the two colliding links wait on level 1 and are
  // not taken yet.
  Enqueue({QueueRecord(Url("third"), 0)});
  RunWorkers(1);
  engine_->FlushBuffers();
  // A new engine knows nothing and asks the store.
  NewEngine({{Url("fourth"), third}});
  Enqueue({QueueRecord(Url("fourth"), 0)});
  RunWorkers(1);
  engine_->FlushBuffers();

  std::map<std::string, std::string> reasons;
  for (const UrlRecord& r : Rows(StoreTable::kPage)) reasons[r.url.str()] = r.reason.str();
  EXPECT_EQ(reasons[Url("start")], "OK:Anchor=2,Other=0");
  EXPECT_EQ(reasons[Url("again")], "OK:Anchor=0,Other=0");
  EXPECT_EQ(reasons[Url("third")], "OK:Anchor=0,Other=0");
  EXPECT_EQ(reasons[Url("fourth")], "OK:Anchor=0,Other=0");
  std::map<std::string, std::uint32_t> queued;
  for (const UrlRecord& r : Rows(StoreTable::kQueue)) queued[r.url.str()] = r.id;
  ASSERT_EQ(queued.size(), 2u);
  // The URL offered first keeps its hash as id, and the colliding one moves on to the next number,
  // hash + 1.
  EXPECT_EQ(queued[a], id);
  EXPECT_EQ(queued[b], id + 1);

  // Both are visited, each under its own id.
  NewEngine({});
  // The rows are on level 1, so the new engine has to leave the empty level 0 before it can hand
  // them out.
  ASSERT_TRUE(engine_->AdvanceLevel());
  testing::DriveToEnd(*engine_, *task_, kWorkers);
  engine_.reset();
  std::map<std::string, std::uint32_t> pages;
  for (const UrlRecord& r : Rows(StoreTable::kPage)) pages[r.url.str()] = r.id;
  // The ids given in Queue must carry over to Page; if b were filed under its plain hash, it would
  // clash with a.
  EXPECT_EQ(pages[a], id);
  EXPECT_EQ(pages[b], id + 1);
  EXPECT_TRUE(Rows(StoreTable::kQueue).empty());
  EXPECT_EQ(store().TakenCount(), 0);
}

TEST_F(CrawlEngineTest, AFailedHistoryLookupStagesTheLinkAndItsWriteLetsHisDecide) {
  const auto [held, twin] = store::testing::CollidingUrls(Url("shape/"));
  ScriptedCase start;
  // One link that history knows, one that only shares its hash, and a new one offered twice, so
  // each possible answer of the lookup is covered.
  start.anchors = {held, twin, Url("fresh"), Url("fresh")};
  Start({Url("start")}, 1, {{Url("start"), start}});
  Enqueue({QueueRecord(held, 1)});  // His knows it
  {
    // The damage covers the worker's run alone. The scope ends before the flush, so the write can
    // read both tables again.
    store::testing::PageDamage damage(task_->database_path(), {"His", "His_fingerprint"});
    RunWorkers(1);
  }
  // Nothing was dropped for want of an answer: the three URLs were staged,
  // the second offer of "fresh" found it staged.
  EXPECT_EQ(engine_->LinksAtLevel(1), 3);
  // At least one failed read for each of the three URLs. It is a lower bound, as one lookup may
  // read more than once.
  EXPECT_GE(engine_->ReadFailures(), 3);
  engine_->FlushBuffers();
  EXPECT_EQ(engine_->WriteFailures(), 0);

  // The write let His decide: the known URL is not queued twice, the
  // colliding one moved to a free id.
  std::multimap<std::string, std::uint32_t> queued;
  for (const UrlRecord& r : Rows(StoreTable::kQueue)) queued.emplace(r.url.str(), r.id);
  EXPECT_EQ(queued.count(held), 1u);
  EXPECT_EQ(queued.count(Url("fresh")), 1u);
  ASSERT_EQ(queued.count(twin), 1u);
  // The known URL already holds the hash as its id, so the twin gets hash + 1.
  EXPECT_EQ(queued.find(twin)->second, HashUrl(held) + 1);
  // The row of `held` entered before the run, plus "fresh" and the twin; the second staging of
  // `held` added nothing.
  EXPECT_EQ(queued.size(), 3u);
  EXPECT_EQ(Rows(StoreTable::kPage).size(), 1u);
}
}  // namespace
}  // namespace trelliq::engine
