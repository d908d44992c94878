/*
 * Checks the rules behind the task dialogs and list views by comparing tables of inputs with exact
 * results. The first tests feed text to the number readers, the URL generator and the settings
 * pages, and need no files. The RowOperationsTest cases instead work on a real task: its fixture
 * makes a temporary program directory, creates and opens a task there, fills one store table and
 * then moves rows by id. Those tests read the tables back afterwards, so they check what was
 * stored as well as what the call returned.
 */
#include "task/dialog_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/program_paths.h"
#include "base/time_format.h"
#include "store/store.h"
#include "task/crawl_task.h"
#include "task/view_rows.h"
#include "tests/task/temp_dir.h"

namespace trelliq::task {
namespace {

using store::StoreTable;
using store::UrlRecord;

// The whole field must be digits, apart from blanks around them. A sign, an inner blank or
// trailing text makes the result 0, so "12abc" is 0 and not 12. A value too large for 32 bits
// stops at 4294967295 instead of wrapping.
TEST(DialogNumbersTest, UnsignedFieldsReadLikeADialogEdit) {
  const struct {
    const char* text;
    std::uint32_t value;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"12", 12},
      {" 12\t", 12},
      {"007", 7},
      {"12abc", 0},
      {"abc", 0},
      {"-1", 0},
      {"+1", 0},
      {"1 2", 0},
      {"4294967295", 4294967295u},
      {"99999999999999999999", 4294967295u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadUnsignedField(c.text), c.value) << '"' << c.text << '"';
  }
}

// Unlike ReadUnsignedField, this reader keeps the number at the front and drops the rest: "12 34"
// gives 12. A sign must touch its digits, so "- 7" is 0. Leading zeros do not mean octal ("0544"
// is 544), and values out of range stop at the nearest 64-bit limit.
TEST(DialogNumbersTest, AtolReadsTheLeadingNumber) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"121148", 121148},
      {"0544", 544},
      {"  \t\n-12x", -12},
      {"+7", 7},
      {"- 7", 0},
      {"12 34", 12},
      {"9223372036854775807", kMax},
      {"99999999999999999999", kMax},
      {"-9223372036854775808", kMin},
      {"-99999999999999999999", kMin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAtol(c.text), c.value) << '"' << c.text << '"';
  }
}

