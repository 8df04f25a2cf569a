// Two qdserver instances on one PostgreSQL database behave as one server:
// what one stores the other sees at once, the plan limit and one account per
// name hold when both are asked at the same moment, and restarting either
// during a burst loses no acknowledged save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/test_util.h"
#include "server/server_harness.h"

using namespace servertest;
using testutil::G;

namespace {

constexpr const char* kPassword = "two-of-us";

// Fixture with two server processes that share one conninfo but keep a data folder each. The
// helpers take an instance number and read its port at the moment of the call, so a test can
// restart an instance or point its number elsewhere while other threads go on sending requests.
class Instances : public testing::Test {
 protected:
  // GTEST_SKIP returns from here and keeps the test body from running, but GoogleTest still calls
  // TearDown. That is why TearDown checks the pointers, which are still null after a skip.
  void SetUp() override {
    if (!UsingPostgres()) GTEST_SKIP() << "instances share a PostgreSQL database; this run uses SQLite";
    conninfo_ = PostgresFor(folder_ / "shared");
    for (int i = 0; i < 2; ++i) Start(i);
  }
  void TearDown() override {
    for (auto& server : servers_) {
      if (server) {
        EXPECT_EQ(server->Stop(), 0) << server->Log();
      }
    }
  }
  // The common flags go after the caller's, and extra_ goes last. A restart uses the same folder
  // name again. The new process is constructed before the assignment drops the old object, so stop
  // the old instance before calling this. The port is published last, once the constructor has
  // returned; if it throws, ports_ keeps its former value.
  void Start(int i, std::vector<std::string> args = {}) {
    args.insert(args.end(), {"--cheap-passwords", "--postgres", conninfo_});
    args.insert(args.end(), extra_.begin(), extra_.end());
    servers_[i] = std::make_unique<QdServerProcess>(folder_ / ("instance" + std::to_string(i)), args);
    ports_[i] = servers_[i]->port();
  }
  int port(int i) const { return ports_[i].load(); }

  // A reply code of 0 is what the tests count as acknowledged. A server that cannot be reached may
  // surface as std::runtime_error, which the burst test catches around this call.
  PlanReply Save(int i, const std::string& account, const std::string& title, const std::string& content) {
    return ReadPlanReply(Post(port(i), kScript, SaveBody(account, kPassword, title, content)).body);
  }
  PlanReply List(int i, const std::string& account) {
    return ReadPlanReply(Get(port(i), ListTarget(account, kPassword)).body);
  }
  // A list from `source` (a 127.x.x.x address) through instance i.
  PlanReply ListFrom(int i, const char* source, const std::string& account, const std::string& password) {
    const std::string request =
        "GET " + ListTarget(account, password) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // Binding the client end to `source` is what lets one machine play several visitors. If no
    // connection comes about, the caller gets a default PlanReply.
    const int fd = ConnectFrom(port(i), source);
    if (fd < 0) return {};
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // The request asks for Connection: close, so the end of the reply is the end of the stream and
    // no Content-Length has to be parsed. A recv error ends the loop too, and what came before it
    // is still parsed.
    std::string raw;
    char buffer[16384];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) raw.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    // The body starts four bytes after the first blank line. A reply cut off inside its headers is
    // parsed as an empty body.
    const size_t body = raw.find("\r\n\r\n");
    return ReadPlanReply(body == std::string::npos ? std::string() : raw.substr(body + 4));
  }
  PlanReply Fetch(int i, const std::string& account, const std::string& title) {
    return ReadPlanReply(Get(port(i), GetTarget(account, kPassword, title)).body);
  }

  // Declared before servers_ and therefore destroyed after them, so the folder outlives the
  // process objects that use it.
  testutil::TempDir folder_;
  std::string conninfo_;
  // Read by Start, so a change reaches an instance at its next start and not before.
  std::vector<std::string> extra_;
  std::unique_ptr<QdServerProcess> servers_[2];
  // Atomic because the burst test changes the ports on its main thread while client threads read
  // them.
  std::atomic<int> ports_[2] = {0, 0};
};

