#include "pipeline/http_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/ascii.h"
#include "base/fixed_text.h"
#include "base/program_settings.h"
#include "base/url_helpers.h"
#include "pipeline/charsets.h"
#include "pipeline/idna.h"
#include "pipeline/url_resolve.h"

namespace trelliq::pipeline {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyCloser {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCloser {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ShareCloser {
  void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct SlistCloser {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCloser>;
using MultiHandle = std::unique_ptr<CURLM, MultiCloser>;
using ShareHandle = std::unique_ptr<CURLSH, ShareCloser>;
using StringList = std::unique_ptr<curl_slist, SlistCloser>;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    if (extra > s.size() - i - 1) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    // Overlong forms, UTF-16 surrogates and values beyond U+10FFFF.
    const unsigned char next = static_cast<unsigned char>(extra > 0 ? s[i + 1] : 0);
    if ((c == 0xE0 && next < 0xA0) || (c == 0xED && next > 0x9F) || (c == 0xF0 && next < 0x90) ||
        (c == 0xF4 && next > 0x8F)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

void AppendCodePoint(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

std::string StoredHeaderText(std::string_view raw, bool* replaced) {
  // Bytes that are not UTF-8 are ISO-8859-1, as HTTP has it. Control
  // characters (which a terminal or a log would act on: ESC, a bare CR)
  // become the visible pictures of Unicode's Control Pictures block, one
  // character for one, so the field limits count the same; C1 controls,
  // which have no picture, become U+FFFD.
  const bool utf8 = IsValidUtf8(raw);
  bool any = false;
  std::string out;
  out.reserve(raw.size() + raw.size() / 2);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c < 0x20) {
      AppendCodePoint(out, 0x2400 + c);
      any = true;
    } else if (c == 0x7F) {
      AppendCodePoint(out, 0x2421);
      any = true;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (!utf8) {
      any = any || c < 0xA0;
      AppendCodePoint(out, c < 0xA0 ? 0xFFFD : c);
    } else if (c == 0xC2 && static_cast<unsigned char>(raw[i + 1]) < 0xA0) {
      AppendCodePoint(out, 0xFFFD);  // U+0080 to U+009F
      any = true;
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  if (replaced != nullptr) *replaced = any;
  return out;
}

namespace {

// A request line holds ASCII only, without blanks or control characters
// (libcurl refuses URLs that have them, and would escape bytes above 0x7F in
// the path but not in the query). Such bytes go out percent-escaped; a URL
// sent without conversion ("-") thus goes out as escaped UTF-8, the way
// browsers send a typed URL. Everything else stays as the character-set
// encoding left it. The same holds for the Referer header, where a line
// break would start a header of its own.
std::string EscapeForWire(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// The channel: one multi handle with one easy handle, and the state of the
// transfer it is running. The callbacks run inside curl_multi_perform or
// curl_easy_pause, on the thread that drives the channel.

class HttpChannel {
 public:
  HttpChannel() : multi_(curl_multi_init()), easy_(curl_easy_init()) {
    if (multi_) {
      // The channel holds the connection of its last transfer and no other.
      curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS, 1L);
      curl_multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
      curl_multi_setopt(multi_.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, 1L);
    }
  }
  ~HttpChannel() { Close(); }
  HttpChannel(const HttpChannel&) = delete;
  HttpChannel& operator=(const HttpChannel&) = delete;

  bool ok() const { return multi_ && easy_; }
  bool configured() const { return configured_; }
  void set_configured() { configured_ = true; }
  CURL* easy() const { return easy_.get(); }

  // Forgets the last transfer. The easy handle keeps its options: a reset
  // would drop the cookie engine, and libcurl keeps the list of cookie files
  // behind it without freeing it.
  void Reset() {
    Close();
    status_ = 0;
    headers_.clear();
    headers_complete_ = false;
    pending_.clear();
    pending_offset_ = 0;
    paused_ = false;
    done_ = false;
    result_ = CURLE_OK;
    timeout_ = std::chrono::milliseconds(15000);
    header_deadline_ = Clock::time_point::max();
  }

  void SetDataTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  std::int32_t Start() {
    last_progress_ = Clock::now();
    CURLMcode rc = curl_multi_add_handle(multi_.get(), easy_.get());
    if (rc != CURLM_OK) return CURLE_FAILED_INIT;
    attached_ = true;
    return 0;
  }

  // Drives the transfer until the final response's headers are in, the
  // transfer has ended, or `should_stop` says so (kTransferStopped).
  std::int32_t AwaitHeaders(const std::function<bool()>& should_stop) {
    reading_ = false;
    while (!headers_complete_ && !done_) {
      if (should_stop && should_stop()) return kTransferStopped;
      Step();
    }
    if (headers_complete_) return 0;
    return result_ != CURLE_OK ? result_ : CURLE_GOT_NOTHING;
  }

  ReadResult Read(char* buffer, std::size_t capacity, const std::function<bool()>& return_early,
                  const std::function<bool()>& should_stop) {
    std::size_t copied = 0;
    while (copied < capacity) {
      if (should_stop && should_stop()) return {copied, 0, true};
      if (pending_offset_ < pending_.size()) {
        std::size_t n = std::min(capacity - copied, pending_.size() - pending_offset_);
        std::memcpy(buffer + copied, pending_.data() + pending_offset_, n);
        pending_offset_ += n;
        copied += n;
        continue;
      }
      if (done_) {
        // The bytes come first; an error, if any, with the next read.
        if (copied > 0) break;
        return {0, result_};
      }
      if (copied > 0 && return_early && return_early()) break;
      if (paused_) {
        // Unpausing may deliver the data libcurl held back at once, from
        // inside this call.
        paused_ = false;
        curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
        continue;
      }
      reading_ = true;
      Step();
    }
    return {copied, 0};
  }

  std::uint32_t status() const { return status_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<HttpChannel*>(user);
    std::size_t bytes = size * count;
    self->TakeHeaderLine(std::string_view(data, bytes));
    return bytes;
  }

  // The connection is made (or taken up again) and the request is about to
  // go out: from now on the whole header block has connTimeout to arrive,
  // however its lines trickle in.
  static int OnRequestReady(void* user, char*, char*, int, int) {
    auto* self = static_cast<HttpChannel*>(user);
    self->header_deadline_ = Clock::now() + self->timeout_;
    return CURL_PREREQFUNC_OK;
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<HttpChannel*>(user);
    std::size_t bytes = size * count;
    // One chunk at a time: while the last one is not read, libcurl keeps the
    // rest and the transfer waits.
    if (self->pending_offset_ < self->pending_.size()) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->pending_.assign(data, data + bytes);
    self->pending_offset_ = 0;
    self->last_progress_ = Clock::now();
    return bytes;
  }

 private:
  void TakeHeaderLine(std::string_view line) {
    last_progress_ = Clock::now();
    if (headers_complete_) return;  // trailers of a chunked body
    std::string_view text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    if (text.size() > 5 && text.substr(0, 5) == "HTTP/") {
      // A new response starts (after an interim 1xx): forget the last one.
      headers_.clear();
      status_ = 0;
      std::size_t space = text.find(' ');
      if (space != std::string_view::npos && space + 4 <= text.size()) {
        std::string_view code = text.substr(space + 1, 3);
        bool digits =
            std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits && (space + 4 == text.size() || text[space + 4] == ' ')) {
          status_ = static_cast<std::uint32_t>((code[0] - '0') * 100 + (code[1] - '0') * 10 +
                                               (code[2] - '0'));
        }
      }
      return;
    }
    if (text.empty()) {
      if (status_ >= 100 && status_ < 200 && status_ != 101) return;  // an interim response
      headers_complete_ = true;
      return;
    }
    if ((text.front() == ' ' || text.front() == '\t') && !headers_.empty()) {
      std::string& value = headers_.back().second;  // an obsolete folded line
      value.push_back(' ');
      value.append(TrimAny(text, " \t\r\n"));
      return;
    }
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return;
    headers_.emplace_back(std::string(TrimAny(text.substr(0, colon), " \t\r\n")),
                          std::string(TrimAny(text.substr(colon + 1), " \t\r\n")));
  }

  // One round: let libcurl work, then wait for the socket, at most until the
  // deadline, which aborts the transfer: the time-out since the last byte,
  // and for the headers their own deadline. A wait never outlasts
  // kStopPollInterval, so that the caller sees a stop in time.
  void Step() {
    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    CollectMessages();
    if (done_ || Ready()) return;
    const Clock::time_point now = Clock::now();
    Clock::time_point deadline = last_progress_ + timeout_;
    if (!headers_complete_ && header_deadline_ < deadline) deadline = header_deadline_;
    if (now >= deadline) {
      done_ = true;
      result_ = CURLE_OPERATION_TIMEDOUT;
      return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const auto wait = std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(1),
                                                            kStopPollInterval);
    curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    curl_multi_perform(multi_.get(), &running);
    CollectMessages();
  }

  // Whether the driving caller has what it waits for.
  bool Ready() const { return reading_ ? pending_offset_ < pending_.size() : headers_complete_; }

  void CollectMessages() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
        done_ = true;
        result_ = message->data.result;
      }
    }
  }

  void Close() {
    if (attached_) {
      // A transfer removed before its end takes its connection with it.
      curl_multi_remove_handle(multi_.get(), easy_.get());
      attached_ = false;
    }
  }

  MultiHandle multi_;
  EasyHandle easy_;
  bool attached_ = false;
  bool configured_ = false;  // the run's fixed options are set

  std::uint32_t status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  bool headers_complete_ = false;
  std::string pending_;  // the chunk libcurl handed over last
  std::size_t pending_offset_ = 0;
  bool paused_ = false;
  bool reading_ = false;  // waiting for body bytes, not for headers
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::chrono::milliseconds timeout_{15000};
  Clock::time_point last_progress_;
  Clock::time_point header_deadline_ = Clock::time_point::max();
};

// ---------------------------------------------------------------------------

struct HttpClient::Shared {
  ShareHandle share;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  StringList headers;  // read by every transfer, never changed

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }
};

namespace {

FetchOptions WithSafeHeaders(FetchOptions options) {
  options.user_agent = HeaderSafeValue(options.user_agent);
  options.accept_language = HeaderSafeValue(options.accept_language);
  return options;
}

}  // namespace

HttpClient::HttpClient(FetchOptions options)
    : options_(WithSafeHeaders(std::move(options))), shared_(std::make_unique<Shared>()) {
  InitCurlOnce();
  shared_->share.reset(curl_share_init());
  if (CURLSH* share = shared_->share.get()) {
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, shared_.get());
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // The added headers, in their order. An empty accept-language goes out as
  // an empty header: "Name;" is how libcurl sends one.
  std::string language = options_.accept_language.empty()
                             ? std::string("Accept-Language;")
                             : "Accept-Language:" + options_.accept_language;
  curl_slist* list = nullptr;
  for (const std::string& line :
       {language, std::string("Accept-Encoding:gzip, deflate"),
        std::string("Connection:Keep-Alive"), std::string("UA-CPU:x86")}) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) break;
    list = next;
  }
  shared_->headers.reset(list);
}

HttpClient::~HttpClient() {
  // Every easy handle must be gone before the share handle.
  idle_.clear();
}

const HostConnection* HttpClient::FindConnection(std::string_view url, std::int32_t& error) {
  error = 0;
  UrlParts parts = SplitUrl(url);
  std::string host = std::move(parts.host);
  int port = parts.port;
  {
    std::lock_guard<std::mutex> lock(connection_lock_);
    auto it = connections_.find({host, port});
    if (it != connections_.end()) return it->second.get();
  }
  auto entry = std::make_unique<HostConnection>();
  entry->host = host;
  entry->port = port;
  if (!NetworkHost(host, entry->wire_host)) {
    error = CURLE_URL_MALFORMAT;
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(connection_lock_);
  auto [it, added] = connections_.try_emplace({host, port}, std::move(entry));
  return it->second.get();
}

std::unique_ptr<HttpRequest> HttpClient::NewRequest(const HostConnection& connection,
                                                    std::string_view url, std::string_view referrer,
                                                    std::string_view charset, int default_code_page,
                                                    std::int32_t& error) {
  error = 0;
  if (!shared_->share || !shared_->headers) {
    error = CURLE_FAILED_INIT;
    return nullptr;
  }
  UrlParts parts = SplitUrl(url);
  int scheme = parts.scheme;
  if (scheme != kSchemeHttp && scheme != kSchemeHttps) {
    error = CURLE_UNSUPPORTED_PROTOCOL;
    return nullptr;
  }
  std::string object = parts.path + parts.extra;
  if (object.empty() || object.front() != '/') object.insert(0, "/");
  object = EscapeForWire(EncodeUrl(object, charset, default_code_page));
  std::string scheme_text = scheme == kSchemeHttps ? "https://" : "http://";
  std::string port_text = ":" + std::to_string(connection.port);
  std::string wire_url = scheme_text + connection.wire_host + port_text + object;
  // Redirects are never followed, so the final URL is the record's own URL,
  // as the record writes it: links resolved against the escaped form would
  // store the same page a second time under another spelling.
  std::string display_url(url.substr(0, url.find('#')));

  // libcurl parses the URL only when the transfer starts; check it here so
  // that a URL it refuses fails the request, not the send.
  {
    CURLU* parsed = curl_url();
    if (!parsed) {
      error = CURLE_OUT_OF_MEMORY;
      return nullptr;
    }
    CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, wire_url.c_str(), 0);
    curl_url_cleanup(parsed);
    if (rc != CURLUE_OK) {
      error = CURLE_URL_MALFORMAT;
      return nullptr;
    }
  }

  std::unique_ptr<HttpChannel> channel = TakeChannel(connection);
  if (!channel || !channel->ok()) {
    error = CURLE_OUT_OF_MEMORY;
    return nullptr;
  }
  channel->Reset();
  CURL* easy = channel->easy();
  if (!channel->configured()) {
    // What every request of the run has in common, set once per channel.
    curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share.get());
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the shared cookie store, in use
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, shared_->headers.get());
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpChannel::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, channel.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpChannel::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, channel.get());
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &HttpChannel::OnRequestReady);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, channel.get());
    if (!options_.ca_bundle_path.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_bundle_path.c_str());
    }
    channel->set_configured();
  }
  curl_easy_setopt(easy, CURLOPT_URL, wire_url.c_str());  // libcurl copies strings
  if (referrer.empty()) {
    curl_easy_setopt(easy, CURLOPT_REFERER, static_cast<char*>(nullptr));
  } else {
    std::string sent = EscapeForWire(EncodeUrl(referrer, charset, default_code_page));
    curl_easy_setopt(easy, CURLOPT_REFERER, sent.c_str());
  }
  return std::unique_ptr<HttpRequest>(
      new HttpRequest(*this, connection, std::move(channel), std::move(display_url)));
}

