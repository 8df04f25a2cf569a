#include "QdServer.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "Accounts.h"
#include "Database.h"
#include "PlanScript.h"
#include "ServerTexts.h"
#include "SitePages.h"
#include "ReleaseService.h"
#include "DemoPictureSite.h"

namespace domivex::server {

namespace {

using Clock = std::chrono::steady_clock;
// A route's handler; `body` is the request body (empty for GET).
using Handler = std::function<void(const httplib::Request&, std::string_view body, httplib::Response&)>;

constexpr std::string_view kPlanScriptPath = "/vantle/qd_si.asp";
constexpr const char* kTaggedType = "text/plain; charset=gbk";
constexpr const char* kPlainType = "text/plain; charset=utf-8";

// What one request's handlers tell the connection loop and the log line. The
// loop, the handlers and the logger of a request all run on one worker thread.
struct RequestNote {
  Clock::time_point start{};
  bool closeAfter = false;  // refused from its headers: end the connection after the reply
  std::string detail;       // for the log, e.g. "f=qd_get_list ret=0"
};
thread_local RequestNote t_note;

std::mutex g_logMutex;

// At most `limit` bytes of `text` with anything but printable ASCII escaped, so
// that no request can forge or break a log line.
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

// One line per request: time, peer, method, path (never the query, which holds
// the credentials), what the handler noted, status, reply size and duration.
void LogRequest(std::string_view remote, std::string_view method, std::string_view path, int status, size_t bytes) {
  char when[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t_note.start).count();
  const std::string line = std::string(when) + " " + std::string(remote.empty() ? "-" : remote) + " " +
                           (method.empty() ? std::string("-") : Printable(method, 16)) + " " +
                           (path.empty() ? std::string("-") : Printable(path, 200)) +
                           (t_note.detail.empty() ? "" : " " + t_note.detail) + " " + std::to_string(status) + " " +
                           std::to_string(bytes) + "B ";
  char tail[32];
  std::snprintf(tail, sizeof tail, "%.1fms\n", ms);
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::fputs((line + tail).c_str(), stderr);
}

std::string AddressText(const sockaddr_storage& address, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  port = -1;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  return text;
}

// The connection's byte stream for cpp-httplib. It exists because the library
// reads a whole request line or header line into memory before it checks the
// line's length: here a line is refused (414, 431) the moment it passes
// kMaxLineBytes, before more of it is read. It also keeps unread input between
// requests of one connection and sends each reply in one piece.
class CConnectionStream final : public httplib::Stream {
 public:
  CConnectionStream(int fd, int readTimeoutMs, int writeTimeoutMs)
      : fd_(fd), readTimeoutMs_(readTimeoutMs), writeTimeoutMs_(writeTimeoutMs) {}

  bool is_readable() const override { return start_ < end_ || Poll(POLLIN, readTimeoutMs_); }
  bool is_writable() const override { return !broken_ && Poll(POLLOUT, writeTimeoutMs_); }

  ssize_t read(char* ptr, size_t size) override {
    if (broken_ || refusal_ != 0) return -1;
    if (start_ == end_) {
      // A reply goes out before waiting for more input (e.g. "100 Continue").
      if (!Flush()) return -1;
      // The read timeout holds for each wait, whatever the socket's own options say.
      if (!Poll(POLLIN, readTimeoutMs_)) return -1;
      ssize_t got;
      do {
        got = ::recv(fd_, in_, sizeof in_, 0);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) return got;
      start_ = 0;
      end_ = static_cast<size_t>(got);
    }
    size_t count = std::min(size, end_ - start_);
    if (inHead_) {
      for (size_t i = 0; i < count; ++i) {
        const char c = in_[start_ + i];
        if (++lineBytes_ > kMaxLineBytes) {
          Refuse(firstLine_ ? 414 : 431);
          return -1;
        }
        if (c == '\n') {
          // The head ends at an empty CR LF line after the request line.
          const bool endOfHead = !firstLine_ && lineBytes_ == 2 && lastWasCr_;
          firstLine_ = false;
          lineBytes_ = 0;
          lastWasCr_ = false;
          if (endOfHead) {
            inHead_ = false;
            count = i + 1;
            break;
          }
        } else {
          lastWasCr_ = c == '\r';
        }
      }
    }
    std::memcpy(ptr, in_ + start_, count);
    start_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (broken_ || refusal_ != 0) return -1;
    if (out_.size() + size > kOutputBuffer) {
      if (!Flush()) return -1;
      if (size >= kOutputBuffer) return SendAll(ptr, size) ? static_cast<ssize_t>(size) : -1;
    }
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) ip = AddressText(address, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) ip = AddressText(address, port);
  }
  socket_t socket() const override { return fd_; }

