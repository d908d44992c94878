/*
 * Accepts connections on one thread and gives each a thread of its own, which reads request heads,
 * looks up the handler for the target, and sends the reply at the pace it asks for. The threads
 * share the handler table, the request log and the list of open sockets, all under mutex_. The
 * waits in poll also watch stop_fd_, which the destructor makes readable to end them. Handlers may
 * be added while the server runs, since the table is searched anew for each request.
 */
#include "tests/fetch/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace trelliq::testing {
namespace {

// The sizes are compared first because std::equal reads b for as long as a lasts. The casts are
// needed because tolower is undefined for negative values, which a plain char may hold.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Expects the head without the blank line that ends it. "GET /a HTTP/1.1" has spaces at 3 and 6,
// so the target is the two characters from 4, "/a"; with fewer than two spaces the target stays
// empty.
ReceivedRequest ParseRequest(std::string_view block, int connection) {
  ReceivedRequest request;
  request.connection = connection;
  std::size_t end = block.find("\r\n");
  request.request_line = std::string(block.substr(0, end));
  std::size_t first = request.request_line.find(' ');
  std::size_t second = request.request_line.find(' ', first + 1);
  if (first != std::string::npos && second != std::string::npos) {
    request.target = request.request_line.substr(first + 1, second - first - 1);
  }
  std::size_t pos = end == std::string_view::npos ? block.size() : end + 2;
  while (pos < block.size()) {
    std::size_t next = block.find("\r\n", pos);
    // The last header line has no "\r\n" of its own, because the block was cut just before it.
    if (next == std::string_view::npos) next = block.size();
    std::string_view line = block.substr(pos, next - pos);
    request.header_lines.emplace_back(line);
    std::size_t colon = line.find(':');
    // Splits at the first colon, so "Host: x:80" keeps "x:80" as its value. A line without a colon
    // appears in header_lines only.
    if (colon != std::string_view::npos) {
      request.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                   std::string(Trim(line.substr(colon + 1))));
    }
    pos = next + 2;
  }
  return request;
}

}  // namespace

HttpReply MakeReply(std::string_view status, std::vector<std::string> header_lines,
                    std::string body) {
  HttpReply reply;
  reply.head = "HTTP/1.1 " + std::string(status) + "\r\n";
  for (const std::string& line : header_lines) reply.head += line + "\r\n";
  reply.body = std::move(body);
  return reply;
}

HttpReply HtmlReply(std::string body) {
  return MakeReply("200 OK", {"Content-Type: text/html"}, std::move(body));
}

// An absent header and one with an empty value both give an empty string; HasHeader tells them
// apart.
std::string ReceivedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return {};
}

bool ReceivedRequest::HasHeader(std::string_view name) const {
  for (const auto& header : headers) {
    if (EqualsIgnoringCase(header.first, name)) return true;
  }
  return false;
}

LoopbackServer::LoopbackServer() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listen_fd_ < 0 || stop_fd_ < 0) throw std::runtime_error("test server: no socket");
  int yes = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
  address.sin_port = 0;
  inet_pton(AF_INET, kTestHost, &address.sin_addr);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("test server: cannot listen on 127.0.0.2");
  }
  socklen_t length = sizeof address;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The order matters. The acceptor is joined first, so no connection can be added afterwards; then
// shutdown wakes workers blocked in recv or send. The workers are joined without the lock, since
// each takes mutex_ before it ends and would otherwise deadlock.
LoopbackServer::~LoopbackServer() {
  // Nothing reads the eventfd, so this one write leaves it readable for every thread that polls
  // it, now or later.
  std::uint64_t one = 1;
  (void)!write(stop_fd_, &one, sizeof one);
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : client_fds_) shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
  close(listen_fd_);
  close(stop_fd_);
}

std::string LoopbackServer::Url(std::string_view target) const {
  return "http://" + std::string(kTestHost) + ":" + std::to_string(port_) + std::string(target);
}

void LoopbackServer::Serve(std::string target, HttpReply reply) {
  Serve(std::move(target), [reply](const ReceivedRequest&) { return reply; });
}

void LoopbackServer::Serve(std::string target, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces an earlier handler for the same target. Targets match exactly, query string included.
  handlers_[std::move(target)] = std::move(handler);
}

