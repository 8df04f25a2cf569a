// Request size limits, concurrent saves, restarts and the plan limit of a real qdserver.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "common/TextEncode.h"
#include "core/test_util.h"
#include "server/server_harness.h"

using namespace servertest;
using domivex::PercentEncode;
using testutil::G;

namespace {

constexpr const char* kPassword = "limits-pw";
// Three times the largest plan (percent-encoding triples each byte of Chinese
// text) and room for the form's other fields.
constexpr size_t kBodyLimit = 3 * 1024 * 1024 + 16 * 1024;

// Fixture with one server on folder_/data. The folder stays the same through Restart, so a test
// can stop the server, look into or change its database directly, and start it again with other
// arguments. Without arguments the server runs with its defaults, the full password cost included.
class Limits : public testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override {
    // The pointer is null when a test has given up its server, as NewerDatabaseIsNotTouched does.
    if (server_) {
      EXPECT_EQ(server_->Stop(), 0) << server_->Log();
    }
  }
  // Throws std::runtime_error when the server does not come up. The assignment then does not
  // happen, and server_ still holds the previous process.
  void Start(std::vector<std::string> args = {}) {
    server_ = std::make_unique<QdServerProcess>(folder_ / "data", std::move(args));
  }
  // The old process has to be gone before the new one opens the same folder. A failed ASSERT
  // leaves this helper but not the test that called it.
  void Restart(std::vector<std::string> args = {}) {
    ASSERT_EQ(server_->Stop(), 0) << server_->Log();
    Start(std::move(args));
  }
  int port() const { return server_->port(); }
  std::string NewAccount(const std::string& name) {
    const HttpReply reply = SignUp(port(), name, kPassword);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return name;
  }
  PlanReply Save(const std::string& account, const std::string& title, const std::string& content) {
    return ReadPlanReply(Post(port(), kScript, SaveBody(account, kPassword, title, content)).body);
  }
  PlanReply List(const std::string& account) { return ReadPlanReply(Get(port(), ListTarget(account, kPassword)).body); }
  PlanReply Fetch(const std::string& account, const std::string& title) {
    return ReadPlanReply(Get(port(), GetTarget(account, kPassword, title)).body);
  }
  // A form post whose body is exactly `size` bytes, padded inside the content field.
  std::string BodyOfSize(const std::string& account, const std::string& title, size_t size) {
    std::string body = SaveBody(account, kPassword, title, "");
    body += std::string(size - body.size(), 'a');
    return body;
  }

  // Declared before server_ so that it is removed after the process object is gone.
  testutil::TempDir folder_;
  std::unique_ptr<QdServerProcess> server_;
};

