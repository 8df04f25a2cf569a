#include "accounts/Accounts.h"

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

std::unique_ptr<CLimiter> MakeLimiter(CStorage& store, std::string_view kind, int capacity,
                                      std::chrono::seconds refill) {
  if (std::unique_ptr<CLimiter> shared = store.SharedLimiter(kind, capacity, refill)) return shared;
  return std::make_unique<CRateLimiter>(capacity, refill, limits::kRateLimiterKeys);
}

CAccounts::CAccounts(CStorage& db, const Settings& settings)
    : db_(db),
      hasher_(settings.cost, settings.hashThreads, settings.hashQueue, settings.hashPerPeer),
      verified_(kVerifiedLifetime, kVerifiedCapacity),
      failedPerAccount_(MakeLimiter(db, "signin-account", limits::kFailedSignInsPerAccount,
                                    limits::kFailedSignInAccountRefill)),
      failedPerPeer_(MakeLimiter(db, "signin-peer", limits::kFailedSignInsPerPeer, limits::kFailedSignInPeerRefill)),
      signUpsPerPeer_(MakeLimiter(db, "signup-peer", settings.signUpsPerPeer, limits::kSignUpRefill)) {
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
  if (!IsStorableAccountName(name)) return SignUpResult::BadCharacters;
  if (!IsPassword(secret)) return SignUpResult::BadPassword;
  // Charged before the name is looked up: asking whether names are taken costs
  // as much as signing up, so the form cannot be used to list accounts.
  const std::string peerKey = PeerKey(peer);
  if (!signUpsPerPeer_->Take(peerKey)) return SignUpResult::TooMany;
  // Cheap refusal before the expensive hash; the insert below settles races.
  if (db_.FindAccount(name)) return SignUpResult::Exists;
  std::string hash;
  try {
    hash = hasher_.Hash(secret, peerKey);
  } catch (const HasherBusy&) {
    signUpsPerPeer_->Give(peerKey);
    return SignUpResult::Busy;
  }
  if (hash.empty()) return SignUpResult::Failed;
  return db_.CreateAccount(name, hash) ? SignUpResult::Created : SignUpResult::Exists;
}

bool CAccounts::IsRemembered(std::string_view account, std::string_view password) {
  return RememberedId(account, password).has_value();
}

std::optional<int64_t> CAccounts::RememberedId(std::string_view account, std::string_view password) {
  const std::string_view name = TrimView(account);
  const std::string_view secret = TrimView(password);
  if (!IsAccountName(name) || !IsPassword(secret)) return std::nullopt;
  return verified_.Find(name, secret);
}

CAccounts::SignInOutcome CAccounts::SignIn(std::string_view account, std::string_view password,
                                           std::string_view peer) {
  const std::string_view name = TrimView(account);
  const std::string_view secret = TrimView(password);
  if (!IsAccountName(name) || !IsPassword(secret)) return {SignInResult::Wrong, 0};
  // A user who signed in a moment ago is never slowed by someone guessing at the account.
  if (const auto known = verified_.Find(name, secret)) return {SignInResult::Ok, *known};

  const std::string fingerprint = verified_.Fingerprint(name, secret);
  std::promise<SignInOutcome> mine;
  {
    std::unique_lock<std::mutex> lock(checksMutex_);
    if (const auto running = checks_.find(fingerprint); running != checks_.end()) {
      const std::shared_future<SignInOutcome> outcome = running->second;
      lock.unlock();
      return outcome.get();
    }
    checks_.emplace(fingerprint, mine.get_future().share());
  }
  auto finish = [&] {
    std::lock_guard<std::mutex> lock(checksMutex_);
    checks_.erase(fingerprint);
  };
  try {
    const SignInOutcome outcome = Check(name, secret, peer);
    finish();
    mine.set_value(outcome);
    return outcome;
  } catch (...) {
    finish();
    mine.set_exception(std::current_exception());
    throw;
  }
}

CAccounts::SignInOutcome CAccounts::Check(std::string_view name, std::string_view secret, std::string_view peer) {
  // Each check is paid for before it runs, so that a burst of guesses cannot
  // pass the limits while the first ones are still being checked; a right
  // password, a busy refusal or a failing store gives the attempts back.
  const std::string peerKey = PeerKey(peer);
  std::string pairKey = peerKey;
  pairKey += '\n';
  pairKey += name;
  if (!failedPerPeer_->Take(peerKey)) return {SignInResult::TooMany, 0};
  if (!failedPerAccount_->Take(pairKey)) {
    failedPerPeer_->Give(peerKey);
    return {SignInResult::TooMany, 0};
  }
  bool refund = true;
  struct Refund {
    CAccounts& self;
    const std::string& peerKey;
    const std::string& pairKey;
    const bool& due;
    ~Refund() {
      if (!due) return;
      self.failedPerPeer_->Give(peerKey);
      self.failedPerAccount_->Give(pairKey);
    }
  } refundOnExit{*this, peerKey, pairKey, refund};

  const std::optional<CStorage::Account> stored = db_.FindAccount(name);
  const bool match = hasher_.Verify(stored ? stored->passwordHash : dummyHash_, secret, peerKey) && stored;
  if (!match) {
    refund = false;
    return {SignInResult::Wrong, 0};
  }
  verified_.Remember(name, secret, stored->id);
  return {SignInResult::Ok, stored->id};
}

}  // namespace domivex::server