std::vector<ReceivedRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<ReceivedRequest> LoopbackServer::RequestsFor(std::string_view target) const {
  std::vector<ReceivedRequest> found;
  // Requests() returns a copy, so moving entries out of it leaves the log whole.
  for (ReceivedRequest& request : Requests()) {
    if (request.target == target) found.push_back(std::move(request));
  }
  return found;
}

void LoopbackServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    // After an interrupted poll both revents are still zero, so the loop simply polls again.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int number = ++connections_;
    std::lock_guard<std::mutex> lock(mutex_);
    client_fds_.push_back(fd);
    workers_.emplace_back([this, fd, number] { ServeConnection(fd, number); });
  }
}

// True only when the whole delay passed. A delay of zero just checks whether the server is
// stopping.
bool LoopbackServer::Pause(std::chrono::milliseconds delay) {
  pollfd fd{stop_fd_, POLLIN, 0};
  int waited = poll(&fd, 1, static_cast<int>(delay.count()));
  return waited == 0;
}

bool LoopbackServer::SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
    // gone into an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LoopbackServer::ServeConnection(int fd, int number) {
  std::string buffer;
  char chunk[4096];
  bool open = true;
  while (open) {
    std::size_t end;
    // The buffer is searched before anything is received, because the previous read may already
    // have brought the next request.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents) {
        open = false;
        break;
      }
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        open = false;
        break;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
      if (buffer.size() > 1 << 20) {
        open = false;
        break;
      }
    }
    if (!open) break;
    ReceivedRequest request = ParseRequest(std::string_view(buffer).substr(0, end), number);
    // Removes the head and its four-byte blank line. What follows is taken as the next request, so
    // requests must come without a body.
    buffer.erase(0, end + 4);
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Logged before the reply is sent, so a client that has its reply will find its request in
      // Requests().
      requests_.push_back(request);
      auto it = handlers_.find(request.target);
      // The handler is copied so that it runs without the lock: it may call Serve or Requests
      // itself, and a slow one doesn't hold up other connections.
      if (it != handlers_.end()) handler = it->second;
    }
    HttpReply reply =
        handler ? handler(request)
                : MakeReply("404 Not Found", {"Content-Type: text/html"}, "<html>not here</html>");
    std::string head = reply.head;
    // Counts the whole body even when the reply stalls: with 100 bytes and stall_after 10, the
    // client is told 100, gets 10 and keeps waiting.
    if (reply.add_content_length)
      head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "\r\n";
    std::string_view body = reply.body;
    bool stall = reply.stall_after < body.size();
    if (stall) body = body.substr(0, reply.stall_after);
    if (reply.head_line_delay.count() > 0) {
      std::string_view lines = head;
      while (open && !lines.empty()) {
        const std::size_t end = lines.find('\n');
        const std::size_t n = end == std::string_view::npos ? lines.size() : end + 1;
        open = SendAll(fd, lines.substr(0, n)) && Pause(reply.head_line_delay);
        lines.remove_prefix(n);
      }
      if (!open) break;
      // The head is already sent, so the code below must add only the body.
      head.clear();
    }
    if (reply.piece_bytes == 0) {
      if (!SendAll(fd, head + std::string(body))) break;
    } else {
      if (!SendAll(fd, head)) break;
      while (!body.empty()) {
        std::size_t n = std::min(reply.piece_bytes, body.size());
        if (!SendAll(fd, body.substr(0, n))) {
          open = false;
          break;
        }
        body.remove_prefix(n);
        if (!Pause(reply.piece_delay)) {
          open = false;
          break;
        }
      }
      if (!open) break;
    }
    if (stall) {
      Pause(std::chrono::hours(1));  // until the server stops or the client goes
      break;
    }
    if (reply.close_after) break;
  }
  shutdown(fd, SHUT_RDWR);
  std::lock_guard<std::mutex> lock(mutex_);
  // The descriptor leaves the list before it is closed, under one lock, so the destructor can't
  // shut down a number that the system has since given to something else.
  client_fds_.erase(std::remove(client_fds_.begin(), client_fds_.end(), fd), client_fds_.end());
  close(fd);
}

}  // namespace trelliq::testing
