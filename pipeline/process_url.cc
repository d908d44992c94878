// ProcessUrl: everything that happens to one URL of a crawl, from the scope
// test to the outcome record, and the pipeline object that serves a run.

#include <cstdio>
#include <cstdlib>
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

// Deletes the body's local file on every way out of ProcessUrl, exceptions
// included: bodies are kept only while their links are taken out.
class LocalFileRemover {
 public:
  explicit LocalFileRemover(std::string path) : path_(std::move(path)) {}
  ~LocalFileRemover() { RemoveNow(); }
  LocalFileRemover(const LocalFileRemover&) = delete;
  LocalFileRemover& operator=(const LocalFileRemover&) = delete;
  void RemoveNow() {
    if (!path_.empty()) std::remove(path_.c_str());
    path_.clear();
  }

 private:
  std::string path_;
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
  // The browser's cookies as the cookie store holds them; never copied into the jar.
  std::vector<std::string> browser_cookies_;
};

void Pipeline::ProcessUrl(engine::WorkerSink& sink, store::UrlRecord& record) {
  const task::TaskSettings& settings = sink.Settings();

  // 1. Scope: nothing is requested for a URL outside it.
  if (IsFiltered(settings, record)) {
    sink.PushFilteredLog(record);
    sink.AddFiltered(record);
    return;
  }

  // 2 to 5. Connection, request, time-outs, send.
  const HostConnection* connection = OpenConnection(client_, sink, record);
  if (!connection) return;
  std::unique_ptr<HttpRequest> request =
      OpenRequest(client_, *connection, sink, record, options_.program.default_code_page);
  if (!request) return;
  request->SetTimeouts(settings.conn_timeout);
  if (!SendRequest(*request, sink, record)) return;

  // 6 to 11. What the response says, judged before any body byte is read:
  // the type before the status.
  std::string final_url = QueryFinalUrl(*request);
  if (final_url.empty()) final_url = record.url.str();
  std::uint32_t status = 0;
  if (!QueryStatus(*request, sink, record, status)) return;
  std::string content_type = QueryContentType(*request);
  if (!CheckContentType(sink, record, content_type)) return;
  if (!CheckStatus(*request, sink, record, final_url, status)) return;
  std::string content_encoding = QueryContentEncoding(*request);
  QueryLastModified(*request, record);

  // 12 to 14. The body, into a local file that lives until the links are out.
  std::string local_path =
      MakeLocalName(settings, sink.Folders().task_folder, sink.Folders().download_folder, record,
                    final_url, content_type);
  LocalFileRemover remover(local_path);
  if (!DownloadBody(*request, sink, record, local_path, content_encoding)) return;
  request.reset();  // a slow parse holds no request open

  // 15 to 18. Links.
  ParseOptions parse_options;
  parse_options.want_anchors = record.level != static_cast<std::uint32_t>(settings.max_depth);
  parse_options.default_charset = options_.program.default_charset;
  std::int32_t failure_code = 0;
  std::unique_ptr<LinkParser> parser =
      LinkParser::ParseDocument(local_path, final_url, parse_options, failure_code);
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
  remover.RemoveNow();
  if (counts.stopped) {  // the stop cut the walk short: the next run reads the page again
    sink.ReturnToQueue();
    return;
  }

  // 19, 20. The outcome.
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
