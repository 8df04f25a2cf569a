// qdserver behind a reverse proxy: only a trusted proxy's X-Real-IP names the
// client, for the per-address limits and the log; the proxy's own connections
// are not held to the per-address cap. Other loopback addresses (127.0.0.x)
// stand for the proxy and for direct clients.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/test_util.h"
#include "server/server_harness.h"

using namespace servertest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kProxy = "127.0.0.2";
constexpr const char* kDirect = "127.0.0.3";

// Reads from `fd` until `done` says the bytes so far are enough, the server
// closes, or 10 s pass.
template <class Done>
std::string ReadUntil(int fd, Done done) {
  std::string raw;
  char buffer[16384];
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline && !done(raw)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  return raw;
}

// One request from `source` on a connection of its own; the status.
int StatusFrom(int port, const char* source, const std::string& request) {
  const int fd = ConnectFrom(port, source);
  if (fd < 0) return 0;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  const std::string raw = ReadUntil(fd, [](const std::string&) { return false; });
  ::close(fd);
  return raw.starts_with("HTTP/1.") && raw.size() > 12 ? std::atoi(raw.c_str() + 9) : 0;
}

std::string RealIp(const std::string& value) { return value.empty() ? "" : "X-Real-IP: " + value + "\r\n"; }

std::string SignUpRequest(int n, const std::string& realIp) {
  const std::string body = "account=proxied" + std::to_string(n) + "%40example.com&password=secret";
  return "POST /mynet/?reg HTTP/1.1\r\nHost: x\r\n" + RealIp(realIp) +
         "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class ProxyTest : public testing::Test {
 protected:
  void Start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--cheap-passwords", "--trusted-proxy", std::string("10.9.9.9,") + kProxy});
    server_ = std::make_unique<QdServerProcess>(folder_ / "data", std::move(args));
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Log();
    }
  }
  int port() const { return server_->port(); }
  // Sign-ups from `source` naming `realIp` until refused; how many were taken.
  int SignUpsTaken(const char* source, const std::string& realIp, bool varyIp = false) {
    int taken = 0;
    for (int i = 0; i < 12; ++i) {
      const std::string ip = varyIp ? "198.51.100." + std::to_string(i + 1) : realIp;
      const int status = StatusFrom(port(), source, SignUpRequest(next_++, ip));
      if (status == 200) ++taken;
      if (status != 200) {
        EXPECT_EQ(status, 429) << source << " " << ip;
        break;
      }
    }
    return taken;
  }

  testutil::TempDir folder_;
  std::unique_ptr<QdServerProcess> server_;
  int next_ = 0;
};

// Closed at the end of the scope.
struct Sockets {
  std::vector<int> fds;
  ~Sockets() {
    for (int fd : fds) ::close(fd);
  }
};

}  // namespace

TEST_F(ProxyTest, TrustedProxyNamesTheClientForFormLimits) {
  Start({});
  // Ten sign-ups an hour per client: each client behind the proxy has its own ten.
  EXPECT_EQ(SignUpsTaken(kProxy, "192.0.2.1"), 10);
  EXPECT_EQ(SignUpsTaken(kProxy, "192.0.2.2"), 10) << "another client behind the same proxy";
  // Without a usable header the proxy stands for itself, with its own ten.
  EXPECT_EQ(SignUpsTaken(kProxy, ""), 10);
  EXPECT_EQ(SignUpsTaken(kProxy, "192.0.2.1, 192.0.2.9"), 0) << "a list is not a client address";
}

TEST_F(ProxyTest, SpoofedHeaderFromADirectClientChangesNothing) {
  Start({});
  // A fresh address in every request would give a new bucket each time if believed.
  EXPECT_EQ(SignUpsTaken(kDirect, "", /*varyIp=*/true), 10);
  EXPECT_EQ(StatusFrom(port(), kDirect, SignUpRequest(99, "192.0.2.77")), 429);
  EXPECT_EQ(SignUpsTaken(kProxy, "192.0.2.77"), 10) << "the spoofed address was never charged";
}

