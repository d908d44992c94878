/*
 * Checks the statistics tree and the per-level counts behind it, first with made-up numbers and
 * then over a real store and engine with a scripted pipeline. FillTree lays out the groups and
 * their level leaves, and RefreshCounts fills in the text later, from a callback or from a store
 * and an engine. CountAtLevel adds what the engine holds but has not written to what the store
 * holds, so the last test follows one set of records from the store through batch and worker to
 * the flush. Its steps build on each other, and the expected numbers hold only in that order.
 */
#include "engine/statistics.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/url_helpers.h"
#include "engine/crawl_engine.h"
#include "store/store.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/scripted_pipeline.h"

namespace trelliq::engine {
namespace {

using store::StoreTable;
using store::UrlRecord;
using testing::ScriptedCase;
using testing::ScriptedPipeline;

std::string Url(const std::string& path) { return "http://site.example/" + path; }

// Expected fields of one node. `parent` is an index into the same list, -1 for the root. Groups
// carry table 0 and level 0, just like the Queue leaf of level 0, so these two mean something only
// where `leaf` is set.
struct Shape {
  std::string label;
  int image;
  int parent;
  bool leaf;
  int table;
  int level;
};

// Parents come before their children: 7 groups plus one leaf per level under 5 of them, so depth 1
// gives 7 + 5 * 2 = 17 nodes. Table 3 is listed before table 2, so node order is not table order.
TEST(StatisticsTreeTest, BuildsEveryCategoryWithOneLeafPerLevel) {
  StatisticsTree tree;
  tree.FillTree(1);
  const std::vector<Shape> expected = {
      {"总计(查看数据:双击叶子)", 10, -1, false, 0, 0},
      {"待处理", 7, 0, false, 0, 0},
      {"层", 5, 1, true, 0, 0},
      {"层", 5, 1, true, 0, 1},
      {"已处理", 0, 0, false, 0, 0},
      {"网页", 6, 4, false, 0, 0},
      {"层", 5, 5, true, 1, 0},
      {"层", 5, 5, true, 1, 1},
      {"失败", 2, 4, false, 0, 0},
      {"层", 5, 8, true, 3, 0},
      {"层", 5, 8, true, 3, 1},
      {"过滤", 3, 4, false, 0, 0},
      {"层", 5, 11, true, 2, 0},
      {"层", 5, 11, true, 2, 1},
      {"被删除", 11, 0, false, 0, 0},
      {"层", 5, 14, true, 4, 0},
      {"层", 5, 14, true, 4, 1},
  };
  // Stops at a wrong size, since the loop indexes both lists.
  ASSERT_EQ(tree.nodes().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const StatNode& node = tree.nodes()[i];
    EXPECT_EQ(node.label, expected[i].label);
    EXPECT_EQ(node.image, expected[i].image);
    EXPECT_EQ(node.parent, expected[i].parent);
    EXPECT_EQ(node.leaf, expected[i].leaf);
    EXPECT_EQ(node.table, expected[i].table);
    EXPECT_EQ(node.level, expected[i].level);
    EXPECT_TRUE(node.text.empty());  // counts only appear with RefreshCounts
  }
  // Filling a tree that already has nodes replaces them: depth 0 leaves 7 + 5 = 12, depth 5 leaves
  // 7 + 30 = 37.
  for (int depth : {0, 5}) {
    tree.FillTree(depth);
    EXPECT_EQ(tree.nodes().size(), 7u + 5u * (depth + 1)) << depth;
  }
  tree.ClearTree();
  EXPECT_TRUE(tree.empty());
}

// Sums climb one group at a time: 11 + 12 = 23 pages, then 23 + 63 + 43 = 129 processed. A leaf
// whose count is zero still shows its 0.
TEST(StatisticsTreeTest, LeavesShowTheirCountAndGroupsTheSumOfTheirChildren) {
  StatisticsTree tree;
  tree.FillTree(1);
  // count = 10 * table + level + 1, deleted at level 1 = 0
  tree.RefreshCounts([](int table, int level) -> std::uint32_t {
    if (table == 4 && level == 1) return 0;
    return static_cast<std::uint32_t>(10 * table + level + 1);
  });
  std::vector<std::string> texts;
  for (const StatNode& node : tree.nodes()) texts.push_back(node.text);
  const std::vector<std::string> expected = {
      "总计(查看数据:双击叶子):173",  // 3 + 129 + 41
      "待处理:3",
      "层0: 1",
      "层1: 2",
      "已处理:129",
      "网页:23",
      "层0: 11",
      "层1: 12",
      "失败:63",
      "层0: 31",
      "层1: 32",
      "过滤:43",
      "层0: 21",
      "层1: 22",
      "被删除:41",
      "层0: 41",
      "层1: 0",
  };
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(tree.nodes()[2].count, 1u);
  EXPECT_EQ(tree.nodes()[0].count, 0u);  // groups keep no count of their own
  EXPECT_EQ(tree.nodes()[0].value, 173);
}

// `dir_` is declared first and so destroyed last, after the task and the engine.
class CountAtLevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(testing::UseTemplateIn(dir_.File("program")));
  }
  // The engine was built over *task_, so it has to go before the task.
  void TearDown() override {
    engine_.reset();
    task_.reset();
    OverrideProgramDir("");
  }
  testing::TempDir dir_;
  std::unique_ptr<task::CrawlTask> task_;
  std::unique_ptr<CrawlEngine> engine_;
};

