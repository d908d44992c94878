/*
 * Runs CrawlStore against real SQLite files and checks the returned answers together with what the
 * database holds afterwards. The tests follow a row's path: InsertBatch or Write puts it into a
 * table, FetchLevelBatch moves it from Queue into the journal table Taken, and a later Write
 * finishes it or RestoreTaken puts it back. His decides along the way which URLs count as new.
 * Failures are provoked with triggers that refuse a row, with zeroed pages and with unusable
 * files, and then the tests look for leftovers. Tests that loop over cases either rebuild the
 * fixture for each case or build on the state the previous case left, so the order of such cases
 * matters.
 */
#include "store/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/colliding_urls.h"
#include "store/page_damage.h"
#include "store/store_fixture.h"

namespace trelliq::store::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Makes n records with distinct URLs, the prefix followed by the index. The stamps are one second
// apart, so sorting by time gives the order of creation: index 61 gets 00:01:01. Two calls with
// the same prefix give the same URLs and therefore the same ids, which is why tests vary the
// prefix.
std::vector<UrlRecord> Records(int n, int level, std::string_view prefix = "http://127.0.0.2/") {
  std::vector<UrlRecord> records;
  for (int i = 0; i < n; ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2024-01-01 00:%.2d:%.2d", i / 60, i % 60);
    records.push_back(MakeRecord(std::string(prefix) + std::to_string(i), level, stamp));
  }
  return records;
}

// Collects copies of the rows the store passes to the callback. A refused or failed read fails the
// test here, so an empty result means an empty table. The default sort by time returns rows made
// by Records in the order they were made.
std::vector<UrlRecord> ReadAll(CrawlStore& store, StoreTable table, SortKey key = SortKey::kTime,
                               bool descending = false, int limit = 100000) {
  std::vector<UrlRecord> rows;
  EXPECT_TRUE(store.ReadSorted(table, key, descending, limit,
                               [&](const UrlRecord& r) { rows.push_back(r); }));
  return rows;
}

std::vector<std::string> Urls(const std::vector<UrlRecord>& records) {
  std::vector<std::string> urls;
  for (const UrlRecord& r : records) urls.push_back(r.url.str());
  return urls;
}

// Without status columns the got record must have code 0 and an empty reason, whatever the wanted
// record holds. That catches a status carried over from a reused record, which a plain comparison
// of the two would not.
void ExpectSameRecord(const UrlRecord& got, const UrlRecord& want, bool status_columns) {
  EXPECT_EQ(got.id, want.id);
  EXPECT_EQ(got.level, want.level);
  EXPECT_EQ(got.url.view(), want.url.view());
  EXPECT_EQ(got.referrer.view(), want.referrer.view());
  EXPECT_EQ(got.title.view(), want.title.view());
  EXPECT_EQ(got.charset.view(), want.charset.view());
  EXPECT_EQ(got.extension.view(), want.extension.view());
  EXPECT_EQ(got.updated.view(), want.updated.view());
  EXPECT_EQ(got.timestamp.view(), want.timestamp.view());
  if (status_columns) {
    EXPECT_EQ(got.status_code, want.status_code);
    EXPECT_EQ(got.reason.view(), want.reason.view());
  } else {
    EXPECT_EQ(got.status_code, 0u);
    EXPECT_TRUE(got.reason.empty());
  }
}

// Reads in binary mode so that two results can be compared byte for byte. A file that cannot be
// opened gives an empty string.
std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---------------------------------------------------------------------------
// The template

TEST_F(StoreTest, TemplateHoldsTheTablesInRecordColumnOrder) {
  RawDatabase raw(db_path_);
  const std::string plain = "id,level,updated,tms,ext,charset,url,referrer,title";
  const std::string status = "id,code,level,updated,tms,ext,reason,charset,url,referrer,title";
  const struct {
    const char* table;
    std::string columns;
  } cases[] = {
      {"Queue", plain},   {"Page", status}, {"Filtered", plain},       {"Failed", status},
      {"Deleted", plain}, {"Taken", plain}, {"His", "id,fingerprint"},
  };
  for (const auto& c : cases) {
    // The inner query sorts by cid, the column's position in the table, so the joined names show
    // the real column order and not just the set of names.
    EXPECT_EQ(raw.Text(std::string("SELECT group_concat(name) FROM (SELECT name FROM "
                                   "pragma_table_info('") +
                       c.table + "') ORDER BY cid)"),
              c.columns)
        << c.table;
  }
  // For a primary key column, pk is its position within the key counted from 1, and it is 0 for
  // other columns.
  EXPECT_EQ(raw.Int("SELECT pk FROM pragma_table_info('His') WHERE name = 'id'"), 1);
  EXPECT_EQ(raw.Int("SELECT \"unique\" FROM pragma_index_list('His')"), 1);
  EXPECT_EQ(raw.Int("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(raw.Text("PRAGMA journal_mode"), "delete") << "a template is one self-contained file";
}

// ---------------------------------------------------------------------------
// InsertBatch and StoredCount

TEST_F(StoreTest, InsertBatchAddsEveryRowAndCountsIt) {
  Open();
  const struct {
    StoreTable table;
    int n;
    int level;
  } cases[] = {
      {StoreTable::kQueue, 60, 0},  {StoreTable::kQueue, 1, 3},    {StoreTable::kPage, 60, 1},
      {StoreTable::kPage, 5, 2},    {StoreTable::kFiltered, 1, 5}, {StoreTable::kFailed, 60, 4},
      {StoreTable::kDeleted, 7, 0},
  };
  int salt = 0;
  for (const auto& c : cases) {
    const std::uint32_t before = store_.StoredCount(c.table, c.level).value();
    // A new folder number for each case keeps the URLs, and so the ids, of one case apart from
    // those of the others.
    const auto records = Records(c.n, c.level, "http://127.0.0.2/" + std::to_string(salt++) + "/");
    store_.InsertBatch(c.table, records.data(), c.n);
    EXPECT_EQ(store_.StoredCount(c.table, c.level), before + c.n)
        << TableName(c.table) << " level " << c.level;
  }
  // Looks again once all cases are in: rows added to other levels and tables must not have changed
  // these counts, and a level without rows reads as 0.
  EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 0), 60u);
  EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 1), 0u);
  EXPECT_EQ(store_.StoredCount(StoreTable::kPage, 2), 5u);
  EXPECT_EQ(store_.StoredCount(StoreTable::kDeleted, 0), 7u);
}

TEST_F(StoreTest, RecordsReadBackWithTheirTablesColumns) {
  Open();
  // The record carries a code and a reason into every table, also into those without columns for
  // them. There the two must be dropped on the way, and the insert must still succeed.
  UrlRecord record = MakeRecord("http://127.0.0.2/a.html", 2, "2024-01-01 10:00:00", 1000);
  record.reason.Assign("filtered out");
  for (StoreTable table : {StoreTable::kQueue, StoreTable::kPage, StoreTable::kFiltered,
                           StoreTable::kFailed, StoreTable::kDeleted}) {
    store_.InsertBatch(table, &record, 1);
    const auto rows = ReadAll(store_, table);
    ASSERT_EQ(rows.size(), 1u) << TableName(table);
    // Queue, Filtered and Deleted have no code or reason column.
    ExpectSameRecord(rows[0], record, HasStatusColumns(table));
  }
}

TEST_F(StoreTest, StatusCodeKeepsAll32Bits) {
  Open();
  // Negative outcome codes arrive as their unsigned 32-bit value.
  const std::uint32_t codes[] = {
      0, 200, 404, 1005, 0xFFFFFFFFu, 0x80000000u, static_cast<std::uint32_t>(-12007), 0x7FFFFFFFu};
  std::vector<UrlRecord> records;
  // Each code is also the last part of its URL, in unsigned decimal, so the eight rows have eight
  // different URLs. The value for -12007, for instance, gives 4294955289.
  for (std::uint32_t code : codes) {
    records.push_back(MakeRecord("http://127.0.0.2/" + std::to_string(code), 1, "", code));
  }
  store_.InsertBatch(StoreTable::kFailed, records.data(), static_cast<int>(records.size()));
  std::vector<std::uint32_t> read;
  // Sorting by code shows how the values are stored. As signed numbers they run -2147483648,
  // -12007, -1, 0, 200 and so on up to 2147483647; stored as unsigned ones, the first three would
  // come last.
  for (const UrlRecord& r : ReadAll(store_, StoreTable::kFailed, SortKey::kCode)) {
    read.push_back(r.status_code);
  }
  // Sorted as signed values: the negative codes first.
  EXPECT_THAT(read, ElementsAre(0x80000000u, static_cast<std::uint32_t>(-12007), 0xFFFFFFFFu, 0u,
                                200u, 404u, 1005u, 0x7FFFFFFFu));
}

TEST_F(StoreTest, StoredCountOutsideTheTasksLevelsIsZero) {
  // The depth given on opening limits which levels StoredCount answers for, not which rows can be
  // stored. Level 3 is stored below but reads as 0 while the depth is 2.
  Open(/*max_depth=*/2);
  auto deep = Records(3, 3);
  store_.InsertBatch(StoreTable::kQueue, deep.data(), 3);
  auto shallow = Records(2, 2, "http://127.0.0.2/s");
  store_.InsertBatch(StoreTable::kQueue, shallow.data(), 2);
  EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 2), 2u);
  EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 3), 0u);  // beyond max_depth
  EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, -1), 0u);
  // A table number outside the enumeration gives a count of 0 rather than no value, which is the
  // answer of a store that cannot read.
  EXPECT_EQ(store_.StoredCount(static_cast<StoreTable>(7), 0), 0u);
  // The deeper rows are stored all the same, and a deeper task counts them.
  store_.CloseStore();
  // The same file opened with a greater depth finds the three rows of level 3, so they were
  // counted in the database even while they were not reported.
  Open(/*max_depth=*/5);
  EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 3), 3u);
}

