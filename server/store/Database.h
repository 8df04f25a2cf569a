#pragma once
// The server's storage in one SQLite file in WAL mode. Every value goes in
// through bound parameters; names, titles and contents are blobs, stored and
// returned byte for byte. Reads use a pool of connections; every change goes
// to one writer thread, which commits whatever has queued up in one
// transaction (group commit) and only then answers each caller.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/GroupCommit.h"
#include "store/ReadCache.h"
#include "store/Storage.h"

struct sqlite3;

namespace domivex::server {

class CConnection;

class CDatabase final : public CStorage {
 public:
  // The schema version this program writes; kept in PRAGMA user_version.
  static constexpr int kSchemaVersion = 3;

  // Opens or creates the file and brings its schema up to date. Throws
  // DatabaseError, also for a file from a newer program or one that cannot be
  // written. `writeQueue` changes may wait; `maxBatch` are committed together.
  explicit CDatabase(std::string path, size_t writeQueue = 1024, size_t maxBatch = 64);
  // For a disk with no room left: opens an existing file of this program's
  // schema on one connection that needs no new file beside it, answers reads
  // and refuses every change (CannotWrite).
  struct ReadOnly {};
  CDatabase(std::string path, ReadOnly);
  ~CDatabase() override;
  CDatabase(const CDatabase&) = delete;
  CDatabase& operator=(const CDatabase&) = delete;

  std::optional<Account> FindAccount(std::string_view name) override;
  bool CreateAccount(std::string_view name, std::string_view passwordHash) override;
  std::vector<std::string> ListTitles(int64_t accountId) override;
  void AppendTitleLines(int64_t accountId, std::string& out) override;
  std::optional<std::string> PlanContent(int64_t accountId, std::string_view title) override;
  SaveResult SavePlan(int64_t accountId, std::string_view title, std::string_view content, int maxPlans) override;
  bool DeletePlan(int64_t accountId, std::string_view title) override;
  bool SavePlanLater(int64_t accountId, std::string title, std::string content, int maxPlans, SaveDone done) override;
  bool AddSuggestion(std::string_view product, std::string_view contact, std::string_view text,
                     int maxSuggestions) override;
  std::optional<int64_t> AddressSeen(int64_t accountId, std::string_view address) override;
  void NoteAddress(int64_t accountId, std::string_view address, int64_t when, int64_t forgetBefore) override;
  bool ReadsAreQuick() const override { return !readOnly_; }
  ReleaseNumber NumberRelease(const ReleaseNumberQuery& query) override;

  // Transactions committed so far (for tests of the grouping).
  uint64_t Commits();

 private:
  friend class CLease;
  // A connection borrowed from the pool for one request on one thread.
  class CLease {
   public:
    explicit CLease(CDatabase& db);
    ~CLease();
    CLease(const CLease&) = delete;
    CLease& operator=(const CLease&) = delete;
    CConnection* operator->() const { return connection_; }
    CConnection& operator*() const { return *connection_; }

   private:
    CDatabase& db_;
    std::unique_ptr<CConnection> owned_;
    CConnection* connection_ = nullptr;
    // Read-only: the one connection, in turns.
    std::unique_lock<std::mutex> turn_;
  };

  using WriteJob = CGroupCommit<CConnection>::Job;
  // Queues a change for the writer and waits until it is committed or failed
  // (its exception is rethrown here).
  void Write(std::function<void(CConnection&)> apply);
  SaveResult ApplySave(CConnection& connection, int64_t accountId, std::string_view title, std::string_view content,
                       int maxPlans);
  void RunBatch(std::vector<WriteJob*>& batch);
  void RunAlone(WriteJob& job);
  void CountCommit();
  // Hands the committed changes of plans to the read cache, in commit order.
  void PublishChanges();
  void DropChanges(size_t from);
  // Throws DatabaseError (CannotWrite) when the file was deleted or replaced under us.
  void CheckFileInPlace();
  void MakeRoomInLog();

  std::unique_ptr<CConnection> Open();
  void Migrate(CConnection& connection);

  std::string path_;
  std::mutex poolMutex_;
  std::vector<std::unique_ptr<CConnection>> idle_;

  std::unique_ptr<CConnection> writer_;
  bool readOnly_ = false;
  std::mutex readOnlyTurn_;
  bool movedReported_ = false;  // writer thread only
  CReadCache cache_;
  std::vector<CReadCache::Change> changes_;  // writer thread only: of the open transaction
  std::mutex commitsMutex_;
  uint64_t commits_ = 0;
  // Last: its writer thread uses everything above and ends first.
  CGroupCommit<CConnection> writes_;
};

}  // namespace domivex::server