// Padding depends on the first character of the start text being a zero: "08" pads to two digits,
// while " 08" gives plain 8, 9, 10. The width is a minimum, so "0998" still reaches 1001. With
// start 1, end 10 and step 4 the list is 1, 5, 9, because 13 would pass the end.
TEST(UrlGeneratorTest, NumbersFillTheSelectedPlace) {
  const std::string prefix = "http://www.example.com/Photo/835/12115";
  const std::string suffix = ".html";
  const struct {
    const char* name;
    const char* start;
    const char* end;
    const char* step;
    std::vector<std::string> numbers;  // empty: give the whole expected count below
    std::size_t count;
  } cases[] = {
      {"zero-padded to the start's length", "08", "11", "1", {"08", "09", "10", "11"}, 4},
      {"plain numbers grow in width", "9", "11", "1", {"9", "10", "11"}, 3},
      {"step stops at or before the end", "1", "10", "4", {"1", "5", "9"}, 3},
      {"end reached exactly by the step", "1", "10", "3", {"1", "4", "7", "10"}, 4},
      {"a blank before the zero does not pad", " 08", "10", "1", {"8", "9", "10"}, 3},
      {"a zero start pads to one digit", "0", "2", "1", {"0", "1", "2"}, 3},
      {"trailing text after the digits is ignored", "3x", "5y", "1z", {"3", "4", "5"}, 3},
      {"negative numbers and zero", "-2", "1", "1", {"-2", "-1", "0", "1"}, 4},
      {"a padded start keeps its width past its digits",
       "0998",
       "1001",
       "1",
       {"0998", "0999", "1000", "1001"},
       4},
      {"the largest range that fits", "1", "100000", "1", {}, 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GeneratedUrls generated = GenerateNumberedUrls(prefix, suffix, c.start, c.end, c.step);
    ASSERT_EQ(generated.result, GenerateResult::kGenerated);
    // The size must stop the test when it is wrong, since the loop below indexes the generated
    // list. For the 100000-entry case the loop has no numbers to compare and the count is the
    // whole check.
    ASSERT_EQ(generated.urls.size(), c.count);
    for (std::size_t i = 0; i < c.numbers.size(); ++i) {
      EXPECT_EQ(generated.urls[i], prefix + c.numbers[i] + suffix);
    }
  }
}

TEST(UrlGeneratorTest, LeadingZerosCoverTheWholeRange) {
  const GeneratedUrls generated =
      GenerateNumberedUrls("http://a.example/p", "", "0544", "0600", "1");
  ASSERT_EQ(generated.result, GenerateResult::kGenerated);
  // Both ends are included: 600 - 544 + 1 = 57. Index 6 is therefore 544 + 6 = 550, still written
  // with four digits.
  ASSERT_EQ(generated.urls.size(), 57u);
  EXPECT_EQ(generated.urls.front(), "http://a.example/p0544");
  EXPECT_EQ(generated.urls[6], "http://a.example/p0550");
  EXPECT_EQ(generated.urls.back(), "http://a.example/p0600");
}

TEST(UrlGeneratorTest, RefusesWhatItCannotGenerate) {
  // The host part has 17 characters, so the prefix is 17 + 495 = 512 long, and a one-digit number
  // makes each URL 513.
  const std::string long_prefix = "http://a.example/" + std::string(495, 'a');
  const struct {
    const char* name;
    std::string prefix;
    const char* start;
    const char* end;
    const char* step;
    GenerateResult result;
  } cases[] = {
      {"start equals end", "http://a/", "5", "5", "1", GenerateResult::kInvalidParameters},
      {"start above end", "http://a/", "6", "5", "1", GenerateResult::kInvalidParameters},
      {"step zero", "http://a/", "1", "5", "0", GenerateResult::kInvalidParameters},
      {"negative step", "http://a/", "1", "5", "-1", GenerateResult::kInvalidParameters},
      {"empty edits", "http://a/", "", "", "", GenerateResult::kInvalidParameters},
      {"one more than the cap", "http://a/", "0", "100000", "1", GenerateResult::kTooMany},
      {"the whole 64-bit range", "http://a/", "-9223372036854775808", "9223372036854775807", "1",
       GenerateResult::kTooMany},
      {"a URL longer than a list entry", long_prefix, "1", "3", "1", GenerateResult::kTooLong},
  };
  // A refusal returns its reason with an empty list, even for kTooLong, so a caller gets no
  // partial result. The cap counts URLs: 0 to 100000 is 100001 of them, one more than the largest
  // range accepted above.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GeneratedUrls generated = GenerateNumberedUrls(c.prefix, "", c.start, c.end, c.step);
    EXPECT_EQ(generated.result, c.result);
    EXPECT_TRUE(generated.urls.empty());
  }
  // The edge of the range: a step as large as the type still ends at end.
  const GeneratedUrls wide = GenerateNumberedUrls("n", "", "-9223372036854775808",
                                                  "9223372036854775807", "9223372036854775807");
  // From -2^63, a step of 2^63 - 1 gives -1 and then 2^63 - 2. One more step would leave the
  // 64-bit range, so the generator has to notice the end without computing that next number.
  ASSERT_EQ(wide.result, GenerateResult::kGenerated);
  EXPECT_EQ(wide.urls,
            (std::vector<std::string>{"n-9223372036854775808", "n-1", "n9223372036854775806"}));
}

