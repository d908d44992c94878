// The download step's rules that need no network: which content types are
// downloaded, where bodies are stored and under which name, and decompression.

#include "pipeline/download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/resource_strings.h"
#include "base/url_helpers.h"
#include "tests/fetch/compression.h"
#include "tests/fetch/fetch_fixture.h"

namespace trelliq::pipeline {
namespace {

using testing::Compress;
using testing::ScratchDir;

enum Switch { kNone = 0, kImage = 1, kAudio = 2, kText = 4, kApplication = 8 };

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
  const int all = kImage | kAudio | kText | kApplication;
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
  testing::RecordingSink sink(layout.task(), task::TaskSettings{});
  store::UrlRecord record = testing::QueuedRecord("http://example.com/logo.png");
  EXPECT_FALSE(CheckContentType(sink, record, "image/png; q=1"));
  testing::FiledRecord filed = sink.Only();
  EXPECT_EQ(filed.table, testing::Filed::kPage);
  EXPECT_EQ(filed.record.status_code, kCodeInvalidMimeType);
  EXPECT_EQ(filed.record.reason.view(), "Invalid mime type:image/png; q=1");
  EXPECT_EQ(sink.events(), (std::vector<std::string>{"AddPage", "PushPageLog"}));

  store::UrlRecord accepted = testing::QueuedRecord("http://example.com/");
  EXPECT_TRUE(CheckContentType(sink, accepted, "text/html"));
  EXPECT_EQ(sink.filed().size(), 1u);
}

class LocalNameTest : public ::testing::Test {
 protected:
  std::string Name(const task::TaskSettings& settings, std::string_view record_url,
                   std::string_view final_url, std::string_view type) {
    store::UrlRecord record = testing::QueuedRecord(record_url);
    return MakeLocalName(settings, task_folder_, download_folder_, record, final_url, type);
  }
  std::string Hash(std::string_view url) { return std::to_string(HashUrl(url)); }

