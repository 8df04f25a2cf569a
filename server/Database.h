#pragma once
// The server's storage: one SQLite file in WAL mode holding accounts, plans and
// suggestions. Every value goes in through bound parameters; names, titles and
// contents are blobs, stored and returned byte for byte.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace domivex::server {

// A failure of the database itself (full disk, broken file, timeout on a lock).
class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CConnection;

class CDatabase {
 public:
  // The schema version this program writes; kept in PRAGMA user_version.
  static constexpr int kSchemaVersion = 1;

  // Opens or creates the file and brings its schema up to date. Throws
  // DatabaseError, also for a file from a newer program.
  explicit CDatabase(std::string path);
  ~CDatabase();
  CDatabase(const CDatabase&) = delete;
  CDatabase& operator=(const CDatabase&) = delete;

  struct Account {
    int64_t id = 0;
    std::string passwordHash;
  };
  std::optional<Account> FindAccount(std::string_view name);
  // False when the name is taken.
  bool CreateAccount(std::string_view name, std::string_view passwordHash);

  // Titles of the account's plans, the most recently saved last.
  std::vector<std::string> ListTitles(int64_t accountId);
  std::optional<std::string> PlanContent(int64_t accountId, std::string_view title);
  enum class SaveResult { Created, Replaced, LimitReached };
  // Stores the plan under its title, replacing one with the same title; a new
  // title is refused when the account already holds maxPlans plans.
  SaveResult SavePlan(int64_t accountId, std::string_view title, std::string_view content, int maxPlans);
  // False when there was no such plan.
  bool DeletePlan(int64_t accountId, std::string_view title);

  void AddSuggestion(std::string_view product, std::string_view contact, std::string_view text);

 private:
  friend class CLease;
  // A connection borrowed from the pool for one request on one thread.
  class CLease {
   public:
    explicit CLease(CDatabase& db);
    ~CLease();
    CLease(const CLease&) = delete;
    CLease& operator=(const CLease&) = delete;
    CConnection* operator->() const { return connection_.get(); }
    CConnection& operator*() const { return *connection_; }

   private:
    CDatabase& db_;
    std::unique_ptr<CConnection> connection_;
  };

  std::unique_ptr<CConnection> Open();
  void Migrate(CConnection& connection);

  std::string path_;
  std::mutex poolMutex_;
  std::vector<std::unique_ptr<CConnection>> idle_;
};

}  // namespace domivex::server