// A generated URL is skipped when an entry already in the list begins with it, ignoring letter
// case. With x1 in the list, x is skipped but x12 is added, because x1 does not begin with x12.
// Entries added by the same call count too, so the order of the generated URLs changes the result:
// 12 then 1 keeps one entry, 1 then 12 keeps both.
TEST(UrlGeneratorTest, AddingSkipsWhatAnEntryBeginsWithAndTestsNoUrl) {
  const struct {
    const char* name;
    std::vector<std::string> list;
    std::vector<std::string> generated;
    std::vector<std::string> after;
  } cases[] = {
      {"an entry that begins with it covers it",
       {"http://a.example/x1"},
       {"http://a.example/x", "HTTP://A.EXAMPLE/X1", "http://a.example/x12"},
       {"http://a.example/x1", "http://a.example/x12"}},
      {"an entry added just before covers a later one",
       {},
       {"http://b.example/12", "http://b.example/1", "http://b.example/12"},
       {"http://b.example/12"}},
      {"a shorter entry does not cover a longer one",
       {},
       {"http://b.example/1", "http://b.example/12"},
       {"http://b.example/1", "http://b.example/12"}},
      {"no URL test and no cut at the fragment",
       {},
       {"not a url 1", "ftp://c.example/#2", ""},
       {"not a url 1", "ftp://c.example/#2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> list = c.list;
    // The list is extended in place, with the old entries kept in front. The return value counts
    // what was really added, not what was offered.
    const int added = AddGeneratedUrls(list, c.generated);
    EXPECT_EQ(list, c.after);
    EXPECT_EQ(added, static_cast<int>(c.after.size() - c.list.size()));
  }
}

// The edits are read as whole fields and then clamped: "1e3" counts as 0, not 1, which is a valid
// running time, while "-5" becomes 0 and is raised to 1 KB/s. The network time is typed in seconds
// but stored in milliseconds, so 1 becomes 3000. The 4294967295 case shows that the conversion to
// milliseconds must not wrap before the clamp.
TEST(PropertiesRulesTest, PerformanceEditsAreClampedIntoTheirRanges) {
  const struct {
    const char* name;
    PerformanceTexts texts;  // threads, network s, running s, KB/s, file s
    int max_thread, conn_timeout_ms, sec_max_running, kb_max_download_speed, file_timeout;
  } cases[] = {
      {"below and above every range", {"0", "1", "72001", "0", "200"}, 1, 3000, 72000, 1, 180},
      {"in range", {"6", "15", "0", "256", "10"}, 6, 15000, 0, 256, 10},
      {"above the labels but in the file's range",
       {"3", "7", "100", "20", "150"},
       3,
       7000,
       100,
       20,
       150},
      {"not numbers", {"x", "", "1e3", "-5", " "}, 1, 3000, 0, 1, 10},
      {"too large for 32 bits",
       {"99999999999", "4294967295", "4294967295", "300", "9"},
       6,
       15000,
       72000,
       256,
       10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TaskSettings settings;
    ApplyPerformanceTexts(settings, c.texts);
    EXPECT_EQ(settings.max_thread, c.max_thread);
    EXPECT_EQ(settings.conn_timeout, c.conn_timeout_ms);
    EXPECT_EQ(settings.sec_max_running, c.sec_max_running);
    EXPECT_EQ(settings.kb_max_download_speed, c.kb_max_download_speed);
    EXPECT_EQ(settings.file_timeout, c.file_timeout);
  }
}

// The page shows 6500 ms as 6, dropping the fraction, and applying that text stores 6000. Showing
// and applying the page without an edit can thus change a value that is not a whole second.
TEST(PropertiesRulesTest, NetworkTimeOutShowsWholeSecondsAndStoresThemBack) {
  TaskSettings settings;
  settings.conn_timeout = 6500;
  const PerformanceTexts shown = ShowPerformance(settings);
  EXPECT_EQ(shown.conn_timeout_seconds, "6");
  ApplyPerformanceTexts(settings, shown);
  EXPECT_EQ(settings.conn_timeout, 6000);
}

TEST(PropertiesRulesTest, GeneralPageSetsTheDownloadSwitches) {
  for (bool omit_referrer : {false, true}) {
    TaskSettings settings;
    // The switches start opposite to what the page sets, so a switch it forgot to assign would
    // show. The loop runs both values of omit_referrer because the page must leave that one alone.
    settings.allow_image = settings.allow_audio = settings.allow_text = true;
    settings.allow_application = settings.jpeg_fallback = true;
    settings.keep_file_names = false;
    settings.omit_referrer = omit_referrer;
    ApplyGeneralPageSwitches(settings);
    EXPECT_FALSE(settings.allow_image || settings.allow_audio || settings.allow_text ||
                 settings.allow_application || settings.jpeg_fallback);
    EXPECT_TRUE(settings.keep_file_names);
    EXPECT_EQ(settings.omit_referrer, omit_referrer);
  }
}

// A comma, a quote, a line feed or a carriage return forces quotes around the field, and inner
// quotes are doubled. Blanks and non-ASCII text do not.
TEST(ViewCsvTest, FieldsAreQuotedOnlyWhenTheyMustBe) {
  const struct {
    const char* text;
    const char* field;
  } cases[] = {
      {"", ""},
      {"http://a.example/x?y=1", "http://a.example/x?y=1"},
      {"网页标题", "网页标题"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;

  std::string out;
  const std::vector<std::string> cells = {"1", "a,b", ""};
  AppendCsvLine(out, cells);
  AppendCsvLine(out, std::vector<std::string>{"2"});
  // Each line ends in CR LF, and an empty last cell still leaves its comma, so the column count is
  // kept.
  EXPECT_EQ(out, "1,\"a,b\",\r\n2\r\n");
}

// A task of its own with `n` rows in one table, ids 1 to n.
class RowOperationsTest : public ::testing::Test {
 protected:
  // The template is copied and the program directory overridden before CreateTask, so the task is
  // made against the temporary directory. A failed ASSERT here makes GoogleTest skip the test
  // body.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    const std::string program = dir_.File("program");
    std::filesystem::create_directory(program);
    std::filesystem::copy_file(TRELLIQ_TEST_TEMPLATE, program + "/_dbt");
    OverrideProgramDir(program);
    const std::string path = dir_.File("t.TRQv8");
    ASSERT_TRUE(CrawlTask::CreateTask(path, 3, {"http://start.example/"}).ok());
    Status status;
    task_ = CrawlTask::Open(path, status);
    ASSERT_TRUE(status.ok()) << status.message();
  }
  // This also runs after a SetUp that failed early, when task_ may still be null; resetting it is
  // harmless then. The task is closed while the override still holds.
  void TearDown() override {
    task_.reset();
    OverrideProgramDir("");
  }

  // The values are picked to show changes: the 2020 timestamp and status 404 reveal whether a move
  // rewrites them, and level 2 whether the depth survives. Rows go in by slices of at most
  // kBatchRows, the last one holding what is left.
  void Fill(StoreTable table, int n) {
    std::vector<UrlRecord> rows(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      UrlRecord& r = rows[static_cast<std::size_t>(i)];
      r.id = static_cast<std::uint32_t>(i + 1);
      r.status_code = 404;
      r.level = 2;
      r.url.Assign("http://a.example/" + std::to_string(i + 1));
      r.timestamp.Assign("2020-01-01 00:00:00");
      r.reason.Assign("Not Found");
    }
    for (int first = 0; first < n; first += store::kBatchRows) {
      task_->store().InsertBatch(table, rows.data() + first,
                                 std::min(store::kBatchRows, n - first));
    }
  }

  // Copies each record out of the callback. A failed read marks the test as failed but still
  // returns the rows seen so far.
  std::vector<UrlRecord> Rows(StoreTable table) {
    std::vector<UrlRecord> rows;
    EXPECT_TRUE(task_->store().ReadSorted(table, store::SortKey::kTime, false, 100000,
                                          [&](const UrlRecord& r) { rows.push_back(r); }));
    return rows;
  }

  static std::vector<std::uint32_t> Ids(int first, int last) {
    std::vector<std::uint32_t> ids;
    for (int id = first; id <= last; ++id) ids.push_back(static_cast<std::uint32_t>(id));
    return ids;
  }

  // Declared before task_ so that it is destroyed after it; the task's files lie in this
  // directory.
  testing::TempDir dir_;
  std::unique_ptr<CrawlTask> task_;
};

TEST_F(RowOperationsTest, DeleteMovesBatchesOfSixtyStampedWithTheDeletionTime) {
  Fill(StoreTable::kPage, 130);
  const std::vector<std::uint32_t> ids = Ids(1, 130);
  std::vector<int> batches;
  // Times taken on both sides of the move bracket the new stamps, and the 2020 stamp from Fill
  // would fall below them. Comparing them as text needs a format that sorts by time.
  const std::string before = FormatTimestamp();
  const int moved =
      MoveRowsInBatches(task_->store(), StoreTable::kPage, ids, ViewRowOperation::kDelete,
                        [&](std::span<const std::uint32_t> batch, int n) {
                          EXPECT_EQ(static_cast<int>(batch.size()), n);
                          batches.push_back(n);
                          return true;
                        });
  const std::string after = FormatTimestamp();
  EXPECT_EQ(moved, 130);
  EXPECT_EQ(batches, (std::vector<int>{60, 60, 10}));
  EXPECT_TRUE(Rows(StoreTable::kPage).empty());
  const std::vector<UrlRecord> deleted = Rows(StoreTable::kDeleted);
  ASSERT_EQ(deleted.size(), 130u);
  for (const UrlRecord& r : deleted) {
    EXPECT_GE(r.timestamp.str(), before);
    EXPECT_LE(r.timestamp.str(), after);
    EXPECT_EQ(r.status_code, 0u);
    EXPECT_EQ(r.level, 2u);
  }
  EXPECT_EQ(task_->store().StoredCount(StoreTable::kDeleted, 2), 130u);
}

// The callback runs after its batch has moved, so returning false does not undo that batch; it
// only prevents the next. Of 130 rows, 60 are moved and 70 stay.
TEST_F(RowOperationsTest, AStoppedOperationLeavesTheRestWhereItWas) {
  Fill(StoreTable::kFailed, 130);
  const std::vector<std::uint32_t> ids = Ids(1, 130);
  const int moved =
      MoveRowsInBatches(task_->store(), StoreTable::kFailed, ids, ViewRowOperation::kMoveToQueue,
                        [](std::span<const std::uint32_t>, int) { return false; });
  EXPECT_EQ(moved, 60);
  EXPECT_EQ(Rows(StoreTable::kFailed).size(), 70u);
  // The sixty moved back keep their depth.
  EXPECT_EQ(task_->store().StoredCount(StoreTable::kQueue, 2), 60u);
}

// Moving queue rows to the queue, or deleting rows already deleted, returns 0 without calling
// back.
TEST_F(RowOperationsTest, OperationsAViewDoesNotOfferDoNothing) {
  Fill(StoreTable::kQueue, 5);
  Fill(StoreTable::kDeleted, 5);
  const std::vector<std::uint32_t> ids = Ids(1, 5);
  int calls = 0;
  const auto count = [&](std::span<const std::uint32_t>, int) { return ++calls, true; };
  EXPECT_EQ(MoveRowsInBatches(task_->store(), StoreTable::kQueue, ids,
                              ViewRowOperation::kMoveToQueue, count),
            0);
  EXPECT_EQ(MoveRowsInBatches(task_->store(), StoreTable::kDeleted, ids, ViewRowOperation::kDelete,
                              count),
            0);
  EXPECT_EQ(calls, 0);
  // Five filled rows plus the start URL that SetUp gave the task.
  EXPECT_EQ(Rows(StoreTable::kQueue).size(), 6u);
  EXPECT_EQ(Rows(StoreTable::kDeleted).size(), 5u);
}

}  // namespace
}  // namespace trelliq::task
