#pragma once
// What the server keeps: accounts, plans and suggestions. The SQLite file
// (CDatabase) is one implementation; callers see only this interface. Every
// call blocks its thread until done; a change returns only once it is durable.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/RateLimiter.h"
#include "store/ReleaseNumbers.h"

namespace domivex::server {

// A failure of the storage itself. `CannotWrite` (full disk, read-only or
// broken files) needs the operator; `Busy` passes (a full write queue, a lock
// held too long); `Failed` is anything else.
class DatabaseError : public std::runtime_error {
 public:
  enum class Kind { Failed, Busy, CannotWrite };
  explicit DatabaseError(const std::string& what, Kind kind = Kind::Failed) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class CStorage {
 public:
  virtual ~CStorage() = default;

  struct Account {
    int64_t id = 0;
    std::string passwordHash;
  };
  virtual std::optional<Account> FindAccount(std::string_view name) = 0;
  // False when the name is taken.
  virtual bool CreateAccount(std::string_view name, std::string_view passwordHash) = 0;

  // Titles of the account's plans, the most recently saved last.
  virtual std::vector<std::string> ListTitles(int64_t accountId) = 0;
  // The same titles appended to `out`, each followed by CR LF.
  virtual void AppendTitleLines(int64_t accountId, std::string& out) {
    for (const std::string& title : ListTitles(accountId)) {
      out += title;
      out += "\r\n";
    }
  }
  virtual std::optional<std::string> PlanContent(int64_t accountId, std::string_view title) = 0;
  enum class SaveResult { Created, Replaced, LimitReached };
  // Stores the plan under its title, replacing one with the same title; a new
  // title is refused when the account already holds maxPlans plans.
  virtual SaveResult SavePlan(int64_t accountId, std::string_view title, std::string_view content, int maxPlans) = 0;
  // False when there was no such plan.
  virtual bool DeletePlan(int64_t accountId, std::string_view title) = 0;
  // SavePlan without waiting: `done` gets the result, or the failure, from
  // the store's writer once the change is committed. False when this store
  // cannot (then nothing was queued and `done` is never called).
  using SaveDone = std::function<void(SaveResult, std::exception_ptr)>;
  virtual bool SavePlanLater(int64_t accountId, std::string title, std::string content, int maxPlans, SaveDone done) {
    (void)accountId;
    (void)title;
    (void)content;
    (void)maxPlans;
    (void)done;
    return false;
  }

  // The addresses an account has signed in from (peer keys, see PeerKey),
  // so that guessing at the account from elsewhere does not lock them out.
  // When the account last signed in from `address`, in seconds since the
  // epoch; none when it never did (or that was forgotten).
  virtual std::optional<int64_t> AddressSeen(int64_t accountId, std::string_view address) = 0;
  // Notes a sign-in of the account from `address` at `when`, and forgets the
  // account's addresses last seen before `forgetBefore`. Queued without
  // waiting: a note that fails is lost, nothing else.
  virtual void NoteAddress(int64_t accountId, std::string_view address, int64_t when, int64_t forgetBefore) = 0;

  // False (nothing stored) when maxSuggestions are kept already.
  virtual bool AddSuggestion(std::string_view product, std::string_view contact, std::string_view text,
                             int maxSuggestions) = 0;

  // True when a read takes no more than a moment on the calling thread (a
  // local file), so that it may run where waiting would hold up others.
  virtual bool ReadsAreQuick() const { return false; }

  // A limit of `capacity` attempts per key, one back every `refill`, kept in
  // the store so that it holds for every server sharing it; `kind` keeps the
  // limits apart. Null when the store serves one server only: its limits then
  // live in that server's memory.
  virtual std::unique_ptr<CLimiter> SharedLimiter(std::string_view kind, int capacity, std::chrono::seconds refill) {
    (void)kind;
    (void)capacity;
    (void)refill;
    return nullptr;
  }

  // The release number of a release's contents (ReleaseNumbers.h), decided
  // and kept under the store's lock, so that every server sharing the store
  // agrees. Throws DatabaseError; a store that cannot write still answers for
  // contents it numbered before.
  virtual ReleaseNumber NumberRelease(const ReleaseNumberQuery& query) = 0;
};

}  // namespace domivex::server
