/*
 * Checks that a UrlRecord packed into a CompactRecord comes out again unchanged. Each case is
 * packed twice, with and without its status, and copied into one destination record shared by all
 * the rounds, so leftovers of an earlier round would show up as differences.
 */
#include "engine/compact_record.h"

#include <gtest/gtest.h>

#include <string>

#include "store/url_record.h"

namespace trelliq::engine {
namespace {

using store::UrlRecord;

UrlRecord Filled(const std::string& url, const std::string& title, const std::string& reason) {
  UrlRecord r{};
  // The largest 31-bit id and a status with all 32 bits set, so that a field stored too narrow
  // would not compare equal.
  r.id = 0x7FFFFFFFu;
  r.status_code = 0xFFFFFFFFu;
  r.level = 5;
  r.url.Assign(url);
  r.referrer.Assign("http://site.example/from");
  r.title.Assign(title);
  r.reason.Assign(reason);
  r.charset.Assign("gb2312");
  r.extension.Assign(".html");
  r.timestamp.Assign("2024-01-02 03:04:05");
  r.updated.Assign("Tue, 02 Jan 2024 03:04:05 GMT");
  return r;
}

void ExpectSame(const UrlRecord& got, const UrlRecord& want, bool with_status) {
  EXPECT_EQ(got.id, want.id);
  EXPECT_EQ(got.level, want.level);
  // Without the status, the code must become 0 and the reason empty, whatever the destination
  // held.
  EXPECT_EQ(got.status_code, with_status ? want.status_code : 0u);
  EXPECT_EQ(got.reason.view(), with_status ? want.reason.view() : "");
  EXPECT_EQ(got.url.view(), want.url.view());
  EXPECT_EQ(got.referrer.view(), want.referrer.view());
  EXPECT_EQ(got.title.view(), want.title.view());
  EXPECT_EQ(got.charset.view(), want.charset.view());
  EXPECT_EQ(got.extension.view(), want.extension.view());
  EXPECT_EQ(got.timestamp.view(), want.timestamp.view());
  EXPECT_EQ(got.updated.view(), want.updated.view());
}

// Every field comes back as it went in, from empty texts to full fields of
// four-byte characters, whatever the record it is copied into held before.
TEST(CompactRecord, CopiesEveryFieldBackIntoAUsedRecord) {
  // The prefix is 20 bytes; four-byte characters follow while a whole one still fits, so the text
  // ends at most three bytes short of kMaxBytes and no character is cut.
  std::string full_url = "http://site.example/";
  while (full_url.size() + 4 <= UrlRecord{}.url.kMaxBytes) full_url += "\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    UrlRecord record;
  };
  const Case cases[] = {
      {"empty", UrlRecord{}},
      {"usual", Filled("http://site.example/a.html", "标题", "OK:Anchor=3,Other=0")},
      {"full fields", Filled(full_url, std::string(2000, 't'), std::string(1100, 'r'))},
  };
  // The empty record is the first case and has to clear the long texts set here.
  UrlRecord used = Filled(full_url, std::string(511, 'x'), std::string(253, 'y'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The round with the status comes first, so the second has to clear a code and reason just
    // copied in.
    for (const bool keep_status : {true, false}) {
      const CompactRecord compact(c.record, keep_status);
      EXPECT_EQ(compact.id(), c.record.id);
      EXPECT_EQ(compact.level(), c.record.level);
      compact.CopyTo(used);
      ExpectSame(used, c.record, keep_status);
      // Comparing views does not look past the text's size, so the terminator needs a check of its
      // own.
      EXPECT_EQ(used.url.bytes[used.url.size], '\0');
      EXPECT_EQ(used.title.bytes[used.title.size], '\0');
    }
  }
}

}  // namespace
}  // namespace trelliq::engine