  // A new request begins: its head is checked line by line again.
  void StartRequest() {
    inHead_ = true;
    firstLine_ = true;
    lastWasCr_ = false;
    lineBytes_ = 0;
  }
  bool HasInput() const { return start_ < end_; }
  // The status of a request this stream refused itself, else 0.
  int Refusal() const { return refusal_; }

  bool Flush() {
    if (out_.empty()) return !broken_;
    const bool sent = SendAll(out_.data(), out_.size());
    out_.clear();
    return sent;
  }

 private:
  static constexpr size_t kOutputBuffer = 64 * 1024;

  bool Poll(short events, int timeoutMs) const {
    pollfd p{fd_, events, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
  }

  bool SendAll(const char* data, size_t size) {
    while (size > 0 && !broken_) {
      if (!Poll(POLLOUT, writeTimeoutMs_)) {
        broken_ = true;
        break;
      }
      const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        broken_ = true;
        break;
      }
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return !broken_;
  }

  void Refuse(int status) {
    const std::string body = status == 414 ? "请求地址过长。\n" : "请求头过长。\n";
    std::string reply = "HTTP/1.1 " + std::to_string(status) +
                        (status == 414 ? " URI Too Long" : " Request Header Fields Too Large") +
                        "\r\nContent-Type: " + kPlainType + "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
    out_.clear();
    SendAll(reply.data(), reply.size());
    refusal_ = status;
  }

  int fd_;
  int readTimeoutMs_;
  int writeTimeoutMs_;
  char in_[16384];
  size_t start_ = 0;
  size_t end_ = 0;
  std::string out_;
  bool inHead_ = true;
  bool firstLine_ = true;
  bool lastWasCr_ = false;
  size_t lineBytes_ = 0;
  bool broken_ = false;
  int refusal_ = 0;
};

// Ends a connection so that the client still reads our last reply: our side
// is shut first, then input that is already there (or, after a refusal, input
// that arrives within a second, at most 256 KiB) is read and dropped, because
// closing with unread input would reset the connection.
void CloseConnection(int fd, bool refused) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = Clock::now() + std::chrono::seconds(refused ? 1 : 0);
  size_t dropped = 0;
  char buffer[4096];
  while (dropped < 256 * 1024) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0) <= 0) break;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) break;
    dropped += static_cast<size_t>(got);
  }
  ::close(fd);
}

