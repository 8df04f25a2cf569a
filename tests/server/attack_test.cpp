// qdserver under cheap attacks and load, on loopback: idle and slow
// connections, connection caps, malformed and oversized heads, Range, header
// floods, password guessing, account probing by timing, form floods,
// concurrent saves and storage that cannot write. Other loopback addresses
// (127.0.0.x) stand for other peers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "accounts/RateLimiter.h"
#include "common/TextEncode.h"
#include "core/test_util.h"
#include "server/server_harness.h"

using namespace servertest;
using Clock = std::chrono::steady_clock;
using domivex::PercentEncode;
using testutil::G;

namespace {

constexpr const char* kPassword = "guard-pw-1";

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Open connections closed at the end of the scope.
struct Sockets {
  std::vector<int> fds;
  ~Sockets() {
    for (int fd : fds) ::close(fd);
  }
};

// Sends `request` from `source` and reads until the server closes or `timeout` passes.
std::string ExchangeFrom(int port, const char* source, std::string_view request, int timeoutMs = 10000) {
  const int fd = ConnectFrom(port, source);
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buffer[16384];
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return raw;
}

// True when the server closed `fd` (end of stream or reset) within `timeoutMs`.
bool ClosedByServer(int fd, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[4096];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return true;
  }
  return false;
}

long RssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

int StatusOf(const std::string& raw) {
  return raw.rfind("HTTP/1.", 0) == 0 && raw.size() > 12 ? std::atoi(raw.c_str() + 9) : 0;
}

size_t Count(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// How many whole replies (head and Content-Length bytes of body) `raw` holds.
size_t CompleteReplies(const std::string& raw) {
  size_t count = 0;
  size_t at = 0;
  while (true) {
    const size_t headEnd = raw.find("\r\n\r\n", at);
    if (headEnd == std::string::npos) return count;
    const size_t length = raw.find("Content-Length: ", at);
    if (length == std::string::npos || length > headEnd) return count;
    const size_t end = headEnd + 4 + std::strtoull(raw.c_str() + length + 16, nullptr, 10);
    if (end > raw.size()) return count;
    ++count;
    at = end;
  }
}

// The process's peak resident memory since it started, or since "5" was written to its clear_refs.
long PeakRssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// What `fd` receives until a whole reply is there, the server closes it or `timeoutMs` pass.
std::string ReadReply(int fd, int timeoutMs) {
  std::string raw;
  char buffer[16384];
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline && CompleteReplies(raw) == 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  return raw;
}

// A POST to the plan script from `source` that announces `length` bytes of
// body and sends the first `sent`; the connection, or -1.
int StartBody(int port, const char* source, size_t length, size_t sent) {
  const int fd = ConnectFrom(port, source);
  if (fd < 0) return -1;
  std::string request = "POST /vantle/qd_si.asp HTTP/1.1\r\nHost: x\r\nContent-Type: "
                        "application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(length) + "\r\n\r\nf=qd_get_list&x=";
  request.resize(request.size() - 16 + sent, 'a');
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string PlanContent(size_t bytes) {
  std::string content = "[TASK_NAME]\r\nbig\r\n";
  content.resize(bytes, 'x');
  return content;
}

}  // namespace

TEST(ServerRateLimiter, BucketsRefillAndFailuresCanRunAhead) {
  auto now = Clock::now();
  domivex::server::CRateLimiter limiter(3, std::chrono::seconds(10), 100, [&now] { return now; });
  EXPECT_TRUE(limiter.Take("a"));
  EXPECT_TRUE(limiter.Take("a"));
  EXPECT_TRUE(limiter.Take("a"));
  EXPECT_FALSE(limiter.Take("a")) << "empty";
  EXPECT_TRUE(limiter.Take("b")) << "keys are apart";
  now += std::chrono::seconds(10);
  EXPECT_TRUE(limiter.Take("a")) << "one back after one refill period";
  EXPECT_FALSE(limiter.Take("a"));
  limiter.Give("a");
  EXPECT_TRUE(limiter.Take("a"));

  // Failures already under way drive the bucket below zero: a burst waits out its cost.
  for (int i = 0; i < 6; ++i) limiter.Spend("c");
  EXPECT_FALSE(limiter.Allows("c"));
  now += std::chrono::seconds(30);
  EXPECT_FALSE(limiter.Allows("c")) << "at -3 after the burst, 0 after three periods";
  now += std::chrono::seconds(10);
  EXPECT_TRUE(limiter.Allows("c"));
}

TEST(ServerRateLimiter, KeysStayBoundedAndPeersGroupByNetwork) {
  auto now = Clock::now();
  domivex::server::CRateLimiter limiter(2, std::chrono::seconds(60), 10, [&now] { return now; });
  for (int i = 0; i < 100; ++i) limiter.Take("key" + std::to_string(i));
  EXPECT_LE(limiter.Keys(), 10u);

  using domivex::server::PeerKey;
  EXPECT_EQ(PeerKey("192.0.2.7"), "192.0.2.7");
  EXPECT_EQ(PeerKey("::ffff:192.0.2.7"), "192.0.2.7") << "IPv4 in IPv6 form";
  EXPECT_EQ(PeerKey("2001:db8:1:2:3:4:5:6"), PeerKey("2001:db8:1:2:ffff::1")) << "one /64";
  EXPECT_NE(PeerKey("2001:db8:1:2::1"), PeerKey("2001:db8:1:3::1"));
}

class Guard : public testing::Test {
 protected:
  void Start(std::vector<std::string> args) {
    server_ = std::make_unique<QdServerProcess>(folder_ / "data", std::move(args));
  }
  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Log();
    }
  }
  int port() const { return server_->port(); }
  std::string Request(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  }
  PlanReply ListFrom(const char* source, const std::string& account, const std::string& password) {
    const std::string raw = ExchangeFrom(port(), source, Request(ListTarget(account, password)));
    const size_t body = raw.find("\r\n\r\n");
    return ReadPlanReply(body == std::string::npos ? std::string() : raw.substr(body + 4));
  }

  testutil::TempDir folder_;
  std::unique_ptr<QdServerProcess> server_;
};

