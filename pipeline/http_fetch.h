// HTTP fetch: the connection list of a run, the one GET request of each URL,
// and the pull-style read of its response.
//
// Every request runs on its own channel: a libcurl multi handle with one easy
// handle, driven from the calling worker thread only. Status and headers are
// complete before Send returns, and no body byte is handed out before the
// caller asks for it with Read; between two reads the transfer stays paused.
// A channel keeps the connection of its last transfer, and idle channels are
// pooled per HostConnection, so a later request to the same host and port
// (from any worker) finds the connection open. Cookies, resolved names and
// TLS sessions are shared by all channels of the run through one share handle;
// the connections themselves never are (libcurl's shared connection cache is
// not thread-safe).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/url_processor.h"
#include "store/url_record.h"

namespace trelliq::pipeline {

// Counted after each successful send and each successful status read.
inline constexpr std::int64_t kRequestAccountingBytes = 712;

// Largest values read back, in characters: one less than each buffer of the
// request's read-back values. A longer value reads as absent.
inline constexpr std::size_t kMaxFinalUrlChars = 511;
inline constexpr std::size_t kMaxContentTypeChars = 255;
inline constexpr std::size_t kMaxContentEncodingChars = 255;
inline constexpr std::size_t kMaxLocationChars = 511;
inline constexpr std::size_t kMaxLastModifiedChars = 31;

// What Send returns when the caller's stop state ended the wait: no libcurl
// number, never stored.
inline constexpr std::int32_t kTransferStopped = -1;
// The longest a wait for the network goes without asking the stop state.
inline constexpr std::chrono::milliseconds kStopPollInterval{100};

// Idle channels kept open: per host and port, and for the whole run. A run
// over thousands of hosts must not keep thousands of sockets open; the least
// recently used idle channel is closed first.
inline constexpr std::size_t kMaxIdleChannelsPerHost = 6;
inline constexpr std::size_t kMaxIdleChannelsTotal = 32;

struct FetchOptions {
  // Both go out in HeaderSafeValue's form, whatever the caller gives.
  std::string user_agent;
  std::string accept_language;
  // A PEM file of trusted certificates; empty: the system's CA store.
  std::string ca_bundle_path;
};

// One entry of the connection list: a host (compared case-sensitively, as the
// URL writes it) and port. Entries live until the client is destroyed.
struct HostConnection {
  std::string host;  // as the URL has it
  int port = 0;
  std::string wire_host;  // what goes to the network: IDNA form, IPv6 in brackets
};

class HttpChannel;  // a multi handle with its easy handle; see http_fetch.cc
class HttpClient;

// The outcome of one Read: `bytes` > 0 bytes were copied; bytes 0 and error 0
// is the end of the body (unless `stopped`); error != 0 is libcurl's error
// number; `stopped`: the caller's stop state ended the read, with `bytes`
// copied before it did.
struct ReadResult {
  std::size_t bytes = 0;
  std::int32_t error = 0;
  bool stopped = false;
};

// One GET request. Belongs to one worker. Closing it (destruction) gives its
// channel back to the pool; a transfer closed before its end closes its
// connection.
class HttpRequest {
 public:
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // The connect time-out and the longest wait for data, in milliseconds.
  void SetTimeouts(int timeout_ms);

  // Sends the request and waits until the status and the headers of the
  // final response are in. Returns 0, libcurl's error number, or
  // kTransferStopped as soon as `should_stop` (asked at least every
  // kStopPollInterval) says so. The connect is bounded by the time-out, and
  // so is the whole header block once the request is out, however slowly
  // its lines arrive.
  std::int32_t Send(const std::function<bool()>& should_stop = {});

  // The URL as it was requested (host as in the record, path and query as
  // sent on the wire).
  const std::string& RequestUrl() const { return display_url_; }

  // The final response's status code; 0 when its status line was unreadable.
  std::uint32_t StatusCode() const;

  // The first header of that name (compared without regard to letter case),
  // trimmed, in StoredHeaderText's form; empty when absent or when that
  // holds more than max_chars characters.
  std::string Header(std::string_view name, std::size_t max_chars) const;
  // The same header as the server sent it (trimmed); null when absent.
  // Valid until the request is closed.
  const std::string* RawHeader(std::string_view name) const;

  // Fills `buffer` with the next `capacity` body bytes, waiting for them as
  // needed, and with fewer only at the end of the body, or when
  // `return_early` (asked while waiting, with at least one byte in hand)
  // says so, or when `should_stop` (asked at least every kStopPollInterval,
  // bytes in hand or not) says so. Every wait for data is bounded by the
  // time-out.
  ReadResult Read(char* buffer, std::size_t capacity,
                  const std::function<bool()>& return_early = {},
                  const std::function<bool()>& should_stop = {});

