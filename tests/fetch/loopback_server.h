// A small HTTP/1.1 server of the tests' own on 127.0.0.2, for what a
// ready-made server cannot do: exact response bytes (no Content-Type at all,
// odd headers), bodies sent slowly or stalled, and a count of the
// connections it accepted. Serves a table of replies by request target and
// records every request it received, headers as they arrived.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace trelliq::testing {

inline constexpr const char* kTestHost = "127.0.0.2";

struct HttpReply {
  // The status line and header lines, each ending in "\r\n", without the
  // blank line that ends the header block.
  std::string head;
  std::string body;
  bool add_content_length = true;  // "Content-Length" from the body's size
  // The body in pieces of this many bytes with a pause after each (0: at once).
  std::size_t piece_bytes = 0;
  std::chrono::milliseconds piece_delay{0};
  // The head one line at a time, with this pause after each (0: at once):
  // a server that keeps a client waiting for its headers.
  std::chrono::milliseconds head_line_delay{0};
  // Sends this many body bytes, then nothing until the server stops.
  std::size_t stall_after = static_cast<std::size_t>(-1);
  bool close_after = false;  // closes the connection after this reply
};

// A reply with the given status line text ("200 OK") and header lines.
HttpReply MakeReply(std::string_view status, std::vector<std::string> header_lines,
                    std::string body);
HttpReply HtmlReply(std::string body);

struct ReceivedRequest {
  std::string request_line;                                  // "GET /a HTTP/1.1"
  std::string target;                                        // "/a"
  std::vector<std::pair<std::string, std::string>> headers;  // in order of arrival
  std::vector<std::string> header_lines;                     // the same, as the bytes came
  int connection = 0;  // 1 for the first connection accepted, and so on

  // The first header of that name (any letter case); empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

class LoopbackServer {
 public:
  using Handler = std::function<HttpReply(const ReceivedRequest&)>;

  LoopbackServer();  // listens on 127.0.0.2 at a free port
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.2:<port>" followed by target.
  std::string Url(std::string_view target) const;

  // Unknown targets get a 404 text/html reply.
  void Serve(std::string target, HttpReply reply);
  void Serve(std::string target, Handler handler);

  std::vector<ReceivedRequest> Requests() const;
  // The requests for one target.
  std::vector<ReceivedRequest> RequestsFor(std::string_view target) const;
  int ConnectionCount() const { return connections_.load(); }

 private:
  void AcceptLoop();
  void ServeConnection(int fd, int number);
  // Waits up to `delay`; false when the server stops meanwhile.
  bool Pause(std::chrono::milliseconds delay);
  bool SendAll(int fd, std::string_view data);

  int listen_fd_ = -1;
  int stop_fd_ = -1;  // eventfd, readable once the server stops
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::map<std::string, Handler, std::less<>> handlers_;  // guarded by mutex_
  std::vector<ReceivedRequest> requests_;                 // guarded by mutex_
  std::vector<std::thread> workers_;                      // guarded by mutex_
  std::vector<int> client_fds_;                           // guarded by mutex_
};

}  // namespace trelliq::testing
