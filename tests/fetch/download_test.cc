// The download step's rules that need no network: which content types are
// downloaded, and the decompression of bodies as they arrive.

#include "pipeline/download.h"

#include <gtest/gtest.h>

#include <string>

#include "base/resource_strings.h"
#include "tests/fetch/compression.h"
#include "tests/fetch/fetch_fixture.h"

namespace trelliq::pipeline {
namespace {

using testing::Compress;

// One bit for each switch, so a case can combine them with | and WithSwitches can test them apart:
// kImage | kAudio | kApplication is 11, which leaves only text off.
enum Switch { kNone = 0, kImage = 1, kAudio = 2, kText = 4, kApplication = 8 };

// All four allow_ fields are assigned, so the defaults of TaskSettings for them have no influence
// on the cases.
task::TaskSettings WithSwitches(int switches) {
  task::TaskSettings settings;
  settings.allow_image = switches & kImage;
  settings.allow_audio = switches & kAudio;
  settings.allow_text = switches & kText;
  settings.allow_application = switches & kApplication;
  return settings;
}

TEST(ContentTypeTest, FamiliesInOrderCaseSensitive) {
  struct Case {
    const char* type;
    int switches;
    bool accepted;
  };
  // Serves the last case only: even with every switch on, an empty type must be refused.
  const int all = kImage | kAudio | kText | kApplication;
  // A family is shown rejected with its switch off and accepted with it on. The text/plain row
  // with the other three switches on proves that they don't count for it, and the first three rows
  // that HTML needs no switch, although text/plain does.
  const Case cases[] = {
      {"text/html", kNone, true},
      {"text/html; charset=gb2312", kNone, true},
      {"text/htm", kNone, true},
      {"application/xhtml+xml", kNone, false},
      {"image/png", kNone, false},
      {"image/png", kImage, true},
      {"audio/mpeg", kNone, false},
      {"audio/mpeg", kAudio, true},
      {"text/plain", kNone, false},
      {"text/plain", kText, true},
      {"text/plain", kImage | kAudio | kApplication, false},
      {"application/pdf", kNone, false},
      {"application/pdf", kApplication, true},
      // A type that names two families is judged by the first that rejects it.
      {"image/x; application/y", kApplication, false},
      {"image/x; application/y", kImage, false},
      {"image/x; application/y", kImage | kApplication, true},
      // Outside the four families: downloaded whatever the switches.
      {"video/mp4", kNone, true},
      {"multipart/x-mixed-replace", kNone, true},
      // Capitals match no family, not even "text/htm".
      {"Text/HTML", kNone, true},
      {"IMAGE/PNG", kNone, true},
      // No Content-Type header at all.
      {"", kNone, false},
      {"", all, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AcceptsContentType(WithSwitches(c.switches), c.type), c.accepted)
        << "type \"" << c.type << "\" with switches " << c.switches;
  }
}

TEST(ContentTypeTest, RejectionIsFiledInPageWithTheTypeAsReceived) {
  testing::TaskLayout layout;
  // The rejection below relies on images being off in default settings.
  testing::RecordingSink sink(layout.task(), task::TaskSettings{});
  store::UrlRecord record = testing::QueuedRecord("http://example.com/logo.png");
  EXPECT_FALSE(CheckContentType(sink, record, "image/png; q=1"));
  // Only() returns a blank record marked kPage unless exactly one was filed, so the table check
  // proves little by itself; the reason text below shows that a real record arrived.
  testing::FiledRecord filed = sink.Only();
  EXPECT_EQ(filed.table, testing::Filed::kPage);
  EXPECT_EQ(filed.record.status_code, kCodeInvalidMimeType);
  EXPECT_EQ(filed.record.reason.view(), "Invalid mime type:image/png; q=1");
  // The order matters: the record is filed first and then logged. Only AddPage adds to filed(),
  // while both calls leave an event.
  EXPECT_EQ(sink.events(), (std::vector<std::string>{"AddPage", "PushPageLog"}));

  store::UrlRecord accepted = testing::QueuedRecord("http://example.com/");
  EXPECT_TRUE(CheckContentType(sink, accepted, "text/html"));
  // Still the one record from the rejection: an accepted type files nothing at this step.
  EXPECT_EQ(sink.filed().size(), 1u);
}

TEST(PageMemoryTest, GrowsWithoutLosingBytesAndClearGivesLargeBodiesBack) {
  PageMemory memory;
  EXPECT_TRUE(memory.view().empty());
  // Pieces of every size past several doublings, some written in place.
  std::string expected;
  // The sizes run 1, 4, 13, 40 and so on, odd and even in turn, so append and the Reserve path
  // alternate. The remainder by 70001 keeps a piece at 70000 bytes or less; n itself wraps around
  // before the loop ends, which unsigned arithmetic allows.
  for (std::size_t n = 1; expected.size() < 3u << 20; n = n * 3 + 1) {
    const std::string piece(n % 70001, static_cast<char>('a' + n % 26));
    if (n % 2) {
      memory.append(piece);
    } else {
      // Asks for 100 bytes more than it writes, so that Commit has to count the bytes really
      // written and not the room reserved.
      char* at = memory.Reserve(piece.size() + 100);
      EXPECT_GE(memory.room(), piece.size() + 100);
      piece.copy(at, piece.size());
      memory.Commit(piece.size());
    }
    expected += piece;
    // Compared after every piece, so a byte lost while growing is reported at the piece that lost
    // it; ASSERT then stops the test, as later rounds would differ too.
    ASSERT_EQ(memory.view(), expected) << "after a piece of " << piece.size();
  }
  EXPECT_GE(memory.capacity(), expected.size());
  memory.clear();
  EXPECT_EQ(memory.size(), 0u);
  // More than 3 MiB were held a moment ago, so this fails if clear() only resets the size.
  EXPECT_LE(memory.capacity(), PageMemory::kKeptBytes);
  // The next body starts in what was kept.
  memory.append("<p>next</p>");
  EXPECT_EQ(memory.view(), "<p>next</p>");
}

// Feeds a whole body to an inflater in pieces of `piece` bytes.
struct InflateRun {
  bool fed = true;  // every Feed said yes
  bool finished = false;
  std::string document;
};

// Runs one body through the order the inflater needs: Start, the Feeds, Finish. The output memory
// lives only in this call, so the document is copied out before returning, and the inflater must
// be given a new Start before it is fed again.
InflateRun InflateInPieces(BodyInflater& inflater, std::string_view data, CompressedForm form,
                           std::size_t piece, std::size_t max_output = kMaxDecompressedBytes,
                           std::chrono::nanoseconds budget = kDecompressBudget) {
  InflateRun run;
  PageMemory memory;
  inflater.Start(form, &memory, max_output, budget);
  for (std::size_t at = 0; at < data.size(); at += piece) {
    // Feed stands before the && so that it is still called after an earlier piece failed; the
    // other way round, the first false would skip the remaining pieces. Once false, fed stays
    // false.
    run.fed = inflater.Feed(data.substr(at, piece)) && run.fed;
  }
  run.finished = inflater.Finish();
  run.document.assign(memory.view());
  return run;
}

// Piece sizes that split headers, trailers and the two bytes that tell a
// gzip member or a zlib header: one byte, an odd few, a network chunk, all.
constexpr std::size_t kPieceSizes[] = {1, 2, 3, 7, 5120, 1u << 30};

TEST(BodyInflaterTest, GoodBodiesInAnyPieces) {
  const std::string page = "<html><a href=\"/x\">x</a>" + std::string(20000, 'y') + "</html>";
  const std::string other = "<p>second member</p>";
  struct Case {
    const char* what;
    std::string data;
    CompressedForm form;
    std::string expected;
  };
  // Whatever follows a complete stream is ignored unless it is another gzip member, whose output
  // is appended. The single trailing byte 0x1f is the first half of the gzip signature, so it
  // looks like a new member but must not turn a complete body into a failure.
  const Case cases[] = {
      {"gzip", Compress(page, testing::kGzipWindow), CompressedForm::kGzip, page},
      {"two gzip members",
       Compress(page, testing::kGzipWindow) + Compress(other, testing::kGzipWindow),
       CompressedForm::kGzip, page + other},
      {"gzip with trailing garbage", Compress(page, testing::kGzipWindow) + "garbage",
       CompressedForm::kGzip, page},
      {"gzip with one trailing byte", Compress(page, testing::kGzipWindow) + "\x1f",
       CompressedForm::kGzip, page},
      {"deflate, zlib form", Compress(page, testing::kZlibWindow), CompressedForm::kDeflate, page},
      {"deflate, raw form", Compress(page, testing::kRawDeflateWindow), CompressedForm::kDeflate,
       page},
      {"deflate with trailing garbage", Compress(page, testing::kZlibWindow) + "xyz",
       CompressedForm::kDeflate, page},
      {"empty content, gzip", Compress("", testing::kGzipWindow), CompressedForm::kGzip, ""},
      {"a highly compressed page", Compress(std::string(3 << 20, 'a'), testing::kGzipWindow),
       CompressedForm::kGzip, std::string(3 << 20, 'a')},
  };
  BodyInflater inflater;  // one for all, as a worker keeps one
  for (const Case& c : cases) {
    for (std::size_t piece : kPieceSizes) {
      InflateRun run = InflateInPieces(inflater, c.data, c.form, piece);
      EXPECT_TRUE(run.fed) << c.what << " in pieces of " << piece;
      EXPECT_TRUE(run.finished) << c.what << " in pieces of " << piece;
      // Compared inside EXPECT_TRUE, so a failure prints the case name and not two documents of up
      // to 3 MiB.
      EXPECT_TRUE(run.document == c.expected) << c.what << " in pieces of " << piece;
    }
  }
}

TEST(BodyInflaterTest, BadBodiesFailAndTheNextBodyStartsClean) {
  const std::string page = "<html>" + std::string(50000, 'z') + "</html>";
  const std::string gzip = Compress(page, testing::kGzipWindow);
  const std::string zeros = Compress(std::string(2 * 1024 * 1024, '\0'), testing::kGzipWindow);
  struct Case {
    const char* what;
    std::string data;
    CompressedForm form;
    std::size_t max_output;
    std::chrono::nanoseconds budget;
  };
  // The gzip data fails as deflate in both forms: its first byte 0x1f is no zlib header, and read
  // as raw deflate its low three bits select the reserved block type 3. The zeros expand to 2 MiB
  // against a limit of 1 MiB, and the negative budget is used up before the first byte.
  const Case cases[] = {
      {"truncated gzip", gzip.substr(0, gzip.size() / 2), CompressedForm::kGzip,
       kMaxDecompressedBytes, kDecompressBudget},
      {"a second member cut short", gzip + gzip.substr(0, 30), CompressedForm::kGzip,
       kMaxDecompressedBytes, kDecompressBudget},
      {"not compressed at all", page, CompressedForm::kGzip, kMaxDecompressedBytes,
       kDecompressBudget},
      {"garbage as deflate", "\x01\x02garbage" + page, CompressedForm::kDeflate,
       kMaxDecompressedBytes, kDecompressBudget},
      {"gzip data sent as deflate", gzip, CompressedForm::kDeflate, kMaxDecompressedBytes,
       kDecompressBudget},
      {"one byte of deflate", "x", CompressedForm::kDeflate, kMaxDecompressedBytes,
       kDecompressBudget},
      {"more output than allowed", zeros, CompressedForm::kGzip, 1024 * 1024, kDecompressBudget},
      {"no time left", gzip, CompressedForm::kGzip, kMaxDecompressedBytes,
       std::chrono::milliseconds(-1)},
  };
  BodyInflater inflater;
  const std::string good = Compress("<p>good</p>", testing::kGzipWindow);
  for (const Case& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{5120}, std::size_t{1} << 30}) {
      InflateRun run = InflateInPieces(inflater, c.data, c.form, piece, c.max_output, c.budget);
      // Only finished is checked, not fed: a body cut short shows no error until its end, so every
      // Feed may succeed and Finish has to report it.
      EXPECT_FALSE(run.finished) << c.what << " in pieces of " << piece;
      // The limit holds for failed bodies too: output that was produced before the failure may
      // remain, but never beyond max_output.
      EXPECT_LE(run.document.size(), c.max_output) << c.what;
      // Nothing of the failed body carries over into the next.
      InflateRun next = InflateInPieces(inflater, good, CompressedForm::kGzip, piece);
      EXPECT_TRUE(next.finished) << "after " << c.what;
      EXPECT_EQ(next.document, "<p>good</p>") << "after " << c.what;
    }
  }
}

}  // namespace
}  // namespace trelliq::pipeline
