// ProcessUrl: everything that happens to one URL of a crawl, from the scope
// test to the outcome record, and the pipeline object that serves a run.

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/fixed_text.h"
#include "base/resource_strings.h"
#include "base/url_helpers.h"
#include "pipeline/cookies.h"
#include "pipeline/download.h"
#include "pipeline/http_fetch.h"
#include "pipeline/link_extraction.h"
#include "pipeline/pipeline.h"
#include "pipeline/scope_filter.h"

namespace trelliq::pipeline {
namespace {

// The page buffers of a run's workers: each ProcessUrl borrows one for its
// body and gives it back, so pages reuse memory instead of allocating anew.
// The pool holds at most as many buffers as workers ever ran at once.
class PageBufferPool {
 public:
  std::unique_ptr<PageBuffer> Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<PageBuffer> buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
      }
    }
    return std::make_unique<PageBuffer>();
  }
  void Give(std::unique_ptr<PageBuffer> buffer) {
    // A large body's memory goes back to the system here, not at exit.
    buffer->document.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(buffer));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<PageBuffer>> free_;  // guarded by mutex_
};

// Borrows a buffer for one ProcessUrl and gives it back on every way out,
// exceptions included.
class BorrowedBuffer {
 public:
  explicit BorrowedBuffer(PageBufferPool& pool) : pool_(pool), buffer_(pool.Take()) {}
  ~BorrowedBuffer() { pool_.Give(std::move(buffer_)); }
  BorrowedBuffer(const BorrowedBuffer&) = delete;
  BorrowedBuffer& operator=(const BorrowedBuffer&) = delete;
  PageBuffer& get() { return *buffer_; }

 private:
  PageBufferPool& pool_;
  std::unique_ptr<PageBuffer> buffer_;
};

// "%s:Anchor=%d,Other=%d" within the description field: a long code.ini text
// is cut so that the link counts always show.
std::string PageDescription(std::uint32_t status, std::uint32_t anchors, std::uint32_t others) {
  constexpr std::size_t kFieldChars = decltype(store::UrlRecord::reason)::kMaxChars;
  std::string text = DescribeCode(static_cast<std::int32_t>(status));
  std::string full = FormatResourceString(kStrPageDescription, text.c_str(),
                                          static_cast<int>(anchors), static_cast<int>(others));
  std::size_t chars = Utf8CharacterCount(full);
  if (chars <= kFieldChars) return full;
  std::size_t excess = chars - kFieldChars;
  std::size_t keep = Utf8CharacterCount(text) > excess ? Utf8CharacterCount(text) - excess : 0;
  text.resize(Utf8PrefixBytes(text, keep));
  return FormatResourceString(kStrPageDescription, text.c_str(), static_cast<int>(anchors),
                              static_cast<int>(others));
}

class Pipeline final : public engine::UrlProcessor {
 public:
  explicit Pipeline(const PipelineOptions& options)
      : options_(options),
        client_(FetchOptions{options.program.user_agent, options.program.accept_language,
                             options.ca_bundle_path}) {
    LoadCookies();
  }

  ~Pipeline() override { SaveCookies(); }

  void ProcessUrl(engine::WorkerSink& sink, store::UrlRecord& record) override;
  bool IsFiltered(const task::TaskSettings& settings,
                  const store::UrlRecord& record) const override {
    return pipeline::IsFiltered(record.url.view(), settings.includeds, settings.excludeds);
  }

 private:
  void Warn(const std::string& message) const {
    if (options_.on_warning) options_.on_warning(message);
  }

  void LoadCookies() {
    // The jar first, then the browser: the user's own browser identity wins
    // over what earlier runs were given.
    std::vector<std::string> jar;
    if (!options_.cookie_jar_path.empty()) {
      if (Status status = ReadCookieJar(options_.cookie_jar_path, jar); !status) {
        Warn(status.message() + " The run goes on without the cookies of earlier runs.");
      }
    }
    client_.ImportCookies(jar);

    std::string source = options_.program.cookie_source;
    if (source.empty()) {
      std::string home = options_.home_dir;
      if (home.empty()) {
        const char* env = std::getenv("HOME");
        home = env ? env : "";
      }
      source = DefaultFirefoxCookies(home);
    }
    if (source.empty()) return;
    std::vector<std::string> browser;
    if (Status status = ReadCookieSource(source, browser); !status) {
      Warn(status.message() + " The run goes on without the browser's cookies.");
      return;
    }
    browser_cookies_ = NormalizeCookieLines(browser);
    client_.ImportCookies(browser);
  }