TEST_F(CountAtLevelTest, AddsTheEnginesUnwrittenRecordsAtTheCurrentAndNextLevel) {
  Status status;
  task_ = testing::CreateOpenTask(dir_.File("t.TRQv8"), 4, {Url("start")}, status);
  ASSERT_TRUE(task_) << status.message();
  store::CrawlStore& store = task_->store();
  // 160 rows of level 2 in Queue, 5 of level 3.
  std::vector<UrlRecord> rows;
  for (int i = 0; i < 165; ++i) {
    UrlRecord r{};
    r.url.Assign(Url("q" + std::to_string(i)));
    r.id = HashUrl(r.url.view());
    r.level = i < 160 ? 2 : 3;
    rows.push_back(r);
  }
  const store::RecordBatch batch{StoreTable::kQueue, rows.data(), static_cast<int>(rows.size())};
  ASSERT_TRUE(store.Write({std::span(&batch, 1), {}, {}}));
  ScriptedCase page;  // the one page processed: 12 anchors and 7 frames
  for (int i = 0; i < 12; ++i) page.anchors.push_back(Url("anchor" + std::to_string(i)));
  for (int i = 0; i < 7; ++i) page.others.push_back(Url("frame" + std::to_string(i)));
  // With no cases in the map, whichever URL the worker takes is processed as the fallback `page`.
  engine_ = std::make_unique<CrawlEngine>(
      *task_, std::make_unique<ScriptedPipeline>(std::map<std::string, ScriptedCase>{}, page));
  // A count that cannot be read comes back as nullopt, which equals no number, so a failed read
  // fails the check too.
  auto count = [&](StoreTable table, int level) {
    return CountAtLevel(store, engine_.get(), static_cast<int>(table), level);
  };

  // The start URL at level 0 counts as pending until a worker takes it.
  EXPECT_EQ(count(StoreTable::kQueue, 0), 1u);
  // Moves past level 0 without processing the start URL, which stays pending and is the 1 in the
  // tree's total at the end.
  ASSERT_TRUE(engine_->AdvanceLevel());
  ASSERT_TRUE(engine_->AdvanceLevel());
  ASSERT_EQ(engine_->current_level(), 2);
  EXPECT_EQ(count(StoreTable::kQueue, 2), 160u);

  UrlRecord taken{};
  // By the end of the loop 60 rows have moved from the store to the batch: 160 - 60 = 100 stay,
  // and 60 - 19 = 41 are still to hand out.
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(engine_->NextRecord(taken));
  // 100 stored + 41 in the batch; the 19 handed out count nowhere.
  EXPECT_EQ(count(StoreTable::kQueue, 2), 141u);
  // The worker takes one record, leaving 41 - 1 = 40; its frames stay on level 2 and its anchors
  // go to level 3. Joining it first keeps the counts still.
  ASSERT_TRUE(engine_->SpawnWorker());
  engine_->JoinWorkers();
  ASSERT_EQ(engine_->BatchRemaining(), 40);
  ASSERT_EQ(engine_->LinksAtLevel(2), 7);
  ASSERT_EQ(engine_->LinksAtLevel(3), 12);

  // 100 stored + 40 in the batch + 7 buffered frames.
  EXPECT_EQ(count(StoreTable::kQueue, 2), 147u);
  EXPECT_EQ(count(StoreTable::kQueue, 3), 5u + 12u);
  EXPECT_EQ(count(StoreTable::kQueue, 4), 0u);
  EXPECT_EQ(count(StoreTable::kPage, 2), 1u);  // buffered, not yet written
  EXPECT_EQ(store.StoredCount(StoreTable::kPage, 2), 0u);
  EXPECT_EQ(count(StoreTable::kPage, 3), 0u);
  EXPECT_EQ(count(StoreTable::kDeleted, 2), 0u);
  // Table numbers outside 0 to 4 give zero, not the nullopt of a failed read.
  EXPECT_EQ(CountAtLevel(store, engine_.get(), 5, 2), 0u);
  EXPECT_EQ(CountAtLevel(store, engine_.get(), -1, 2), 0u);

  // Without a run only the store counts.
  EXPECT_EQ(CountAtLevel(store, nullptr, 0, 2), 100u);
  // Returns the 40 waiting records to Queue and writes the buffered links and page, so the store
  // alone now gives the sums seen above.
  engine_->FlushBuffers();
  EXPECT_EQ(CountAtLevel(store, nullptr, 0, 2), 147u);
  EXPECT_EQ(CountAtLevel(store, nullptr, 0, 3), 17u);
  EXPECT_EQ(CountAtLevel(store, nullptr, 1, 2), 1u);

  StatisticsTree tree;
  tree.FillTree(4);
  tree.RefreshCounts(store, engine_.get());
  EXPECT_EQ(tree.nodes()[1].text, "待处理:" + std::to_string(1 + 147 + 17));
  EXPECT_EQ(tree.nodes()[4].text, "层2: 147");
}

}  // namespace
}  // namespace trelliq::engine
