#pragma once
// Servers on loopback for the network tests, each on a free port.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace nettest {

class RawServer;

// One accepted connection, handed to a RawServer's handler.
class RawConnection {
 public:
  RawConnection(int fd, RawServer& server) : fd_(fd), server_(server) {}
  // Reads the request head and, when it announces one, its Content-Length
  // body. False when the client closed or went quiet first.
  bool ReadRequest();
  // Sends the bytes in pieces of at most `piece`; false once the client is gone.
  bool Send(std::string_view bytes, size_t piece = 65536);
  // Blocks until the client closes the connection or the server stops.
  void WaitForClientClose();
  // Closes at once with a reset, without reading what the client sent.
  void Reset();
  bool Stopping() const;

  int fd_;
  bool closed_ = false;
  std::string received_;

 private:
  RawServer& server_;
};

// A TCP server that runs a handler on each connection, one connection at a
// time, and records every byte each client sent. After the handler returns it
// ends its side (the client sees the connection close) and keeps reading until
// the client closes too.
class RawServer {
 public:
  using Handler = std::function<void(RawConnection&)>;
  explicit RawServer(Handler handler);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int Port() const { return port_; }
  std::string Url(std::string_view path = "/") const;
  // All bytes each finished connection sent, in order of arrival, once at
  // least `expected` connections have finished (or a few seconds have passed):
  // the server finishes a connection only after the client has let it go.
  std::vector<std::string> Requests(size_t expected) const;
  bool Stopping() const { return stopping_.load(); }

 private:
  void Run();

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable finished_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// cpp-httplib server; set routes through Routes() before Start().
class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  httplib::Server& Routes() { return *server_; }
  void Start();
  std::string Url(std::string_view path = "/") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

// A loopback port that is bound but not listening, so connections to it are
// refused, for as long as the object lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A reply head with the given extra header lines (each ending in CR LF).
std::string ReplyHead(std::string_view headers = "");

// Bytes 'a'..'z' repeating, without zero bytes, as a recognisable body.
std::string Pattern(size_t size);

}  // namespace nettest