TEST_F(StoreTest, InsertBatchIgnoresWhatItCannotStore) {
  Open();
  const auto records = Records(2, 0);
  // Each of the four calls has one fault: a count of zero, a negative count, no array, and a table
  // that does not exist. The loop afterwards finds no row at level 0 in the tables, which is the
  // level these records have.
  store_.InsertBatch(StoreTable::kQueue, records.data(), 0);
  store_.InsertBatch(StoreTable::kQueue, records.data(), -3);
  store_.InsertBatch(StoreTable::kQueue, nullptr, 2);
  store_.InsertBatch(static_cast<StoreTable>(9), records.data(), 2);
  for (int t = 0; t < kStoreTableCount; ++t) {
    EXPECT_EQ(store_.StoredCount(static_cast<StoreTable>(t), 0), 0u);
  }
}

TEST_F(StoreTest, InsertBatchIsAllOrNothing) {
  // A trigger refuses one URL: the batch that holds it leaves no row behind.
  {
    // The inner scope closes the plain connection before the store is opened. The trigger stays,
    // because it is part of the database.
    RawDatabase raw(db_path_);
    raw.Exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON Page WHEN NEW.url = 'http://127.0.0.2/bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  Open();
  auto records = Records(60, 1);
  // The refused URL is the last of the 60, so 59 rows have already gone in when the insert fails,
  // and all of them have to be rolled back.
  records[59].url.Assign("http://127.0.0.2/bad");
  store_.InsertBatch(StoreTable::kPage, records.data(), 60);
  // Both the count and the rows are checked, since the count could be wrong while the table is
  // empty, or the other way round.
  EXPECT_EQ(store_.StoredCount(StoreTable::kPage, 1), 0u);
  EXPECT_TRUE(ReadAll(store_, StoreTable::kPage).empty());
  // The store goes on working after the failure.
  store_.InsertBatch(StoreTable::kPage, records.data(), 59);
  // The first 59 rows are accepted now, which also shows that the failed batch left no transaction
  // open behind it.
  EXPECT_EQ(store_.StoredCount(StoreTable::kPage, 1), 59u);
}

// ---------------------------------------------------------------------------
// Text capacities

TEST_F(StoreTest, LongTextIsCutToTheFieldOnRead) {
  // The prefix is 17 characters long, so the first URL is exactly 511 characters and just fits,
  // while the second is 89 too long.
  const std::string url511 = "http://127.0.0.2/" + std::string(511 - 17, 'u');
  const std::string url600 = "http://127.0.0.2/" + std::string(600 - 17, 'v');
  // Multi-byte text separates a limit in characters from one in bytes: a cut after 511 bytes would
  // end in the middle of a two-byte character.
  std::string wide;  // 600 two-byte characters
  for (int i = 0; i < 600; ++i) wide += "\xC3\xA9";
  std::string emoji;  // 40 four-byte characters
  for (int i = 0; i < 40; ++i) emoji += "\xF0\x9F\x98\x80";
  {
    // Rows longer than the record holds, as another program could write them.
    RawDatabase raw(db_path_);
    raw.Exec("INSERT INTO Page (id, level, url, title, ext, reason, charset) VALUES (1, 0, '" +
             url511 + "', '" + wide + "', '" + emoji + "', '" + std::string(300, 'r') + "', '" +
             std::string(70, 'c') + "')");
    raw.Exec("INSERT INTO Page (id, level, url) VALUES (2, 0, '" + url600 + "')");
  }
  Open();
  // The two URLs differ first at 'u' and 'v', so sorting by URL puts the one that fits at index 0
  // and the long one at index 1.
  const auto rows = ReadAll(store_, StoreTable::kPage, SortKey::kUrl);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].url.view(), url511);
  EXPECT_EQ(rows[1].url.view(), url600.substr(0, 511));
  // Cut at a character boundary, counted in characters.
  EXPECT_EQ(rows[0].title.view(), wide.substr(0, 511 * 2));
  // 31 characters of four bytes each are kept, 124 bytes in all, so this short field has to have
  // room for more bytes than characters.
  EXPECT_EQ(rows[0].extension.view(), emoji.substr(0, 31 * 4));
  EXPECT_EQ(rows[0].reason.view(), std::string(253, 'r'));
  EXPECT_EQ(rows[0].charset.view(), std::string(63, 'c'));
}

TEST_F(StoreTest, FullFieldsRoundTrip) {
  Open();
  UrlRecord record{};
  // Grows from 17 bytes in steps of three and stops at 512 bytes, after 165 added characters. That
  // is more than 511 bytes but only 182 characters, so the limit in characters is not reached.
  std::string url = "http://127.0.0.2/";
  while (url.size() < 511) url += "\xE4\xB8\xAD";  // multi-byte up to the limit
  record.url.Assign(url);
  // The id is computed from the text the field kept, not from the string given to it, so id and
  // stored URL belong together even if Assign shortens the URL.
  record.id = HashUrl(record.url.view());
  record.referrer.Assign(std::string(600, 'x'));  // cut by Assign
  record.title.Assign(std::string(511, 't'));
  record.reason.Assign(std::string(253, 'r'));
  record.charset.Assign(std::string(63, 'c'));
  record.timestamp.Assign("2024-12-31 23:59:59");
  record.status_code = 200;
  store_.InsertBatch(StoreTable::kPage, &record, 1);
  const auto rows = ReadAll(store_, StoreTable::kPage);
  ASSERT_EQ(rows.size(), 1u);
  ExpectSameRecord(rows[0], record, true);
  // The comparison above would also pass if both records had lost more text than intended, so the
  // length kept of the 600 characters is checked by itself.
  EXPECT_EQ(rows[0].referrer.view(), std::string(511, 'x'));
}

// ---------------------------------------------------------------------------
// FetchLevelBatch

TEST_F(StoreTest, FetchLevelBatchTakesRowsOfOneLevelInTableOrder) {
  // The two numbers that matter are the rows waiting at the level and the rows asked for. The
  // smaller one is taken, with 60 as the ceiling: of 80 rows a request for 70 still gets 60.
  const struct {
    const char* name;
    int rows_at_level;
    int asked;
    int expect_taken;
  } cases[] = {
      {"seven of sixty", 7, 60, 7}, {"full batch", 100, 60, 60}, {"one", 3, 1, 1},
      {"empty level", 0, 60, 0},    {"nothing asked", 5, 0, 0},  {"more than a batch", 80, 70, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty store and an empty journal, so the fixture is taken down and set up
    // again inside the loop.
    TearDown();
    SetUp();
    Open();
    // Rows of level 2 interleaved with rows of other levels.
    auto wanted = Records(c.rows_at_level, 2, "http://127.0.0.2/w");
    // Three more rows than at the wanted level, so even the case with an empty level has other
    // rows in Queue that must be left alone.
    auto other = Records(c.rows_at_level + 3, 1, "http://127.0.0.2/o");
    for (std::size_t i = 0; i < other.size(); ++i) {
      store_.InsertBatch(StoreTable::kQueue, &other[i], 1);
      if (i < wanted.size()) store_.InsertBatch(StoreTable::kQueue, &wanted[i], 1);
    }
    // At least one element, so that data() points at real storage even when nothing is asked for.
    std::vector<UrlRecord> batch(std::max(c.asked, 1));
    // The count goes in as the number of rows wanted and comes back as the number taken, so it
    // needs its own variable and c.asked stays as it is.
    int n = c.asked;
    store_.FetchLevelBatch(batch.data(), n, 2);
    ASSERT_EQ(n, c.expect_taken);
    for (int i = 0; i < n; ++i) ExpectSameRecord(batch[i], wanted[i], false);
    // Taking rows lowers the count of their level by exactly the number taken; the count of the
    // other level below must not move.
    EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 2),
              static_cast<std::uint32_t>(c.rows_at_level - n));
    EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 1),
              static_cast<std::uint32_t>(c.rows_at_level + 3));
    // What leaves Queue is entered in the journal, so the number of taken rows equals n while none
    // of them has been finished.
    EXPECT_EQ(store_.TakenCount(), n);
    // The taken rows are gone from Queue; the rest is next in order.
    const auto left = ReadAll(store_, StoreTable::kQueue);
    for (const UrlRecord& r : left) {
      for (int i = 0; i < n; ++i) EXPECT_NE(r.url.view(), batch[i].url.view());
    }
    // Where rows are left, one more fetch must go on with the first row not yet taken: wanted[60]
    // in the case with 80 rows, wanted[0] in the case where nothing was asked for.
    if (c.rows_at_level > n) {
      int again = 1;
      UrlRecord next{};
      store_.FetchLevelBatch(&next, again, 2);
      ASSERT_EQ(again, 1);
      EXPECT_EQ(next.url.view(), wanted[n].url.view());
    }
  }
}

TEST_F(StoreTest, FetchedRowsReadBackWithoutStatus) {
  RawDatabase raw(db_path_);
  // Queue has no code column; a row read from it carries no leftover status.
  raw.Exec("INSERT INTO Queue (id, level, url) VALUES (5, 0, 'http://127.0.0.2/q')");
  Open();
  // The target record is filled with another URL, a 404 and a title beforehand. The fetch has to
  // replace or clear all of this, because callers may reuse their buffers.
  UrlRecord record = MakeRecord("http://127.0.0.2/stale", 0, "", 404);
  int n = 1;
  store_.FetchLevelBatch(&record, n, 0);
  ASSERT_EQ(n, 1);
  // The id is the one stored in the row, 5, and not one computed again from the URL.
  EXPECT_EQ(record.id, 5u);
  EXPECT_EQ(record.status_code, 0u);
  EXPECT_TRUE(record.reason.empty());
  EXPECT_TRUE(record.title.empty());
}

// ---------------------------------------------------------------------------
// History

std::vector<HistoryKey> KeysOf(const std::vector<UrlRecord>& records) {
  // The keys come out in the order of the records. That order matters to the callers, which hand
  // both arrays to Write, where the key at an index belongs to the row at the same index.
  std::vector<HistoryKey> keys;
  for (const UrlRecord& r : records) keys.push_back(HistoryKeyOf(r.url.view()));
  return keys;
}