TEST_F(ProxyTest, LogNamesTheClientOnlyForAValidHeaderFromTheProxy) {
  Start({});
  const struct {
    const char* source;
    std::string headers;
    const char* logged;
  } cases[] = {
      {kProxy, RealIp("192.0.2.5"), "192.0.2.5"},
      {kProxy, RealIp("2001:DB8::5"), "2001:db8::5"},
      {kProxy, RealIp("::ffff:192.0.2.6"), "192.0.2.6"},
      {kProxy, "", kProxy},
      {kProxy, RealIp("192.0.2.5:4000"), kProxy},
      {kProxy, RealIp("[2001:db8::5]"), kProxy},
      {kProxy, RealIp("fe80::1%eth0"), kProxy},
      {kProxy, RealIp("client.example.com"), kProxy},
      {kProxy, RealIp("192.0.2.5") + RealIp("192.0.2.6"), kProxy},
      {kDirect, RealIp("192.0.2.5"), kDirect},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = "/probe-" + std::to_string(i);
    StatusFrom(port(), cases[i].source,
               "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + cases[i].headers + "Connection: close\r\n\r\n");
  }
  const std::string log = server_->Log();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string line = std::string(" ") + cases[i].logged + " GET /probe-" + std::to_string(i) + " ";
    EXPECT_NE(log.find(line), std::string::npos) << i << ": " << line << "\n" << log;
  }
}

TEST_F(ProxyTest, ProxyConnectionsSkipThePerPeerCapButNotTheTotal) {
  // Deadlines far beyond the test, so that the held connections stay counted.
  Start({"--max-per-peer", "2", "--max-connections", "6", "--head-timeout", "120", "--idle-timeout", "120"});
  const std::string page = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  Sockets held;
  for (int i = 0; i < 2; ++i) held.fds.push_back(HeldConnection(port(), kDirect));
  EXPECT_EQ(StatusFrom(port(), kDirect, page), 503) << "a direct client keeps its cap";
  for (int i = 0; i < 4; ++i) held.fds.push_back(HeldConnection(port(), kProxy));
  EXPECT_TRUE(std::all_of(held.fds.begin(), held.fds.end(), [](int fd) { return fd >= 0; }))
      << "four from the proxy beside a cap of two";
  EXPECT_EQ(StatusFrom(port(), kProxy, page), 503) << "six held: the cap in all holds for the proxy too";
}

namespace {

// Sends `request` over the Unix socket at `path`; everything the server sent back.
std::string ExchangeOnSocket(const std::string& path, const std::string& request) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return {};
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  const std::string raw = ReadUntil(fd, [](const std::string&) { return false; });
  ::close(fd);
  return raw;
}

int StatusOf(const std::string& raw) {
  return raw.starts_with("HTTP/1.") && raw.size() > 12 ? std::atoi(raw.c_str() + 9) : 0;
}

}  // namespace

// nginx on the same machine reaches the instance over a Unix socket: only the
// socket's owner and group can connect, so the client it names is believed,
// and no other local process can name one over TCP.
TEST(ProxySocket, AUnixSocketIsTrustedAndOpenToItsGroupOnly) {
  testutil::TempDir folder;
  const std::string path = folder / "qdserver.sock";
  QdServerProcess server(folder / "data", {"--cheap-passwords", "--listen", "unix:" + path});
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0660u) << "owner and group only";

  EXPECT_EQ(StatusOf(ExchangeOnSocket(path, "GET /probe-a HTTP/1.1\r\nHost: x\r\nX-Real-IP: 192.0.2.7\r\n"
                                             "Connection: close\r\n\r\n")),
            404);
  EXPECT_EQ(StatusOf(ExchangeOnSocket(path, "GET /probe-b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")), 404);
  // Ten sign-ups an hour per named client.
  int taken = 0;
  int last = 0;
  for (int i = 0; i < 11; ++i) {
    last = StatusOf(ExchangeOnSocket(path, SignUpRequest(500 + i, "192.0.2.8")));
    if (last == 200) ++taken;
  }
  EXPECT_EQ(taken, 10);
  EXPECT_EQ(last, 429);
  EXPECT_EQ(StatusOf(ExchangeOnSocket(path, SignUpRequest(600, "192.0.2.9"))), 200) << "another client";

  const std::string log = server.Log();
  EXPECT_NE(log.find(" 192.0.2.7 GET /probe-a "), std::string::npos) << log;
  EXPECT_NE(log.find(" unix GET /probe-b "), std::string::npos) << log;
  EXPECT_EQ(server.Stop(), 0);
}