std::unique_ptr<HttpChannel> HttpClient::TakeChannel(const HostConnection& connection) {
  {
    std::lock_guard<std::mutex> lock(connection_lock_);
    // The newest idle channel of this host has the freshest connection.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (it->connection == &connection) {
        std::unique_ptr<HttpChannel> channel = std::move(it->channel);
        idle_.erase(std::next(it).base());
        return channel;
      }
    }
  }
  return std::make_unique<HttpChannel>();
}

void HttpClient::ReturnChannel(const HostConnection& connection,
                               std::unique_ptr<HttpChannel> channel) {
  std::unique_ptr<HttpChannel> closed_own;
  std::unique_ptr<HttpChannel> closed_oldest;
  {
    std::lock_guard<std::mutex> lock(connection_lock_);
    std::size_t same_host = 0;
    for (const IdleChannel& idle : idle_) {
      if (idle.connection == &connection) ++same_host;
    }
    if (same_host >= kMaxIdleChannelsPerHost) {
      closed_own = std::move(channel);
    } else {
      idle_.push_back({&connection, std::move(channel)});
      if (idle_.size() > kMaxIdleChannelsTotal) {
        closed_oldest = std::move(idle_.front().channel);
        idle_.pop_front();
      }
    }
  }
  // Closing a connection can take a moment (TLS close notify): not under the lock.
}