TEST_F(StoreTest, RegisterUrlTellsUrlsWithTheSameIdApart) {
  Open();
  // "ba" and "aq" give the same hash after any common prefix.
  const std::string first = "http://127.0.0.2/ba";
  const std::string twin = "http://127.0.0.2/aq";
  // The rest of the test depends on this collision, so it stops here if the two hashes ever
  // differ.
  ASSERT_EQ(HashUrl(first), HashUrl(twin));
  const std::uint32_t id = HashUrl(first);
  const struct {
    std::string url;
    bool known;
  } steps[] = {
      {first, false},
      {first, true},
      {twin, false},
      {twin, true},
      {first, true},
      {"http://127.0.0.2/other", false},
      {"http://127.0.0.2/other", true},
  };
  // RegisterUrl answers whether the URL was known and enters it if it was not, so the order of the
  // steps counts. The twin must be new although its hash is already in His, and the first URL must
  // still be known after the twin went in.
  for (const auto& step : steps) EXPECT_EQ(store_.RegisterUrl(step.url), step.known) << step.url;
  RawDatabase raw(db_path_);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM His"), 3);
  // Looks a row up by fingerprint. The cast is needed because SQLite integers are signed 64-bit
  // values, so a fingerprint with its top bit set is stored as a negative number.
  const auto id_of = [&raw](const std::string& url) {
    return raw.Int("SELECT id FROM His WHERE fingerprint = " +
                   std::to_string(static_cast<std::int64_t>(UrlFingerprint(url))));
  };
  EXPECT_EQ(id_of(first), id);
  EXPECT_EQ(id_of(twin), id + 1) << "the next unused id";
  // HistoryContains goes by id alone, so the twin is found under the id it was given, one above
  // its hash.
  EXPECT_TRUE(store_.HistoryContains(id));
  EXPECT_TRUE(store_.HistoryContains(id + 1));
  EXPECT_FALSE(store_.HistoryContains(HashUrl("http://127.0.0.2/never")));
}

TEST_F(StoreTest, LookupHistoryFindsKnownUrlsAndTheNextFreeId) {
  Open();
  const auto [a, b] = CollidingUrls("http://127.0.0.2/shape/");
  const std::uint32_t id = HashUrl(a);
  // His: a at its id, and two other URLs holding the two ids after it.
  {
    RawDatabase raw(db_path_);
    raw.Exec("INSERT INTO His (id, fingerprint) VALUES (" + std::to_string(id) + ", " +
             std::to_string(static_cast<std::int64_t>(UrlFingerprint(a))) + "), (" +
             std::to_string(id + 1) + ", 11), (" + std::to_string(id + 2) + ", 12), (" +
             std::to_string(id + 5) + ", 15)");
  }
  // His now holds id, id + 1, id + 2 and id + 5. A new URL asked from id therefore gets id + 3,
  // the first gap, and one asked from id + 5 gets id + 6. A known URL is recognized by its
  // fingerprint even when the search starts beyond its id. From the highest 32-bit value the
  // search gives up instead of wrapping round to 0.
  const struct {
    const char* name;
    std::string url;
    std::uint32_t first_id;
    HistoryLookup::Answer answer;
    std::uint32_t free_id;
  } cases[] = {
      {"known", a, id, HistoryLookup::kKnown, 0},
      {"known, asked past its id", a, id + 3, HistoryLookup::kKnown, 0},
      {"new, its id held", b, id, HistoryLookup::kNew, id + 3},
      {"new, asked from a free id", b, id + 3, HistoryLookup::kNew, id + 3},
      {"new, asked from a held id", b, id + 5, HistoryLookup::kNew, id + 6},
      {"new, its id free", "http://127.0.0.2/free", HashUrl("http://127.0.0.2/free"),
       HistoryLookup::kNew, HashUrl("http://127.0.0.2/free")},
      {"no id left", b, 0xFFFFFFFFu, HistoryLookup::kFailed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HistoryLookup found =
        store_.LookupHistory(HashUrl(c.url), UrlFingerprint(c.url), c.first_id);
    EXPECT_EQ(found.answer, c.answer);
    // The free id is part of the answer for a new URL only, so the other answers are not held to
    // the 0 in the table.
    if (c.answer == HistoryLookup::kNew) {
      EXPECT_EQ(found.free_id, c.free_id);
    }
  }
}

// What His decides when a Write brings Queue rows with history keys.
TEST_F(StoreTest, WriteQueuesEveryNewUrlOnceWhateverItsKeySays) {
  Open();
  // The cases below share one database and run in order. His starts with a at id and a foreign
  // fingerprint at id + 1; the second case fills id + 2, and the fourth case relies on that.
  const auto [a, b] = CollidingUrls("http://127.0.0.2/page");
  const std::uint32_t id = HashUrl(a);
  ASSERT_FALSE(store_.RegisterUrl(a));
  const UrlRecord held = MakeRecord(a, 1);
  // Another URL (not a or b) holds the id after a's.
  {
    RawDatabase raw(db_path_);
    raw.Exec("INSERT INTO His (id, fingerprint) VALUES (" + std::to_string(id + 1) + ", 77)");
  }
  // In the second case b finds id and id + 1 held and gets id + 2. In the last case y brings id +
  // 1 as its free id, finds that and id + 2 held, and ends up at id + 3. The row in Queue must
  // carry the id His finally gave, not the one its key brought.
  const struct {
    const char* name;
    std::vector<std::string> urls;         // one Write, one Queue row each, keys of their own URLs
    std::vector<std::uint32_t> key_ids;    // the id each key brings
    std::vector<std::int64_t> stored_ids;  // the ids of the rows stored, in order
  } cases[] = {
      {"a URL His knows is left out", {a}, {id}, {}},
      {"a colliding new URL gets the next free id", {b}, {id}, {id + 2}},
      {"the same URL twice in one write is queued once",
       {"http://127.0.0.2/x", "http://127.0.0.2/x"},
       {HashUrl("http://127.0.0.2/x"), HashUrl("http://127.0.0.2/x")},
       {HashUrl("http://127.0.0.2/x")}},
      {"a stale key whose free id was taken meanwhile moves on",
       {"http://127.0.0.2/y"},
       {id + 1},
       {id + 3}},
  };
  // Counts the Queue rows stored by all cases so far. No case removes rows, so their rowids run on
  // from 1 and this number marks where the rows of the next case begin.
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UrlRecord> rows;
    std::vector<HistoryKey> keys;
    for (std::size_t i = 0; i < c.urls.size(); ++i) {
      rows.push_back(MakeRecord(c.urls[i], 2));
      // Row and key get the same id here, possibly an outdated one, as they would if the lookup
      // had been made some time before the write.
      rows.back().id = c.key_ids[i];
      HistoryKey key = HistoryKeyOf(c.urls[i]);
      key.id = c.key_ids[i];
      keys.push_back(key);
    }
    const std::uint32_t before = store_.StoredCount(StoreTable::kQueue, 2).value();
    const RecordBatch batch{StoreTable::kQueue, rows.data(), static_cast<int>(rows.size()), nullptr,
                            keys.data()};
    ASSERT_TRUE(store_.Write({std::span(&batch, 1), {}, {}}));
    std::vector<std::int64_t> stored;
    RawDatabase raw(db_path_);
    for (const std::string& url : c.urls) {
      // No more than one row per URL. A URL that His knew beforehand has none, since RegisterUrl
      // enters a URL into the history without queueing it.
      const std::int64_t n = raw.Int("SELECT count(*) FROM Queue WHERE url = '" + url + "'");
      EXPECT_LE(n, 1) << url;
    }
    const std::string newest =
        "SELECT id FROM Queue WHERE rowid > " + std::to_string(round) + " ORDER BY rowid";
    sqlite3_stmt* raw_statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw.get(), newest.c_str(), -1, &raw_statement, nullptr),
              SQLITE_OK);
    while (sqlite3_step(raw_statement) == SQLITE_ROW) {
      stored.push_back(sqlite3_column_int64(raw_statement, 0));
    }
    sqlite3_finalize(raw_statement);
    round += static_cast<int>(stored.size());
    EXPECT_EQ(stored, c.stored_ids);
    // The count grows by the rows really stored and not by the size of the batch, so rows that
    // were left out must not be counted.
    EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 2), before + c.stored_ids.size());
    // The URLs are in His whether this write entered them or they were known before, so asking
    // again adds nothing and the cases that follow keep their ids.
    for (const std::string& url : c.urls) EXPECT_TRUE(store_.RegisterUrl(url)) << "known now";
  }
  // The first URL must still be known after the colliding one was written; its entry was neither
  // replaced nor moved.
  EXPECT_TRUE(store_.RegisterUrl(held.url.view()));
}

// Open is not called, so this shows the answers of a closed store. RegisterUrl says "known", so a
// caller that queues new URLs queues nothing, while the count and the lookup have an answer of
// their own for failure.
TEST_F(StoreTest, ClosedStoreReadsAndEntersNothing) {
  EXPECT_TRUE(store_.RegisterUrl("http://127.0.0.2/"));
  EXPECT_FALSE(store_.HistoryContains(1));
  EXPECT_EQ(store_.LookupHistory(1, 1, 1).answer, HistoryLookup::kFailed);
  EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 0), std::nullopt);
  int n = 60;
  UrlRecord r{};
  EXPECT_FALSE(store_.FetchLevelBatch(&r, n, 0));
  // The count is set to 0 as well, so a caller that loops up to n does not read records that were
  // not filled.
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(store_.Write(WriteSet{}));
  EXPECT_FALSE(store_.IsOpen());
}

// ---------------------------------------------------------------------------
// Write and the journal