  void SaveCookies() {
    if (options_.cookie_jar_path.empty()) return;
    std::vector<std::string> keep = CookiesToKeep(client_.ExportCookies(), browser_cookies_);
    if (Status status = WriteCookieJar(options_.cookie_jar_path, keep); !status) {
      Warn(status.message() + " Cookies set during this run are lost.");
    }
  }

  const PipelineOptions options_;
  HttpClient client_;
  PageBufferPool buffers_;
  // The browser's cookies as the cookie store holds them; never copied into the jar.
  std::vector<std::string> browser_cookies_;
};

void Pipeline::ProcessUrl(engine::WorkerSink& sink, store::UrlRecord& record) {
  const task::TaskSettings& settings = sink.Settings();

  // Scope: nothing is requested for a URL outside it.
  if (IsFiltered(settings, record)) {
    sink.PushFilteredLog(record);
    sink.AddFiltered(record);
    return;
  }

  // Request: connection, request, time-outs, send. A stop while waiting
  // for the server gives the record back to the queue.
  const HostConnection* connection = OpenConnection(client_, sink, record);
  if (!connection) return;
  std::unique_ptr<HttpRequest> request =
      OpenRequest(client_, *connection, sink, record, options_.program.default_code_page);
  if (!request) return;
  request->SetTimeouts(settings.conn_timeout);
  if (!SendRequest(*request, sink, record)) return;

  // Response headers, judged before any body byte is read: the type before
  // the status.
  std::string final_url = QueryFinalUrl(*request);
  if (final_url.empty()) final_url = record.url.str();
  std::uint32_t status = 0;
  if (!QueryStatus(*request, sink, record, status)) return;
  std::string content_type = QueryContentType(*request);
  if (!CheckContentType(sink, record, content_type)) return;
  if (!CheckStatus(*request, sink, record, final_url, status)) return;
  std::string content_encoding = QueryContentEncoding(*request);
  QueryLastModified(*request, record);

  // Body: into a buffer of the run's, inflated on the way; nothing touches
  // the disk.
  BorrowedBuffer buffer(buffers_);
  if (!DownloadBody(*request, sink, record, content_encoding, buffer.get())) return;
  request.reset();  // a slow parse holds no request open

  // Links: the parse reads the body from memory, which outlives the parser.
  ParseOptions parse_options;
  parse_options.want_anchors = record.level != static_cast<std::uint32_t>(settings.max_depth);
  parse_options.default_charset = options_.program.default_charset;
  std::int32_t failure_code = 0;
  std::unique_ptr<LinkParser> parser = LinkParser::ParseDocument(
      buffer.get().document.view(), final_url, parse_options, failure_code);
  if (!parser) {
    record.status_code = static_cast<std::uint32_t>(failure_code);
    record.reason.Assign(ResourceString(kStrParserFail));
    sink.AddFailed(record);
    sink.PushFailedLog(record);
    return;
  }
  std::string title = parser->PageTitle();
  LinkCounts counts = parser->ExtractLinks(sink, record);
  parser.reset();
  if (counts.stopped) {  // the stop cut the walk short: the next run reads the page again
    sink.ReturnToQueue();
    return;
  }

  // Outcome: the page with its status, link counts and title.
  record.status_code = status;
  record.reason.Assign(PageDescription(status, counts.anchors, counts.others));
  record.title.Assign(title);
  sink.PushPageLog(record);
  sink.AddPage(record);
}

}  // namespace

std::unique_ptr<engine::UrlProcessor> CreatePipeline(const PipelineOptions& options) {
  return std::make_unique<Pipeline>(options);
}

}  // namespace trelliq::pipeline