TEST_F(Instances, EachSeesWhatTheOtherStoredAtOnce) {
  // Sign-up is given the name as written and the plan requests are given it through G. Both forms
  // must lead to the same account, or the saves below would be refused.
  const std::string account = G("两台@example.com");
  ASSERT_EQ(SignUp(port(0), "两台@example.com", kPassword).status, 200);
  EXPECT_EQ(SignUp(port(1), "两台@example.com", kPassword).status, 409) << "one account, whichever instance asks";

  // A line break, a tab and the bytes 0x80 and 0xff would show a store that treats plans as text
  // and converts them.
  const std::string content = "[TASK_NAME]\r\n" + G("客厅") + "\r\n\t\x80\xff";
  ASSERT_EQ(Save(0, account, Title(G("甲"), 1), content).code, 0);
  EXPECT_EQ(List(1, account).titles, std::vector<std::string>{Title(G("甲"), 1)});
  EXPECT_EQ(Fetch(1, account, Title(G("甲"), 1)).content, content) << "byte for byte through the other instance";

  // Overwriting moves a plan to the end: 甲 was saved first and 乙 second, but saving 甲 again puts
  // it behind 乙.
  ASSERT_EQ(Save(1, account, Title(G("乙"), 2), "second").code, 0);
  ASSERT_EQ(Save(0, account, Title(G("甲"), 1), "replaced").code, 0);
  EXPECT_EQ(List(1, account).titles, (std::vector<std::string>{Title(G("乙"), 2), Title(G("甲"), 1)}))
      << "the latest save lists last, on either instance";
  ASSERT_EQ(ReadPlanReply(Get(port(1), DeleteTarget(account, kPassword, Title(G("乙"), 2))).body).code, 0);
  EXPECT_EQ(List(0, account).titles, std::vector<std::string>{Title(G("甲"), 1)});
  EXPECT_EQ(Fetch(0, account, Title(G("甲"), 1)).content, "replaced");
}

// The database ends every connection (a restart, a failover); the next
// requests open new ones instead of failing.
TEST_F(Instances, DroppedDatabaseConnectionsCostNoRequest) {
  const std::string account = "dropped@example.com";
  ASSERT_EQ(SignUp(port(0), account, kPassword).status, 200);
  ASSERT_EQ(Save(0, account, Title("d", 1), "before").code, 0);
  ASSERT_EQ(List(0, account).code, 0);
  std::string error;
  // Ends the sessions of both instances on this database. The pg_backend_pid() condition spares
  // the session that runs the statement, which would otherwise cut itself off before it could
  // report success.
  ASSERT_TRUE(StoreExec(folder_ / "shared",
                        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                        "WHERE datname = current_database() AND pid <> pg_backend_pid()",
                        &error))
      << error;
  // The test does not retry, so the first request after the cut has to succeed by itself. Instance
  // 1 gets its first request after the cut in the last line of the test.
  EXPECT_EQ(List(0, account).titles, std::vector<std::string>{Title("d", 1)});
  EXPECT_EQ(Save(0, account, Title("d", 2), "after").code, 0);
  EXPECT_EQ(Fetch(0, account, Title("d", 2)).content, "after");
  EXPECT_EQ(Fetch(1, account, Title("d", 1)).content, "before");
}

TEST_F(Instances, ThePlanLimitHoldsWhenBothSaveAtOnce) {
  // SetUp has already started both instances without this limit, so they are stopped and started
  // again to pick it up.
  extra_ = {"--max-plans", "20"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(servers_[i]->Stop(), 0);
    Start(i);
  }
  // Each round's race is at the twentieth plan; a few rounds make a lost race near certain to show.
  for (int round = 0; round < 3; ++round) {
    // A new account for each round starts again from no plans, so the race at the twentieth plan
    // is run afresh.
    const std::string account = "limit" + std::to_string(round) + "@example.com";
    ASSERT_EQ(SignUp(port(0), account, kPassword).status, 200);
    // 8 threads with 5 saves each make 40 attempts for 20 places, so exactly 20 must be
    // acknowledged and 20 refused.
    constexpr int kThreads = 8;
    constexpr int kEach = 5;
    std::mutex mutex;
    std::set<std::string> acknowledged;
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          // The titles must differ, because saving over an existing plan takes no new place.
          // Thread 3, for example, uses the numbers 300 to 304.
          const std::string title = Title("p", t * 100 + i);
          // Even threads save through instance 0 and odd ones through instance 1, four on each
          // side.
          const PlanReply reply = Save(t % 2, account, title, "x");
          if (reply.code == 0) {
            std::lock_guard<std::mutex> lock(mutex);
            acknowledged.insert(title);
          } else if (reply.code == 104) {
            ++refused;
          } else {
            ++other;
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(acknowledged.size(), 20u) << account;
    EXPECT_EQ(refused.load(), kThreads * kEach - 20);
    // Comparing whole sets catches both mistakes: a save acknowledged but not stored, and one
    // refused but stored all the same.
    const std::vector<std::string> listed = List(1, account).titles;
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), acknowledged);
  }
}