void HttpClient::ImportCookies(const std::vector<std::string>& lines) {
  if (!shared_->share || lines.empty()) return;
  EasyHandle easy(curl_easy_init());
  if (!easy) return;
  curl_easy_setopt(easy.get(), CURLOPT_SHARE, shared_->share.get());
  for (const std::string& line : lines) {
    curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, line.c_str());
  }
}

namespace {

std::vector<std::string> CookieLinesOf(CURL* easy) {
  std::vector<std::string> lines;
  curl_slist* cookies = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &cookies) == CURLE_OK) {
    StringList owned(cookies);
    for (curl_slist* item = cookies; item; item = item->next) lines.emplace_back(item->data);
  }
  return lines;
}

}  // namespace

std::vector<std::string> HttpClient::ExportCookies() {
  if (!shared_->share) return {};
  EasyHandle easy(curl_easy_init());
  if (!easy) return {};
  curl_easy_setopt(easy.get(), CURLOPT_SHARE, shared_->share.get());
  return CookieLinesOf(easy.get());
}

std::vector<std::string> NormalizeCookieLines(const std::vector<std::string>& lines) {
  InitCurlOnce();
  EasyHandle easy(curl_easy_init());
  if (!easy || lines.empty()) return {};
  for (const std::string& line : lines) {
    curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, line.c_str());
  }
  return CookieLinesOf(easy.get());
}

