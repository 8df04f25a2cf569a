#pragma once
// Accounts of the plan server: sign-up and the check of every plan request.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Credentials.h"
#include "Database.h"

namespace domivex::server {

class CAccounts {
 public:
  enum class SignUpResult { Created, Exists, BadName, BadPassword, Failed };

  CAccounts(CDatabase& db, CPasswordHasher::Cost cost);

  // Account and password as GBK bytes; both are trimmed and checked with the
  // sign-in dialog's rules before the account is stored.
  SignUpResult SignUp(std::string_view account, std::string_view password);
  // The account's id when the name exists and the password matches.
  std::optional<int64_t> SignIn(std::string_view account, std::string_view password);

 private:
  CDatabase& db_;
  CPasswordHasher hasher_;
  CCredentialCache verified_;
};

}  // namespace domivex::server
