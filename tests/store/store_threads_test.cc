// Worker threads register, insert, take and write while another thread
// counts and reads, as during a crawl.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/store.h"
#include "store/store_fixture.h"

namespace trelliq::store::testing {
namespace {

// Drives one shared store from several threads and then compares exact totals, so that a lost,
// doubled or half-applied operation shows as a wrong count. The threads share store_ and an atomic
// flag named done: the writers are joined first, then done is set, then the counting or reading
// thread is joined, and the final counts come after that. The second test also closes the store,
// looks at what is left in its directory and opens it again, so its total has to hold on disk as
// well.
TEST_F(StoreTest, WorkersAndCountersRunTogether) {
  Open();
  constexpr int kWorkers = 6;
  constexpr int kRoundsPerWorker = 40;
  constexpr int kLinksPerRound = 5;

  // Level 0 starts with enough rows for every worker's takes.
  std::vector<UrlRecord> seed;
  // 6 workers with 40 rounds each give 240 rows with distinct URLs, one for each take. The exact
  // totals at the end depend on no take coming back empty.
  for (int i = 0; i < kWorkers * kRoundsPerWorker; ++i) {
    seed.push_back(MakeRecord("http://127.0.0.2/seed/" + std::to_string(i), 0));
  }
  // The last batch may be shorter than kBatchRows, so its size is cut to the rows still left.
  for (std::size_t i = 0; i < seed.size(); i += kBatchRows) {
    store_.InsertBatch(StoreTable::kQueue, seed.data() + i,
                       static_cast<int>(std::min<std::size_t>(kBatchRows, seed.size() - i)));
  }

  std::atomic<bool> done{false};
  std::atomic<int> fresh_links{0};
  std::atomic<int> pages{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    // w is captured by value because the loop changes it while the thread runs. The rest is
    // captured by reference and must outlive the joins below.
    workers.emplace_back([&, w] {
      for (int round = 0; round < kRoundsPerWorker; ++round) {
        UrlRecord taken{};
        int n = 1;
        // n goes in as the number of rows wanted and is read back as the number received.
        store_.FetchLevelBatch(&taken, n, 0);
        if (n == 0) continue;
        std::vector<UrlRecord> links;
        for (int k = 0; k < kLinksPerRound; ++k) {
          // Every worker finds the same links: each one must be new only once.
          const std::string url =
              "http://127.0.0.2/link/" + std::to_string(round) + "/" + std::to_string(k);
          // A false result means the URL was new. Six workers race for the same 40 * 5 URLs, so
          // 200 links in total may be queued, not 1200.
          if (!store_.RegisterUrl(url)) {
            links.push_back(MakeRecord(url, 1));
            ++fresh_links;
          }
        }
        UrlRecord page = taken;
        page.status_code = 200;
        // One Write stores the page, queues the links and reports the taken row as finished. The
        // links batch has zero rows when other workers registered all five URLs first.
        const RecordBatch batches[] = {
            {StoreTable::kPage, &page, 1},
            {StoreTable::kQueue, links.data(), static_cast<int>(links.size())}};
        const std::uint32_t finished[] = {taken.id};
        if (store_.Write({batches, {}, finished})) ++pages;
        // Workers 0, 2 and 4 add one row per round, which gives the 3 * 40 = 120 rows expected at
        // level 2.
        if (w % 2 == 0) {
          const UrlRecord extra = MakeRecord(
              "http://127.0.0.2/extra/" + std::to_string(w) + "/" + std::to_string(round), 2);
          store_.InsertBatch(StoreTable::kFiltered, &extra, 1);
        }
      }
    });
  }
  std::thread counter([&] {
    // Counts never go backwards for tables that only grow.
    std::uint32_t last_pages = 0;
    while (!done.load()) {
      std::uint32_t total = 0;
      for (int t = 0; t < kStoreTableCount; ++t) {
        for (int level = 0; level <= kMaxLevel; ++level) {
          total += store_.StoredCount(static_cast<StoreTable>(t), level).value_or(0);
        }
      }
      const std::uint32_t now_pages = store_.StoredCount(StoreTable::kPage, 0).value_or(0);
      EXPECT_GE(now_pages, last_pages);
      last_pages = now_pages;
      // The seed rows went in before this thread started, so no pass may find the store empty.
      EXPECT_GT(total, 0u);
      int rows = 0;
      EXPECT_TRUE(store_.ReadSorted(StoreTable::kPage, SortKey::kUrl, true, 50,
                                    [&](const UrlRecord&) { ++rows; }));
      EXPECT_LE(rows, 50);
    }
  });
  // The workers are joined before the flag is set, so that counting can overlap their whole run.
  for (auto& t : workers) t.join();
  done = true;
  counter.join();

  EXPECT_EQ(pages.load(), kWorkers * kRoundsPerWorker);
  EXPECT_EQ(store_.StoredCount(StoreTable::kPage, 0),
            static_cast<std::uint32_t>(kWorkers * kRoundsPerWorker));
  EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 0), 0u);
  EXPECT_EQ(fresh_links.load(), kRoundsPerWorker * kLinksPerRound);
  EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 1),
            static_cast<std::uint32_t>(kRoundsPerWorker * kLinksPerRound));
  EXPECT_EQ(store_.StoredCount(StoreTable::kFiltered, 2),
            static_cast<std::uint32_t>((kWorkers + 1) / 2 * kRoundsPerWorker));
  // Each taken id went back through the finished list of a Write, so no row may still count as
  // taken.
  EXPECT_EQ(store_.TakenCount(), 0);
  // Every seed was taken exactly once.
  std::set<std::uint32_t> ids;
  // The limit is far above the 240 pages, so none is cut off. A row stored twice would make insert
  // report false.
  store_.ReadSorted(StoreTable::kPage, SortKey::kUrl, false, 100000,
                    [&](const UrlRecord& r) { EXPECT_TRUE(ids.insert(r.id).second); });
  EXPECT_EQ(ids.size(), seed.size());
}

