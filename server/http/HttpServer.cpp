#include "http/HttpServer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "Limits.h"

namespace domivex::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;
using Clock = std::chrono::steady_clock;
// A connection over a Unix socket, with the deadlines of beast::tcp_stream.
using LocalStream = beast::basic_stream<local, asio::any_io_executor, beast::unlimited_rate_policy>;

BodyFile::~BodyFile() {
  if (fd >= 0) ::close(fd);
}

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// A reply this small fits in the socket's send buffer: once written it is as good as delivered.
constexpr size_t kSmallReply = 64 * 1024;
constexpr std::string_view kPlainType = "text/plain; charset=utf-8";

std::mutex g_logMutex;

// One line per request: time, peer, method, path (never the query, which holds
// the credentials), what the handler noted, status, reply size and duration.
void LogRequest(std::string_view peer, std::string_view method, std::string_view path, std::string_view detail,
                int status, size_t bytes, Clock::time_point start) {
  char when[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::string line = std::string(when) + " " + std::string(peer.empty() ? "-" : peer) + " " +
                     (method.empty() ? std::string("-") : Printable(method, 16)) + " " +
                     (path.empty() ? std::string("-") : Printable(path, 200)) +
                     (detail.empty() ? "" : " " + std::string(detail)) + " " + std::to_string(status) + " " +
                     std::to_string(bytes) + "B ";
  char tail[32];
  std::snprintf(tail, sizeof tail, "%.1fms\n", ms);
  line += tail;
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::fputs(line.c_str(), stderr);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX becomes its byte; anything else (also a broken escape) stays as it is.
std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The path as logged: decoded, and cut at a "?" even when it was escaped.
std::string LoggedPath(std::string_view path) { return std::string(path.substr(0, path.find('?'))); }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Reads a request head as it arrives and refuses it the moment it breaks a
// rule: a line or the whole head too long, too many headers, a control byte,
// a bare line feed, a folded header, a second Content-Length, any
// Transfer-Encoding. Only a head that passes goes to the parser.
class CHeadScan {
 public:
  enum class State { NeedMore, Done, Refused };

  // Scans the bytes not yet seen; `data` always starts at the head's first byte.
  State Feed(std::string_view data) {
    for (; pos_ < data.size(); ++pos_) {
      const unsigned char c = static_cast<unsigned char>(data[pos_]);
      if (pos_ + 1 > limits::kMaxHeadBytes) return Refuse(431, "head over " + std::to_string(limits::kMaxHeadBytes) + " bytes");
      if (pos_ - lineStart_ + 1 > limits::kMaxLineBytes + 2) {
        return Refuse(firstLine_ ? 414 : 431, "line over " + std::to_string(limits::kMaxLineBytes) + " bytes");
      }
      if (afterCr_ && c != '\n') return Refuse(400, "CR without LF");
      afterCr_ = false;
      if (c == '\r') {
        afterCr_ = true;
        continue;
      }
      if (c == '\n') {
        if (pos_ == lineStart_ || data[pos_ - 1] != '\r') return Refuse(400, "line end without CR");
        const std::string_view line = data.substr(lineStart_, pos_ - 1 - lineStart_);
        lineStart_ = pos_ + 1;
        if (line.empty()) {
          if (firstLine_) return Refuse(400, "empty request line");
          headBytes_ = pos_ + 1;
          return State::Done;
        }
        if (firstLine_) {
          firstLine_ = false;
          const size_t space = line.find(' ');
          const size_t second = space == std::string_view::npos ? space : line.find(' ', space + 1);
          if (space == 0 || second == std::string_view::npos || second == space + 1) {
            return Refuse(400, "malformed request line");
          }
          method_ = std::string(line.substr(0, space));
          target_ = std::string(line.substr(space + 1, second - space - 1));
          continue;
        }
        if (++headers_ > limits::kMaxHeaderCount) {
          return Refuse(431, "over " + std::to_string(limits::kMaxHeaderCount) + " headers");
        }
        if (line.front() == ' ' || line.front() == '\t') return Refuse(400, "folded header");
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return Refuse(400, "malformed header");
        const std::string_view name = line.substr(0, colon);
        if (EqualsNoCase(name, "Content-Length") && ++contentLengths_ > 1) return Refuse(400, "second Content-Length");
        if (EqualsNoCase(name, "Transfer-Encoding")) return Refuse(411, "Transfer-Encoding");
        continue;
      }
      // Tabs are allowed inside header values only; the request line has none.
      if ((c < 0x20 && !(c == '\t' && !firstLine_)) || c == 0x7F) return Refuse(400, "control byte in head");
    }
    return State::NeedMore;
  }

  size_t HeadBytes() const { return headBytes_; }
  int Status() const { return status_; }
  const std::string& Reason() const { return reason_; }
  // From the request line, once it has been read.
  const std::string& Method() const { return method_; }
  const std::string& Target() const { return target_; }

 private:
  State Refuse(int status, std::string reason) {
    status_ = status;
    reason_ = std::move(reason);
    return State::Refused;
  }

  size_t pos_ = 0;
  size_t lineStart_ = 0;
  bool firstLine_ = true;
  bool afterCr_ = false;
  size_t headers_ = 0;
  size_t contentLengths_ = 0;
  size_t headBytes_ = 0;
  int status_ = 0;
  std::string reason_;
  std::string method_;
  std::string target_;
};

std::string_view RefusalText(int status) {
  switch (status) {
    case 408:
      return "请求没有及时送达。\n";
    case 411:
      return "请求需要 Content-Length。\n";
    case 413:
      return "请求内容超过 3MB。\n";
    case 414:
      return "请求地址过长。\n";
    case 431:
      return "请求头过长。\n";
    case 503:
      return "连接太多，请稍后再试。\n";
    default:
      return {};
  }
}

HttpReply PlainReply(int status, std::string_view text = {}) {
  HttpReply reply;
  reply.status = status;
  reply.contentType = std::string(kPlainType);
  reply.body = text.empty() ? "出错了(" + std::to_string(status) + ")。\n" : std::string(text);
  return reply;
}

bool ReadsBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

// Methods we know but serve nothing for: not found, like an unknown path.
bool KnownMethod(std::string_view method) {
  return method == "PUT" || method == "PATCH" || method == "DELETE" || method == "OPTIONS" || method == "TRACE" ||
         method == "CONNECT" || method == "PRI";
}

std::string AddressText(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

std::string PeerAddress(const tcp::socket& socket) {
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return {};
  return AddressText(peer.address());
}

}  // namespace

std::string CanonicalAddress(std::string_view text) {
  // Digits, hex letters, dots and colons only: no zone ("%eth0"), port, brackets or list.
  if (text.empty() || text.size() > 45 ||
      text.find_first_not_of("0123456789abcdefABCDEF.:") != std::string_view::npos) {
    return {};
  }
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(std::string(text), ec);
  if (ec) return {};
  return AddressText(address);
}

std::string Printable(std::string_view text, size_t limit) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < text.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x21 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (text.size() > limit) out += "...";
  return out;
}

struct CHttpServer::Impl {
  Impl(const HttpSettings& s, Handlers h)
      : settings(s),
        handlers(std::move(h)),
        io(std::max(s.ioThreads, 1)),
        acceptor(io),
        localAcceptor(io),
        workers(std::max(s.workers, 1)) {
    for (const std::string& proxy : s.trustedProxies) {
      const std::string address = CanonicalAddress(proxy);
      if (!address.empty()) trustedProxies.insert(address);
    }
  }

  // Counts a connection in all and per peer for as long as it lives, or
  // until its last reply is on its way.
  class CSlot {
   public:
    CSlot(Impl& impl, std::string peer) : impl_(impl), peer_(std::move(peer)) {}
    ~CSlot() { Release(); }
    CSlot(const CSlot&) = delete;
    CSlot& operator=(const CSlot&) = delete;
    void Release() {
      if (released_) return;
      released_ = true;
      std::lock_guard<std::mutex> lock(impl_.countMutex);
      --impl_.open;
      if (--impl_.perPeer[peer_] == 0) impl_.perPeer.erase(peer_);
    }

   private:
    Impl& impl_;
    std::string peer_;
    bool released_ = false;
  };

  // Memory of request bodies being received or handled, in all: what each
  // body really holds, taken before it is read and given back once its
  // request is answered (see Footprint).
  class CBodyMemory {
   public:
    explicit CBodyMemory(Impl& impl) : impl_(impl) {}
    ~CBodyMemory() {
      if (held_ > 0) impl_.bodyBytes.fetch_sub(held_);
    }
    CBodyMemory(const CBodyMemory&) = delete;
    CBodyMemory& operator=(const CBodyMemory&) = delete;
    // False (nothing taken) when the bodies in flight would pass the cap.
    bool Take(std::uint64_t bytes) {
      std::uint64_t now = impl_.bodyBytes.load();
      do {
        if (now + bytes > impl_.settings.maxBodyMemory) return false;
      } while (!impl_.bodyBytes.compare_exchange_weak(now, now + bytes));
      held_ += bytes;
      return true;
    }

    // A body of `length` bytes: its buffer, reserved whole for the announced
    // length as soon as the body starts, and the form fields its handler
    // decodes from it (at most as many bytes again), both alive until the
    // request is answered.
    static std::uint64_t Footprint(std::uint64_t length) { return 2 * length; }

   private:
    Impl& impl_;
    std::uint64_t held_ = 0;
  };

  // A session as a stop sees it: whether it waits for a next request (then it
  // has nothing owed and may be closed at once), and how to end that wait.
  // Touched only on the session's own executor, apart from the registry.
  struct CSessionStop {
    asio::any_io_executor executor;
    std::function<void()> endWait;
    bool waiting = false;
    bool ended = false;
  };

  // Keeps a session in the registry for as long as it lives.
  class CRegistration {
   public:
    CRegistration(Impl& impl, std::shared_ptr<CSessionStop> stop) : impl_(impl), stop_(std::move(stop)) {
      std::lock_guard<std::mutex> lock(impl_.sessionsMutex);
      impl_.sessions.insert(stop_);
    }
    ~CRegistration() {
      stop_->ended = true;
      std::lock_guard<std::mutex> lock(impl_.sessionsMutex);
      impl_.sessions.erase(stop_);
    }
    CRegistration(const CRegistration&) = delete;
    CRegistration& operator=(const CRegistration&) = delete;

   private:
    Impl& impl_;
    std::shared_ptr<CSessionStop> stop_;
  };

  // A stop: no new connections; sessions waiting for a next request are
  // closed; every request already under way is answered (its reply closes the
  // connection) within kStopGrace, after which the rest are dropped. On io.
  void Drain() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    localAcceptor.close(ignored);
    std::vector<std::shared_ptr<CSessionStop>> all;
    {
      std::lock_guard<std::mutex> lock(sessionsMutex);
      all.assign(sessions.begin(), sessions.end());
    }
    for (const std::shared_ptr<CSessionStop>& stop : all) {
      asio::post(stop->executor, [stop] {
        if (stop->waiting && !stop->ended) stop->endWait();
      });
    }
    asio::co_spawn(io, AwaitDrained(), asio::detached);
  }

  asio::awaitable<void> AwaitDrained() {
    const Clock::time_point deadline = Clock::now() + limits::kStopGrace;
    asio::steady_timer pause(io);
    while (true) {
      size_t busy;
      {
        std::lock_guard<std::mutex> lock(sessionsMutex);
        busy = sessions.size();
      }
      if (busy == 0) co_return;
      if (Clock::now() >= deadline) {
        std::fprintf(stderr, "qdserver: %zu connections still busy %lld s after the stop; closing them\n", busy,
                     static_cast<long long>(limits::kStopGrace.count()));
        io.stop();
        co_return;
      }
      pause.expires_after(std::chrono::milliseconds(20));
      co_await pause.async_wait(kNoThrow);
    }
  }

  // Takes a place for a new connection; false when the caps are reached. A
  // trusted proxy counts toward the cap in all only.
  bool Admit(const std::string& peer, bool proxy) {
    std::lock_guard<std::mutex> lock(countMutex);
    size_t& fromPeer = perPeer[peer];
    if (open >= settings.maxConnections || (!proxy && fromPeer >= settings.maxPerPeer)) {
      if (fromPeer == 0) perPeer.erase(peer);
      return false;
    }
    ++open;
    ++fromPeer;
    return true;
  }

  // Connections on the Unix socket come from a trusted proxy: only those the
  // socket file's permissions let in can connect, so X-Real-IP names their client.
  asio::awaitable<void> AcceptLocal() {
    while (!stopping) {
      auto [ec, accepted] = co_await localAcceptor.async_accept(asio::make_strand(io), kNoThrow);
      if (ec) {
        if (!localAcceptor.is_open() || stopping) co_return;
        asio::steady_timer pause(io, std::chrono::milliseconds(50));
        co_await pause.async_wait(kNoThrow);
        continue;
      }
      local::socket socket(std::move(accepted));
      std::string peer = "unix";
      const auto executor = socket.get_executor();
      if (!Admit(peer, true)) {
        asio::co_spawn(executor, RefuseConnection<LocalStream>(std::move(socket)), asio::detached);
        continue;
      }
      asio::co_spawn(executor, Session<LocalStream>(std::move(socket), std::move(peer), true), asio::detached);
    }
  }

  asio::awaitable<void> Accept() {
    while (!stopping) {
      auto [ec, accepted] = co_await acceptor.async_accept(asio::make_strand(io), kNoThrow);
      if (ec) {
        if (!acceptor.is_open() || stopping) co_return;
        // Out of descriptors or a connection reset while queued: pause briefly, go on.
        asio::steady_timer pause(io, std::chrono::milliseconds(50));
        co_await pause.async_wait(kNoThrow);
        continue;
      }
      // Each connection on a strand of its own: its steps never run at once.
      tcp::socket socket(std::move(accepted));
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::string peer = PeerAddress(socket);
      const bool proxy = !peer.empty() && trustedProxies.count(peer) > 0;
      const auto executor = socket.get_executor();
      if (!Admit(peer, proxy)) {
        asio::co_spawn(executor, RefuseConnection<beast::tcp_stream>(std::move(socket)), asio::detached);
        continue;
      }
      asio::co_spawn(executor, Session<beast::tcp_stream>(std::move(socket), std::move(peer), proxy), asio::detached);
    }
  }

  // Over a cap: a short reply, no reading, then the connection is closed.
  // Beyond a thousand such refusals under way the connection is closed at once.
  template <class Stream>
  asio::awaitable<void> RefuseConnection(typename Stream::socket_type socket) {
    if (refusing.fetch_add(1) >= 1000) {
      --refusing;
      co_return;
    }
    Stream stream(std::move(socket));
    http::response<http::string_body> res{http::status::service_unavailable, 11};
    res.keep_alive(false);
    res.set(http::field::content_type, kPlainType);
    res.set(http::field::retry_after, "5");
    res.body() = std::string(RefusalText(503));
    res.prepare_payload();
    stream.expires_after(std::chrono::seconds(2));
    co_await http::async_write(stream, res, kNoThrow);
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::socket_base::shutdown_both, ignored);
    --refusing;
  }

  // Sends a reply whose body is a file, in fixed pieces; false when the
  // connection broke or the file ended early (the client then sees a short body).
  template <class Stream>
  asio::awaitable<bool> SendFile(Stream& stream, const HttpReply& reply, unsigned version, bool keepAlive,
                                 bool head) {
    http::response<http::empty_body> res;
    res.version(version);
    res.result(static_cast<unsigned>(reply.status));
    res.keep_alive(keepAlive);
    for (const auto& [name, value] : reply.headers) res.set(name, value);
    if (!reply.contentType.empty()) res.set(http::field::content_type, reply.contentType);
    res.content_length(reply.file->size);
    http::response_serializer<http::empty_body> head_writer{res};
    stream.expires_after(limits::kWriteTimeout);
    auto [ec, written] = co_await http::async_write_header(stream, head_writer, kNoThrow);
    if (ec) co_return false;
    if (head) co_return true;
    constexpr size_t kPiece = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[kPiece]);
    for (std::uint64_t offset = 0; offset < reply.file->size;) {
      const size_t want = static_cast<size_t>(std::min<std::uint64_t>(kPiece, reply.file->size - offset));
      const ssize_t got = ::pread(reply.file->fd, buffer.get(), want, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) co_return false;
      stream.expires_after(limits::kWriteTimeout);
      auto [wec, n] = co_await asio::async_write(stream, asio::buffer(buffer.get(), static_cast<size_t>(got)), kNoThrow);
      if (wec) co_return false;
      offset += static_cast<std::uint64_t>(got);
    }
    co_return true;
  }

  // Sends a reply; false when the connection broke.
  template <class Stream>
  // The reply is taken by value: its body moves into the message instead of being copied.
  asio::awaitable<bool> Send(Stream& stream, HttpReply reply, unsigned version, bool keepAlive, bool head) {
    if (reply.file) co_return co_await SendFile(stream, reply, version, keepAlive, head);
    http::response<http::string_body> res;
    res.version(version);
    res.result(static_cast<unsigned>(reply.status));
    res.keep_alive(keepAlive);
    for (const auto& [name, value] : reply.headers) res.set(name, value);
    if (!reply.contentType.empty()) res.set(http::field::content_type, reply.contentType);
    res.content_length(reply.body.size());
    // A HEAD reply announces the length of the body it leaves out.
    if (!head) res.body() = std::move(reply.body);
    stream.expires_after(limits::kWriteTimeout);
    auto [ec, written] = co_await http::async_write(stream, res, kNoThrow);
    co_return !ec;
  }

  // Logs a refusal; the reply to send for it.
  static HttpReply Refusal(const std::string& peer, int status, const std::string& reason, HttpReply reply,
                           Clock::time_point start, std::string_view method = {}, std::string_view path = {}) {
    if (reply.body.empty()) reply = PlainReply(status, RefusalText(status));
    LogRequest(peer, method, path, "refused: " + reason, reply.status, reply.body.size(), start);
    return reply;
  }

  // After a refusal the connection ends so that the client still reads the
  // reply: our side is shut first, then whatever the client goes on sending
  // for a moment is read and dropped (closing with unread input would reset
  // the connection and could destroy the reply in flight).
  template <class Stream>
  asio::awaitable<void> Linger(Stream& stream) {
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::socket_base::shutdown_send, ignored);
    stream.expires_after(limits::kLingerTime);
    char sink[4096];
    size_t dropped = 0;
    while (dropped < limits::kLingerBytes) {
      auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kNoThrow);
      if (ec) break;
      dropped += n;
    }
  }

  asio::awaitable<HttpReply> OnWorker(const HttpRequest& request) {
    co_return co_await asio::co_spawn(
        workers, [this, &request]() -> asio::awaitable<HttpReply> { co_return Handle(request); },
        asio::use_awaitable);
  }

  // Offers the request to handlers.later; its reply, or none when it was not taken.
  asio::awaitable<std::optional<HttpReply>> Later(const HttpRequest& request) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<HttpReply>)>(
        [this, &request](auto handler) {
          using Handler = decltype(handler);
          using Executor = decltype(asio::get_associated_executor(handler, io.get_executor()));
          // The waiting connection, resumed once on its own executor by
          // whichever thread answers. Copies of the answer callback may
          // outlive io; none of them holds the connection after that.
          struct Call {
            Impl* impl;
            Executor executor;
            std::mutex mutex;
            std::optional<Handler> waiting;
            Call(Impl* i, Executor e, Handler h) : impl(i), executor(std::move(e)), waiting(std::move(h)) {}
            void Complete(std::optional<HttpReply> reply) {
              std::optional<Handler> resume;
              {
                std::lock_guard<std::mutex> lock(mutex);
                if (!waiting) return;
                resume.emplace(std::move(*waiting));
                waiting.reset();
              }
              asio::post(executor, [resume = std::move(*resume), reply = std::move(reply)]() mutable {
                resume(std::move(reply));
              });
              impl->LaterAnswered();
            }
          };
          const Executor executor = asio::get_associated_executor(handler, io.get_executor());
          auto call = std::make_shared<Call>(this, executor, std::move(handler));
          {
            std::lock_guard<std::mutex> lock(laterMutex);
            ++laterPending;
          }
          bool taken = false;
          try {
            taken = handlers.later(request, [call](HttpReply reply) { call->Complete(std::move(reply)); });
          } catch (const std::exception& e) {
            std::fprintf(stderr, "qdserver: request failed: %s\n", e.what());
          }
          if (!taken) call->Complete(std::nullopt);
        },
        asio::use_awaitable);
  }

  void LaterAnswered() {
    std::lock_guard<std::mutex> lock(laterMutex);
    if (--laterPending == 0) laterDone.notify_all();
  }

  HttpReply Handle(const HttpRequest& request) {
    try {
      return handlers.handle(request);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qdserver: request failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "qdserver: request failed\n");
    }
    return PlainReply(500, "服务器内部错误。\n");
  }

  // `peer` is the connection's address; `proxy` says it is a trusted proxy,
  // whose requests each name their own client.
  template <class Stream>
  asio::awaitable<void> Session(typename Stream::socket_type socket, std::string peer, bool proxy) {
    CSlot slot(*this, peer);
    Stream stream(std::move(socket));
    auto stop = std::make_shared<CSessionStop>();
    stop->executor = co_await asio::this_coro::executor;
    stop->endWait = [&stream] { stream.cancel(); };
    // After the stream: gone from the registry before the stream is.
    CRegistration registration(*this, stop);
    beast::flat_buffer buffer;
    Clock::time_point headStart = Clock::now();
    // Once stopping, a request already in the buffer is still answered.
    for (size_t served = 0; served < limits::kMaxRequestsPerConnection && (!stopping || buffer.size() > 0);
         ++served) {
      // The head's deadline runs from the connection's start, later from the request's first byte.
      if (buffer.size() == 0) {
        stream.expires_after(served == 0 ? settings.headTimeout : settings.idleTimeout);
        // A stop closes a connection that waits here; one that came before this wait began is seen now.
        stop->waiting = true;
        if (stopping) co_return;
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kNoThrow);
        stop->waiting = false;
        if (ec) co_return;
        buffer.commit(n);
      }
      const Clock::time_point start = Clock::now();
      if (served > 0) headStart = start;
      stream.expires_at(headStart + settings.headTimeout);

      CHeadScan scan;
      while (true) {
        const auto data = buffer.data();
        const CHeadScan::State state = scan.Feed({static_cast<const char*>(data.data()), data.size()});
        if (state == CHeadScan::State::Done) break;
        if (state == CHeadScan::State::Refused) {
          const HttpReply refusal = Refusal(peer, scan.Status(), scan.Reason(), {}, start);
          if (co_await Send(stream, refusal, 11, false, false)) co_await Linger(stream);
          co_return;
        }
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kNoThrow);
        if (ec) {
          if (ec == beast::error::timeout) {
            LogRequest(peer, {}, {}, "closed: head not complete within " +
                                         std::to_string(settings.headTimeout.count()) + " s", 408, 0, start);
          }
          co_return;
        }
        buffer.commit(n);
      }

      const std::string target = scan.Target();
      const std::string path = PercentDecode(std::string_view(target).substr(0, target.find('?')));
      const std::string method = scan.Method();
      http::request_parser<http::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(limits::kMaxHeadBytes + 2));
      parser.body_limit(limits::kMaxBodyBytes);
      parser.eager(false);
      beast::error_code parseError;
      const size_t used = parser.put(asio::buffer(buffer.data().data(), scan.HeadBytes()), parseError);
      if (parseError || !parser.is_header_done() || used != scan.HeadBytes()) {
        const bool tooLarge = parseError == http::error::body_limit;
        HttpReply reply;
        if (tooLarge && method != "POST") {
          reply = PlainReply(413, RefusalText(413));
        } else if (tooLarge) {
          reply = handlers.tooLarge(path);
        } else if (parseError == http::error::bad_content_length) {
          reply = PlainReply(400, "Content-Length 无效。\n");
        } else {
          reply = PlainReply(400);
        }
        const std::string reason = tooLarge ? "body over " + std::to_string(limits::kMaxBodyBytes) + " bytes"
                                            : "malformed head (" + parseError.message() + ")";
        const HttpReply refusal = Refusal(peer, reply.status, reason, reply, start, method, LoggedPath(path));
        if (co_await Send(stream, refusal, 11, false, false)) co_await Linger(stream);
        co_return;
      }
      buffer.consume(used);
      auto& message = parser.get();
      const std::string client = proxy ? ForwardedClient(message, peer) : peer;
      const unsigned version = message.version();
      if (version != 10 && version != 11) {
        const HttpReply refusal = Refusal(client, 505, "HTTP version", PlainReply(505), start, method, LoggedPath(path));
        if (co_await Send(stream, refusal, 11, false, false)) co_await Linger(stream);
        co_return;
      }
      if (ReadsBody(method) && !parser.content_length()) {
        const HttpReply refusal = Refusal(client, 411, "no Content-Length", {}, start, method, LoggedPath(path));
        if (co_await Send(stream, refusal, 11, false, false)) co_await Linger(stream);
        co_return;
      }
      if (method != "GET" && method != "HEAD" && method != "POST" && !KnownMethod(method)) {
        const HttpReply refusal = Refusal(client, 400, "unknown method", PlainReply(400), start, method, LoggedPath(path));
        if (co_await Send(stream, refusal, 11, false, false)) co_await Linger(stream);
        co_return;
      }
      const std::string contentType(message[http::field::content_type]);
      if (method == "POST" && contentType.rfind("multipart/form-data", 0) == 0) {
        const HttpReply refusal =
            Refusal(client, 415, "multipart form", PlainReply(415, "这个地址只接受普通表单。\n"), start, method,
                    LoggedPath(path));
        if (co_await Send(stream, refusal, 11, false, false)) co_await Linger(stream);
        co_return;
      }

      // The body: its memory is taken from the cap on bodies in flight before
      // it is read, and it must keep coming at a minimum rate.
      CBodyMemory bodyMemory(*this);
      if (!parser.is_done()) {
        const std::uint64_t length = parser.content_length().value_or(0);
        if (!bodyMemory.Take(CBodyMemory::Footprint(length))) {
          HttpReply busy = handlers.busy ? handlers.busy(path) : PlainReply(503, RefusalText(503));
          busy.headers.emplace_back("Retry-After", "5");
          const HttpReply refusal = Refusal(client, busy.status,
                                            "bodies in flight over " + std::to_string(settings.maxBodyMemory) + " bytes",
                                            busy, start, method, LoggedPath(path));
          if (co_await Send(stream, refusal, 11, false, false)) co_await Linger(stream);
          co_return;
        }
        if (EqualsNoCase(std::string(message[http::field::expect]), "100-continue")) {
          http::response<http::empty_body> proceed{http::status::continue_, 11};
          stream.expires_after(limits::kWriteTimeout);
          auto [ec, written] = co_await http::async_write(stream, proceed, kNoThrow);
          if (ec) co_return;
        }
        if (!co_await ReadBody(stream, buffer, parser, length)) {
          LogRequest(client, method, LoggedPath(path), "closed: body too slow", 408, 0, start);
          co_return;
        }
      }

      HttpRequest request;
      request.method = method;
      request.target = target;
      request.path = path;
      const size_t mark = target.find('?');
      if (mark != std::string::npos) request.query = target.substr(mark + 1);
      request.host = std::string(message[http::field::host]);
      request.contentType = contentType;
      request.body = std::move(message.body());
      request.peer = client;

      HttpReply reply;
      if (method != "GET" && method != "HEAD" && method != "POST") {
        reply = PlainReply(404);
      } else if (handlers.slow(request)) {
        // No co_await inside a ?: (g++ 12 miscompiles it).
        std::optional<HttpReply> answered;
        if (handlers.later) answered = co_await Later(request);
        if (answered) {
          reply = std::move(*answered);
        } else {
          reply = co_await OnWorker(request);
        }
      } else {
        reply = Handle(request);
      }
      const bool keepAlive = parser.keep_alive() && !reply.close && !stopping &&
                             served + 1 < limits::kMaxRequestsPerConnection;
      // A client told that this is the connection's last reply may reconnect
      // the moment it has read it: a reply that the socket takes at once no
      // longer counts against the caps, so that the new connection finds room.
      if (!keepAlive && !reply.file && reply.body.size() <= kSmallReply) slot.Release();
      LogRequest(client, method, LoggedPath(path), reply.logDetail, reply.status,
                 reply.file ? static_cast<size_t>(reply.file->size) : reply.body.size(), start);
      const bool linger = reply.close;
      if (!co_await Send(stream, std::move(reply), version, keepAlive, method == "HEAD")) co_return;
      if (!keepAlive) {
        if (linger) {
          co_await Linger(stream);
        } else {
          boost::system::error_code ignored;
          stream.socket().shutdown(asio::socket_base::shutdown_send, ignored);
        }
        co_return;
      }
    }
  }

  // Reads the rest of a body of `length` bytes. From the body's start it gets
  // the head's time (grace), after that it must average kMinBodyBytesPerSecond,
  // and it may never pause longer than the grace: a client that sends quickly
  // and then stops cannot hold its memory until an end time far away. False
  // when it was too slow or the connection broke.
  template <class Stream>
  asio::awaitable<bool> ReadBody(Stream& stream, beast::flat_buffer& buffer,
                                 http::request_parser<http::string_body>& parser, std::uint64_t length) {
    const Clock::time_point bodyStart = Clock::now();
    const auto grace = std::chrono::duration_cast<Clock::duration>(settings.headTimeout);
    while (!parser.is_done()) {
      const std::uint64_t received = length - parser.content_length_remaining().value_or(0);
      const auto earned = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(static_cast<double>(received) / limits::kMinBodyBytesPerSecond));
      stream.expires_at(std::min(Clock::now() + grace, bodyStart + grace + earned));
      auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, kNoThrow);
      if (ec) co_return false;
    }
    co_return true;
  }

  // The client a trusted proxy names in X-Real-IP; the proxy itself when the
  // header is missing, repeated or not a single address.
  template <class Message>
  static std::string ForwardedClient(const Message& message, const std::string& proxy) {
    if (message.count("X-Real-IP") != 1) return proxy;
    const std::string client = CanonicalAddress(message["X-Real-IP"]);
    return client.empty() ? proxy : client;
  }

  HttpSettings settings;
  Handlers handlers;
  std::atomic<bool> stopping{false};
  std::atomic<int> refusing{0};
  std::atomic<std::uint64_t> bodyBytes{0};
  // Before io: connections still held by io when it goes count themselves out here.
  std::mutex sessionsMutex;
  std::unordered_set<std::shared_ptr<CSessionStop>> sessions;
  std::mutex countMutex;
  size_t open = 0;
  std::unordered_map<std::string, size_t> perPeer;
  std::unordered_set<std::string> trustedProxies;
  asio::io_context io;
  tcp::acceptor acceptor;
  local::acceptor localAcceptor;
  std::string localPath;
  // After io: destroyed first, so that no worker still runs a request whose
  // connection io owns.
  asio::thread_pool workers;
  // Requests taken by handlers.later and not yet answered: their answers
  // reach io, so it must outlive them.
  std::mutex laterMutex;
  std::condition_variable laterDone;
  size_t laterPending = 0;
};