TEST_F(Instances, TwoSignUpsOfOneNameGiveOneAccount) {
  for (int round = 0; round < 10; ++round) {
    const std::string name = "same" + std::to_string(round) + "@example.com";
    // A status of 200 counts as created and any other as exists, so the two add up to 2 and a
    // double creation shows as 2 and 0.
    std::atomic<int> created{0};
    std::atomic<int> exists{0};
    // Each round from an address of its own: sign-ups are limited per address across both instances.
    const std::string source = "127.0.2." + std::to_string(1 + round);
    std::thread first([&] { (SignUpFrom(port(0), source.c_str(), name, kPassword).status == 200 ? created : exists)++; });
    std::thread second(
        [&] { (SignUpFrom(port(1), source.c_str(), name, "other password").status == 200 ? created : exists)++; });
    first.join();
    second.join();
    EXPECT_EQ(created.load(), 1) << name;
    EXPECT_EQ(exists.load(), 1) << name;
  }
  // Counts the whole table: ten rounds with one account each. A duplicate row would show here even
  // if the replies had looked right.
  EXPECT_EQ(StoreValue(folder_ / "shared", "SELECT count(*) FROM accounts"), "10");
}

// One instance is restarted the way a service manager does (SIGTERM), the
// other killed outright; clients go on against whichever is up.
TEST_F(Instances, RestartsDuringABurstLoseNoAcknowledgedSave) {
  const std::string account = "burst@example.com";
  ASSERT_EQ(SignUp(port(0), account, kPassword).status, 200);
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::map<std::string, std::string> acknowledged;
  std::atomic<int> saves{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 6; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; !stop; ++i) {
        // Numbers do not repeat between clients as long as one makes fewer than 10000 saves, so a
        // title belongs to one content and the map can be compared with the store later.
        const std::string title = Title("b", c * 10000 + i);
        const std::string content = "burst " + std::to_string(c) + "/" + std::to_string(i);
        bool ok = false;
        try {
          // Each client changes instance from one save to the next, so while one instance is down
          // about half of its saves still get through.
          ok = Save((c + i) % 2, account, title, content).code == 0;
        } catch (const std::runtime_error&) {
          // Refused while that instance was down: not acknowledged.
        }
        if (ok) {
          std::lock_guard<std::mutex> lock(mutex);
          acknowledged[title] = content;
        }
        // Failed attempts count as well, so waitForSaves keeps moving while an instance is down.
        ++saves;
      }
    });
  }
  // Waits for `count` more attempts from now on, which places the restarts in the middle of the
  // traffic.
  auto waitForSaves = [&](int count) {
    const int target = saves + count;
    while (saves < target) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  waitForSaves(40);
  // Changed before the stop, so saves that read the port from here on fail to connect, while those
  // already under way meet the shutdown itself.
  ports_[0] = 1;  // nothing listens there while it restarts
  EXPECT_EQ(servers_[0]->Stop(), 0) << servers_[0]->Log();
  Start(0);
  waitForSaves(40);
  ports_[1] = 1;
  ASSERT_EQ(::kill(servers_[1]->pid(), SIGKILL), 0);
  // Stop also collects the killed process. Death by a signal is reported as 128 plus its number,
  // here 128 + 9 = 137.
  EXPECT_EQ(servers_[1]->Stop(), 128 + SIGKILL);
  Start(1);
  waitForSaves(40);
  stop = true;
  for (std::thread& client : clients) client.join();

  // The three waits guarantee 120 attempts, but failures are among them, so this makes sure that
  // enough saves were acknowledged for the checks below to mean something.
  ASSERT_GT(acknowledged.size(), 100u);
  const std::vector<std::string> listed = List(0, account).titles;
  const std::set<std::string> stored(listed.begin(), listed.end());
  // Checked in one direction: a save may have been stored just before its instance went down
  // without the client hearing of it, so extra plans in the list are allowed.
  for (const auto& [title, content] : acknowledged) {
    ASSERT_EQ(stored.count(title), 1u) << "acknowledged but lost: " << title;
  }
  // A sample read back through the instance that was killed.
  int checked = 0;
  for (const auto& [title, content] : acknowledged) {
    // Takes entries 0, 25, 50 and so on. With more than 100 saves that is at least five fetches.
    if (checked++ % 25 == 0) {
      EXPECT_EQ(Fetch(1, account, title).content, content) << title;
    }
  }
}