TEST_F(StoreTest, WriteStoresBatchesHistoryAndJournalTogether) {
  Open();
  // Five rows are queued and taken first, so the journal has entries for the write below to
  // finish.
  auto queued = Records(5, 1, "http://127.0.0.2/q");
  store_.InsertBatch(StoreTable::kQueue, queued.data(), 5);
  std::array<UrlRecord, 5> taken;
  int n = 5;
  store_.FetchLevelBatch(taken.data(), n, 1);
  ASSERT_EQ(n, 5);

  auto pages = Records(2, 1, "http://127.0.0.2/q");
  auto links = Records(3, 2, "http://127.0.0.2/link");
  // The repeated link shares its key with the first row. Both are in one batch, so the second can
  // be recognized only if the first one's entry in His is already visible within the transaction.
  links.push_back(links[0]);  // found twice
  const std::vector<HistoryKey> keys = KeysOf(links);
  // A batch with no rows may come with a null array and does not make the write fail.
  const RecordBatch batches[] = {
      {StoreTable::kPage, pages.data(), 2},
      {StoreTable::kQueue, links.data(), 4, nullptr, keys.data()},
      {StoreTable::kFailed, nullptr, 0},
  };
  // URLs entered into His without a row: one new, one that the batch enters.
  const HistoryKey history[] = {HistoryKeyOf("http://127.0.0.2/history-only"), keys[1]};
  // Two of the five journal entries are finished, which leaves three. The third id matches nothing
  // and must be passed over without failing the write.
  const std::uint32_t finished[] = {taken[0].id, taken[1].id, 12345 /* not in the journal */};
  ASSERT_TRUE(store_.Write({batches, history, finished}));
  EXPECT_EQ(store_.StoredCount(StoreTable::kPage, 1), 2u);
  // Four rows were handed in and three are stored, because the repeated link is left out.
  EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 2), 3u);
  EXPECT_EQ(store_.TakenCount(), 3);
  for (const UrlRecord& link : links) EXPECT_TRUE(store_.HistoryContains(link.id));
  RawDatabase raw(db_path_);
  // Three different links and the URL without a row make four. The key that came both with the
  // batch and in the history list counts once.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM His"), 4);
  // A URL Write entered is known to RegisterUrl.
  EXPECT_TRUE(store_.RegisterUrl(links[2].url.view()));
  EXPECT_TRUE(store_.RegisterUrl("http://127.0.0.2/history-only"));
}

// Rows made one at a time by a RecordSource are stored as an array's would
// be, in one transaction with the rest of the write.
class RecordsFrom final : public RecordSource {
 public:
  // Holds a reference and no copy, so the vector has to outlive the source and every write that
  // uses it.
  explicit RecordsFrom(const std::vector<UrlRecord>& records) : records_(records) {}
  // Assigns the whole record, so nothing of the row made before it remains. The index must lie
  // within the vector; it is not checked.
  void Fill(int index, UrlRecord& record) const override {
    record = records_[static_cast<std::size_t>(index)];
  }

 private:
  const std::vector<UrlRecord>& records_;
};

TEST_F(StoreTest, WriteTakesRowsFromASourceLikeAnArray) {
  {
    RawDatabase raw(db_path_);
    raw.Exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON Queue WHEN NEW.url = 'http://127.0.0.2/bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  Open();
  // 70 rows is more than the 60 that a single fetch hands out; a write has to take them all in one
  // call.
  auto links = Records(70, 2, "http://127.0.0.2/link");
  // One row in the middle gets a title as long as the field. If its text stayed behind in a reused
  // record, the rows after it would show it.
  links[3].title.Assign(std::string(511, 't'));
  auto failed = Records(2, 1, "http://127.0.0.2/failed");
  const RecordsFrom link_source(links);
  const RecordsFrom failed_source(failed);
  const RecordBatch batches[] = {
      {StoreTable::kQueue, nullptr, static_cast<int>(links.size()), &link_source},
      {StoreTable::kFailed, nullptr, 2, &failed_source},
  };
  ASSERT_TRUE(store_.Write({batches, {}, {}}));
  const auto queue = ReadAll(store_, StoreTable::kQueue);
  ASSERT_EQ(queue.size(), links.size());
  for (std::size_t i = 0; i < links.size(); ++i) ExpectSameRecord(queue[i], links[i], false);
  const auto rows = ReadAll(store_, StoreTable::kFailed);
  ASSERT_EQ(rows.size(), 2u);
  ExpectSameRecord(rows[1], failed[1], true);

  // A source row that cannot be stored takes the whole write with it.
  auto more = Records(3, 2, "http://127.0.0.2/more");
  // The last of the three rows is the refused one, so the rows before it and their history entries
  // must be undone too.
  more[2].url.Assign("http://127.0.0.2/bad");
  const RecordsFrom more_source(more);
  const std::vector<HistoryKey> keys = KeysOf(more);
  const RecordBatch failing[] = {{StoreTable::kQueue, nullptr, 3, &more_source, keys.data()}};
  EXPECT_FALSE(store_.Write({failing, {}, {}}));
  // The count is back at the 70 links of the first write, so none of the three new rows remains.
  EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 2), links.size());
  EXPECT_FALSE(store_.HistoryContains(more[0].id));
}

// The refused row is in the last of three batches. The two batches before it, their history
// entries and the finished journal ids must all be without effect.
TEST_F(StoreTest, FailedWriteStoresNothing) {
  {
    RawDatabase raw(db_path_);
    raw.Exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON Failed WHEN NEW.url = 'http://127.0.0.2/bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  Open();
  auto queued = Records(2, 0, "http://127.0.0.2/q");
  // These two rows are queued and taken again at once, so Queue is empty and the journal holds two
  // entries when the write fails.
  store_.InsertBatch(StoreTable::kQueue, queued.data(), 2);
  std::array<UrlRecord, 2> taken;
  int n = 2;
  store_.FetchLevelBatch(taken.data(), n, 0);
  ASSERT_EQ(n, 2);

  auto pages = Records(3, 0, "http://127.0.0.2/p");
  auto links = Records(4, 1, "http://127.0.0.2/l");
  auto failed = Records(2, 0, "http://127.0.0.2/f");
  failed[1].url.Assign("http://127.0.0.2/bad");
  const std::vector<HistoryKey> keys = KeysOf(links);
  const RecordBatch batches[] = {{StoreTable::kPage, pages.data(), 3},
                                 {StoreTable::kQueue, links.data(), 4, nullptr, keys.data()},
                                 {StoreTable::kFailed, failed.data(), 2}};
  const std::uint32_t finished[] = {taken[0].id, taken[1].id};
  EXPECT_FALSE(store_.Write({batches, {}, finished}));
  for (int t = 0; t < kStoreTableCount; ++t) {
    // Every level of every table has to read 0. For Queue this includes level 0, whose two rows
    // are in the journal, and level 1, where the links would have gone.
    for (int level = 0; level <= kMaxLevel; ++level) {
      EXPECT_EQ(store_.StoredCount(static_cast<StoreTable>(t), level), 0u);
    }
  }
  EXPECT_FALSE(store_.HistoryContains(links[0].id));
  // Both ids were listed as finished, yet they stay in the journal: a URL whose outcome was not
  // stored must not be forgotten.
  EXPECT_EQ(store_.TakenCount(), 2);

  // A batch naming no table, or history keys outside Queue, is refused
  // before anything is written.
  const RecordBatch unknown[] = {{StoreTable::kPage, pages.data(), 3},
                                 {static_cast<StoreTable>(5), pages.data(), 1}};
  // The first batch is valid by itself. That its rows do not appear either shows that one bad
  // batch refuses the whole set.
  EXPECT_FALSE(store_.Write({unknown, {}, {}}));
  const RecordBatch keyed_pages[] = {{StoreTable::kPage, pages.data(), 3, nullptr, keys.data()}};
  EXPECT_FALSE(store_.Write({keyed_pages, {}, {}}));
  EXPECT_EQ(store_.StoredCount(StoreTable::kPage, 0), 0u);
}

// Plays an interrupted run: seven rows are taken, one outcome is stored, and the store is closed
// with six still in the journal. After opening again these six must be recoverable.
TEST_F(StoreTest, JournalSurvivesReopenAndRestoresIntoQueue) {
  Open();
  auto queued = Records(7, 3, "http://127.0.0.2/j");
  // A different title for each row, one unusual charset and one empty referrer make it visible if
  // the journal drops or mixes up a field.
  for (auto& r : queued) r.title.Assign("title of " + r.url.str());
  queued[2].charset.Assign("-");
  queued[4].referrer.Clear();
  store_.InsertBatch(StoreTable::kQueue, queued.data(), 7);
  std::array<UrlRecord, 60> batch;
  int n = 60;
  store_.FetchLevelBatch(batch.data(), n, 3);
  ASSERT_EQ(n, 7);
  // One outcome made it to the store before the "crash".
  const UrlRecord page = MakeRecord(batch[0].url.view(), 3, "", 200);
  const RecordBatch done[] = {{StoreTable::kPage, &page, 1}};
  // Storing the page and finishing its journal entry go into one write, so a crash cannot leave
  // the URL both done and due for another try.
  const std::uint32_t finished[] = {batch[0].id};
  ASSERT_TRUE(store_.Write({done, {}, finished}));
  store_.CloseStore();

  Open();
  // Opening by itself does not put the rows back; they stay in the journal until RestoreTaken is
  // called.
  EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 3), 0u);
  EXPECT_EQ(store_.TakenCount(), 6);
  EXPECT_EQ(store_.RestoreTaken(), 6);
  EXPECT_EQ(store_.TakenCount(), 0);
  EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 3), 6u);
  // Back in the order they were taken, with every field they had.
  std::array<UrlRecord, 60> again;
  n = 60;
  store_.FetchLevelBatch(again.data(), n, 3);
  ASSERT_EQ(n, 6);
  // The first queued row was finished, so the fetched rows are compared from queued[1] onwards.
  for (int i = 0; i < 6; ++i) ExpectSameRecord(again[i], queued[i + 1], false);
  // The fetch above has put the six rows into the journal again, so they can be restored a second
  // time. The next call then finds nothing.
  EXPECT_EQ(store_.RestoreTaken(), 6);
  EXPECT_EQ(store_.RestoreTaken(), 0);
}

TEST_F(StoreTest, FinishingOneOfTwoEqualIdsKeepsTheOtherJournalled) {
  Open();
  // Queue may hold the same URL twice (a move back to pending, for one).
  const UrlRecord twice[] = {MakeRecord("http://127.0.0.2/d", 0),
                             MakeRecord("http://127.0.0.2/d", 0)};
  store_.InsertBatch(StoreTable::kQueue, twice, 2);
  std::array<UrlRecord, 2> batch;
  int n = 2;
  store_.FetchLevelBatch(batch.data(), n, 0);
  ASSERT_EQ(n, 2);
  // The id is listed once while two journal entries have it. One listed id removes one entry, so
  // the other copy is still there to be restored after a crash.
  const std::uint32_t finished[] = {twice[0].id};
  ASSERT_TRUE(store_.Write({{}, {}, finished}));
  EXPECT_EQ(store_.TakenCount(), 1);
}

