#include "Accounts.h"

#include "Rules.h"
#include "common/TextEncode.h"

namespace domivex::server {

namespace {

// Long enough for a working session, short enough that a changed situation
// (a restart, a wrong guess) is not remembered for long.
constexpr std::chrono::minutes kVerifiedLifetime{5};
constexpr size_t kVerifiedCapacity = 4096;

}  // namespace

CAccounts::CAccounts(CDatabase& db, CPasswordHasher::Cost cost)
    : db_(db), hasher_(cost), verified_(kVerifiedLifetime, kVerifiedCapacity) {}

CAccounts::SignUpResult CAccounts::SignUp(std::string_view account, std::string_view password) {
  const std::string_view name = TrimView(account);
  const std::string_view secret = TrimView(password);
  if (!IsAccountName(name)) return SignUpResult::BadName;
  if (!IsPassword(secret)) return SignUpResult::BadPassword;
  // Cheap refusal before the expensive hash; the insert below settles races.
  if (db_.FindAccount(name)) return SignUpResult::Exists;
  const std::string hash = hasher_.Hash(secret);
  if (hash.empty()) return SignUpResult::Failed;
  return db_.CreateAccount(name, hash) ? SignUpResult::Created : SignUpResult::Exists;
}

std::optional<int64_t> CAccounts::SignIn(std::string_view account, std::string_view password) {
  const std::string_view name = TrimView(account);
  const std::string_view secret = TrimView(password);
  if (!IsAccountName(name) || !IsPassword(secret)) return std::nullopt;
  if (const auto known = verified_.Find(name, secret)) return known;
  const auto stored = db_.FindAccount(name);
  if (!stored || !hasher_.Verify(stored->passwordHash, secret)) return std::nullopt;
  verified_.Remember(name, secret, stored->id);
  return stored->id;
}

}  // namespace domivex::server