// The announced length need not match what the test sends afterwards.
std::string PostHead(size_t length) {
  return "POST /vantle/qd_si.asp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

TEST_F(Limits, BodyOverTheLimitIsRefusedFromItsHeaders) {
  // Only the head is sent: the refusal arrives without the server waiting for the body.
  const HttpReply reply = Exchange(port(), PostHead(kBodyLimit + 1));
  EXPECT_EQ(reply.status, 413);
  // The connection cannot be used again: the server could not tell the unread body from a next
  // request.
  EXPECT_EQ(reply.Header("Connection"), "close");
  const PlanReply tagged = ReadPlanReply(reply.body);
  EXPECT_TRUE(tagged.complete) << "the client still gets a tagged reply";
  EXPECT_EQ(tagged.code, 103);
}

TEST_F(Limits, BodyOverTheLimitSentWholeStoresNothing) {
  const std::string account = NewAccount("big@example.com");
  const std::string title = Title("big", 1);
  const std::string body = BodyOfSize(account, title, kBodyLimit + 1);
  const HttpReply reply = Exchange(port(), PostHead(body.size()) + body);
  // The server may close while the body is still being sent, and the reply can then be lost to a
  // connection reset. Status 0 is accepted for that reason; what counts is that nothing was
  // stored.
  if (reply.status != 0) {
    EXPECT_EQ(reply.status, 413);
  }
  EXPECT_EQ(Fetch(account, title).code, 105);
  EXPECT_TRUE(List(account).titles.empty());
}

// A plan of Chinese text at the largest size: percent-encoding triples every
// one of its bytes, and the save still fits, and comes back byte for byte.
TEST_F(Limits, AMebibyteOfChineseTextIsSavedAndFetchedWhole) {
  const std::string account = NewAccount("gbk@example.com");
  const std::string title = Title(G("大平层"), 1);
  const std::string words = G("中文预算");  // four characters, both bytes of each above 0x7F
  std::string plan;
  while (plan.size() < 1024 * 1024) plan += words;
  // The phrase is 8 bytes long and 1048576 is a multiple of 8, so the plan ends on a whole
  // character.
  plan.resize(1024 * 1024);
  const std::string body = SaveBody(account, kPassword, title, plan);
  // Encoded, the content alone takes 3145728 bytes, so the names and other fields must fit into
  // the remaining 16 KiB.
  ASSERT_GT(body.size(), 3u * 1024 * 1024);
  const PlanReply saved = ReadPlanReply(Post(port(), kScript, body).body);
  EXPECT_EQ(saved.code, 0) << saved.message;
  const PlanReply fetched = Fetch(account, title);
  EXPECT_EQ(fetched.code, 0);
  // EXPECT_EQ would print both plans on a failure, a mebibyte each.
  EXPECT_TRUE(fetched.content == plan) << "fetched " << fetched.content.size() << " bytes";
  EXPECT_EQ(List(account).titles, std::vector<std::string>{title});
}

TEST_F(Limits, BodyAtTheLimitIsRead) {
  const std::string account = NewAccount("edge@example.com");
  const std::string body = BodyOfSize(account, Title("edge", 1), kBodyLimit);
  const HttpReply reply = Post(port(), kScript, body);
  EXPECT_EQ(reply.status, 200);
  // The padding is not encoded, so the content is nearly 3 MiB after decoding. The refusal
  // therefore comes from the plan size check, with status 200, and not from the body limit, which
  // answers 413.
  EXPECT_EQ(ReadPlanReply(reply.body).code, 103) << "read whole; the content itself is over 1 MiB";
}

TEST_F(Limits, BodiesOfUnknownLengthAreRefused) {
  // The chunked body is well formed, with 5 bytes in its chunk, so the refusal is about the
  // missing length and not about a syntax error.
  const HttpReply chunked = Exchange(
      port(),
      "POST /vantle/qd_si.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nf=qd_\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status, 411);
  // Another address than the plan script, to show that the rule covers more than saves.
  const HttpReply unannounced = Exchange(port(), "POST /mynet/?reg HTTP/1.1\r\nHost: x\r\n\r\naccount=a");
  EXPECT_EQ(unannounced.status, 411);
  const HttpReply expect = Exchange(port(),
                                    "POST /vantle/qd_si.asp HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                                    "Content-Length: " +
                                        std::to_string(kBodyLimit + 1) + "\r\n\r\n");
  EXPECT_EQ(expect.status, 413) << "no 100 Continue for a body that is too large";
}

TEST_F(Limits, UrlOverEightKiBIsRefused) {
  // The request line is cut off unfinished: the refusal must come before its end.
  const std::string start = "GET " + std::string(kScript) + "?f=qd_get_list&x=";
  // 9216 letters go past 8192 without a line end. A server that waited for the end of the line
  // would not answer.
  const HttpReply reply = Exchange(port(), start + std::string(9 * 1024, 'a'));
  EXPECT_EQ(reply.status, 414);
  EXPECT_EQ(reply.Header("Connection"), "close");

  // A long but allowed URL is answered normally.
  const std::string target = std::string(kScript) + "?f=qd_get_list&x=" + std::string(8000, 'a');
  const HttpReply allowed = Get(port(), target);
  EXPECT_EQ(allowed.status, 200);
  // The request names no account, so 101 is the script's own answer and shows that the URL got
  // past the length check.
  EXPECT_EQ(ReadPlanReply(allowed.body).code, 101);
  EXPECT_NE(server_->Log().find(" 414 "), std::string::npos) << server_->Log();
}

TEST_F(Limits, HeaderLinesOverEightKiBAreRefused) {
  const HttpReply reply =
      Exchange(port(), "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(9 * 1024, 'h') + "\r\n\r\n");
  EXPECT_EQ(reply.status, 431);
}

TEST_F(Limits, KeptAliveConnectionsServeSeveralRequests) {
  const std::string account = NewAccount("alive@example.com");
  // Three requests in one send: the server keeps what it read ahead for the next request.
  const std::string one = "GET " + ListTarget(account, kPassword) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string last = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const HttpReply reply = Exchange(port(), one + one + last);
  size_t count = 0;
  // Counts the status lines in the raw stream, since the parsed reply stands for a single
  // response.
  for (size_t at = reply.raw.find("HTTP/1.1 200"); at != std::string::npos;
       at = reply.raw.find("HTTP/1.1 200", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u) << reply.raw.substr(0, 2000);
}

TEST_F(Limits, ConcurrentSavesLoseNothing) {
  const std::string account = NewAccount("busy@example.com");
  constexpr int kThreads = 8;
  constexpr int kEach = 20;
  std::vector<std::thread> threads;
  // Each thread writes to its own element, so no lock is needed.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Thread 7, for example, uses 7000 to 7019, so the threads do not overwrite each other and
        // stay clear of the shared 999999.
        const int number = t * 1000 + i;
        const std::string content = "plan " + std::to_string(number) + "\r\n";
        if (Save(account, Title(G("并发"), number), content).code != 0) ++failures[t];
        // Every thread also rewrites one shared title.
        if (Save(account, Title(G("共享"), 999999), content).code != 0) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

  const std::vector<std::string> titles = List(account).titles;
  // 8 × 20 titles of their own and the shared one make 161.
  EXPECT_EQ(titles.size(), static_cast<size_t>(kThreads * kEach + 1));
  EXPECT_EQ(std::set<std::string>(titles.begin(), titles.end()).size(), titles.size()) << "no title twice";
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      const int number = t * 1000 + i;
      // The shared title is left out because which thread wrote it last is not determined.
      const PlanReply back = Fetch(account, Title(G("并发"), number));
      EXPECT_EQ(back.content, "plan " + std::to_string(number) + "\r\n");
    }
  }
}

TEST_F(Limits, RestartKeepsEverything) {
  const std::string account = NewAccount("restart@example.com");
  const std::string content = "\r\n" + G("重启以后还在") + "\r\n";
  ASSERT_EQ(Save(account, Title(G("留存"), 1), content).code, 0);
  ASSERT_EQ(Save(account, Title(G("留存"), 2), "second").code, 0);
  Restart();
  EXPECT_EQ(List(account).titles, (std::vector<std::string>{Title(G("留存"), 1), Title(G("留存"), 2)}));
  EXPECT_EQ(Fetch(account, Title(G("留存"), 1)).content, content);
  // The name is still taken although the password differs, so the account itself survived the
  // restart.
  EXPECT_EQ(SignUp(port(), "restart@example.com", "again").status, 409);

  const std::string data = folder_ / "data";
  std::string hash;
  if (UsingPostgres()) {
    EXPECT_EQ(StoreValue(data, "SELECT version FROM domivex_schema"), "4");
    hash = StoreValue(data, "SELECT password_hash FROM accounts WHERE name = 'restart@example.com'::bytea");
  } else {
    EXPECT_EQ(StoreValue(data, "PRAGMA user_version"), "3");
    EXPECT_EQ(StoreValue(data, "PRAGMA journal_mode"), "wal");
    hash = StoreValue(data, "SELECT password_hash FROM accounts WHERE name = CAST('restart@example.com' AS BLOB)");
  }
  // The fixture does not pass --cheap-passwords, so this is the default cost: 65536 KiB of memory,
  // two passes, one lane.
  EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=65536,t=2,p=1$")) << "the interactive cost by default: " << hash;
  EXPECT_EQ(hash.find(kPassword), std::string::npos);
}

TEST_F(Limits, NewerDatabaseIsNotTouched) {
  ASSERT_EQ(server_->Stop(), 0);
  // 99 is above the current version of either store, 4 in PostgreSQL and 3 in SQLite.
  ASSERT_TRUE(StoreExec(folder_ / "data",
                        UsingPostgres() ? "UPDATE domivex_schema SET version = 99" : "PRAGMA user_version = 99"));
  EXPECT_THROW(Start(), std::runtime_error) << "a schema from a newer program stops the start";
  // The failed Start left the stopped process in place. Dropping it keeps TearDown from stopping
  // it a second time.
  server_.reset();
}

// A database of the first schema is brought up to date at the start, and
// keeps its accounts and plans: each account's plan count comes in, counted
// once from its plans, the addresses accounts sign in from, and in
// PostgreSQL the shared attempt limits.
TEST_F(Limits, AnOlderDatabaseIsBroughtUpToDate) {
  Restart({"--max-plans", "3"});
  const std::string account = NewAccount("older@example.com");
  ASSERT_EQ(Save(account, Title("o", 1), "kept").code, 0);
  ASSERT_EQ(Save(account, Title("o", 2), "kept too").code, 0);
  ASSERT_EQ(server_->Stop(), 0);
  std::string error;
  // Turns the current database back into one of the first schema by removing what later versions
  // added and resetting the version number.
  ASSERT_TRUE(StoreExec(folder_ / "data",
                        UsingPostgres() ? "DROP TABLE rate_buckets; DROP TABLE known_addresses; "
                                          "ALTER TABLE accounts DROP COLUMN plan_count; "
                                          "UPDATE domivex_schema SET version = 1"
                                        : "DROP TABLE known_addresses; ALTER TABLE accounts DROP COLUMN plan_count; "
                                          "PRAGMA user_version = 1",
                        &error))
      << error;
  Start({"--max-plans", "3"});
  EXPECT_EQ(StoreValue(folder_ / "data", UsingPostgres() ? "SELECT version FROM domivex_schema" : "PRAGMA user_version"),
            UsingPostgres() ? "4" : "3");
  EXPECT_EQ(Fetch(account, Title("o", 1)).content, "kept");
  EXPECT_EQ(Save(account, Title("o", 3), "third").code, 0);
  // Two plans from before and one new one fill the limit of 3. Had the count started at zero, this
  // save would have been accepted.
  EXPECT_EQ(Save(account, Title("o", 4), "fourth").code, 104) << "the two plans from before count";
  // The table comes back empty from the upgrade, and the requests above fill it again. The row may
  // be written after their replies, so it is polled for.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (StoreValue(folder_ / "data", "SELECT count(*) FROM known_addresses") != "1" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(StoreValue(folder_ / "data", "SELECT count(*) FROM known_addresses"), "1") << "the address signed in from";
  if (UsingPostgres()) {
    EXPECT_EQ(ReadPlanReply(Get(port(), ListTarget(account, "wrong")).body).code, 100);
    // One wrong password takes from an allowance of five, so a bucket below five shows that the
    // guess reached the database.
    EXPECT_EQ(StoreValue(folder_ / "data", "SELECT count(*) > 0 FROM rate_buckets WHERE tokens < 5"), "t")
        << "the guess was counted there";
  }
}

TEST_F(Limits, PlanLimitPerAccount) {
  Restart({"--max-plans", "5"});
  const std::string account = NewAccount("full@example.com");
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(Save(account, Title("p", i), "x").code, 0) << i;
  const PlanReply refused = Save(account, Title("p", 6), "x");
  EXPECT_EQ(refused.code, 104);
  // The number in the message follows the --max-plans argument given above.
  EXPECT_EQ(refused.message, G("服务器上最多保存5个方案,请先删除不需要的方案"));
  EXPECT_EQ(List(account).titles.size(), 5u);
  // A full account can still save over a plan it has, so the check must tell a new title from a
  // known one.
  EXPECT_EQ(Save(account, Title("p", 3), "replaced").code, 0) << "overwriting does not add a plan";
  // The count has to go down with the delete, or the save after it would still be refused.
  ASSERT_EQ(ReadPlanReply(Get(port(), DeleteTarget(account, kPassword, Title("p", 1))).body).code, 0);
  EXPECT_EQ(Save(account, Title("p", 6), "x").code, 0) << "room again after a delete";
  EXPECT_EQ(NewAccount("other@example.com").empty(), false);
  EXPECT_EQ(Save("other@example.com", Title("p", 1), "x").code, 0) << "the limit is per account";
}

}  // namespace
