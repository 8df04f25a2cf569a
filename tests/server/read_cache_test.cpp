// The plan store's read cache: what a list or a fetch answers must always be
// what the file holds, however saves, overwrites and deletes interleave.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/test_util.h"
#include "store/Database.h"
#include "store/ReadCache.h"

namespace {

using domivex::server::CDatabase;
using domivex::server::CReadCache;
using domivex::server::CStorage;

std::string Lines(const std::vector<std::string>& titles) {
  std::string out;
  for (const std::string& title : titles) out += title + "\r\n";
  return out;
}

std::string Listed(CDatabase& db, int64_t account) {
  std::string out;
  db.AppendTitleLines(account, out);
  return out;
}

int64_t NewAccount(CDatabase& db, const std::string& name) {
  EXPECT_TRUE(db.CreateAccount(name, "hash"));
  return db.FindAccount(name)->id;
}

TEST(ServerReadCache, ListsAndPlansFollowEveryChange) {
  testutil::TempDir dir;
  CDatabase db(dir / "qdserver.db");
  const int64_t alice = NewAccount(db, "alice@example.com");
  const int64_t bob = NewAccount(db, "bob@example.com");
  EXPECT_EQ(Listed(db, alice), "");  // an empty list is kept too

  // Each step is checked against the file read without the cache.
  const auto check = [&](int64_t account) {
    EXPECT_EQ(Listed(db, account), Lines(db.ListTitles(account)));
    EXPECT_EQ(Listed(db, account), Listed(db, account));
  };
  ASSERT_EQ(db.SavePlan(alice, "A#", "a1", 10), CStorage::SaveResult::Created);
  check(alice);
  ASSERT_EQ(db.SavePlan(alice, "B#", "b1", 10), CStorage::SaveResult::Created);
  ASSERT_EQ(db.SavePlan(alice, "C#", "c1", 10), CStorage::SaveResult::Created);
  check(alice);
  EXPECT_EQ(db.PlanContent(alice, "A#"), "a1");
  // An overwrite moves the title to the end and replaces the fetched plan.
  ASSERT_EQ(db.SavePlan(alice, "A#", "a2", 10), CStorage::SaveResult::Replaced);
  EXPECT_EQ(Listed(db, alice), "B#\r\nC#\r\nA#\r\n");
  check(alice);
  EXPECT_EQ(db.PlanContent(alice, "A#"), "a2");
  // A title that is a prefix of another is its own line.
  ASSERT_EQ(db.SavePlan(alice, "B#x#", "bx", 10), CStorage::SaveResult::Created);
  EXPECT_TRUE(db.DeletePlan(alice, "B#"));
  EXPECT_EQ(Listed(db, alice), "C#\r\nA#\r\nB#x#\r\n");
  EXPECT_EQ(db.PlanContent(alice, "B#"), std::nullopt);
  EXPECT_EQ(db.PlanContent(alice, "B#x#"), "bx");
  check(alice);
  // A save refused at the limit changes nothing.
  ASSERT_EQ(db.SavePlan(alice, "D#", "d", 3), CStorage::SaveResult::LimitReached);
  check(alice);
  // The other account's list and plans are its own.
  ASSERT_EQ(db.SavePlan(bob, "A#", "bob's", 10), CStorage::SaveResult::Created);
  EXPECT_EQ(Listed(db, bob), "A#\r\n");
  EXPECT_EQ(db.PlanContent(alice, "A#"), "a2");
  EXPECT_EQ(db.PlanContent(bob, "A#"), "bob's");
  check(alice);
}

// Writers and readers at once on one account: when all is done, the cache
// answers what a fresh start reads from the file. A read that raced a
// change and was kept would show here as a stale list or plan.
TEST(ServerReadCache, ConcurrentChangesLeaveNothingStale) {
  testutil::TempDir dir;
  const std::string file = dir / "qdserver.db";
  std::vector<int64_t> accounts;
  std::vector<std::string> titles;
  for (int i = 0; i < 8; ++i) titles.push_back("plan" + std::to_string(i) + "#");
  std::vector<std::string> listed;
  std::vector<std::optional<std::string>> fetched;
  {
    CDatabase db(file, 256, 8);
    accounts = {NewAccount(db, "a@example.com"), NewAccount(db, "b@example.com")};
    std::atomic<bool> writing{true};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
      readers.emplace_back([&, r] {
        std::mt19937 random(100 + r);
        while (writing) {
          const int64_t account = accounts[random() % accounts.size()];
          std::string out;
          db.AppendTitleLines(account, out);
          db.PlanContent(account, titles[random() % titles.size()]);
        }
      });
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&, w] {
        std::mt19937 random(w);
        for (int n = 0; n < 300; ++n) {
          const int64_t account = accounts[random() % accounts.size()];
          const std::string& title = titles[random() % titles.size()];
          if (random() % 4 == 0) {
            db.DeletePlan(account, title);
          } else {
            db.SavePlan(account, title, "w" + std::to_string(w) + "n" + std::to_string(n), 100);
          }
        }
      });
    }
    for (std::thread& writer : writers) writer.join();
    writing = false;
    for (std::thread& reader : readers) reader.join();
    EXPECT_GT(db.Commits(), 0u);
    for (int64_t account : accounts) {
      listed.push_back(Listed(db, account));
      for (const std::string& title : titles) fetched.push_back(db.PlanContent(account, title));
    }
  }
  CDatabase fresh(file);
  size_t i = 0;
  for (size_t a = 0; a < accounts.size(); ++a) {
    EXPECT_EQ(listed[a], Listed(fresh, accounts[a])) << "account " << a;
    for (const std::string& title : titles) {
      EXPECT_EQ(fetched[i++], fresh.PlanContent(accounts[a], title)) << "account " << a << " " << title;
    }
  }
}

TEST(ServerReadCache, KeepsNoReadThatRacedAChangeAndStaysWithinItsBytes) {
  CReadCache cache(1000);
  const uint64_t before = cache.Ticket();
  cache.Committed({{1, "A#", false}});
  cache.KeepTitles(1, std::make_shared<const std::string>("old\r\n"), before);
  cache.KeepPlan(1, "A#", std::make_shared<const std::string>("old"), before);
  EXPECT_EQ(cache.Titles(1), nullptr);
  EXPECT_EQ(cache.Plan(1, "A#"), nullptr);

  cache.KeepTitles(1, std::make_shared<const std::string>("A#\r\n"), cache.Ticket());
  ASSERT_NE(cache.Titles(1), nullptr);
  cache.Forget(1, "A#");
  EXPECT_EQ(cache.Titles(1), nullptr);

  // Over its bytes it starts over; a single entry over a quarter is not kept.
  for (int64_t account = 0; account < 20; ++account) {
    cache.KeepPlan(account, "P#", std::make_shared<const std::string>(200, 'x'), cache.Ticket());
    EXPECT_LE(cache.BytesHeld(), 1000u);
  }
  cache.KeepPlan(99, "big#", std::make_shared<const std::string>(400, 'x'), cache.Ticket());
  EXPECT_EQ(cache.Plan(99, "big#"), nullptr);
  // A list grown by saves past the bound starts over too.
  cache.KeepTitles(7, std::make_shared<const std::string>(240, 't'), cache.Ticket());
  for (int n = 0; n < 10; ++n) cache.Committed({{7, std::string(60, char('a' + n)), false}});
  EXPECT_LE(cache.BytesHeld(), 1000u);
}

}  // namespace