  ScratchDir dir_;
  std::string task_folder_ = dir_.File("t.TRQv8.files");
  std::string download_folder_ = task_folder_ + "/download";
};

TEST_F(LocalNameTest, NamingRules) {
  task::TaskSettings plain;
  task::TaskSettings jpeg;
  jpeg.jpeg_fallback = true;
  struct Case {
    const char* what;
    const task::TaskSettings& settings;
    std::string record_url;
    std::string final_url;
    std::string type;
    std::string expected;
  };
  const std::string php = "http://h.cn/dir/page.php";
  const std::string gif = "http://h.cn/img/logo.gif?size=2";
  const Case cases[] = {
      {"html goes to the task folder, named by hash", plain, php, php, "text/html",
       task_folder_ + "/" + Hash(php) + "_page.html"},
      {"the final URL names the file, the record URL's hash prefixes it", plain, php,
       "http://h.cn/other/index.htm", "text/html", task_folder_ + "/" + Hash(php) + "_index.html"},
      {"a query drops the extension", plain, gif, gif, "video/x-thing",
       download_folder_ + "/" + Hash(gif) + "_logo"},
      {"a query drops the extension; jpeg fallback", jpeg, gif, gif, "video/x-thing",
       download_folder_ + "/" + Hash(gif) + "_logo.jpeg"},
      {"other types keep their extension", plain, "http://h.cn/a/clip.mp4",
       "http://h.cn/a/clip.mp4", "video/mp4",
       download_folder_ + "/" + Hash("http://h.cn/a/clip.mp4") + "_clip.mp4"},
      {"script extensions are never kept, in any case", jpeg, "http://h.cn/x.ASPX",
       "http://h.cn/x.ASPX", "video/mp4",
       download_folder_ + "/" + Hash("http://h.cn/x.ASPX") + "_x.jpeg"},
      {"capital Text/HTML is not html", plain, "http://h.cn/p.htm", "http://h.cn/p.htm",
       "Text/HTML", download_folder_ + "/" + Hash("http://h.cn/p.htm") + "_p.htm"},
      {"a folder URL has an empty base name", plain, "http://h.cn/dir/", "http://h.cn/dir/",
       "text/html", task_folder_ + "/" + Hash("http://h.cn/dir/") + "_.html"},
      {"an extension over 6 characters is none", plain, "http://h.cn/a.toolong",
       "http://h.cn/a.toolong", "video/mp4",
       download_folder_ + "/" + Hash("http://h.cn/a.toolong") + "_a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Name(c.settings, c.record_url, c.final_url, c.type), c.expected) << c.what;
  }
}

TEST_F(LocalNameTest, KeptNamesTakeTheFirstFreeNumber) {
  std::filesystem::create_directories(task_folder_);
  task::TaskSettings keep;
  keep.keep_file_names = true;
  const std::string url = "http://h.cn/a.html";
  EXPECT_EQ(Name(keep, url, url, "text/html"), task_folder_ + "/a.html");
  testing::WriteBytes(task_folder_ + "/a.html", "x");
  testing::WriteBytes(task_folder_ + "/a_1.html", "x");
  EXPECT_EQ(Name(keep, url, url, "text/html"), task_folder_ + "/a_2.html");
  EXPECT_EQ(Name(keep, "http://h.cn/", "http://h.cn/", "text/html"), task_folder_ + "/null.html");
}

TEST_F(LocalNameTest, NamesNeverLeaveTheirFolder) {
  task::TaskSettings keep;
  keep.keep_file_names = true;
  task::TaskSettings hashed;
  const std::string hostile[] = {
      "http://h.cn/..",
      "http://h.cn/.",
      "http://h.cn/a/..%2F..%2Fetc",
      "http://h.cn/a\\..\\..\\x",
      "http://h.cn/..\\..",
      "http://h.cn/" + std::string(400, 'n') + ".bin",
      "http://h.cn/" + std::string(120, '.'),
  };
  for (const std::string& url : hostile) {
    for (const task::TaskSettings* settings : {&keep, &hashed}) {
      for (const char* type : {"text/html", "video/mp4"}) {
        std::string path = Name(*settings, url, url, type);
        std::filesystem::path p(path);
        std::string folder =
            std::string_view(type) == "text/html" ? task_folder_ : download_folder_;
        EXPECT_EQ(p.parent_path().string(), folder) << url << " gave " << path;
        std::string name = p.filename().string();
        EXPECT_NE(name, ".") << url;
        EXPECT_NE(name, "..") << url;
        EXPECT_FALSE(name.empty()) << url;
        EXPECT_LE(path.size(), kMaxLocalPathChars) << url;
      }
    }
  }
}

TEST_F(LocalNameTest, LongNamesAreCutToThePathAndNameLimits) {
  task::TaskSettings keep;
  keep.keep_file_names = true;
  std::string chinese;
  for (int i = 0; i < 200; ++i) chinese += "中";
  struct Case {
    std::string segment;
    const char* suffix;
  };
  const Case cases[] = {
      {std::string(300, 'a') + ".html", ".html"},
      {chinese + ".html", ".html"},
  };
  for (const Case& c : cases) {
    std::string url = "http://h.cn/" + c.segment;
    for (const task::TaskSettings& settings : {keep, task::TaskSettings{}}) {
      std::string path = Name(settings, url, url, "text/html");
      std::string name = std::filesystem::path(path).filename().string();
      std::size_t chars = 0;
      for (unsigned char ch : path) chars += (ch & 0xC0) != 0x80;
      EXPECT_LE(chars, kMaxLocalPathChars) << path;
      EXPECT_LE(name.size(), kMaxFileNameBytes) << path;
      EXPECT_TRUE(path.ends_with(c.suffix)) << path;
      // Cut at a character boundary: the name is still valid UTF-8.
      std::string before_suffix = name.substr(0, name.size() - std::strlen(c.suffix));
      if (!before_suffix.empty()) {
        unsigned char last = static_cast<unsigned char>(before_suffix.back());
        EXPECT_TRUE(last < 0x80 || (last & 0xC0) == 0x80) << path;
      }
    }
  }
  // The cut name can still be created.
  std::filesystem::create_directories(task_folder_);
  std::string path = Name(keep, "http://h.cn/" + chinese, "http://h.cn/" + chinese, "text/html");
  testing::WriteBytes(path, "x");
  EXPECT_EQ(testing::ReadBytes(path), "x");
}

class DecompressTest : public ::testing::Test {
 protected:
  bool Run(std::string_view data, CompressedForm form,
           std::size_t max_output = kMaxDecompressedBytes,
           std::chrono::milliseconds budget = kDecompressBudget) {
    return DecompressToFile(data, form, path_, max_output,
                            std::chrono::steady_clock::now() + budget);
  }
  ScratchDir dir_;
  std::string path_ = dir_.File("page.html");
};

TEST_F(DecompressTest, GoodBodies) {
  const std::string page = "<html><a href=\"/x\">x</a>" + std::string(20000, 'y') + "</html>";
  const std::string other = "<p>second member</p>";
  struct Case {
    const char* what;
    std::string data;
    CompressedForm form;
    std::string expected;
  };
  const Case cases[] = {
      {"gzip", Compress(page, testing::kGzipWindow), CompressedForm::kGzip, page},
      {"two gzip members",
       Compress(page, testing::kGzipWindow) + Compress(other, testing::kGzipWindow),
       CompressedForm::kGzip, page + other},
      {"gzip with trailing garbage", Compress(page, testing::kGzipWindow) + "garbage",
       CompressedForm::kGzip, page},
      {"deflate, zlib form", Compress(page, testing::kZlibWindow), CompressedForm::kDeflate, page},
      {"deflate, raw form", Compress(page, testing::kRawDeflateWindow), CompressedForm::kDeflate,
       page},
      {"empty content, gzip", Compress("", testing::kGzipWindow), CompressedForm::kGzip, ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path_);
    EXPECT_TRUE(Run(c.data, c.form)) << c.what;
    EXPECT_EQ(testing::ReadBytes(path_), c.expected) << c.what;
  }
}

TEST_F(DecompressTest, BadBodiesLeaveNoFile) {
  const std::string page = "<html>" + std::string(50000, 'z') + "</html>";
  const std::string gzip = Compress(page, testing::kGzipWindow);
  const std::string zeros = Compress(std::string(2 * 1024 * 1024, '\0'), testing::kGzipWindow);
  struct Case {
    const char* what;
    std::string data;
    CompressedForm form;
    std::size_t max_output;
    std::chrono::milliseconds budget;
  };
  const Case cases[] = {
      {"truncated gzip", gzip.substr(0, gzip.size() / 2), CompressedForm::kGzip,
       kMaxDecompressedBytes, kDecompressBudget},
      {"not compressed at all", page, CompressedForm::kGzip, kMaxDecompressedBytes,
       kDecompressBudget},
      {"garbage as deflate", "\x01\x02garbage" + page, CompressedForm::kDeflate,
       kMaxDecompressedBytes, kDecompressBudget},
      {"gzip data sent as deflate", gzip, CompressedForm::kDeflate, kMaxDecompressedBytes,
       kDecompressBudget},
      {"more output than allowed", zeros, CompressedForm::kGzip, 1024 * 1024, kDecompressBudget},
      {"no time left", gzip, CompressedForm::kGzip, kMaxDecompressedBytes,
       std::chrono::milliseconds(-1)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Run(c.data, c.form, c.max_output, c.budget)) << c.what;
    EXPECT_FALSE(std::filesystem::exists(path_)) << c.what;
  }
}

TEST_F(DecompressTest, UnwritableTargetFails) {
  std::string page = Compress("<html></html>", testing::kGzipWindow);
  EXPECT_FALSE(DecompressToFile(page, CompressedForm::kGzip, dir_.File("missing/folder/x.html"),
                                kMaxDecompressedBytes,
                                std::chrono::steady_clock::now() + kDecompressBudget));
}

}  // namespace
}  // namespace trelliq::pipeline