CHttpServer::CHttpServer(const HttpSettings& settings, Handlers handlers)
    : impl_(std::make_unique<Impl>(settings, std::move(handlers))) {}

CHttpServer::~CHttpServer() {
  Stop();
  impl_->workers.join();
  std::unique_lock<std::mutex> lock(impl_->laterMutex);
  impl_->laterDone.wait(lock, [this] { return impl_->laterPending == 0; });
}

int CHttpServer::Bind(const std::string& host, int port) {
  Impl& impl = *impl_;
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
  if (ec) return -1;
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  impl.acceptor.open(endpoint.protocol(), ec);
  if (ec) return -1;
  impl.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  impl.acceptor.bind(endpoint, ec);
  if (ec) return -1;
  impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return -1;
  return impl.acceptor.local_endpoint().port();
}

bool CHttpServer::BindLocal(const std::string& path) {
  Impl& impl = *impl_;
  // A socket file left by an earlier run would make the bind fail; anything else at the path is kept.
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) return false;
    ::unlink(path.c_str());
  }
  boost::system::error_code ec;
  impl.localAcceptor.open(local(), ec);
  if (ec) return false;
  impl.localAcceptor.bind(local::endpoint(path), ec);
  if (ec) return false;
  // Read and write for the owner and the group (nginx's), nobody else. Until
  // then the umask leaves it no more open than this (connecting needs write).
  if (::chmod(path.c_str(), 0660) != 0) return false;
  impl.localAcceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return false;
  impl.localPath = path;
  return true;
}

bool CHttpServer::Serve() {
  Impl& impl = *impl_;
  if (!impl.acceptor.is_open() && !impl.localAcceptor.is_open()) return false;
  if (impl.acceptor.is_open()) asio::co_spawn(impl.io, impl.Accept(), asio::detached);
  if (impl.localAcceptor.is_open()) asio::co_spawn(impl.io, impl.AcceptLocal(), asio::detached);
  std::vector<std::thread> threads;
  for (int i = 1; i < impl.settings.ioThreads; ++i) threads.emplace_back([&impl] { impl.io.run(); });
  impl.io.run();
  for (std::thread& thread : threads) thread.join();
  return true;
}

void CHttpServer::Stop() {
  Impl& impl = *impl_;
  if (impl.stopping.exchange(true)) return;
  // Run by io once it serves (at once when it does already).
  asio::post(impl.io, [&impl] { impl.Drain(); });
}

}  // namespace domivex::server