// ---------------------------------------------------------------------------
// Sorted reads

class SortedReadTest : public StoreTest {
 protected:
  // Puts the same four rows into Page and into Queue, in an order that is sorted by none of the
  // keys, so a read that ignored its key would show.
  void SetUp() override {
    StoreTest::SetUp();
    Open();
    // Consecutive days, the earlier with the later hour: text order is time order.
    rows_ = {
        MakeRecord("http://127.0.0.2/c.gif", 1, "2024-03-02 01:00:00", 404),
        MakeRecord("http://127.0.0.2/a.png", 1, "2024-03-01 23:00:00", 200),
        MakeRecord("http://127.0.0.2/b.css", 1, "2024-02-29 12:00:00", 500),
        MakeRecord("http://127.0.0.2/d.css", 1, "2024-03-10 00:00:00", 200),
    };
    // MakeRecord gives every row the same extension. These replace it, with .css used twice so
    // that the sort by extension has a tie to settle.
    rows_[0].extension.Assign(".gif");
    rows_[1].extension.Assign(".png");
    rows_[2].extension.Assign(".css");
    rows_[3].extension.Assign(".css");
    for (StoreTable table : {StoreTable::kPage, StoreTable::kQueue}) {
      store_.InsertBatch(table, rows_.data(), static_cast<int>(rows_.size()));
    }
  }
  std::vector<UrlRecord> rows_;
};

// Ties are the subtle part. By code, a.png and d.css both have 200 and were inserted as second and
// fourth, so ascending gives a.png before d.css. Descending has to be the exact reverse, with
// d.css before a.png at the end.
TEST_F(SortedReadTest, EachKeyAndDirection) {
  const struct {
    SortKey key;
    bool descending;
    std::vector<std::string> expected;  // last path segments
  } cases[] = {
      {SortKey::kTime, false, {"b.css", "a.png", "c.gif", "d.css"}},
      {SortKey::kTime, true, {"d.css", "c.gif", "a.png", "b.css"}},
      {SortKey::kUrl, false, {"a.png", "b.css", "c.gif", "d.css"}},
      {SortKey::kUrl, true, {"d.css", "c.gif", "b.css", "a.png"}},
      // Equal keys keep the table's order, reversed when descending.
      {SortKey::kExtension, false, {"b.css", "d.css", "c.gif", "a.png"}},
      {SortKey::kExtension, true, {"a.png", "c.gif", "d.css", "b.css"}},
      {SortKey::kCode, false, {"a.png", "d.css", "c.gif", "b.css"}},
      {SortKey::kCode, true, {"b.css", "c.gif", "d.css", "a.png"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected;
    for (const auto& name : c.expected) expected.push_back("http://127.0.0.2/" + name);
    EXPECT_THAT(Urls(ReadAll(store_, StoreTable::kPage, c.key, c.descending)),
                ElementsAreArray(expected))
        << static_cast<int>(c.key) << (c.descending ? " desc" : " asc");
    // Queue has no code column and refuses that key, which ReadAll would report as a failure.
    if (c.key != SortKey::kCode) {
      EXPECT_THAT(Urls(ReadAll(store_, StoreTable::kQueue, c.key, c.descending)),
                  ElementsAreArray(expected));
    }
  }
}

// A limit of zero or less is a successful read of no rows, and so is an empty table, since ReadAll
// expects success. Sorting by a column the table lacks, or naming an unknown table or key, is a
// refusal that returns false.
TEST_F(SortedReadTest, LimitsAndRefusals) {
  EXPECT_EQ(ReadAll(store_, StoreTable::kPage, SortKey::kTime, false, 2).size(), 2u);
  EXPECT_EQ(ReadAll(store_, StoreTable::kPage, SortKey::kTime, false, 0).size(), 0u);
  EXPECT_EQ(ReadAll(store_, StoreTable::kPage, SortKey::kTime, false, -1).size(), 0u);
  EXPECT_EQ(ReadAll(store_, StoreTable::kFailed, SortKey::kTime, false, 10).size(), 0u);
  int calls = 0;
  const auto count = [&](const UrlRecord&) { ++calls; };
  for (StoreTable table : {StoreTable::kQueue, StoreTable::kFiltered, StoreTable::kDeleted}) {
    EXPECT_FALSE(store_.ReadSorted(table, SortKey::kCode, false, 10, count)) << TableName(table);
  }
  EXPECT_FALSE(store_.ReadSorted(static_cast<StoreTable>(8), SortKey::kUrl, false, 10, count));
  EXPECT_FALSE(store_.ReadSorted(StoreTable::kPage, static_cast<SortKey>(9), false, 10, count));
  // The refusals must come before the first row is handed over, so the callback was not called
  // once.
  EXPECT_EQ(calls, 0);
}

// ---------------------------------------------------------------------------
// MoveRows

TEST_F(SortedReadTest, MoveRowsCarriesTheFieldsAndDropsTheStatus) {
  // The moves build on each other. After the first two, Deleted holds a.png and b.css twice each.
  // In the third, the first two rows by URL are therefore both a.png with one id, and that single
  // id moves two rows.
  const struct {
    StoreTable from;
    StoreTable to;
  } cases[] = {
      {StoreTable::kPage, StoreTable::kDeleted},
      {StoreTable::kQueue, StoreTable::kDeleted},
      {StoreTable::kDeleted, StoreTable::kQueue},
      {StoreTable::kPage, StoreTable::kQueue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(TableName(c.from)) + " -> " + std::string(TableName(c.to)));
    const auto before = ReadAll(store_, c.from, SortKey::kUrl);
    // The ids below come from the first two rows, so a table with fewer would be read out of
    // bounds.
    ASSERT_GE(before.size(), 2u);
    const std::uint32_t from_before = store_.StoredCount(c.from, 1).value();
    const std::uint32_t to_before = store_.StoredCount(c.to, 1).value();
    // The unknown id in the middle is passed over: it neither stops the move nor counts in the
    // result, which is the number of rows moved.
    const std::uint32_t ids[] = {before[0].id, 424242 /* not there */, before[1].id};
    EXPECT_EQ(store_.MoveRows(c.from, ids, c.to, "2025-05-05 05:05:05"), 2);
    EXPECT_EQ(store_.StoredCount(c.from, 1), from_before - 2);
    EXPECT_EQ(store_.StoredCount(c.to, 1), to_before + 2);
    for (int i = 0; i < 2; ++i) {
      bool found = false;
      for (const UrlRecord& r : ReadAll(store_, c.to, SortKey::kUrl)) {
        // The target may already hold a row with the same id, as Queue holds its own c.gif when
        // the one from Page arrives. The new time stamp tells the moved row from the older one.
        if (r.timestamp.view() != "2025-05-05 05:05:05" || r.id != before[i].id) continue;
        found = true;
        UrlRecord expected = before[i];
        expected.timestamp.Assign("2025-05-05 05:05:05");
        ExpectSameRecord(r, expected, false);  // no status code or description
      }
      EXPECT_TRUE(found) << before[i].url.view();
    }
    for (const UrlRecord& r : ReadAll(store_, c.from)) {
      EXPECT_NE(r.id, before[0].id);
      EXPECT_NE(r.id, before[1].id);
    }
  }
}

TEST_F(SortedReadTest, MoveRowsEdgeCases) {
  // The same id is in Queue as well, because the fixture fills both tables; a move from Page must
  // concern Page alone.
  const std::uint32_t ids[] = {rows_[0].id};
  // Into itself, or a table that does not exist: nothing moves, nothing is lost.
  EXPECT_EQ(store_.MoveRows(StoreTable::kPage, ids, StoreTable::kPage, "2025-01-01 00:00:00"), 0);
  EXPECT_EQ(store_.MoveRows(StoreTable::kPage, ids, static_cast<StoreTable>(6), "x"), 0);
  EXPECT_EQ(store_.StoredCount(StoreTable::kPage, 1), 4u);
  // An empty list of ids moves nothing; it does not stand for every row.
  EXPECT_EQ(store_.MoveRows(StoreTable::kPage, {}, StoreTable::kDeleted, "x"), 0);
  // Both copies of a URL held twice move, and an id given twice moves once.
  store_.InsertBatch(StoreTable::kFailed, &rows_[0], 1);
  store_.InsertBatch(StoreTable::kFailed, &rows_[0], 1);
  // Failed holds two rows with this id and the list names it twice. The result is 2, the number of
  // rows, and not 4.
  const std::uint32_t twice[] = {rows_[0].id, rows_[0].id};
  EXPECT_EQ(store_.MoveRows(StoreTable::kFailed, twice, StoreTable::kQueue, "2025-01-01 00:00:00"),
            2);
  EXPECT_EQ(store_.StoredCount(StoreTable::kFailed, 1), 0u);
  // The four rows from the fixture plus the two moved ones. Queue already had this URL and takes
  // the copies all the same, as MoveRows does not ask the history.
  EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 1), 6u);
  // A time stamp longer than the field holds is cut as the field would cut it.
  const std::uint32_t one[] = {rows_[1].id};
  ASSERT_EQ(store_.MoveRows(StoreTable::kPage, one, StoreTable::kDeleted, std::string(40, '9')), 1);
  RawDatabase raw(db_path_);
  // The time stamp goes into the table without passing through a record's field, so the stored
  // text itself is read: 31 of the 40 characters.
  EXPECT_EQ(raw.Text("SELECT tms FROM Deleted"), std::string(31, '9'));
}