std::size_t HttpClient::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(connection_lock_);
  return connections_.size();
}

std::size_t HttpClient::IdleChannelCount() const {
  std::lock_guard<std::mutex> lock(connection_lock_);
  return idle_.size();
}

// ---------------------------------------------------------------------------

HttpRequest::HttpRequest(HttpClient& client, const HostConnection& connection,
                         std::unique_ptr<HttpChannel> channel, std::string display_url)
    : client_(client),
      connection_(connection),
      channel_(std::move(channel)),
      display_url_(std::move(display_url)) {}

HttpRequest::~HttpRequest() {
  channel_->Reset();  // detaches the transfer; an unfinished one closes its connection
  client_.ReturnChannel(connection_, std::move(channel_));
}

void HttpRequest::SetTimeouts(int timeout_ms) {
  long ms = std::max(timeout_ms, 1);
  curl_easy_setopt(channel_->easy(), CURLOPT_CONNECTTIMEOUT_MS, ms);
  channel_->SetDataTimeout(std::chrono::milliseconds(ms));
}

std::int32_t HttpRequest::Send(const std::function<bool()>& should_stop) {
  if (std::int32_t error = channel_->Start()) return error;
  return channel_->AwaitHeaders(should_stop);
}

std::uint32_t HttpRequest::StatusCode() const { return channel_->status(); }

