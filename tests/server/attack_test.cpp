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
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "RateLimiter.h"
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
  Sockets open;
  for (int i = 0; i < 4; ++i) open.fds.push_back(ConnectFrom(port(), "127.0.0.2"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string refused = ExchangeFrom(port(), "127.0.0.2", Request("/"), 5000);
  EXPECT_EQ(StatusOf(refused), 503) << refused;
  EXPECT_NE(refused.find("Connection: close"), std::string::npos);
  EXPECT_EQ(StatusOf(ExchangeFrom(port(), "127.0.0.3", Request("/"))), 200) << "another peer gets in";
  for (int i = 0; i < 2; ++i) open.fds.push_back(ConnectFrom(port(), "127.0.0.3"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(StatusOf(ExchangeFrom(port(), "127.0.0.4", Request("/"), 5000)), 503) << "the cap in all";
  for (int fd : open.fds) ::close(fd);
  open.fds.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(StatusOf(ExchangeFrom(port(), "127.0.0.2", Request("/"))), 200) << "room again once they close";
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

TEST_F(Guard, GuessingIsLimitedPerAccountAndPeer) {
  Start({"--cheap-passwords"});
  ASSERT_EQ(SignUp(port(), "victim@example.com", kPassword).status, 200);
  // The owner signed in a moment ago: guessing at the account does not lock them out.
  ASSERT_EQ(ListFrom("127.0.0.5", "victim@example.com", kPassword).code, 0);
  std::vector<int> codes;
  for (int i = 0; i < 8; ++i) codes.push_back(ListFrom("127.0.0.2", "victim@example.com", "guess" + std::to_string(i)).code);
  EXPECT_EQ(codes, (std::vector<int>{100, 100, 100, 100, 100, 107, 107, 107})) << "five guesses, then refused unchecked";
  const PlanReply refused = ListFrom("127.0.0.3", "victim@example.com", "guess-other-peer");
  EXPECT_EQ(refused.code, 107) << "the account's limit holds for every peer";
  EXPECT_EQ(refused.message, G("账号或密码错误的次数太多,请过几分钟再试"));
  EXPECT_EQ(ListFrom("127.0.0.5", "victim@example.com", kPassword).code, 0) << "the signed-in owner goes on";

  // One peer guessing at many accounts: 30 failures, then refused; other peers are not.
  int refusedCount = 0;
  for (int i = 0; i < 35; ++i) {
    if (ListFrom("127.0.0.4", "nobody" + std::to_string(i) + "@example.com", "guess").code == 107) ++refusedCount;
  }
  EXPECT_EQ(refusedCount, 5);
  EXPECT_EQ(ListFrom("127.0.0.6", "nobody99@example.com", "guess").code, 100);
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
  EXPECT_NE(server_->Log().find("qdserver: database cannot write:"), std::string::npos) << server_->Log();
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
