#pragma once
// Accounts of the plan server: sign-up and the check of every plan request,
// with the limits that keep guessing and anonymous floods cheap for us.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Credentials.h"
#include "RateLimiter.h"
#include "Storage.h"

namespace domivex::server {

class CAccounts {
 public:
  enum class SignUpResult { Created, Exists, BadName, BadPassword, Failed, TooMany, Busy };
  enum class SignInResult { Ok, Wrong, TooMany, Busy };
  struct SignInOutcome {
    SignInResult result = SignInResult::Wrong;
    int64_t accountId = 0;
  };
  struct Settings {
    CPasswordHasher::Cost cost = CPasswordHasher::InteractiveCost();
    int hashThreads = 2;
    int hashQueue = 16;
  };

  CAccounts(CStorage& db, const Settings& settings);

  // Account and password as GBK bytes; both are trimmed and checked with the
  // sign-in dialog's rules before the account is stored. `peer` is the
  // client's address (sign-ups are limited per peer).
  SignUpResult SignUp(std::string_view account, std::string_view password, std::string_view peer);
  // Whether the name exists and the password matches; failed attempts are
  // limited per account and per peer.
  SignInOutcome SignIn(std::string_view account, std::string_view password, std::string_view peer);

 private:
  CStorage& db_;
  CPasswordHasher hasher_;
  CCredentialCache verified_;
  // Checked for names that do not exist, so that they cost as much as a wrong password.
  std::string dummyHash_;
  CRateLimiter failedPerAccount_;
  CRateLimiter failedPerPeer_;
  CRateLimiter signUpsPerPeer_;
};

}  // namespace domivex::server