const std::string* HttpRequest::RawHeader(std::string_view name) const {
  for (const auto& [key, value] : channel_->headers()) {
    if (EqualsIgnoringAsciiCase(key, name)) return &value;
  }
  return nullptr;
}

std::string HttpRequest::Header(std::string_view name, std::size_t max_chars) const {
  const std::string* raw = RawHeader(name);
  if (raw == nullptr) return {};
  std::string text = StoredHeaderText(*raw);
  if (Utf8CharacterCount(text) > max_chars) return {};
  return text;
}

ReadResult HttpRequest::Read(char* buffer, std::size_t capacity,
                             const std::function<bool()>& return_early,
                             const std::function<bool()>& should_stop) {
  return channel_->Read(buffer, capacity, return_early, should_stop);
}

// ---------------------------------------------------------------------------

void FileFailure(engine::WorkerSink& sink, store::UrlRecord& record, std::int32_t code) {
  record.status_code = static_cast<std::uint32_t>(code);
  record.reason.Assign(DescribeCode(code));
  sink.AddFailed(record);
  sink.PushFailedLog(record);
}

const HostConnection* OpenConnection(HttpClient& client, engine::WorkerSink& sink,
                                     store::UrlRecord& record) {
  std::int32_t error = 0;
  const HostConnection* connection = client.FindConnection(record.url.view(), error);
  if (!connection) FileFailure(sink, record, error);
  return connection;
}

