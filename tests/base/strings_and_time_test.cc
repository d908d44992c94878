/*
 * Checks the table of fixed texts, the filling of its formats, and the display of time spans and
 * points in time. The timestamp tests depend on the local time zone, so they get their times from
 * mktime or their expected text from strftime and hold in any zone. The last test calls the
 * formatter from several threads to try its per-thread cache.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "base/resource_strings.h"
#include "base/time_format.h"

namespace trelliq {
namespace {

TEST(ResourceString, HoldsTheTable) {
  struct Case {
    int id;
    const char* text;
  };
  const Case cases[] = {
      {kStrRun, "运行"},
      {kStrStop, "停止"},
      {206, "运行日志切换：网页"},
      {kStrStoppedFormat, "停止(%s)"},
      {kStrReasonByUser, "被叫停"},
      {kStrInvalidMimeType, "Invalid mime type:%s"},
      {kStrStatTotal, "总计(查看数据:双击叶子)"},
      {kStrSystemFilesMissing, "系统文件有丢失"},
      {kStrTaskAlreadyOpen, "打开失败，任务已打开"},
      {kStrDisplayName, "Trelliq"},
      {kStrPageDescription, "%s:Anchor=%d,Other=%d"},
      {kStrStopping, "正在停止，需等几秒……"},
      {258, "任务属性"},
      {kStrCharset, "编码"},
      // Ids that hold no string, and ids outside the table.
      {204, ""},
      {207, ""},
      {232, ""},
      {266, ""},
      {268, ""},
      {269, ""},
      {199, ""},
      {272, ""},
      {-1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResourceString(c.id), c.text) << c.id;
  }
  // Walks the gaps in the table too. size() counts bytes and a UTF-8 character takes up to four,
  // hence the factor.
  for (int id = kFirstStringId; id <= kLastStringId; ++id) {
    // Every text fits the 255 characters a string may hold.
    EXPECT_LT(ResourceString(id).size(), 255u * 4) << id;
  }
}

TEST(FormatResourceString, FillsTheFormats) {
  // The std::string copy gives %s a text with a terminating zero and lives until the whole call is
  // done.
  EXPECT_EQ(FormatResourceString(kStrStoppedFormat,
                                 std::string(ResourceString(kStrReasonByUser)).c_str()),
            "停止(被叫停)");
  EXPECT_EQ(FormatResourceString(kStrPageDescription, "正常", 12, 3), "正常:Anchor=12,Other=3");
  EXPECT_EQ(FormatResourceString(kStrPageDescription, "", 0, 0), ":Anchor=0,Other=0");
  EXPECT_EQ(FormatResourceString(kStrInvalidFileSize, 5121), "Invalid file size:5121 Kb");
  EXPECT_EQ(FormatResourceString(kStrDownloadTimeout, 61), "Download timeout:61s");
  // A long argument must arrive whole, which a fixed buffer of a few hundred bytes would not
  // manage.
  EXPECT_EQ(FormatResourceString(kStrInvalidMimeType, std::string(1000, 'm').c_str()),
            "Invalid mime type:" + std::string(1000, 'm'));
  EXPECT_EQ(FormatResourceString(kStrFileNull), "File null");
  EXPECT_EQ(FormatResourceString(204), "");
  EXPECT_EQ(FormatResourceString(9999), "");
}

TEST(FormatElapsed, ShowsHoursMinutesSeconds) {
  struct Case {
    std::time_t seconds;
    const char* text;
  };
  // The hours stop at 24 while minutes and seconds run on: 90061 seconds are 25 h 1 min 1 s and
  // show as 24:01:01. An end before the start shows as zero.
  const Case cases[] = {
      {0, "00:00:00"},     {59, "00:00:59"},      {61, "00:01:01"},
      {3600, "01:00:00"},  {86399, "23:59:59"},   {86400, "24:00:00"},
      {90061, "24:01:01"}, {1000000, "24:46:40"}, {-5, "00:00:00"},
  };
  const std::time_t start = 1700000000;
  for (const auto& c : cases) {
    EXPECT_EQ(FormatElapsed(start, start + c.seconds), c.text) << c.seconds;
  }
}

TEST(FormatTimestamp, LocalTimeInSortableForm) {
  std::tm when{};
  // The year counts from 1900 and the month from 0, so 1 is February.
  when.tm_year = 2024 - 1900;
  when.tm_mon = 1;
  when.tm_mday = 9;
  when.tm_hour = 7;
  when.tm_min = 5;
  when.tm_sec = 3;
  // A negative value lets mktime work out whether daylight saving time applies.
  when.tm_isdst = -1;
  EXPECT_EQ(FormatTimestamp(std::mktime(&when)), "2024-02-09 07:05:03");
  const std::string now = FormatTimestamp();
  // Must hold before single characters are indexed below.
  ASSERT_EQ(now.size(), 19u);
  EXPECT_EQ(now[4], '-');
  EXPECT_EQ(now[10], ' ');
  EXPECT_EQ(now[16], ':');
  // Fixed widths from year down to second make text order equal time order.
  EXPECT_LT(FormatTimestamp(std::time_t{1600000000}), FormatTimestamp(std::time_t{1700000000}));
}

// The per-thread cache of the last second must never hand out another
// second's text: repeated, alternating and far-apart seconds, on several
// threads at once, each give what a fresh formatting gives.
TEST(FormatTimestamp, CachedSecondsMatchFreshFormatting) {
  // Formats from scratch with localtime_r, which fills the caller's own struct and so can run on
  // several threads at once.
  auto fresh = [](std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text);
  };
  const std::time_t base = 1700000000;
  // Repeats hit a cached second, and the steps back and forth must replace it. The far ones lie a
  // day, a year of 365 days, and back to the epoch away.
  const std::time_t sequence[] = {base,           base,     base + 1,       base,
                                  base + 1,       base + 1, base + 86400,   base,
                                  std::time_t{0}, base - 1, base + 31536000};
  auto check = [&](std::time_t offset) {
    for (std::time_t when : sequence) {
      EXPECT_EQ(FormatTimestamp(when + offset), fresh(when + offset)) << when + offset;
    }
  };
  check(0);
  std::vector<std::thread> threads;
  // The offsets 7, 14, 21 and 28 make each thread ask for other seconds, so text shared between
  // threads would show. The lambda refers to locals, so the threads must be joined before the test
  // returns.
  for (int i = 1; i <= 4; ++i) threads.emplace_back(check, i * 7);
  for (auto& thread : threads) thread.join();
  // Repeats the first check on the main thread, whose cached text the others must not have
  // changed.
  check(0);
}

}  // namespace
}  // namespace trelliq