// cpp-httplib's server with our own connection loop around its request parser.
class CHttp final : public httplib::Server {
 public:
  // A larger accept queue than the library's 5, for bursts of connections.
  void WidenBacklog() {
    const socket_t listener = svr_sock_;
    if (listener != INVALID_SOCKET) ::listen(listener, 128);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    const int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    CConnectionStream stream(sock, static_cast<int>(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                             static_cast<int>(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
    bool ok = false;
    bool refused = false;
    for (size_t left = keep_alive_max_count_; left > 0; --left) {
      if (!stream.HasInput() && !WaitForRequest(sock)) break;
      stream.StartRequest();
      t_note = RequestNote{Clock::now(), false, {}};
      bool closed = false;
      ok = process_request(stream, left == 1, closed, nullptr);
      const bool flushed = stream.Flush();
      if (stream.Refusal() != 0) {
        std::string ip;
        int port;
        stream.get_remote_ip_and_port(ip, port);
        t_note.detail = "refused: line over " + std::to_string(kMaxLineBytes) + " bytes";
        LogRequest(ip, {}, {}, stream.Refusal(), 0);
        refused = true;
        break;
      }
      if (t_note.closeAfter) {
        refused = true;
        break;
      }
      if (!ok || !flushed || closed) break;
    }
    CloseConnection(sock, refused);
    return ok;
  }

  // Waits for the next request of a kept-alive connection, giving up at the
  // keep-alive timeout or as soon as the server stops.
  bool WaitForRequest(socket_t sock) const {
    const auto deadline = Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    while (svr_sock_ != INVALID_SOCKET) {
      pollfd p{sock, POLLIN, 0};
      const int rc = ::poll(&p, 1, 100);
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) return false;
      if (Clock::now() >= deadline) return false;
    }
    return false;
  }
};

std::string_view QueryOf(const httplib::Request& req) {
  const size_t mark = req.target.find('?');
  return mark == std::string::npos ? std::string_view() : std::string_view(req.target).substr(mark + 1);
}

void SendPage(httplib::Response& res, const Page& page) {
  res.status = page.status;
  res.set_content(page.body, page.contentType.c_str());
}

// The methods for which cpp-httplib reads a request body.
bool ReadsBody(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

// Refuses, from the headers alone, a body that is too large or of unknown
// length (chunked or unannounced bodies would be read without a bound).
bool BodyAllowed(const httplib::Request& req, httplib::Response& res) {
  if (!ReadsBody(req.method)) return true;
  const bool plans = req.path == kPlanScriptPath;
  auto refuse = [&](int status, std::string_view text) {
    res.status = status;
    if (plans && status == 413) {
      res.set_content(CPlanScript::TaggedText(retcode::ContentTooLarge, servertext::ContentTooLarge()), kTaggedType);
    } else {
      res.set_content(std::string(text), kPlainType);
    }
    res.set_header("Connection", "close");
    t_note.closeAfter = true;
    return false;
  };
  if (req.has_header("Transfer-Encoding") || !req.has_header("Content-Length")) {
    return refuse(411, "请求需要 Content-Length。\n");
  }
  const std::string length = req.get_header_value("Content-Length");
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), value);
  if (length.empty() || ec != std::errc() || end != length.data() + length.size()) {
    return refuse(400, "Content-Length 无效。\n");
  }
  if (value > kMaxBodyBytes) return refuse(413, "请求内容超过 2MB。\n");
  return true;
}

}  // namespace

struct CQdServer::Impl {
  struct Route {
    Handler get;
    Handler post;
  };

  explicit Impl(const ServerOptions& opts)
      : options(opts),
        db(PrepareFolder(opts.dataFolder)),
        accounts(db, opts.cheapPasswords ? CPasswordHasher::MinimumCost() : CPasswordHasher::InteractiveCost()),
        script(db, accounts, opts.maxPlans),
        pages(db, accounts) {
    if (!options.benchFile.empty()) {
      std::ifstream in(options.benchFile, std::ios::binary);
      if (!in) throw std::runtime_error("cannot read " + options.benchFile);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      benchBytes = bytes.str();
    }
    if (!options.releaseFolder.empty()) {
      release = std::make_unique<CReleaseService>(options.releaseFolder,
                                                  (std::filesystem::path(options.dataFolder) / "release-cache").string(),
                                                  options.signKeyFile);
      std::fprintf(stderr, "qdserver: release %s, %zu files%s%s\n", options.releaseFolder.c_str(), release->FileCount(),
                   release->PublicKeyHex().empty() ? "" : "; update replies signed, public key ",
                   release->PublicKeyHex().c_str());
    }
    AddRoutes();
    ConfigureHttp();
  }

