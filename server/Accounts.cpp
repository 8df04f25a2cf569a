#include "Accounts.h"

#include "Limits.h"
#include "Rules.h"
#include "common/TextEncode.h"

namespace domivex::server {

namespace {

// Long enough for a working session, short enough that a changed situation
// (a restart, a wrong guess) is not remembered for long.
constexpr std::chrono::minutes kVerifiedLifetime{5};
constexpr size_t kVerifiedCapacity = 4096;

}  // namespace

CAccounts::CAccounts(CStorage& db, const Settings& settings)
    : db_(db),
      hasher_(settings.cost, settings.hashThreads, settings.hashQueue),
      verified_(kVerifiedLifetime, kVerifiedCapacity),
      failedPerAccount_(limits::kFailedSignInsPerAccount, limits::kFailedSignInAccountRefill,
                        limits::kRateLimiterKeys),
      failedPerPeer_(limits::kFailedSignInsPerPeer, limits::kFailedSignInPeerRefill, limits::kRateLimiterKeys),
      signUpsPerPeer_(limits::kSignUpsPerPeer, limits::kSignUpRefill, limits::kRateLimiterKeys) {
  // Random bytes: no password can match it, and it has the cost of a real hash.
  unsigned char random[24];
  randombytes_buf(random, sizeof random);
  dummyHash_ = hasher_.Hash(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
}

CAccounts::SignUpResult CAccounts::SignUp(std::string_view account, std::string_view password,
                                          std::string_view peer) {
  const std::string_view name = TrimView(account);
  const std::string_view secret = TrimView(password);
  if (!IsAccountName(name)) return SignUpResult::BadName;
  if (!IsPassword(secret)) return SignUpResult::BadPassword;
  // Cheap refusal before the expensive hash; the insert below settles races.
  if (db_.FindAccount(name)) return SignUpResult::Exists;
  const std::string peerKey = PeerKey(peer);
  if (!signUpsPerPeer_.Take(peerKey)) return SignUpResult::TooMany;
  std::string hash;
  try {
    hash = hasher_.Hash(secret);
  } catch (const HasherBusy&) {
    signUpsPerPeer_.Give(peerKey);
    return SignUpResult::Busy;
  }
  if (hash.empty()) return SignUpResult::Failed;
  return db_.CreateAccount(name, hash) ? SignUpResult::Created : SignUpResult::Exists;
}

CAccounts::SignInOutcome CAccounts::SignIn(std::string_view account, std::string_view password,
                                           std::string_view peer) {
  const std::string_view name = TrimView(account);
  const std::string_view secret = TrimView(password);
  if (!IsAccountName(name) || !IsPassword(secret)) return {SignInResult::Wrong, 0};
  // A user who signed in a moment ago is never slowed by someone guessing at the account.
  if (const auto known = verified_.Find(name, secret)) return {SignInResult::Ok, *known};

  // Failures are counted per account and per peer; an exhausted bucket refuses without a check.
  const std::string peerKey = PeerKey(peer);
  if (!failedPerAccount_.Allows(name) || !failedPerPeer_.Allows(peerKey)) return {SignInResult::TooMany, 0};
  const std::optional<CStorage::Account> stored = db_.FindAccount(name);
  const bool match = hasher_.Verify(stored ? stored->passwordHash : dummyHash_, secret) && stored;
  if (!match) {
    failedPerAccount_.Spend(name);
    failedPerPeer_.Spend(peerKey);
    return {SignInResult::Wrong, 0};
  }
  verified_.Remember(name, secret, stored->id);
  return {SignInResult::Ok, stored->id};
}

}  // namespace domivex::server