TEST_F(StoreTest, CheckpointsRunBesideWritesAndReads) {
  Open();
  // Enough pages for several WAL checkpoints on the store's own thread.
  constexpr int kWriters = 2;
  constexpr int kBatchesPerWriter = 60;
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      std::vector<UrlRecord> batch(kBatchRows);
      for (int b = 0; b < kBatchesPerWriter; ++b) {
        for (int i = 0; i < kBatchRows; ++i) {
          // Writer, batch and row number all go into the URL, so no two rows are alike and the
          // total is the plain product of the three loop sizes.
          batch[i] = MakeRecord("http://127.0.0.2/" + std::to_string(w) + "/" + std::to_string(b) +
                                    "/" + std::to_string(i),
                                1, "", 200);
        }
        store_.InsertBatch(StoreTable::kPage, batch.data(), kBatchRows);
      }
    });
  }
  std::thread reader([&] {
    while (!done.load()) {
      int rows = 0;
      EXPECT_TRUE(store_.ReadSorted(StoreTable::kPage, SortKey::kUrl, false, 100,
                                    [&](const UrlRecord&) { ++rows; }));
      // The writers are still at work here, so just the upper bound is known.
      EXPECT_LE(store_.StoredCount(StoreTable::kPage, 1),
                static_cast<std::uint32_t>(kWriters * kBatchesPerWriter * kBatchRows));
    }
  });
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  constexpr auto kTotal = static_cast<std::uint32_t>(kWriters * kBatchesPerWriter * kBatchRows);
  EXPECT_EQ(store_.StoredCount(StoreTable::kPage, 1), kTotal);
  store_.CloseStore();
  // Closing folds the WAL back: one file remains, holding every row.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{std::string(kDatabaseFileName)});
  // After the reopen the count has to come from the file that the close left behind.
  Open();
  EXPECT_EQ(store_.StoredCount(StoreTable::kPage, 1), kTotal);
}

}  // namespace
}  // namespace trelliq::store::testing