  static std::string PrepareFolder(const std::string& folder) {
    std::filesystem::create_directories(folder);
    return (std::filesystem::path(folder) / "qdserver.db").string();
  }

  void AddStatic(const std::string& path, const char* file) {
    routes[path].get = [file](const httplib::Request&, std::string_view, httplib::Response& res) {
      SendPage(res, HtmlPage(file));
    };
  }

  void AddRoutes() {
    AddStatic("/", "home.html");
    AddStatic("/gezi/main.asp", "start.html");
    AddStatic("/news/", "news.html");
    AddStatic("/shop/", "shop.html");
    AddStatic("/qd/main_tips.asp", "main_tips.html");
    AddStatic("/qd/modify_tips.asp", "modify_tips.html");
    AddStatic("/guide/plumbing.htm", "guide_plumbing.html");
    AddStatic("/guide/waterproof.htm", "guide_waterproof.html");
    AddStatic("/guide/tiles.htm", "guide_tiles.html");
    AddStatic("/guide/floor.htm", "guide_floor.html");
    AddStatic("/guide/inspection.htm", "guide_acceptance.html");
    routes["/static/site.css"].get = [](const httplib::Request&, std::string_view, httplib::Response& res) {
      const std::string_view css = EmbeddedPage("site.css");
      res.set_content(css.data(), css.size(), "text/css; charset=utf-8");
    };

    routes["/mynet/"].get = [this](const httplib::Request&, std::string_view, httplib::Response& res) {
      SendPage(res, pages.SignUpForm());
    };
    routes["/mynet/"].post = [this](const httplib::Request& req, std::string_view body, httplib::Response& res) {
      SendPage(res, pages.SignUp(req.get_header_value("Content-Type"), body));
    };
    routes["/club/addjy.asp"].get = [this](const httplib::Request& req, std::string_view, httplib::Response& res) {
      SendPage(res, pages.SuggestionForm(QueryOf(req)));
    };
    routes["/club/addjy.asp"].post = [this](const httplib::Request& req, std::string_view body,
                                            httplib::Response& res) {
      SendPage(res, pages.Suggest(req.get_header_value("Content-Type"), body));
    };

    auto plans = [this](bool post) {
      return [this, post](const httplib::Request& req, std::string_view body, httplib::Response& res) {
        const CPlanScript::Reply reply = script.Handle(post, post ? body : QueryOf(req));
        t_note.detail =
            "f=" + (reply.function.empty() ? std::string("?") : reply.function) + " ret=" + std::to_string(reply.code);
        res.set_content(reply.body, kTaggedType);
      };
    };
    routes[std::string(kPlanScriptPath)].get = plans(false);
    routes[std::string(kPlanScriptPath)].post = plans(true);

    if (!options.benchFile.empty()) {
      routes["/bench/static"].get = [this](const httplib::Request&, std::string_view, httplib::Response& res) {
        res.set_content(benchBytes, kTaggedType);
      };
    }
  }

  void Dispatch(const httplib::Request& req, std::string_view body, httplib::Response& res, bool post) {
    const auto route = routes.find(req.path);
    if (release && !post && CReleaseService::IsReleasePath(req.path)) {
      const ReleaseReply reply = release->Handle(req.path, QueryOf(req), OwnSite(req));
      res.status = reply.status;
      res.set_content(reply.body, reply.contentType.c_str());
      return;
    }
    if (route == routes.end() && !post && IsDemoPicturePath(req.path)) {
      if (std::optional<DemoReply> reply = DemoPictureSite(req.get_header_value("Host"), req.path)) {
        res.set_content(std::move(reply->body), reply->contentType);
        return;
      }
    }
    if (route == routes.end()) {
      // "/news" means the folder "/news/".
      if (!post && !req.path.empty() && req.path.back() != '/' && routes.count(req.path + "/")) {
        res.status = 301;
        res.set_header("Location", req.path + "/");
        return;
      }
      SendPage(res, pages.NotFound());
      return;
    }
    const Handler& handler = post ? route->second.post : route->second.get;
    if (!handler) {
      res.status = 405;
      res.set_header("Allow", route->second.post ? (route->second.get ? "GET, HEAD, POST" : "POST") : "GET, HEAD");
      res.set_content("这个地址不接受这种请求。\n", kPlainType);
      return;
    }
    handler(req, body, res);
  }