TEST_F(SortedReadTest, MoveRowsIsAllOrNothing) {
  {
    RawDatabase raw(db_path_);
    raw.Exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON Deleted WHEN NEW.url = 'http://127.0.0.2/d.css' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  // The refused row is listed last, so two rows have to return to Page after having been moved.
  const std::uint32_t ids[] = {rows_[0].id, rows_[1].id, rows_[3].id};
  EXPECT_EQ(store_.MoveRows(StoreTable::kPage, ids, StoreTable::kDeleted, "2025-01-01 00:00:00"),
            0);
  EXPECT_EQ(store_.StoredCount(StoreTable::kPage, 1), 4u);
  EXPECT_EQ(store_.StoredCount(StoreTable::kDeleted, 1), 0u);
}

// ---------------------------------------------------------------------------
// Readers and writers

TEST_F(StoreTest, CountsAndViewsReadTheCommittedStateDuringAWrite) {
  Open();
  auto records = Records(4, 0);
  store_.InsertBatch(StoreTable::kPage, records.data(), 4);
  // Another connection holds the write lock with rows not yet committed.
  RawDatabase raw(db_path_);
  // Takes the write lock at once rather than at the first insert. The two reads after it must
  // neither wait for the lock nor see the row.
  raw.Exec("BEGIN IMMEDIATE");
  raw.Exec("INSERT INTO Page (id, level, url) VALUES (99, 0, 'http://127.0.0.2/uncommitted')");
  EXPECT_EQ(store_.StoredCount(StoreTable::kPage, 0), 4u);
  EXPECT_EQ(ReadAll(store_, StoreTable::kPage).size(), 4u);
  raw.Exec("COMMIT");
  // The new row came in through a plain connection and is counted too, so the count is kept by the
  // database and not in the store's memory.
  EXPECT_EQ(store_.StoredCount(StoreTable::kPage, 0), 5u);
}

// ---------------------------------------------------------------------------
// Read-only snapshots

// Counts of every table and level, and the URLs of every table.
struct Figures {
  // One count per level for each table in turn. The position gives table and level, so two Figures
  // can be compared as a whole.
  std::vector<std::uint32_t> counts;
  std::vector<std::vector<std::string>> urls;
  bool operator==(const Figures&) const = default;
};

Figures ReadFigures(CrawlStore& store) {
  Figures figures;
  for (int t = 0; t < kStoreTableCount; ++t) {
    const auto table = static_cast<StoreTable>(t);
    for (int level = 0; level <= kMaxLevel; ++level) {
      // A count that could not be read becomes a number far above what these tests store, so it
      // does not pass for an empty level.
      figures.counts.push_back(store.StoredCount(table, level).value_or(0xDEAD));
    }
    figures.urls.push_back(Urls(ReadAll(store, table, SortKey::kUrl)));
  }
  return figures;
}

TEST_F(StoreTest, ReadOnlySnapshotShowsTheStoreAsItWasWhenOpened) {
  Open();
  auto pages = Records(4, 0, "http://127.0.0.2/p");
  auto queued = Records(3, 2, "http://127.0.0.2/q");
  store_.InsertBatch(StoreTable::kPage, pages.data(), 4);
  store_.InsertBatch(StoreTable::kQueue, queued.data(), 3);
  const Figures before = ReadFigures(store_);

  // A second store on the same file, opened while the first one is open and in use.
  CrawlStore snapshot;
  const Status opened = snapshot.OpenStoreReadOnly(db_path_.string(), kMaxLevel);
  ASSERT_TRUE(opened.ok()) << opened.message();
  EXPECT_TRUE(snapshot.IsOpen());
  EXPECT_EQ(ReadFigures(snapshot), before);
  EXPECT_EQ(snapshot.StoredCount(StoreTable::kPage, 0), 4u);
  EXPECT_EQ(snapshot.StoredCount(StoreTable::kQueue, 2), 3u);

  // The crawl goes on: commits, and a write transaction left open.
  auto more = Records(5, 0, "http://127.0.0.2/more");
  store_.InsertBatch(StoreTable::kPage, more.data(), 5);
  int n = 2;
  std::array<UrlRecord, 2> taken;
  // Fetching removes two rows from Queue, so the snapshot has to keep showing deleted rows as well
  // as hide added ones.
  store_.FetchLevelBatch(taken.data(), n, 2);
  ASSERT_EQ(n, 2);
  RawDatabase raw(db_path_);
  raw.Exec("BEGIN IMMEDIATE");
  // This row stays uncommitted until near the end of the test, so the snapshot opened next must
  // not see it either.
  raw.Exec("INSERT INTO Failed (id, level, url) VALUES (9, 1, 'http://127.0.0.2/uncommitted')");
  EXPECT_EQ(ReadFigures(snapshot), before) << "the snapshot does not move";

  // A new snapshot sees the commits, not the open transaction.
  CrawlStore later;
  ASSERT_TRUE(later.OpenStoreReadOnly(db_path_.string(), kMaxLevel).ok());
  EXPECT_EQ(ReadFigures(later), ReadFigures(store_));
  // Four pages from before and five added make nine; of the three queued rows two were taken,
  // which leaves one.
  EXPECT_EQ(later.StoredCount(StoreTable::kPage, 0), 9u);
  EXPECT_EQ(later.StoredCount(StoreTable::kQueue, 2), 1u);
  EXPECT_EQ(later.StoredCount(StoreTable::kFailed, 1), 0u);
  raw.Exec("COMMIT");
  // The commit came after this snapshot was opened. Its view was fixed at that point, so the count
  // is still 0.
  EXPECT_EQ(later.StoredCount(StoreTable::kFailed, 1), 0u);
}

TEST_F(StoreTest, ReadOnlySnapshotChangesNothing) {
  Open();
  auto queued = Records(3, 0, "http://127.0.0.2/q");
  store_.InsertBatch(StoreTable::kQueue, queued.data(), 3);
  int n = 1;
  UrlRecord journalled{};
  // One row is left in the journal, so RestoreTaken on the snapshot would have something to move
  // if it were allowed to.
  store_.FetchLevelBatch(&journalled, n, 0);
  ASSERT_EQ(n, 1);
  store_.CloseStore();
  RawDatabase raw(db_path_);
  // Sums the database up in one string: the rows of each table, then the stored counts. Both are
  // included so that a change to one without the other shows too.
  const auto state = [&raw] {
    std::string text;
    for (const char* table : {"Queue", "Page", "Filtered", "Failed", "Deleted", "His", "Taken"}) {
      text += std::to_string(raw.Int(std::string("SELECT count(*) FROM ") + table)) + " ";
    }
    return text + raw.Text("SELECT group_concat(n) FROM RowCounts");
  };
  const std::string before = state();

  CrawlStore snapshot;
  ASSERT_TRUE(snapshot.OpenStoreReadOnly(db_path_.string(), 2).ok());
  auto records = Records(2, 1, "http://127.0.0.2/new");
  snapshot.InsertBatch(StoreTable::kPage, records.data(), 2);
  std::array<UrlRecord, 60> batch;
  n = 60;
  snapshot.FetchLevelBatch(batch.data(), n, 0);
  EXPECT_EQ(n, 0);
  // Answers "known" for a URL that His has not seen, the same answer a closed store gives, because
  // the URL cannot be entered.
  EXPECT_TRUE(snapshot.RegisterUrl("http://127.0.0.2/never")) << "not entered";
  const RecordBatch write[] = {{StoreTable::kQueue, records.data(), 2}};
  EXPECT_FALSE(snapshot.Write({write, {}, {}}));
  EXPECT_EQ(snapshot.RestoreTaken(), 0);
  const std::uint32_t ids[] = {queued[0].id, queued[1].id};
  EXPECT_EQ(snapshot.MoveRows(StoreTable::kQueue, ids, StoreTable::kDeleted, "2025-01-01 00:00:00"),
            0);
  // What it reads is still there, at the task's depth only.
  EXPECT_EQ(snapshot.StoredCount(StoreTable::kQueue, 0), 2u);
  EXPECT_EQ(snapshot.StoredCount(StoreTable::kQueue, 3), 0u);
  snapshot.CloseStore();
  EXPECT_EQ(state(), before);
}

// Reads the store of a task that another process is crawling: the child
// holds its store open and a write transaction uncommitted, as a crawl
// between two batches does, until the parent has read.
TEST_F(StoreTest, ReadOnlySnapshotNeedsNoLockOfTheCrawlingProcess) {
  Open();
  auto pages = Records(6, 1, "http://127.0.0.2/p");
  store_.InsertBatch(StoreTable::kPage, pages.data(), 6);
  // Closed before the fork, because an SQLite connection must not be carried into a child process.
  // Each process opens its own.
  store_.CloseStore();

  // Two pipes set the order: the child reports on the first that its transaction is open, then
  // waits on the second until the parent has read.
  int ready[2];
  int finish[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(finish), 0);
  const pid_t child = fork();
  if (child == 0) {
    // Each process closes the ends it does not use. Otherwise the child would itself keep the
    // second pipe open for writing, and its wait would not end if the parent went away.
    close(ready[0]);
    close(finish[1]);
    CrawlStore crawling;
    // The child leaves through _exit with a code for each step that failed. A normal return would
    // run the fixture's cleanup in the child and delete the folder under the parent.
    if (!crawling.OpenStore(db_path_.string(), kMaxLevel)) _exit(2);
    auto more = Records(4, 1, "http://127.0.0.2/more");
    // These four rows are committed and belong in the parent's count: six from before plus four
    // make ten. The row inserted next is not committed and must not appear.
    crawling.InsertBatch(StoreTable::kPage, more.data(), 4);
    sqlite3* raw = nullptr;
    sqlite3_open_v2(db_path_.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    if (sqlite3_exec(raw,
                     "BEGIN IMMEDIATE; INSERT INTO Page (id, level, url) VALUES "
                     "(1, 1, 'http://127.0.0.2/uncommitted')",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      _exit(3);
    }
    const char byte = 'r';
    if (write(ready[1], &byte, 1) != 1) _exit(4);
    char done = 0;
    // Blocks with the transaction open until the parent writes its byte. A result of 0 means that
    // the parent closed the pipe without writing, reported as code 5.
    const ssize_t got = read(finish[0], &done, 1);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    _exit(got == 1 ? 0 : 5);
  }
  ASSERT_GT(child, 0);
  // With its own copy of the write end closed, the parent's read returns 0 instead of hanging if
  // the child exits before it is ready.
  close(ready[1]);
  close(finish[0]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);

  CrawlStore snapshot;
  // The results are only collected here and checked after the child has ended. An assertion that
  // failed at this point would leave the test with the child still running.
  const Status opened = snapshot.OpenStoreReadOnly(db_path_.string(), kMaxLevel);
  const std::optional<std::uint32_t> count = snapshot.StoredCount(StoreTable::kPage, 1);
  const std::size_t rows = ReadAll(snapshot, StoreTable::kPage).size();
  // The child does hold the write lock: a writer here would have to wait.
  sqlite3* raw = nullptr;
  sqlite3_open_v2(db_path_.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  // No busy timeout is set on this connection, so the refused lock is reported at once instead of
  // after a wait.
  const int lock = sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_close(raw);

  const char done = 'd';
  // Lets the child commit and exit; without this byte the waitpid below would not return.
  ASSERT_EQ(write(finish[1], &done, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(ready[0]);
  close(finish[1]);

  ASSERT_TRUE(opened.ok()) << opened.message();
  EXPECT_EQ(count, 10u) << "the other process's commits, not its open transaction";
  EXPECT_EQ(rows, 10u);
  EXPECT_EQ(lock, SQLITE_BUSY);
}

// ---------------------------------------------------------------------------
// Opening

struct BadFile {
  // The case name, shown in the trace when a check fails.
  const char* name;
  // Writes the file at the path (or leaves it missing).
  void (*make)(const std::filesystem::path& path);
  // SQLite's message, verbatim.
  const char* message;
};

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // file is complete when the function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

const BadFile kBadFiles[] = {
    {"missing", [](const std::filesystem::path& p) { std::filesystem::remove(p); },
     "unable to open database file"},
    {"text file", [](const std::filesystem::path& p) { WriteBytes(p, "[general]\nmaxDepth=3\n"); },
     "file is not a database"},
    {"garbage",
     [](const std::filesystem::path& p) {
       std::string bytes(8192, '\0');
       // The first byte comes out as 7, so the content cannot be taken for the header that an
       // SQLite file begins with.
       for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
       WriteBytes(p, bytes);
     },
     "file is not a database"},
    {"truncated database",
     [](const std::filesystem::path& p) {
       {
         // The inner scope closes the connection before the file is cut, so that SQLite does not
         // write to it again afterwards.
         RawDatabase raw(p);
         raw.Exec(
             "INSERT INTO Page (id, level, url) SELECT value, 1, printf('http://127.0.0.2/%d', "
             "value) FROM (WITH RECURSIVE n(value) AS (SELECT 1 UNION ALL SELECT value + 1 FROM n "
             "WHERE value < 2000) SELECT value FROM n)");
       }
       // Half of the file is gone while the header, at the start, is intact. It is still
       // recognized as a database, and the damage shows only when the pages are used.
       std::filesystem::resize_file(p, std::filesystem::file_size(p) / 2);
     },
     "database disk image is malformed"},
    {"database without the tables",
     [](const std::filesystem::path& p) {
       std::filesystem::remove(p);
       sqlite3* raw = nullptr;
       // Unlike the connections elsewhere in these tests, sqlite3_open creates the file, which is
       // needed here because it has just been removed.
       sqlite3_open(p.c_str(), &raw);
       sqlite3_exec(raw, "CREATE TABLE Other (x INTEGER)", nullptr, nullptr, nullptr);
       sqlite3_close(raw);
     },
     "no such table: Queue"},
    {"database without the counts",
     [](const std::filesystem::path& p) {
       RawDatabase raw(p);
       raw.Exec("DROP TABLE RowCounts");
     },
     "no such table: main.RowCounts"},
    {"empty file", [](const std::filesystem::path& p) { WriteBytes(p, ""); },
     "no such table: Queue"},
    {"directory",
     [](const std::filesystem::path& p) {
       std::filesystem::remove(p);
       std::filesystem::create_directory(p);
     },
     "unable to open database file"},
};

// The iteration order of a directory is unspecified, so the names are sorted to make two listings
// comparable.
std::vector<std::string> FolderEntries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each kind of bad file gets a fresh folder. The listing and the bytes are recorded after the file
// was spoiled and before the open, so any difference later comes from OpenStore.
TEST_F(StoreTest, OpenStoreFailsWithSqlitesMessageAndChangesNothing) {
  for (const BadFile& bad : kBadFiles) {
    SCOPED_TRACE(bad.name);
    TearDown();
    SetUp();
    bad.make(db_path_);
    const auto entries = FolderEntries(dir_);
    // The missing file and the directory have no bytes to compare; for them the folder listing
    // alone has to show that nothing changed.
    const bool is_file = std::filesystem::is_regular_file(db_path_);
    const std::string bytes = is_file ? FileBytes(db_path_) : "";
    const Status status = store_.OpenStore(db_path_.string(), 3);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.message(), bad.message);
    EXPECT_FALSE(store_.IsOpen());
    EXPECT_EQ(FolderEntries(dir_), entries) << "no file created, no -wal or -shm left";
    if (is_file) {
      EXPECT_EQ(FileBytes(db_path_), bytes);
    }
    // A failed open leaves a store that refuses work quietly.
    EXPECT_TRUE(store_.RegisterUrl("http://127.0.0.2/"));
  }
}

TEST_F(StoreTest, OpenAndCloseLeaveOneFile) {
  Open();
  auto records = Records(3, 0);
  store_.InsertBatch(StoreTable::kQueue, records.data(), 3);
  store_.CloseStore();
  store_.CloseStore();  // twice is harmless
  // While the store is open in WAL mode SQLite keeps -wal and -shm files beside the database.
  // Closing has to fold them in and remove them, so the folder can be copied as one file.
  EXPECT_THAT(FolderEntries(dir_), ElementsAre(std::string(kDatabaseFileName)));
  Open();
  EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 0), 3u);
  // Opening again closes what was open first.
  Open();
  EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 0), 3u);
}

TEST_F(StoreTest, PathThatLooksLikeAUriIsAPlainFile) {
  // With URI file names on, "file:x?mode=memory" would open an empty memory
  // database instead of failing.
  const auto old_dir = std::filesystem::current_path();
  // The name is relative, so a file created by mistake would land in the test's own folder. The
  // working directory belongs to the whole process and is put back before the checks.
  std::filesystem::current_path(dir_);
  const Status status = store_.OpenStore("file:_.mdb?mode=memory", 3);
  std::filesystem::current_path(old_dir);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "unable to open database file");
}