TEST_F(Guard, IdleAndSlowConnectionsCostOthersNothing) {
  Start({"--cheap-passwords", "--head-timeout", "3"});
  Sockets idle;
  // 300 idle connections from ten peers (each under the per-peer cap), and 16 slow ones.
  for (int i = 0; i < 300; ++i) {
    const std::string source = "127.0.0." + std::to_string(2 + i % 10);
    const int fd = ConnectFrom(port(), source.c_str());
    ASSERT_GE(fd, 0) << i;
    idle.fds.push_back(fd);
  }
  Sockets slow;
  for (int i = 0; i < 16; ++i) slow.fds.push_back(ConnectFrom(port(), "127.0.0.20"));
  std::atomic<bool> done{false};
  std::thread dripping([&] {
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    for (size_t at = 0; !done && at < 40; ++at) {
      for (int fd : slow.fds) ::send(fd, &head[at % head.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    const HttpReply page = Get(port(), "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_LT(SecondsSince(start), 2.0) << "answered at once beside 316 idle or slow connections";
  }
  // The slow heads miss their deadline and are closed; so are the idle connections.
  int closed = 0;
  for (int fd : slow.fds) closed += ClosedByServer(fd, 8000) ? 1 : 0;
  done = true;
  dripping.join();
  EXPECT_EQ(closed, 16);
  EXPECT_TRUE(ClosedByServer(idle.fds.front(), 3000));
}

TEST_F(Guard, ConnectionCapsRefuseCleanly) {
  // Deadlines far beyond the test, so that the held connections stay counted
  // however slowly a loaded machine under the sanitizers runs it.
  Start({"--cheap-passwords", "--max-per-peer", "4", "--max-connections", "6", "--head-timeout", "120",
         "--idle-timeout", "120"});
  // Held connections have been answered once: a connection that is merely
  // connected may not have been accepted yet, and a loaded machine can accept
  // the probe before it, so that the probe finds room where the test counted none.
  Sockets open;
  for (int i = 0; i < 4; ++i) open.fds.push_back(HeldConnection(port(), "127.0.0.2"));
  ASSERT_TRUE(std::all_of(open.fds.begin(), open.fds.end(), [](int fd) { return fd >= 0; }));
  const std::string refused = ExchangeFrom(port(), "127.0.0.2", Request("/"), 5000);
  EXPECT_EQ(StatusOf(refused), 503) << refused;
  EXPECT_NE(refused.find("Connection: close"), std::string::npos);
  EXPECT_EQ(StatusOf(ExchangeFrom(port(), "127.0.0.3", Request("/"))), 200) << "another peer gets in";
  for (int i = 0; i < 2; ++i) open.fds.push_back(HeldConnection(port(), "127.0.0.3"));
  ASSERT_TRUE(std::all_of(open.fds.begin(), open.fds.end(), [](int fd) { return fd >= 0; }));
  EXPECT_EQ(StatusOf(ExchangeFrom(port(), "127.0.0.4", Request("/"), 5000)), 503) << "the cap in all";
  for (int fd : open.fds) ::close(fd);
  open.fds.clear();
  // The server counts a connection out once it has seen it close, which a loaded machine may delay.
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (status != 200 && Clock::now() < deadline) {
    status = StatusOf(ExchangeFrom(port(), "127.0.0.2", Request("/"), 5000));
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 200) << "room again once they close";
}

// A client that reconnects the moment its connection's last reply (after 100
// requests) has arrived finds its place free, even at its cap.
TEST_F(Guard, ReconnectAfterTheLastReplyFindsRoom) {
  Start({"--cheap-passwords", "--max-per-peer", "1", "--idle-timeout", "120"});
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "GET /static/site.css HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int round = 0; round < 20; ++round) {
    const int fd = ConnectFrom(port(), "127.0.0.2");
    ASSERT_GE(fd, 0);
    ::send(fd, hundred.data(), hundred.size(), MSG_NOSIGNAL);
    // Read until the server closes: the hundredth reply says so and ends the connection.
    std::string raw;
    char buffer[65536];
    while (true) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      raw.append(buffer, static_cast<size_t>(n));
      if (CompleteReplies(raw) == 100) break;
    }
    ::close(fd);
    ASSERT_EQ(Count(raw, "HTTP/1.1 200"), 100u) << round;
    EXPECT_EQ(StatusOf(ExchangeFrom(port(), "127.0.0.2", Request("/"))), 200) << "round " << round;
  }
}

TEST_F(Guard, MalformedHeadsAreRefusedAndClosed) {
  Start({"--cheap-passwords"});
  std::string manyHeaders = "GET / HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 70; ++i) manyHeaders += "X-" + std::to_string(i) + ": v\r\n";
  std::string bigHead = "GET / HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 20; ++i) bigHead += "X-" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
  const struct {
    const char* what;
    std::string head;
    int status;
  } cases[] = {
      {"two Content-Length", "POST /mynet/ HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"NUL in a header", std::string("GET / HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n", 37), 400},
      {"control byte in a header", "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\x01z\r\n\r\n", 400},
      {"escape in the request line", "GET /\x1b[2J HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9.9\r\nHost: x\r\n\r\n", 400},
      {"bare line feed", "GET / HTTP/1.1\nHost: x\n\n", 400},
      {"folded header", "GET / HTTP/1.1\r\nHost: x\r\n  folded\r\n\r\n", 400},
      {"chunked body", "POST /mynet/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 411},
      {"70 headers", manyHeaders + "\r\n", 431},
      {"20 KB head", bigHead + "\r\n", 431},
  };
  for (const auto& c : cases) {
    // A good request follows in the same send: after a refusal it must not be answered.
    const std::string raw = ExchangeFrom(port(), "127.0.0.1", c.head + Request("/news/"));
    EXPECT_EQ(StatusOf(raw), c.status) << c.what << "\n" << raw.substr(0, 300);
    EXPECT_EQ(Count(raw, "HTTP/1.1 "), 1u) << c.what << ": the connection ends with the refusal";
  }
  EXPECT_EQ(Get(port(), "/news/").status, 200) << "the server is fine";
}

TEST_F(Guard, RangeIsIgnored) {
  Start({"--cheap-passwords"});
  const HttpReply whole = Get(port(), "/static/site.css");
  std::string ranges = "bytes=0-";
  for (int i = 0; i < 1000; ++i) ranges += ",0-";
  const HttpReply ranged = Exchange(
      port(), "GET /static/site.css HTTP/1.1\r\nHost: x\r\nRange: " + ranges + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(ranged.status, 200);
  EXPECT_EQ(ranged.body, whole.body);
  EXPECT_EQ(ranged.Header("Content-Range"), "");
  EXPECT_EQ(ranged.Header("Accept-Ranges"), "");
}

TEST_F(Guard, HeaderFloodKeepsMemoryFlat) {
  Start({"--cheap-passwords"});
  ASSERT_EQ(Get(port(), "/").status, 200);
  const long before = RssKiB(server_->pid());
  ASSERT_GT(before, 0);
  std::string flood = "GET / HTTP/1.1\r\nHost: x\r\n";
  flood.reserve(9'000'000);
  for (int i = 0; i < 1'000'000; ++i) flood += "A: b\r\n";
  flood += "\r\n";
  for (int i = 0; i < 10; ++i) {
    const auto start = Clock::now();
    const HttpReply reply = Exchange(port(), flood);
    EXPECT_TRUE(reply.status == 431 || reply.status == 0) << reply.status;
    EXPECT_LT(SecondsSince(start), 10.0);
  }
  const long after = RssKiB(server_->pid());
  EXPECT_LT(after - before, 20 * 1024) << "RSS " << before << " KiB before, " << after << " KiB after";
  EXPECT_EQ(Get(port(), "/").status, 200);
}

TEST_F(Guard, NothingFromAQueryReachesTheLog) {
  Start({"--cheap-passwords"});
  const std::string requests[] = {
      "GET /vantle/qd_si.asp?f=qd_get_list&n=SECRETA&p=SECRETB HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      "GET /vantle/qd_si.asp?n=SECRETC HTTP/1.1 junk\r\nHost: x\r\n\r\n",
      "GET /vantle/qd_si.asp?n=SECRETD%zz HTTP/1.1\r\nHost: x\r\nX: \x01\r\n\r\n",
      "GET /vantle/qd_si.asp%3Fn=SECRETE HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
      "GET /x?n=SECRETF" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n",
      "GET /x?n=SECRETG HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
      "GET /x?n=SECRETH\r\n\r\n",
  };
  for (const std::string& request : requests) ExchangeFrom(port(), "127.0.0.1", request, 3000);
  ASSERT_EQ(server_->Stop(), 0);
  const std::string log = server_->Log();
  server_.reset();
  for (const char* secret : {"SECRETA", "SECRETB", "SECRETC", "SECRETD", "SECRETE", "SECRETF", "SECRETG", "SECRETH"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  }
  EXPECT_NE(log.find("GET /vantle/qd_si.asp f=qd_get_list ret=100 200"), std::string::npos) << log;
}

// Failed sign-ins count per account wherever they come from; the addresses
// the account signed in from have attempts of their own, so that guessing
// from elsewhere does not lock its owner out there.
TEST_F(Guard, GuessingIsLimitedPerAccountWhereverItComesFrom) {
  Start({"--cheap-passwords"});
  ASSERT_EQ(SignUp(port(), "victim@example.com", kPassword).status, 200);
  // The owner signs in from 127.0.0.5: from now on an address of theirs.
  ASSERT_EQ(ListFrom("127.0.0.5", "victim@example.com", kPassword).code, 0);
  // Stored without the sign-in waiting for it.
  const std::string data = folder_ / "data";
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (StoreValue(data, "SELECT count(*) FROM known_addresses") != "1" && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(StoreValue(data, "SELECT count(*) FROM known_addresses"), "1");

  std::vector<int> codes;
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.4", "127.0.0.3", "127.0.0.6",
                             "127.0.0.2", "127.0.0.7"}) {
    codes.push_back(ListFrom(source, "victim@example.com", "guess" + std::to_string(codes.size())).code);
  }
  EXPECT_EQ(codes, (std::vector<int>{100, 100, 100, 100, 100, 107, 107, 107}))
      << "five guesses for the account from all addresses together, then refused unchecked";
  const PlanReply refused = ListFrom("127.0.0.8", "victim@example.com", "guess-again");
  EXPECT_EQ(refused.code, 107);
  EXPECT_EQ(refused.message, G("账号或密码错误的次数太多,请过几分钟再试"));

  // The owner's address: its own five, also for the owner's typing errors.
  std::vector<int> owner;
  for (int i = 0; i < 7; ++i) owner.push_back(ListFrom("127.0.0.5", "victim@example.com", "typo" + std::to_string(i)).code);
  EXPECT_EQ(owner, (std::vector<int>{100, 100, 100, 100, 100, 107, 107}));
  EXPECT_EQ(ListFrom("127.0.0.5", "victim@example.com", kPassword).code, 0) << "the signed-in owner goes on";

  // One peer guessing at many accounts: 30 failures, then refused; other peers are not.
  int refusedCount = 0;
  for (int i = 0; i < 35; ++i) {
    if (ListFrom("127.0.0.9", "nobody" + std::to_string(i) + "@example.com", "guess").code == 107) ++refusedCount;
  }
  EXPECT_EQ(refusedCount, 5);
  EXPECT_EQ(ListFrom("127.0.0.10", "nobody99@example.com", "guess").code, 100);
}

// An address is the account's for 30 days after its last sign-in from there.
TEST_F(Guard, AnAccountsAddressIsKeptForThirtyDays) {
  Start({"--cheap-passwords"});
  const std::string data = folder_ / "data";
  for (const char* account : {"recent@example.com", "longago@example.com"}) {
    ASSERT_EQ(SignUp(port(), account, kPassword).status, 200);
    ASSERT_EQ(ListFrom("127.0.0.5", account, kPassword).code, 0);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (StoreValue(data, "SELECT count(*) FROM known_addresses") != "2" && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The first account signed in from there 29 days ago, the second 31.
  std::string error;
  ASSERT_TRUE(StoreExec(data,
                        "UPDATE known_addresses SET last_seen = last_seen - 29 * 86400 "
                        "WHERE account_id = (SELECT min(id) FROM accounts);"
                        "UPDATE known_addresses SET last_seen = last_seen - 31 * 86400 "
                        "WHERE account_id = (SELECT max(id) FROM accounts);",
                        &error))
      << error;
  struct Case {
    const char* account;
    int fromTheAddress;
  };
  for (const Case& c : {Case{"recent@example.com", 100}, Case{"longago@example.com", 107}}) {
    for (int i = 0; i < 5; ++i) ASSERT_EQ(ListFrom("127.0.0.2", c.account, "guess" + std::to_string(i)).code, 100);
    ASSERT_EQ(ListFrom("127.0.0.2", c.account, "guess").code, 107) << c.account;
    EXPECT_EQ(ListFrom("127.0.0.5", c.account, "typo").code, c.fromTheAddress) << c.account;
  }
}

// 64 addresses guessing at one account get the account's allowance of
// password checks, not 64 times it; its owner, who signed in from their
// address before the server restarted, still gets in from there at once.
TEST_F(Guard, ManyAddressesGuessingOneAccountLeaveItsOwnerIn) {
  Start({});  // the real Argon2id cost
  ASSERT_EQ(SignUp(port(), "owner@example.com", kPassword).status, 200);
  ASSERT_EQ(ListFrom("127.0.0.5", "owner@example.com", kPassword).code, 0);
  const auto noted = Clock::now() + std::chrono::seconds(20);
  while (StoreValue(folder_ / "data", "SELECT count(*) FROM known_addresses") != "1" && Clock::now() < noted) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A restart forgets the recent sign-in: the owner's next one is checked again.
  ASSERT_EQ(server_->Stop(), 0) << server_->Log();
  Start({});

  std::atomic<bool> done{false};
  std::atomic<int> checked{0};
  std::atomic<int> refused{0};
  std::atomic<int> busy{0};
  std::vector<std::thread> guessers;
  const auto attackStart = Clock::now();
  for (int t = 0; t < 64; ++t) {
    guessers.emplace_back([&, t] {
      const std::string source = "127.0.1." + std::to_string(1 + t);
      for (int i = 0; !done; ++i) {
        const int code = ListFrom(source.c_str(), "owner@example.com", "guess" + std::to_string(t) + "-" +
                                                                           std::to_string(i)).code;
        if (code == 100) ++checked;
        if (code == 107) ++refused;
        if (code == 150) ++busy;
        // Refused at once: a short pause, so that the attack does not use up the test's ports.
        if (code != 100) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (refused == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(refused.load(), 0) << "the attack has used up the account's attempts";
  // Before the owner's sign-in, which would be remembered for whoever sends the same password.
  const int elsewhere = ListFrom("127.0.0.9", "owner@example.com", kPassword).code;
  const auto start = Clock::now();
  const int ownerCode = ListFrom("127.0.0.5", "owner@example.com", kPassword).code;
  const double ownerSeconds = SecondsSince(start);
  done = true;
  for (std::thread& thread : guessers) thread.join();
  const double attackSeconds = SecondsSince(attackStart);
  EXPECT_EQ(ownerCode, 0) << "the owner gets in from their address";
  // A check or two of the attacker at most comes first; the bound leaves room
  // for a loaded machine, the speed itself is not the test.
  EXPECT_LT(ownerSeconds, 5.0);
  EXPECT_EQ(elsewhere, 107) << "from a new address, not even the right password is checked";
  EXPECT_EQ(busy.load(), 0) << "refused guesses cost no password check, so checks never queue up";
  const double allowance = 5 + attackSeconds / 12;
  EXPECT_LE(checked.load(), 2 * allowance) << "wrong passwords checked in " << attackSeconds << " s";
}

// 64 connections from one address guessing at 64 accounts: the address gets
// its share of the password checks and no more, each guess is paid for before
// it is checked, and a new user's first sign-in from elsewhere still gets in.
TEST_F(Guard, OneAddressGuessingLeavesOthersTheirSignIns) {
  Start({});  // the real Argon2id cost
  constexpr int kUsers = 6;
  for (int i = 0; i < kUsers; ++i) {
    ASSERT_EQ(SignUp(port(), "new" + std::to_string(i) + "@example.com", kPassword).status, 200);
  }
  std::atomic<bool> done{false};
  std::atomic<int> busy{0};
  std::atomic<int> checked{0};
  std::vector<std::thread> guessers;
  const auto attackStart = Clock::now();
  for (int t = 0; t < 64; ++t) {
    guessers.emplace_back([&, t] {
      for (int i = 0; !done; ++i) {
        const int code =
            ListFrom("127.0.0.2", "target" + std::to_string(t) + "@example.com", "guess" + std::to_string(i)).code;
        if (code == 100) ++checked;
        if (code == 150) ++busy;
        // Refused at once: a short pause, so that the attack does not use up the test's ports.
        if (code != 100) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (busy == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(busy.load(), 0) << "the attack fills its share of the password checks";
  std::vector<double> times;
  std::vector<int> codes;
  for (int i = 0; i < kUsers; ++i) {
    const std::string source = "127.0.0." + std::to_string(10 + i);
    const auto start = Clock::now();
    codes.push_back(ListFrom(source.c_str(), "new" + std::to_string(i) + "@example.com", kPassword).code);
    times.push_back(SecondsSince(start));
  }
  done = true;
  for (std::thread& thread : guessers) thread.join();
  const double attackSeconds = SecondsSince(attackStart);
  EXPECT_EQ(codes, std::vector<int>(kUsers, 0)) << "every first sign-in gets a turn";
  // Two or three checks of the attacker at most come first (about 0.5 s here);
  // the bound leaves room for a loaded machine, the speed itself is not the test.
  for (int i = 0; i < kUsers; ++i) EXPECT_LT(times[i], 5.0) << "user " << i;
  // 30 at once, then one every 2 s.
  EXPECT_LE(checked.load(), 30 + static_cast<int>(attackSeconds / 2) + 1)
      << "failed checks from one address in " << attackSeconds << " s";
}

// Whether a name is taken costs as much to ask as a sign-up: after the
// address's ten, taken and free names are refused alike.
TEST_F(Guard, SignUpsCannotTellTakenNamesApart) {
  Start({"--cheap-passwords"});
  ASSERT_EQ(SignUp(port(), "taken@example.com", kPassword).status, 200);
  auto signUpFrom = [&](const char* source, const std::string& account) {
    const std::string body = "account=" + PercentEncode(account) + "&password=secret";
    return StatusOf(ExchangeFrom(port(), source,
                                 "POST /mynet/?reg HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                 "application/x-www-form-urlencoded\r\nConnection: close\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body));
  };
  std::vector<int> probes;
  for (int i = 0; i < 12; ++i) probes.push_back(signUpFrom("127.0.0.2", "taken@example.com"));
  std::vector<int> expected(10, 409);
  expected.insert(expected.end(), {429, 429});
  EXPECT_EQ(probes, expected);
  EXPECT_EQ(signUpFrom("127.0.0.2", "free@example.com"), 429) << "a free name gets the same answer";
  EXPECT_EQ(signUpFrom("127.0.0.3", "free@example.com"), 200) << "another address may sign up";
}

TEST_F(Guard, GuessersDoNotSlowSignedInUsersOrPages) {
  Start({});  // the real Argon2id cost
  ASSERT_EQ(SignUp(port(), "busy@example.com", kPassword).status, 200);
  ASSERT_EQ(ListFrom("127.0.0.1", "busy@example.com", kPassword).code, 0);
  std::atomic<bool> done{false};
  std::atomic<int> busy{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> guessers;
  for (int t = 0; t < 32; ++t) {
    guessers.emplace_back([&, t] {
      const std::string source = "127.0.1." + std::to_string(1 + t);
      for (int i = 0; !done && i < 200; ++i) {
        const int code =
            ListFrom(source.c_str(), "u" + std::to_string(t) + "x" + std::to_string(i) + "@example.com", "guess").code;
        if (code == 150) ++busy;
        ++answered;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double slowestPage = 0;
  double slowestList = 0;
  for (int i = 0; i < 10; ++i) {
    auto start = Clock::now();
    EXPECT_EQ(Get(port(), "/news/").status, 200);
    slowestPage = std::max(slowestPage, SecondsSince(start));
    start = Clock::now();
    EXPECT_EQ(ListFrom("127.0.0.1", "busy@example.com", kPassword).code, 0);
    slowestList = std::max(slowestList, SecondsSince(start));
  }
  done = true;
  for (std::thread& thread : guessers) thread.join();
  EXPECT_LT(slowestPage, 1.5);
  EXPECT_LT(slowestList, 1.5);
  EXPECT_GT(busy.load(), 0) << "with the password queue full, guesses are refused at once";
  EXPECT_GT(answered.load(), 32);
}

TEST_F(Guard, UnknownAccountsTakeAsLongAsWrongPasswords) {
  Start({});  // the real Argon2id cost
  ASSERT_EQ(SignUp(port(), "known@example.com", kPassword).status, 200);
  // Interleaved, so that a busy machine slows both kinds alike.
  std::vector<double> unknownTimes;
  std::vector<double> wrongTimes;
  for (int i = 0; i < 5; ++i) {
    for (bool known : {false, true}) {
      const std::string account = known ? "known@example.com" : "unknown" + std::to_string(i) + "@example.com";
      const auto start = Clock::now();
      EXPECT_EQ(ListFrom(known ? "127.0.0.2" : "127.0.0.3", account, "wrong-" + std::to_string(i)).code, 100);
      (known ? wrongTimes : unknownTimes).push_back(SecondsSince(start));
    }
  }
  std::sort(unknownTimes.begin(), unknownTimes.end());
  std::sort(wrongTimes.begin(), wrongTimes.end());
  const double unknown = unknownTimes[2];
  const double wrong = wrongTimes[2];
  EXPECT_GT(unknown / wrong, 0.5) << unknown << " s for an unknown account, " << wrong << " s for a wrong password";
  EXPECT_LT(unknown / wrong, 2.0) << unknown << " s for an unknown account, " << wrong << " s for a wrong password";
}

TEST_F(Guard, AnonymousFormFloodsAreRefused) {
  Start({"--cheap-passwords", "--max-suggestions", "13"});
  std::vector<int> signUps;
  for (int i = 0; i < 12; ++i) {
    const std::string body = "account=flood" + std::to_string(i) + "%40example.com&password=secret";
    const std::string raw = ExchangeFrom(port(), "127.0.0.2",
                                         "POST /mynet/?reg HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                         "application/x-www-form-urlencoded\r\nConnection: close\r\nContent-Length: " +
                                             std::to_string(body.size()) + "\r\n\r\n" + body);
    signUps.push_back(StatusOf(raw));
  }
  EXPECT_EQ(std::count(signUps.begin(), signUps.end(), 200), 10);
  EXPECT_EQ(signUps.back(), 429);
  EXPECT_EQ(SignUp(port(), "other@example.com", "secret").status, 200) << "another peer may still sign up";

  auto suggest = [&](const char* source) {
    const std::string body = "content=" + PercentEncode("意见") + "&contact=x";
    return StatusOf(ExchangeFrom(port(), source,
                                 "POST /club/addjy.asp HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                 "application/x-www-form-urlencoded\r\nConnection: close\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body));
  };
  std::vector<int> suggestions;
  for (int i = 0; i < 12; ++i) suggestions.push_back(suggest("127.0.0.3"));
  EXPECT_EQ(std::count(suggestions.begin(), suggestions.end(), 200), 10);
  EXPECT_EQ(suggestions.back(), 429);
  // 13 kept in all: three more from other peers, then the box is full.
  EXPECT_EQ(suggest("127.0.0.4"), 200);
  EXPECT_EQ(suggest("127.0.0.5"), 200);
  EXPECT_EQ(suggest("127.0.0.6"), 200);
  EXPECT_EQ(suggest("127.0.0.7"), 503);

  EXPECT_EQ(StoreValue(folder_ / "data", "SELECT COUNT(*) FROM suggestions"), "13");
}

TEST_F(Guard, SixtyFourConcurrentSaversAreAllAcknowledged) {
  // All 64 come from one address, each save on a new connection.
  Start({"--cheap-passwords", "--max-per-peer", "200"});
  ASSERT_EQ(SignUp(port(), "team@example.com", kPassword).status, 200);
  constexpr int kClients = 64;
  constexpr int kEach = 4;
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        const int number = c * 100 + i;
        const std::string body =
            SaveBody("team@example.com", kPassword, Title("p", number), "plan " + std::to_string(number));
        if (ReadPlanReply(Post(port(), kScript, body).body).code != 0) ++failures;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(failures.load(), 0);
  const PlanReply list = ReadPlanReply(Get(port(), ListTarget("team@example.com", kPassword)).body);
  EXPECT_EQ(list.titles.size(), static_cast<size_t>(kClients * kEach)) << "every acknowledged save is there";
  EXPECT_EQ(ReadPlanReply(Get(port(), GetTarget("team@example.com", kPassword, Title("p", 6303))).body).content,
            "plan 6303");
}

// Saves of a signed-in user wait for their commit without a worker: a stop
// in the middle of a burst still answers or drops each one cleanly, exits
// without a crash, and keeps every save it acknowledged.
TEST_F(Guard, AStopDuringABurstOfSavesKeepsEveryAcknowledgedOne) {
  Start({"--cheap-passwords", "--max-per-peer", "200"});
  ASSERT_EQ(SignUp(port(), "burst@example.com", kPassword).status, 200);
  ASSERT_EQ(ReadPlanReply(Post(port(), kScript, SaveBody("burst@example.com", kPassword, Title("b", 0), "first")).body)
                .code,
            0);
  std::mutex mutex;
  std::vector<int> acknowledged;
  std::atomic<bool> stopping{false};
  std::vector<std::thread> savers;
  const int burstPort = port();
  for (int c = 0; c < 16; ++c) {
    savers.emplace_back([&, c] {
      for (int i = 1; !stopping && i < 10000; ++i) {
        const int number = c * 10000 + i;
        const std::string body =
            SaveBody("burst@example.com", kPassword, Title("b", number), "plan " + std::to_string(number));
        int code = -1;
        try {
          code = ReadPlanReply(Post(burstPort, kScript, body).body).code;
        } catch (const std::exception&) {
          return;  // the server has gone
        }
        if (code == 0) {
          std::lock_guard<std::mutex> lock(mutex);
          acknowledged.push_back(number);
        }
      }
    });
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (acknowledged.size() >= 200) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(server_->Stop(), 0) << "stopped mid-burst\n" << server_->Log();
  stopping = true;
  for (std::thread& saver : savers) saver.join();
  ASSERT_GE(acknowledged.size(), 200u);
  Start({"--cheap-passwords"});
  const PlanReply list = ReadPlanReply(Get(port(), ListTarget("burst@example.com", kPassword)).body);
  ASSERT_EQ(list.code, 0);
  const std::set<std::string> listed(list.titles.begin(), list.titles.end());
  for (int number : acknowledged) EXPECT_TRUE(listed.count(Title("b", number))) << number;
  const int last = acknowledged.back();
  EXPECT_EQ(ReadPlanReply(Get(port(), GetTarget("burst@example.com", kPassword, Title("b", last))).body).content,
            "plan " + std::to_string(last));
}

// Saves from clients that keep their connection: SIGTERM in the middle of a
// burst answers every save that the server had read, so that no client is
// told of a failure after its plan was stored; a save that was not stored
// gets no answer either.
TEST_F(Guard, AStopAnswersEverySaveItStores) {
  Start({"--cheap-passwords", "--max-per-peer", "200"});
  ASSERT_EQ(SignUp(port(), "owed@example.com", kPassword).status, 200);
  ASSERT_EQ(ReadPlanReply(Post(port(), kScript, SaveBody("owed@example.com", kPassword, Title("o", 0), "first")).body)
                .code,
            0);
  std::mutex mutex;
  std::set<int> acknowledged;
  std::set<int> unanswered;
  std::vector<std::thread> savers;
  const int burstPort = port();
  for (int c = 0; c < 16; ++c) {
    savers.emplace_back([&, c] {
      int fd = -1;
      for (int i = 1; i < 10000; ++i) {
        if (fd < 0) fd = ConnectFrom(burstPort, "127.0.0.2");
        if (fd < 0) return;  // the server has gone
        const int number = c * 10000 + i;
        const std::string body =
            SaveBody("owed@example.com", kPassword, Title("o", number), "plan " + std::to_string(number));
        const std::string request = "POST " + std::string(kScript) +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // One reply: its head, then Content-Length bytes of body.
        std::string raw;
        char buffer[4096];
        while (CompleteReplies(raw) == 0) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 30000) <= 0) break;
          const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n <= 0) break;
          raw.append(buffer, static_cast<size_t>(n));
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (CompleteReplies(raw) == 0) {
          unanswered.insert(number);
          ::close(fd);
          return;
        }
        const size_t bodyAt = raw.find("\r\n\r\n") + 4;
        if (ReadPlanReply(raw.substr(bodyAt)).code == 0) acknowledged.insert(number);
        if (raw.find("Connection: close") < bodyAt) {
          ::close(fd);
          fd = -1;
        }
      }
      if (fd >= 0) ::close(fd);
    });
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (acknowledged.size() >= 300) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(server_->Stop(), 0) << "stopped mid-burst\n" << server_->Log();
  for (std::thread& saver : savers) saver.join();
  ASSERT_GE(acknowledged.size(), 300u);
  Start({"--cheap-passwords"});
  const PlanReply list = ReadPlanReply(Get(port(), ListTarget("owed@example.com", kPassword)).body);
  ASSERT_EQ(list.code, 0);
  std::set<int> stored;
  for (const std::string& title : list.titles) {
    // The number is the last six digits of the id: Title("o", n) ends in "%06d#".
    const int number = std::atoi(title.substr(title.size() - 7, 6).c_str());
    if (number != 0) stored.insert(number);
  }
  std::vector<int> storedUnanswered;
  for (int number : unanswered) {
    if (stored.count(number)) storedUnanswered.push_back(number);
  }
  EXPECT_TRUE(storedUnanswered.empty()) << storedUnanswered.size() << " saves stored without an answer, of "
                                        << unanswered.size() << " cut off";
  EXPECT_EQ(stored, acknowledged) << "every acknowledged save is kept, and only those";
}

// A file size limit stands for a full disk (it holds for root too).
TEST_F(Guard, StorageThatCannotWriteHasItsOwnReply) {
  if (UsingPostgres()) {
    // The database server's disk is out of reach: it reports a full disk from a trigger instead.
    Start({"--cheap-passwords"});
    std::string error;
    ASSERT_TRUE(StoreExec(folder_ / "data",
                          "CREATE FUNCTION full_disk() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                          "IF (SELECT count(*) FROM plans) >= 2 THEN "
                          "RAISE 'could not extend file' USING ERRCODE = 'disk_full'; END IF; RETURN NEW; END $$;"
                          "CREATE TRIGGER full_disk BEFORE INSERT ON plans FOR EACH ROW EXECUTE FUNCTION full_disk();",
                          &error))
        << error;
  } else {
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 3 * 1024 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    try {
      Start({"--cheap-passwords"});
    } catch (...) {
      setrlimit(RLIMIT_FSIZE, &old);
      throw;
    }
    setrlimit(RLIMIT_FSIZE, &old);
  }

  ASSERT_EQ(SignUp(port(), "full@example.com", kPassword).status, 200);
  PlanReply last;
  int saved = 0;
  for (int i = 0; i < 8; ++i) {
    last = ReadPlanReply(
        Post(port(), kScript, SaveBody("full@example.com", kPassword, Title("big", i), PlanContent(1000 * 1000))).body);
    if (last.code != 0) break;
    ++saved;
  }
  EXPECT_EQ(last.code, 151);
  EXPECT_EQ(last.message, G("服务器暂时无法保存数据,请稍后再试或联系网站管理员"));
  const PlanReply list = ReadPlanReply(Get(port(), ListTarget("full@example.com", kPassword)).body);
  EXPECT_EQ(list.code, 0) << "reads go on";
  EXPECT_EQ(list.titles.size(), static_cast<size_t>(saved)) << "acknowledged saves only";
  ASSERT_GT(saved, 0);
  EXPECT_EQ(ReadPlanReply(Get(port(), DeleteTarget("full@example.com", kPassword, Title("big", 0))).body).code, 0)
      << "deletes go on";
  EXPECT_EQ(ReadPlanReply(Get(port(), ListTarget("full@example.com", kPassword)).body).titles.size(),
            static_cast<size_t>(saved - 1));
  EXPECT_NE(server_->Log().find("qdserver: database cannot write:"), std::string::npos) << server_->Log();
}

// Bodies being received may hold only so much memory in all: beyond it a
// request is refused before its body is read, while smaller ones still fit.
TEST_F(Guard, BodiesInFlightHaveAMemoryCap) {
  // Each body counts twice its length (its buffer and the fields decoded from it).
  Start({"--cheap-passwords", "--max-body-memory", "8", "--head-timeout", "60"});
  ASSERT_EQ(SignUp(port(), "cap@example.com", kPassword).status, 200);
  constexpr size_t kBig = 1536 * 1024;
  Sockets held;
  for (int i = 0; i < 2; ++i) held.fds.push_back(StartBody(port(), "127.0.0.2", kBig, 64 * 1024));
  ASSERT_TRUE(std::all_of(held.fds.begin(), held.fds.end(), [](int fd) { return fd >= 0; }));
  // A third big body does not fit beside them. The server takes a body's
  // memory once it has read the head, so a probe that came first is let go
  // and another one sent.
  std::string refused;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (StatusOf(refused) != 503 && Clock::now() < deadline) {
    const int probe = StartBody(port(), "127.0.0.3", kBig, 0);
    ASSERT_GE(probe, 0);
    refused.clear();
    char buffer[4096];
    const auto waitUntil = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < waitUntil) {
      pollfd p{probe, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::recv(probe, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      refused.append(buffer, static_cast<size_t>(n));
    }
    ::close(probe);
  }
  ASSERT_EQ(StatusOf(refused), 503) << refused;
  const size_t bodyAt = refused.find("\r\n\r\n");
  EXPECT_EQ(ReadPlanReply(bodyAt == std::string::npos ? "" : refused.substr(bodyAt + 4)).code, 150)
      << "the plan client reads that the server is busy";
  EXPECT_NE(refused.find("Connection: close"), std::string::npos);

  const std::string small = SaveBody("cap@example.com", kPassword, Title("s", 1), PlanContent(20000));
  EXPECT_EQ(ReadPlanReply(Post(port(), kScript, small).body).code, 0) << "a small save still fits";

  for (int fd : held.fds) ::close(fd);
  held.fds.clear();
  // Given back once their connections end, which a loaded machine may take a moment to see.
  std::string big = "f=qd_get_list&x=";
  big.resize(kBig, 'a');
  int status = 0;
  const auto again = Clock::now() + std::chrono::seconds(20);
  while (status != 200 && Clock::now() < again) {
    status = Post(port(), kScript, big).status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 200) << "room again for a big body";
}

// The cap on bodies in flight bounds the process: each body counts for what it
// really holds (its buffer and the fields decoded from it), and that memory
// goes back to the system once its request is answered, so that rounds of
// big bodies do not pile up.
TEST_F(Guard, TheBodyCapBoundsTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator keeps freed memory in quarantine: the process's size says nothing here.
  GTEST_SKIP() << "resident size is not the server's under AddressSanitizer";
#endif
  constexpr long kCapMiB = 32;

  Start({"--cheap-passwords", "--max-body-memory", std::to_string(kCapMiB), "--max-per-peer", "200"});
  constexpr size_t kBig = 2 * 1024 * 1024;
  constexpr int kBodies = 40;
  ASSERT_EQ(Get(port(), "/").status, 200);
  const long before = RssKiB(server_->pid());
  // From here the peak counts anew.
  std::ofstream("/proc/" + std::to_string(server_->pid()) + "/clear_refs") << "5";
  int answered = 0;
  int refused = 0;
  for (int round = 0; round < 3; ++round) {
    Sockets bodies;
    std::vector<size_t> left;
    for (int i = 0; i < kBodies; ++i) {
      bodies.fds.push_back(StartBody(port(), "127.0.0.2", kBig, 0));
      ASSERT_GE(bodies.fds.back(), 0);
      left.push_back(kBig);
    }
    // All of them at once, a piece of each in turn; a refused one is closed by the server.
    const std::string piece(64 * 1024, 'a');
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (std::any_of(left.begin(), left.end(), [](size_t n) { return n > 0; }) && Clock::now() < deadline) {
      bool sent = false;
      for (int i = 0; i < kBodies; ++i) {
        if (left[i] == 0) continue;
        const ssize_t n = ::send(bodies.fds[i], piece.data(), std::min(piece.size(), left[i]), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          left[i] -= static_cast<size_t>(n);
          sent = true;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          left[i] = 0;
        }
      }
      if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int fd : bodies.fds) {
      const int status = StatusOf(ReadReply(fd, 30000));
      if (status == 200) ++answered;
      if (status == 503) ++refused;
    }
  }
  EXPECT_GT(answered, 0);
  EXPECT_GT(refused, 0) << "the cap was reached";
  const long peakMiB = (PeakRssKiB(server_->pid()) - before) / 1024;
  // Beyond the bodies: a few MiB of stacks and buffers of the threads and connections.
  EXPECT_LE(peakMiB, kCapMiB + 8) << "the process grew by " << peakMiB << " MiB with a cap of " << kCapMiB;
}

// A body must keep coming: one that stops half-way, or trickles below the
// minimum rate, is closed once the head's time has passed, while one at a
// modest steady rate is read whole however long it takes.
TEST_F(Guard, StalledAndTricklingBodiesAreClosed) {
  Start({"--cheap-passwords", "--head-timeout", "2"});
  constexpr size_t kLength = 1024 * 1024;
  const int stalled = StartBody(port(), "127.0.0.2", kLength, kLength / 2);
  const int trickling = StartBody(port(), "127.0.0.3", kLength, 0);
  ASSERT_GE(stalled, 0);
  ASSERT_GE(trickling, 0);
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    const std::string piece(100, 'a');
    while (!done && ::send(trickling, piece.data(), piece.size(), MSG_NOSIGNAL) > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // 40 KiB/s for about four seconds, twice the grace.
  constexpr size_t kSteady = 160 * 1024;
  const int steady = StartBody(port(), "127.0.0.4", kSteady, 0);
  ASSERT_GE(steady, 0);
  const auto start = Clock::now();
  const std::string piece(10 * 1024, 'a');
  for (size_t sent = 0; sent < kSteady; sent += piece.size()) {
    ASSERT_EQ(::send(steady, piece.data(), piece.size(), MSG_NOSIGNAL), static_cast<ssize_t>(piece.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  std::string reply;
  char buffer[4096];
  while (reply.find("[END]") == std::string::npos) {
    pollfd p{steady, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::recv(steady, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(steady);
  EXPECT_EQ(StatusOf(reply), 200) << "a steady body is read whole after " << SecondsSince(start) << " s";

  EXPECT_TRUE(ClosedByServer(stalled, 5000)) << "half a body, then nothing";
  EXPECT_TRUE(ClosedByServer(trickling, 5000)) << "a body at 1 KB/s";
  done = true;
  trickle.join();
  ::close(stalled);
  ::close(trickling);
  EXPECT_NE(server_->Log().find("closed: body too slow"), std::string::npos) << server_->Log();
}

// The database file removed while the server runs: a save would go into a
// file that nobody opens again, so it is refused as storage that cannot
// write, and the log says why.
TEST_F(Guard, ADeletedDatabaseTakesNoSave) {
  if (UsingPostgres()) GTEST_SKIP() << "the SQLite store's file";
  Start({"--cheap-passwords"});
  ASSERT_EQ(SignUp(port(), "gone@example.com", kPassword).status, 200);
  ASSERT_EQ(ReadPlanReply(Post(port(), kScript, SaveBody("gone@example.com", kPassword, Title("a", 1), "kept")).body).code,
            0);
  ASSERT_TRUE(std::filesystem::remove(std::string(folder_ / "data") + "/qdserver.db"));
  const PlanReply refused =
      ReadPlanReply(Post(port(), kScript, SaveBody("gone@example.com", kPassword, Title("a", 2), "lost")).body);
  EXPECT_EQ(refused.code, 151);
  EXPECT_EQ(refused.message, G("服务器暂时无法保存数据,请稍后再试或联系网站管理员"));
  EXPECT_EQ(ReadPlanReply(Get(port(), DeleteTarget("gone@example.com", kPassword, Title("a", 1))).body).code, 151);
  EXPECT_EQ(SignUp(port(), "late@example.com", kPassword).status, 503);
  EXPECT_NE(server_->Log().find("qdserver.db was deleted or replaced"), std::string::npos) << server_->Log();
}

// Two servers on one data folder would each answer from their own memory of
// it: the second one refuses to start, names the first, and leaves it serving.
TEST(GuardStart, ASecondServerOnTheSameFolderRefusesToStart) {
  testutil::TempDir folder;
  const std::string data = folder / "data";
  auto first = std::make_unique<QdServerProcess>(data, std::vector<std::string>{"--cheap-passwords"});
  ASSERT_EQ(SignUp(first->port(), "one@example.com", kPassword).status, 200);
  std::string said;
  try {
    QdServerProcess second(data, {"--cheap-passwords"});
  } catch (const std::exception& e) {
    said = e.what();
  }
  EXPECT_NE(said.find("qdserver: the data folder " + data + " is in use by another qdserver (process " +
                      std::to_string(first->pid()) + ")"),
            std::string::npos)
      << said;
  EXPECT_EQ(ReadPlanReply(Get(first->port(), ListTarget("one@example.com", kPassword)).body).code, 0)
      << "the first one goes on";
  ASSERT_EQ(first->Stop(), 0) << first->Log();
  QdServerProcess next(data, {"--cheap-passwords"});
  EXPECT_EQ(ReadPlanReply(Get(next.port(), ListTarget("one@example.com", kPassword)).body).code, 0)
      << "once the first has stopped, the folder is free";
}

// A folder that cannot be written stops the start with a message that says so.
TEST(GuardStart, UnwritableDataFolderRefusesToStart) {
  testutil::TempDir folder;
  int errors[2];
  ASSERT_EQ(::pipe(errors), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A file size limit of a few bytes: nothing can be written, for root as for anyone.
    rlimit tiny{4, 4};
    setrlimit(RLIMIT_FSIZE, &tiny);
    signal(SIGXFSZ, SIG_IGN);
    ::dup2(errors[1], STDERR_FILENO);
    ::close(errors[0]);
    const std::string data = folder / "data";
    execl(QDSERVER_PATH, QDSERVER_PATH, "--listen", "127.0.0.1:0", "--data", data.c_str(), nullptr);
    _exit(127);
  }
  ::close(errors[1]);
  std::string said;
  char buffer[1024];
  ssize_t n;
  while ((n = ::read(errors[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<size_t>(n));
  ::close(errors[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(said.find("cannot be written"), std::string::npos) << said;
}

// A disk with no room left at the start: the server starts anyway, says in
// its log that it serves read-only, answers reads and refuses every change.
// A small tmpfs stands for the full disk.
TEST(GuardStart, AFullDiskStartsReadOnly) {
  if (UsingPostgres()) GTEST_SKIP() << "the SQLite store's folder";
  testutil::TempDir folder;
  const std::string data = folder / "full";
  ASSERT_EQ(::mkdir(data.c_str(), 0755), 0);
  if (::geteuid() != 0 || ::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "a small tmpfs needs root";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{data};
  {
    QdServerProcess server(data, {"--cheap-passwords"});
    ASSERT_EQ(SignUp(server.port(), "kept@example.com", kPassword).status, 200);
    ASSERT_EQ(ReadPlanReply(Post(server.port(), kScript, SaveBody("kept@example.com", kPassword, Title("k", 1), "kept"))
                                .body)
                  .code,
              0);
    ASSERT_EQ(server.Stop(), 0) << server.Log();
  }
  {
    // Fill what is left.
    std::ofstream filler(data + "/filler", std::ios::binary);
    const std::string block(65536, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  QdServerProcess server(data, {"--cheap-passwords"});
  EXPECT_NE(server.Log().find("cannot be written (No space left on device); serving READ-ONLY"), std::string::npos)
      << server.Log();
  const PlanReply list = ReadPlanReply(Get(server.port(), ListTarget("kept@example.com", kPassword)).body);
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.titles, std::vector<std::string>{Title("k", 1)});
  EXPECT_EQ(ReadPlanReply(Get(server.port(), GetTarget("kept@example.com", kPassword, Title("k", 1))).body).content,
            "kept");
  EXPECT_EQ(
      ReadPlanReply(Post(server.port(), kScript, SaveBody("kept@example.com", kPassword, Title("k", 2), "new")).body).code,
      151);
  EXPECT_EQ(SignUp(server.port(), "later@example.com", kPassword).status, 503);
  EXPECT_EQ(server.Stop(), 0) << server.Log();
}