  void ConfigureHttp() {
    const int threads = options.threads;
    http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    http.set_payload_max_length(kMaxBodyBytes);
    http.set_keep_alive_max_count(100);
    http.set_keep_alive_timeout(5);
    http.set_read_timeout(10);
    http.set_write_timeout(10);
    http.set_expect_100_continue_handler(
        [](const httplib::Request& req, httplib::Response& res) { return BodyAllowed(req, res) ? 100 : res.status; });
    http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      return BodyAllowed(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                   : httplib::Server::HandlerResponse::Handled;
    });
    http.Get(R"([\s\S]*)",
             [this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, {}, res, false); });
    // Bodies are read here rather than by the library, which refuses url-encoded
    // bodies over 8 KiB (a compiled-in limit) and would not let a plan through.
    http.Post(R"([\s\S]*)",
              [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                if (req.is_multipart_form_data()) {
                  res.status = 415;
                  res.set_content("这个地址只接受普通表单。\n", kPlainType);
                  t_note.closeAfter = true;
                  return;
                }
                std::string body;
                const bool read = reader([&body](const char* data, size_t size) {
                  if (body.size() + size > kMaxBodyBytes) return false;
                  body.append(data, size);
                  return true;
                });
                if (!read) {
                  if (res.status < 400) res.status = 400;
                  t_note.closeAfter = true;
                  return;
                }
                Dispatch(req, body, res, true);
              });
    http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      res.set_content("出错了(" + std::to_string(res.status) + ")。\n", kPlainType);
      return httplib::Server::HandlerResponse::Handled;
    }));
    http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
      try {
        if (error) std::rethrow_exception(error);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "qdserver: request failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "qdserver: request failed\n");
      }
      res.status = 500;
      res.set_content("服务器内部错误。\n", kPlainType);
    });
    http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      LogRequest(req.remote_addr, req.method, req.path, res.status, res.body.size());
    });
  }

  ServerOptions options;
  CDatabase db;
  CAccounts accounts;
  CPlanScript script;
  CSitePages pages;
  std::string benchBytes;
  std::unique_ptr<CReleaseService> release;
  int boundPort = 0;

  // This server's address for the update reply: --site, else the listening
  // address, else (listening on every address) the Host the client asked for.
  std::string OwnSite(const httplib::Request& req) const {
    if (!options.site.empty()) return options.site;
    const std::string& host = options.host;
    if (host != "0.0.0.0" && host != "::" && !host.empty()) {
      const bool v6 = host.find(':') != std::string::npos;
      return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(boundPort);
    }
    const std::string asked = req.get_header_value("Host");
    const bool plain = !asked.empty() && asked.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                 "0123456789.-:[]") == std::string::npos;
    return "http://" + (plain ? asked : "127.0.0.1:" + std::to_string(boundPort));
  }
  std::unordered_map<std::string, Route> routes;
  CHttp http;
};

CQdServer::CQdServer(const ServerOptions& options) : impl_(std::make_unique<Impl>(options)) {}

CQdServer::~CQdServer() = default;

int CQdServer::Bind() {
  Impl& impl = *impl_;
  int port = impl.options.port;
  if (port == 0) {
    port = impl.http.bind_to_any_port(impl.options.host);
  } else if (!impl.http.bind_to_port(impl.options.host, port)) {
    port = -1;
  }
  if (port > 0) impl.http.WidenBacklog();
  if (port > 0) impl.boundPort = port;
  return port > 0 ? port : -1;
}

bool CQdServer::Serve() { return impl_->http.listen_after_bind(); }

void CQdServer::Stop() { impl_->http.stop(); }

}  // namespace domivex::server
