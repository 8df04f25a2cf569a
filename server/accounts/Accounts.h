#pragma once
// Accounts of the plan server: sign-up and the check of every plan request,
// with the limits that keep guessing and anonymous floods cheap for us.
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Limits.h"
#include <unordered_map>

#include "accounts/Credentials.h"
#include "accounts/RateLimiter.h"
#include "store/Storage.h"

namespace domivex::server {

// The store's shared limit of that kind, or one in this server's memory.
std::unique_ptr<CLimiter> MakeLimiter(CStorage& store, std::string_view kind, int capacity,
                                      std::chrono::seconds refill);

class CAccounts {
 public:
  enum class SignUpResult { Created, Exists, BadName, BadCharacters, BadPassword, Failed, TooMany, Busy };
  enum class SignInResult { Ok, Wrong, TooMany, Busy };
  struct SignInOutcome {
    SignInResult result = SignInResult::Wrong;
    int64_t accountId = 0;
  };
  struct Settings {
    CPasswordHasher::Cost cost = CPasswordHasher::InteractiveCost();
    int hashThreads = 2;
    int hashQueue = 16;
    int hashPerPeer = 4;
    int signUpsPerPeer = limits::kSignUpsPerPeer;
  };

  CAccounts(CStorage& db, const Settings& settings);

  // Account and password as GBK bytes; both are trimmed and checked with the
  // sign-in dialog's rules before the account is stored. `peer` is the
  // client's address (sign-ups are limited per peer).
  SignUpResult SignUp(std::string_view account, std::string_view password, std::string_view peer);
  // Whether the name exists and the password matches; failed attempts are
  // limited per account (apart for the addresses it signed in from lately)
  // and per peer. A successful sign-in makes `peer` one of the account's
  // addresses.
  SignInOutcome SignIn(std::string_view account, std::string_view password, std::string_view peer);
  // Whether SignIn would answer from its memory of recent sign-ins, without a check.
  bool IsRemembered(std::string_view account, std::string_view password);
  // The account of a remembered sign-in from `peer`, without ever waiting for a check.
  std::optional<int64_t> RememberedId(std::string_view account, std::string_view password, std::string_view peer);

 private:
  // The check itself, once no check of the same credentials is under way.
  SignInOutcome Check(std::string_view name, std::string_view secret, std::string_view peer);
  // Keeps the address (a peer key) of a successful sign-in in the store,
  // unless that was done lately; `seen` is when the store last had it, if known.
  void NoteSignIn(int64_t accountId, const std::string& peerKey, std::optional<int64_t> seen);

  CStorage& db_;
  CPasswordHasher hasher_;
  CCredentialCache verified_;
  // Checked for names that do not exist, so that they cost as much as a wrong password.
  std::string dummyHash_;
  // Keyed by account name: every address the account has not signed in from lately.
  std::unique_ptr<CLimiter> failedPerAccount_;
  // Keyed by account name and one of its addresses.
  std::unique_ptr<CLimiter> failedFromKnown_;
  std::unique_ptr<CLimiter> failedPerPeer_;
  std::unique_ptr<CLimiter> signUpsPerPeer_;
  // Checks under way, by credential fingerprint: a client that opens several
  // connections at once with the same name and password waits for one check
  // instead of queuing one per connection.
  std::mutex checksMutex_;
  std::unordered_map<std::string, std::shared_future<SignInOutcome>> checks_;
  // Sign-ins noted in the store by this server, by account id and peer key, and when.
  std::mutex notedMutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> noted_;
};

}  // namespace domivex::server