// ---------------------------------------------------------------------------
// Databases of the first layout, and newer ones

// Turns the test's database into one of the first layout: His holds ids only.
void MakeFirstLayout(RawDatabase& raw) {
  // The ids are copied into a new table before the old one is dropped, and the rename then gives
  // it the old name. The lower user_version is what marks the file as the first layout.
  raw.Exec(
      "DROP INDEX His_fingerprint; CREATE TABLE His1 (id INTEGER PRIMARY KEY); "
      "INSERT INTO His1 SELECT id FROM His; DROP TABLE His; ALTER TABLE His1 RENAME TO His; "
      "PRAGMA user_version = 1");
}

// One parenthesized row for an INSERT into id, level and url. The URL is put in unescaped, so it
// must not contain a single quote.
std::string Values(std::uint32_t id, int level, const std::string& url) {
  return "(" + std::to_string(id) + ", " + std::to_string(level) + ", '" + url + "')";
}

// An old history row gets a fingerprint if the stored rows leave no doubt about its URL. It stays
// without one when no row has that id, when the row's URL has another hash, or when two URLs share
// the id. Rows without a fingerprint go on knowing every URL of their id.
TEST_F(StoreTest, OpeningMigratesAFirstLayoutDatabaseAndKeepsItsHistory) {
  const auto [queued, queued_twin] = CollidingUrls("http://127.0.0.2/q/");
  const auto [unnamed, unnamed_twin] = CollidingUrls("http://127.0.0.2/u/");
  const auto [both, both_twin] = CollidingUrls("http://127.0.0.2/b/");
  const std::string page = "http://127.0.0.2/page.html";
  const std::string taken = "http://127.0.0.2/taken.html";
  const std::string redirected = "http://127.0.0.2/old.html";
  // The id of the redirect's target. The page stored under it has another URL, whose hash is
  // different, so that URL must not be taken as the one this id was entered for.
  const std::uint32_t redirect_id = HashUrl("http://127.0.0.2/new.html");
  {
    RawDatabase raw(db_path_);
    MakeFirstLayout(raw);
    raw.Exec("INSERT INTO Queue (id, level, url) VALUES " + Values(HashUrl(queued), 1, queued));
    raw.Exec("INSERT INTO Page (id, level, url) VALUES " + Values(HashUrl(page), 0, page) + ", " +
             // A page filed under the id of another URL (a redirect's target).
             Values(redirect_id, 0, redirected));
    raw.Exec("INSERT INTO Taken (id, level, url) VALUES " + Values(HashUrl(taken), 1, taken));
    // Two URLs stored under one id: the history cannot tell which one it meant.
    raw.Exec("INSERT INTO Queue (id, level, url) VALUES " + Values(HashUrl(both), 1, both));
    raw.Exec("INSERT INTO Deleted (id, level, url) VALUES " + Values(HashUrl(both), 1, both_twin));
    // Six ids in the old form. The last one belongs to a URL that no table holds, so nothing can
    // tell which URL was meant.
    for (const std::uint32_t id : {HashUrl(queued), HashUrl(page), HashUrl(taken), redirect_id,
                                   HashUrl(both), HashUrl(unnamed)}) {
      raw.Exec("INSERT INTO His (id) VALUES (" + std::to_string(id) + ")");
    }
  }
  Open();
  RawDatabase raw(db_path_);
  EXPECT_EQ(raw.Int("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(raw.Int("SELECT count(*) FROM His"), 6);
  const auto fingerprint_at = [&raw](std::uint32_t id) {
    // A NULL fingerprint is turned into a word here, so that a history row without one and a
    // missing history row give different texts.
    return raw.Text("SELECT ifnull(fingerprint, 'none') FROM His WHERE id = " + std::to_string(id));
  };
  const auto as_text = [](const std::string& url) {
    return std::to_string(static_cast<std::int64_t>(UrlFingerprint(url)));
  };
  EXPECT_EQ(fingerprint_at(HashUrl(queued)), as_text(queued));
  EXPECT_EQ(fingerprint_at(HashUrl(page)), as_text(page));
  EXPECT_EQ(fingerprint_at(HashUrl(taken)), as_text(taken));
  EXPECT_EQ(fingerprint_at(redirect_id), "none");
  EXPECT_EQ(fingerprint_at(HashUrl(both)), "none");
  EXPECT_EQ(fingerprint_at(HashUrl(unnamed)), "none");

  const struct {
    std::string url;
    bool known;
  } cases[] = {
      {queued, true},
      {page, true},
      {taken, true},
      {queued_twin, false},  // named rows tell a colliding URL apart now
      {unnamed, true},       // unnamed rows know every URL of their id, as before
      {unnamed_twin, true},
      {both, true},
      {both_twin, true},
      {"http://127.0.0.2/new.html", true},
      {"http://127.0.0.2/fresh.html", false},
  };
  // LookupHistory enters nothing, so the cases do not influence each other. Registering here would
  // change the answers of later ones.
  for (const auto& c : cases) {
    const HistoryLookup found =
        store_.LookupHistory(HashUrl(c.url), UrlFingerprint(c.url), HashUrl(c.url));
    EXPECT_EQ(found.answer, c.known ? HistoryLookup::kKnown : HistoryLookup::kNew) << c.url;
  }
  // The twin is new and its hash is held by a row that has a fingerprint, so it is entered one id
  // higher.
  EXPECT_FALSE(store_.RegisterUrl(queued_twin));
  EXPECT_EQ(raw.Int("SELECT id FROM His WHERE fingerprint = " + as_text(queued_twin)),
            HashUrl(queued) + 1);
  // Opening again migrates nothing more.
  store_.CloseStore();
  Open();
  // The six migrated rows and the twin: a second opening neither repeats the migration nor loses
  // what was entered since.
  EXPECT_EQ(raw.Int("SELECT count(*) FROM His"), 7);
}

TEST_F(StoreTest, AMigrationThatFailsChangesNothing) {
  {
    RawDatabase raw(db_path_);
    MakeFirstLayout(raw);
    // One old history row, to show that the ids survive both the failed attempt and the later
    // successful one.
    raw.Exec("INSERT INTO His (id) VALUES (7)");
    // The name the migration's index needs is taken: its last step fails.
    raw.Exec("CREATE TABLE His_fingerprint (x INTEGER)");
  }
  const Status status = store_.OpenStore(db_path_.string(), kMaxLevel);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "there is already a table named His_fingerprint");
  {
    RawDatabase raw(db_path_);
    // The version and the columns of His are as they were, so the steps that had already run were
    // rolled back together with the last one.
    EXPECT_EQ(raw.Int("PRAGMA user_version"), 1);
    EXPECT_EQ(raw.Text("SELECT group_concat(name) FROM pragma_table_info('His')"), "id");
    EXPECT_EQ(raw.Int("SELECT count(*) FROM His"), 1);
    // With the obstacle gone the same file opens and is migrated, so the failed attempt left
    // nothing in the way of another try.
    raw.Exec("DROP TABLE His_fingerprint");
  }
  Open();
  EXPECT_TRUE(store_.HistoryContains(7));
}

TEST_F(StoreTest, ADatabaseOfANewerLayoutIsRefused) {
  {
    RawDatabase raw(db_path_);
    raw.Exec("PRAGMA user_version = " + std::to_string(kSchemaVersion + 1));
  }
  const Status status = store_.OpenStore(db_path_.string(), kMaxLevel);
  EXPECT_FALSE(status.ok());
  // Looks for the found version number in the message, which tells the user which layout the file
  // has, without fixing the rest of the wording.
  EXPECT_NE(status.message().find("版本 " + std::to_string(kSchemaVersion + 1)), std::string::npos)
      << status.message();
  // Reading it is harmless.
  CrawlStore snapshot;
  EXPECT_TRUE(snapshot.OpenStoreReadOnly(db_path_.string(), kMaxLevel).ok());
}

// ---------------------------------------------------------------------------
// Reads that fail

TEST_F(StoreTest, AFailedReadIsReportedAndNeverTakenForAnEmptyAnswer) {
  const std::string url = "http://127.0.0.2/new";
  // Each case damages one table. Queue and His are listed with their index, so a read fails
  // whether it goes through the table or through the index.
  const struct {
    const char* name;
    std::vector<std::string> damaged;
  } cases[] = {
      {"counts", {"RowCounts"}},
      {"queue", {"Queue", "Queue_level"}},
      {"history", {"His", "His_fingerprint"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Open();
    auto queued = Records(8, 2, "http://127.0.0.2/q");
    store_.InsertBatch(StoreTable::kQueue, queued.data(), 8);
    ASSERT_FALSE(store_.RegisterUrl("http://127.0.0.2/known"));
    {
      // The damage lasts for the inner scope: the destructor writes the saved pages back, and the
      // checks after the scope run on the repaired file.
      testing::PageDamage damage(db_path_.string(), c.damaged);
      const bool counts = c.damaged[0] == "RowCounts";
      const bool queue = c.damaged[0] == "Queue";
      const bool history = c.damaged[0] == "His";
      EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 2).has_value(), !counts);
      std::array<UrlRecord, kBatchRows> batch;
      int n = kBatchRows;
      // A fetch needs both the Queue rows and the counts and reports failure when either is
      // unreadable. Damage to the history does not concern it.
      EXPECT_EQ(store_.FetchLevelBatch(batch.data(), n, 2), !queue && !counts);
      if (queue || counts) {
        EXPECT_EQ(n, 0);
      }
      const HistoryLookup found =
          store_.LookupHistory(HashUrl(url), UrlFingerprint(url), HashUrl(url));
      // The URL is new, but with His unreadable the answer has to be "failed". Taking the failed
      // read for "not found" would queue known URLs again.
      EXPECT_EQ(found.answer, history ? HistoryLookup::kFailed : HistoryLookup::kNew);
      if (history) {
        EXPECT_TRUE(store_.RegisterUrl(url)) << "not entered";
        EXPECT_FALSE(store_.HistoryContains(HashUrl("http://127.0.0.2/known")));
      }
      // With the history damaged the fetch succeeds and takes all eight rows. They are put back so
      // that the count of 8 below holds in every case.
      if (n > 0) store_.RestoreTaken();
    }
    // Repaired, the store goes on where it was.
    EXPECT_EQ(store_.StoredCount(StoreTable::kQueue, 2), 8u);
    EXPECT_TRUE(store_.HistoryContains(HashUrl("http://127.0.0.2/known")));
    // New at last: the answer "known" given during the damage did not enter the URL.
    EXPECT_FALSE(store_.RegisterUrl(url));
    std::array<UrlRecord, kBatchRows> batch;
    int n = kBatchRows;
    EXPECT_TRUE(store_.FetchLevelBatch(batch.data(), n, 2));
    EXPECT_EQ(n, 8);
  }
}

// Opens the store as a user without rights on the file, in a child process
// when the tests run as root (root reads every file).
std::string OpenAsUnprivileged(const std::filesystem::path& dir, const std::filesystem::path& db,
                               bool read_only) {
  // The whole open happens inside this function with a store of its own, so it can run in the
  // child after the rights were dropped. The result is text, which can be sent through a pipe.
  const auto open = [&] {
    CrawlStore store;
    const Status status =
        read_only ? store.OpenStoreReadOnly(db.string(), 3) : store.OpenStore(db.string(), 3);
    return status.ok() ? std::string("ok") : status.message();
  };
  if (geteuid() != 0) return open();
  std::filesystem::permissions(dir, std::filesystem::perms::all);  // reachable for nobody
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    std::string result;
    // The group has to go first, because after setuid the process no longer has the right to
    // change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) {
      result = "skip";
    } else {
      result = open();
    }
    const ssize_t ignored = write(fds[1], result.data(), result.size());
    (void)ignored;
    // Ends the child without returning into the test, whose cleanup belongs to the parent.
    _exit(0);
  }
  // The read loop ends when no process holds the write end any more, so the parent must close its
  // own copy first.
  close(fds[1]);
  std::string result;
  char buffer[256];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) result.append(buffer, got);
  close(fds[0]);
  int status = 0;
  // Collects the child so that no zombie is left. Its exit code is not looked at; the text from
  // the pipe is the result.
  waitpid(child, &status, 0);
  return result;
}