// Instances started together on an empty database: one creates the schema,
// the others wait for it and find it current.
TEST(InstancesStart, FourStartingTogetherOnAnEmptyDatabaseAllServe) {
  if (!UsingPostgres()) GTEST_SKIP() << "instances share a PostgreSQL database; this run uses SQLite";
  testutil::TempDir folder;
  const std::string conninfo = PostgresFor(folder / "shared");
  std::unique_ptr<QdServerProcess> servers[4];
  std::vector<std::thread> starts;
  for (int i = 0; i < 4; ++i) {
    starts.emplace_back([&, i] {
      // An exception that left the thread function would end the whole test program. Here it
      // becomes a failure, and the pointer stays null for the check after the joins.
      try {
        servers[i] = std::make_unique<QdServerProcess>(folder / ("instance" + std::to_string(i)),
                                                       std::vector<std::string>{"--cheap-passwords", "--postgres", conninfo});
      } catch (const std::exception& e) {
        ADD_FAILURE() << "instance " << i << ": " << e.what();
      }
    });
  }
  for (std::thread& start : starts) start.join();
  for (auto& server : servers) ASSERT_TRUE(server);
  // string_agg joins the versions of all rows, so a schema recorded twice would read "4,4".
  EXPECT_EQ(StoreValue(folder / "shared", "SELECT string_agg(version::text, ',') FROM domivex_schema"), "4");
  ASSERT_EQ(SignUp(servers[3]->port(), "together@example.com", kPassword).status, 200);
  for (auto& server : servers) {
    EXPECT_EQ(ReadPlanReply(Get(server->port(), ListTarget("together@example.com", kPassword)).body).code, 0);
    EXPECT_EQ(server->Stop(), 0) << server->Log();
  }
}

// The limits per address and per account hold for the site: with each
// instance counting alone, every instance would grant its own share.
TEST_F(Instances, LimitsHoldForBothTogether) {
  std::vector<int> signUps;
  // The requests alternate, six to each instance. Counting separately, neither would reach ten and
  // none would be refused.
  for (int i = 0; i < 12; ++i) {
    signUps.push_back(SignUp(port(i % 2), "shared" + std::to_string(i) + "@example.com", kPassword).status);
  }
  EXPECT_EQ(std::count(signUps.begin(), signUps.end(), 200), 10) << "ten sign-ups an hour from one address";
  EXPECT_EQ(signUps.back(), 429);

  std::vector<int> guesses;
  // Four guesses reach each instance, fewer than the five allowed, so the 107 from the sixth on
  // can come only from a shared count.
  for (int i = 0; i < 8; ++i) {
    guesses.push_back(ReadPlanReply(Get(port(i % 2), ListTarget("shared0@example.com", "guess" + std::to_string(i))).body).code);
  }
  EXPECT_EQ(guesses, (std::vector<int>{100, 100, 100, 100, 100, 107, 107, 107})) << "five wrong passwords, then refused";
  EXPECT_EQ(List(1, "shared1@example.com").code, 0) << "another account signs in";

  // The same address has used up its sign-ups above, yet ten suggestions pass: the two kinds of
  // request are counted apart.
  std::vector<int> suggestions;
  for (int i = 0; i < 12; ++i) {
    suggestions.push_back(Post(port(i % 2), "/club/addjy.asp", "content=idea" + std::to_string(i) + "&contact=x").status);
  }
  EXPECT_EQ(std::count(suggestions.begin(), suggestions.end(), 200), 10);
  EXPECT_EQ(suggestions.back(), 429);
}

// The addresses an account signs in from are kept in the database: an
// instance that never saw the owner still lets them in from there while the
// account is being guessed at from elsewhere.
TEST_F(Instances, EachKnowsTheAddressesAnAccountSignedInFrom) {
  ASSERT_EQ(SignUp(port(0), "roaming@example.com", kPassword).status, 200);
  ASSERT_EQ(ListFrom(0, "127.0.0.5", "roaming@example.com", kPassword).code, 0);
  // The address may reach the database after the reply has been sent, so the test polls for it,
  // for at most 20 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (StoreValue(folder_ / "shared", "SELECT count(*) FROM known_addresses") != "1" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<int> guesses;
  for (int i = 0; i < 6; ++i) {
    guesses.push_back(ListFrom(i % 2, "127.0.0.2", "roaming@example.com", "guess" + std::to_string(i)).code);
  }
  EXPECT_EQ(guesses, (std::vector<int>{100, 100, 100, 100, 100, 107}));
  // The password is right here. The refusal comes from the guesses made against the account,
  // combined with an address it has not signed in from.
  EXPECT_EQ(ListFrom(1, "127.0.0.9", "roaming@example.com", kPassword).code, 107) << "a new address waits";
  EXPECT_EQ(ListFrom(1, "127.0.0.5", "roaming@example.com", kPassword).code, 0) << "the owner's address does not";
}

}  // namespace
