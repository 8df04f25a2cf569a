#pragma once
// qdserver's HTTP/1.1 layer: asynchronous connections on Boost.Beast over
// Boost.Asio. An idle or slow connection costs no thread; every request head
// and body has a deadline and a size limit; requests that are malformed or
// ambiguous (a second Content-Length, control bytes, chunked bodies) are
// refused and their connection closed. Handlers see plain requests and answer
// with plain replies; the slow ones run on worker threads.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace domivex::server {

struct HttpRequest {
  std::string method;       // GET, HEAD or POST (others never reach a handler)
  std::string target;       // as sent
  std::string path;         // the target before "?", percent-decoded
  std::string query;        // the target after the first "?", as sent
  std::string host;         // the Host header
  std::string contentType;  // the Content-Type header
  std::string body;
  std::string peer;  // the client's address (from X-Real-IP when a trusted proxy sent it)
};

// A file sent as a reply's body, read from disk piece by piece as the
// connection takes it, so that a large file costs no more memory than a piece.
struct BodyFile {
  int fd = -1;  // open for reading; closed with the object
  std::uint64_t size = 0;
  BodyFile(int f, std::uint64_t s) : fd(f), size(s) {}
  ~BodyFile();
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;
};

struct HttpReply {
  int status = 200;
  std::string contentType;
  std::string body;
  std::shared_ptr<const BodyFile> file;  // when set, the body is the file's first `size` bytes instead
  std::vector<std::pair<std::string, std::string>> headers;  // further headers (Location, Allow)
  bool close = false;                                        // end the connection after this reply
  std::string logDetail;                                     // e.g. "f=qd_get_list ret=0"
};

struct HttpSettings {
  int ioThreads = 2;
  int workers = 32;
  size_t maxConnections = 10000;
  size_t maxPerPeer = 64;
  // A request's head must arrive within this; a body gets as long to start
  // and may never pause longer, and must then keep a minimum rate.
  std::chrono::seconds headTimeout{10};
  std::chrono::seconds idleTimeout{5};
  // Request bodies being received or handled may hold this many bytes in all
  // (each its buffer and the fields decoded from it: twice its length); a
  // request whose body would pass it is refused with 503 before it is read.
  std::uint64_t maxBodyMemory = 256ull * 1024 * 1024;
  // Reverse proxies (canonical addresses, see CanonicalAddress) whose X-Real-IP
  // names the client. Their connections are exempt from maxPerPeer: a proxy
  // carries many users over few connections and limits per address itself.
  std::vector<std::string> trustedProxies;
};

class CHttpServer {
 public:
  struct Handlers {
    // True for requests that may block (database, password checks, files):
    // they run on a worker thread. Others are answered on the I/O thread.
    std::function<bool(const HttpRequest&)> slow;
    std::function<HttpReply(const HttpRequest&)> handle;
    // Optional, tried first for a slow request: may take it and answer later,
    // from any thread, by calling `reply` exactly once (a save answered by the
    // store's writer once committed, with no worker waiting for it). False
    // leaves the request to `handle` on a worker.
    std::function<bool(const HttpRequest&, std::function<void(HttpReply)> reply)> later;
    // The reply to a body over the size limit, for the request's path.
    std::function<HttpReply(std::string_view path)> tooLarge;
    // The reply when the server is too busy to take a request's body, for its path.
    std::function<HttpReply(std::string_view path)> busy;
  };

  CHttpServer(const HttpSettings& settings, Handlers handlers);
  ~CHttpServer();
  CHttpServer(const CHttpServer&) = delete;
  CHttpServer& operator=(const CHttpServer&) = delete;

  // Binds the listening socket; the bound port, or -1.
  int Bind(const std::string& host, int port);
  // Listens on a Unix socket at `path` (mode 0660) instead, for a reverse
  // proxy on the same machine: its connections are trusted like a
  // --trusted-proxy address, since only those the file lets in can connect.
  bool BindLocal(const std::string& path);
  // Serves until Stop(); false when it could not start.
  bool Serve();
  // Stops serving: no new connections, those waiting for a next request are
  // closed, and every request already under way is still answered (for at
  // most limits::kStopGrace); Serve() then returns. Callable from any thread,
  // also before Serve().
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A single IPv4 or IPv6 address in the form peers are compared and logged in
// (IPv4-mapped IPv6 as IPv4); empty when `text` is anything else (a port, a
// list, a zone, a name).
std::string CanonicalAddress(std::string_view text);

// At most `limit` bytes of `text` with anything but printable ASCII escaped
// (\xHH), so that no request can forge or break a log line.
std::string Printable(std::string_view text, size_t limit);

}  // namespace domivex::server