std::unique_ptr<HttpRequest> OpenRequest(HttpClient& client, const HostConnection& connection,
                                         engine::WorkerSink& sink, store::UrlRecord& record,
                                         int default_code_page) {
  std::string_view referrer =
      sink.Settings().omit_referrer ? std::string_view() : record.referrer.view();
  std::int32_t error = 0;
  std::unique_ptr<HttpRequest> request = client.NewRequest(
      connection, record.url.view(), referrer, record.charset.view(), default_code_page, error);
  if (!request) FileFailure(sink, record, error);
  return request;
}

bool SendRequest(HttpRequest& request, engine::WorkerSink& sink, store::UrlRecord& record) {
  if (std::int32_t error = request.Send([&sink] { return sink.IsStopping(); })) {
    // A wait that the stop ended tells nothing about the URL: it goes back
    // to the queue for the next run.
    if (error == kTransferStopped) {
      sink.ReturnToQueue();
    } else {
      FileFailure(sink, record, error);
    }
    return false;
  }
  sink.AddBytes(kRequestAccountingBytes);
  return true;
}

std::string QueryFinalUrl(const HttpRequest& request) {
  const std::string& url = request.RequestUrl();
  if (Utf8CharacterCount(url) > kMaxFinalUrlChars) return {};
  return url;
}

bool QueryStatus(HttpRequest& request, engine::WorkerSink& sink, store::UrlRecord& record,
                 std::uint32_t& status) {
  status = request.StatusCode();
  if (status == 0) {
    FileFailure(sink, record, CURLE_WEIRD_SERVER_REPLY);
    return false;
  }
  sink.AddBytes(kRequestAccountingBytes);
  return true;
}

std::string QueryContentType(const HttpRequest& request) {
  return request.Header("Content-Type", kMaxContentTypeChars);
}

std::string QueryContentEncoding(const HttpRequest& request) {
  return request.Header("Content-Encoding", kMaxContentEncodingChars);
}

void QueryLastModified(const HttpRequest& request, store::UrlRecord& record) {
  std::string value = request.Header("Last-Modified", kMaxLastModifiedChars);
  if (!value.empty()) record.updated.Assign(value);
}

bool CheckStatus(const HttpRequest& request, engine::WorkerSink& sink, store::UrlRecord& record,
                 std::string_view final_url, std::uint32_t status) {
  if (status >= 200 && status <= 299) return true;
  std::string location = request.Header("Location", kMaxLocationChars);
  bool location_had_controls = false;
  if (const std::string* raw = request.RawHeader("Location")) {
    StoredHeaderText(*raw, &location_had_controls);
  }
  record.status_code = status;
  record.reason.Assign(location.empty() ? DescribeCode(static_cast<std::int32_t>(status))
                                        : location);
  sink.AddPage(record);
  sink.PushPageLog(record);
  // A Location with control characters names no page of the server's: its
  // stored form (with their pictures) is for reading, not for following.
  if (status >= 300 && status <= 399 && !location.empty() && !location_had_controls) {
    std::string target = ResolveUrl(final_url, location);
    if (!target.empty() && Utf8CharacterCount(target) <= kMaxUrlChars) {
      // The target inherits level, referrer, character set and content
      // description; it is a new pending URL, not an outcome.
      store::UrlRecord link = record;
      link.id = HashUrl(target);
      link.status_code = 0;
      link.reason.Clear();
      link.updated.Clear();
      link.url.Assign(target);
      link.extension.Clear();
      sink.AddLink(link);
    }
  }
  return false;
}

}  // namespace trelliq::pipeline