 private:
  friend class HttpClient;
  HttpRequest(HttpClient& client, const HostConnection& connection,
              std::unique_ptr<HttpChannel> channel, std::string display_url);

  HttpClient& client_;
  const HostConnection& connection_;
  std::unique_ptr<HttpChannel> channel_;
  std::string display_url_;
};

// The HTTP side of one run: the share handle, the connection list and the
// pool of idle channels. Thread-safe; one instance serves every worker.
class HttpClient {
 public:
  explicit HttpClient(FetchOptions options);
  ~HttpClient();  // every request must have been closed
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The connection list entry of the record URL's host and port, added when
  // missing. Null, with `error` set to libcurl's number, when the host has no
  // network form (an international name that is not valid IDNA).
  const HostConnection* FindConnection(std::string_view url, std::int32_t& error);

  // A request for `url` on `connection`: `url`'s path and query encoded in
  // `charset` (a record's character set), the referrer likewise (none when
  // empty). Null, with `error` set, when no request could be made of them.
  std::unique_ptr<HttpRequest> NewRequest(const HostConnection& connection, std::string_view url,
                                          std::string_view referrer, std::string_view charset,
                                          int default_code_page, std::int32_t& error);

  // Adds cookies, each a line of the Netscape cookies.txt format, to the
  // run's cookie store.
  void ImportCookies(const std::vector<std::string>& lines);
  // Every cookie of the run's store, as Netscape cookies.txt lines.
  std::vector<std::string> ExportCookies();

  // Entries in the connection list; idle channels in the pool.
  std::size_t ConnectionCount() const;
  std::size_t IdleChannelCount() const;

 private:
  friend class HttpRequest;
  struct Shared;
  struct IdleChannel {
    const HostConnection* connection;
    std::unique_ptr<HttpChannel> channel;
  };

  std::unique_ptr<HttpChannel> TakeChannel(const HostConnection& connection);
  void ReturnChannel(const HostConnection& connection, std::unique_ptr<HttpChannel> channel);

  const FetchOptions options_;
  std::unique_ptr<Shared> shared_;  // the share handle and the fixed request headers

  mutable std::mutex connection_lock_;
  // Guarded by connection_lock_. Keyed by host and port; values never move.
  std::map<std::pair<std::string, int>, std::unique_ptr<HostConnection>> connections_;
  // Guarded by connection_lock_. Most recently returned last.
  std::list<IdleChannel> idle_;
};

// A header value as records keep it: valid UTF-8 (bytes that are not are
// read as ISO-8859-1), each control character replaced by one visible
// character (its Control Pictures symbol, U+FFFD for C1 controls), so that
// nothing a server sends can act on a terminal or a log it is shown in.
// `replaced`, when given, tells whether any control character was replaced.
std::string StoredHeaderText(std::string_view raw, bool* replaced = nullptr);

// A Netscape cookies.txt line set normalised by libcurl's cookie parser, as
// ExportCookies would give it back; lines it refuses are dropped.
std::vector<std::string> NormalizeCookieLines(const std::vector<std::string>& lines);

// The steps of the per-URL pipeline on the HTTP side. Those that can fail
// file the failure themselves (status code = libcurl's number, description
// from code.ini, AddFailed, PushFailedLog) and return false or null.

const HostConnection* OpenConnection(HttpClient& client, engine::WorkerSink& sink,
                                     store::UrlRecord& record);
std::unique_ptr<HttpRequest> OpenRequest(HttpClient& client, const HostConnection& connection,
                                         engine::WorkerSink& sink, store::UrlRecord& record,
                                         int default_code_page);
// A send that the stop ended files nothing and gives the record back to
// the queue (sink.ReturnToQueue()).
bool SendRequest(HttpRequest& request, engine::WorkerSink& sink, store::UrlRecord& record);
// Empty when it would not fit its buffer.
std::string QueryFinalUrl(const HttpRequest& request);
bool QueryStatus(HttpRequest& request, engine::WorkerSink& sink, store::UrlRecord& record,
                 std::uint32_t& status);
std::string QueryContentType(const HttpRequest& request);
std::string QueryContentEncoding(const HttpRequest& request);
// Into record.updated; the field stays as it was when the header is absent.
void QueryLastModified(const HttpRequest& request, store::UrlRecord& record);
// True for 200 to 299. Otherwise files the record in Page (description: the
// Location value when there is one, else code.ini's text), offers a 3xx's
// target, resolved against `final_url`, to AddLink at the same level, and
// returns false.
bool CheckStatus(const HttpRequest& request, engine::WorkerSink& sink, store::UrlRecord& record,
                 std::string_view final_url, std::uint32_t status);

// Files a failure with a libcurl error number or outcome code in Failed.
void FileFailure(engine::WorkerSink& sink, store::UrlRecord& record, std::int32_t code);

}  // namespace trelliq::pipeline
