#pragma once
// The server's storage in a PostgreSQL database, for several qdserver
// instances that share nothing else. Every value goes in as a bound binary
// parameter; names, titles and contents are bytea, kept byte for byte. Reads
// use a pool of connections; changes go to one writer connection per
// instance, which commits whatever has queued up in one transaction. Whatever
// must hold across instances (the plan limit, one account per name, the
// suggestion cap) is held by the database's locks and constraints, not here.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/GroupCommit.h"
#include "store/Storage.h"

namespace domivex::server {

class CPgConnection;

class CPgStorage final : public CStorage {
 public:
  // The schema version this program writes; kept in the table domivex_schema.
  static constexpr int kSchemaVersion = 4;

  // Connects with the libpq connection string and brings the schema up to
  // date (safe when several instances start at once). Throws DatabaseError,
  // also for a schema from a newer program.
  explicit CPgStorage(std::string conninfo, size_t writeQueue = 1024, size_t maxBatch = 64);
  ~CPgStorage() override;
  CPgStorage(const CPgStorage&) = delete;
  CPgStorage& operator=(const CPgStorage&) = delete;

  std::optional<Account> FindAccount(std::string_view name) override;
  bool CreateAccount(std::string_view name, std::string_view passwordHash) override;
  std::vector<std::string> ListTitles(int64_t accountId) override;
  std::optional<std::string> PlanContent(int64_t accountId, std::string_view title) override;
  SaveResult SavePlan(int64_t accountId, std::string_view title, std::string_view content, int maxPlans) override;
  bool DeletePlan(int64_t accountId, std::string_view title) override;
  bool AddSuggestion(std::string_view product, std::string_view contact, std::string_view text,
                     int maxSuggestions) override;
  std::optional<int64_t> AddressSeen(int64_t accountId, std::string_view address) override;
  void NoteAddress(int64_t accountId, std::string_view address, int64_t when, int64_t forgetBefore) override;
  // Limits in the table rate_buckets, which every instance on the database shares.
  std::unique_ptr<CLimiter> SharedLimiter(std::string_view kind, int capacity, std::chrono::seconds refill) override;
  // Decided under a lock on the table release_numbers, which every instance on the database shares.
  ReleaseNumber NumberRelease(const ReleaseNumberQuery& query) override;

  // Transactions committed so far (for tests of the grouping).
  uint64_t Commits();

 private:
  friend class CPgLimiter;
  bool TakeAttempt(std::string_view kind, std::string_view key, int capacity, std::chrono::seconds refill);
  void GiveAttempt(std::string_view kind, std::string_view key, int capacity);
  void ForgetFullBuckets(std::string_view kind, int capacity, std::chrono::seconds refill);

  // A connection borrowed from the pool; a broken one is not given back.
  class CLease {
   public:
    // `fresh` opens a new connection instead of taking one from the pool.
    explicit CLease(CPgStorage& store, bool fresh = false);
    ~CLease();
    CLease(const CLease&) = delete;
    CLease& operator=(const CLease&) = delete;
    CPgConnection* operator->() const { return connection_.get(); }
    CPgConnection& operator*() const { return *connection_; }
    // Taken from the pool: it may have been dropped while it waited there.
    bool Reused() const { return reused_; }

   private:
    CPgStorage& store_;
    std::unique_ptr<CPgConnection> connection_;
    bool reused_ = false;
  };
  // Runs a read on a pooled connection, once more on a new one if that was dropped.
  template <class Read>
  auto WithReader(Read read);

  using WriteJob = CGroupCommit<CPgConnection>::Job;
  void RunBatch(std::vector<WriteJob*>& batch);
  void RunAlone(WriteJob& job);
  CPgConnection& Writer();
  // The writer in a new transaction; a writer dropped while idle is replaced first.
  CPgConnection& BeginOnWriter();
  void CountCommit();

  std::string conninfo_;
  std::mutex poolMutex_;
  std::vector<std::unique_ptr<CPgConnection>> idle_;
  std::unique_ptr<CPgConnection> writer_;
  std::mutex commitsMutex_;
  uint64_t commits_ = 0;
  // Last: its writer thread uses everything above and ends first.
  CGroupCommit<CPgConnection> writes_;
};

}  // namespace domivex::server