// Ordinary opening needs write rights and a snapshot needs read rights only. So the read-only file
// is refused in one case and accepted in the other, while the unreadable one fails in both.
TEST_F(StoreTest, OpenStoreFailsOnFilesItMayNotUse) {
  constexpr auto kReadable = std::filesystem::perms::owner_read |
                             std::filesystem::perms::group_read |
                             std::filesystem::perms::others_read;
  const struct {
    const char* name;
    std::filesystem::perms perms;
    bool read_only_open;
    const char* message;
  } cases[] = {
      {"unreadable", std::filesystem::perms::none, false, "unable to open database file"},
      // Read-only would open read-only and lose every write of the crawl.
      {"read-only", kReadable, false, "任务数据库是只读的"},
      {"unreadable snapshot", std::filesystem::perms::none, true, "unable to open database file"},
      // A snapshot needs no write right.
      {"read-only snapshot", kReadable, true, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The rights are changed on the file and not on its folder, so the message is about the
    // database itself and new files could still appear beside it.
    std::filesystem::permissions(db_path_, c.perms);
    const auto entries = FolderEntries(dir_);
    const std::string result = OpenAsUnprivileged(dir_, db_path_, c.read_only_open);
    if (result == "skip") {
      GTEST_SKIP() << "cannot drop privileges here";
    }
    // Compares the beginning only, because the message about a read-only file goes on with the
    // path and advice.
    EXPECT_EQ(result.substr(0, std::string_view(c.message).size()), c.message) << result;
    if (!c.read_only_open && c.perms == kReadable) {
      // Says which file and what to do.
      EXPECT_NE(result.find(db_path_.string()), std::string::npos) << result;
      EXPECT_NE(result.find("chmod u+w"), std::string::npos) << result;
    }
    // Neither the refused opens nor the snapshot may leave a -wal, -shm or other file behind.
    EXPECT_EQ(FolderEntries(dir_), entries);
  }
}

}  // namespace
}  // namespace trelliq::store::testing
