/*
 * Runs small loopback servers that let network tests control what a client sees on the wire. A raw
 * server accepts on its own thread, gives each connection to the test's handler, then stores the
 * bytes received under a mutex and wakes whoever waits for them. Blocking reads go through one
 * polling helper that watches the server's stop flag, so destruction can join the thread. The
 * other helpers wrap an httplib server, hold a port that refuses connections, and build reply
 * text.
 */
#include "net/test_servers.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace nettest {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for fd to become readable in short slices so a stopping server never
// hangs; false on timeout or stop.
bool WaitReadable(int fd, const RawServer& server, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!server.Stopping() && Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, 20);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
  return false;
}

// Port 0 lets the kernel pick a free port, which getsockname reads back into `port`. The caller
// owns the returned descriptor.
int OpenListener(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

bool RawConnection::Stopping() const { return server_.Stopping(); }

// Received bytes pile up in received_ and are never removed, so each call searches from the first
// request. With the blank line at offset 50 and a Content-Length of 3, it needs 50 + 4 + 3 = 57
// bytes. The ten seconds start again after each chunk.
bool RawConnection::ReadRequest() {
  char buffer[65536];
  while (true) {
    const size_t head = received_.find("\r\n\r\n");
    if (head != std::string::npos) {
      size_t body = 0;
      const size_t at = received_.find("Content-Length: ");
      if (at != std::string::npos && at < head) body = std::stoul(received_.substr(at + 16));
      if (received_.size() >= head + 4 + body) return true;
    }
    if (!WaitReadable(fd_, server_, std::chrono::seconds(10))) return false;
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    received_.append(buffer, static_cast<size_t>(got));
  }
}

// `piece` must be above zero, or the loop would never advance. A partial send drops only the bytes
// the kernel took.
bool RawConnection::Send(std::string_view bytes, size_t piece) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the test
    // process.
    const ssize_t sent = ::send(fd_, bytes.data(), std::min(piece, bytes.size()), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// Also returns after 30 seconds without data. What arrives meanwhile is still recorded.
void RawConnection::WaitForClientClose() {
  char buffer[4096];
  while (WaitReadable(fd_, server_, std::chrono::seconds(30))) {
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    received_.append(buffer, static_cast<size_t>(got));
  }
}

void RawConnection::Reset() {
  // Linger switched on with a zero timeout makes close send a reset instead of an orderly end.
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd_);
  // Tells Run() to leave the descriptor alone, since its number may already belong to something
  // else.
  closed_ = true;
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
  // Opened before the thread starts, so the port is known once the constructor returns.
  listener_ = OpenListener(port_);
  thread_ = std::thread([this] { Run(); });
}

RawServer::~RawServer() {
  // The flag must come before the join, and the listener closes last because the thread still
  // polls it.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::string RawServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RawServer::Requests(size_t expected) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // On timeout the caller gets the shorter list.
  finished_.wait_for(lock, std::chrono::seconds(5), [&] { return requests_.size() >= expected; });
  return requests_;
}

void RawServer::Run() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    RawConnection connection(fd, *this);
    handler_(connection);
    // Ending only the write side shows the client end of stream; closing with unread input could
    // reset the connection and lose the reply's tail.
    if (!connection.closed_) {
      ::shutdown(fd, SHUT_WR);
      connection.WaitForClientClose();
      ::close(fd);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(std::move(connection.received_));
    }
    finished_.notify_all();
  }
}

HttpServer::HttpServer() : server_(std::make_unique<httplib::Server>()) {}

HttpServer::~HttpServer() {
  // Not joinable when Start() never launched the thread.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

void HttpServer::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("httplib bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the accept loop runs would be lost.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string HttpServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Staying bound keeps others off the port, and without listen the kernel refuses connections.
RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("bind");
  port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { ::close(fd_); }

std::string ReplyHead(std::string_view headers) {
  return "HTTP/1.1 200 OK\r\n" + std::string(headers) + "\r\n";
}

std::string Pattern(size_t size) {
  std::string out(size, 'a');
  // Index 27 gives 27 % 26 = 1, so 'b'.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 26);
  return out;
}

}  // namespace nettest
