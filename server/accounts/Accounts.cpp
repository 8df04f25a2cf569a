#include "accounts/Accounts.h"

#include "Limits.h"
#include "Rules.h"
#include "common/TextEncode.h"

#include <ctime>
#include <utility>
#include <vector>

namespace domivex::server {

namespace {

// Long enough for a working session, short enough that a changed situation
// (a restart, a wrong guess) is not remembered for long.
constexpr std::chrono::minutes kVerifiedLifetime{5};
constexpr size_t kVerifiedCapacity = 4096;
// Beyond this many, the memory of notes starts afresh: forgetting costs a repeated note.
constexpr size_t kNotedCapacity = 100000;

int64_t WallSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t Seconds(std::chrono::hours span) { return std::chrono::duration_cast<std::chrono::seconds>(span).count(); }

// Attempts taken from limiters, given back when it goes out of scope unless kept:
// a right password, a busy refusal or a failing store costs no attempt.
class CAttempts {
 public:
  CAttempts() = default;
  ~CAttempts() {
    if (kept_) return;
    for (auto& [limiter, key] : taken_) limiter->Give(key);
  }
  CAttempts(const CAttempts&) = delete;
  CAttempts& operator=(const CAttempts&) = delete;
  // False (nothing taken) when the bucket is empty.
  bool Take(CLimiter& limiter, std::string key) {
    if (!limiter.Take(key)) return false;
    taken_.emplace_back(&limiter, std::move(key));
    return true;
  }
  void Keep() { kept_ = true; }

 private:
  std::vector<std::pair<CLimiter*, std::string>> taken_;
  bool kept_ = false;
};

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
      failedPerAccount_(MakeLimiter(db, "signin-name", limits::kFailedSignInsPerAccount,
                                    limits::kFailedSignInAccountRefill)),
      failedFromKnown_(MakeLimiter(db, "signin-known", limits::kFailedSignInsPerAccount,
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
  const std::string_view name = TrimView(account);
  const std::string_view secret = TrimView(password);
  return IsAccountName(name) && IsPassword(secret) && verified_.Find(name, secret).has_value();
}

std::optional<int64_t> CAccounts::RememberedId(std::string_view account, std::string_view password,
                                               std::string_view peer) {
  const std::string_view name = TrimView(account);
  const std::string_view secret = TrimView(password);
  if (!IsAccountName(name) || !IsPassword(secret)) return std::nullopt;
  const std::optional<int64_t> known = verified_.Find(name, secret);
  if (known) NoteSignIn(*known, PeerKey(peer), std::nullopt);
  return known;
}

void CAccounts::NoteSignIn(int64_t accountId, const std::string& peerKey, std::optional<int64_t> seen) {
  const auto now = std::chrono::steady_clock::now();
  std::string key = std::to_string(accountId);
  key += '\n';
  key += peerKey;
  {
    std::lock_guard<std::mutex> lock(notedMutex_);
    const auto it = noted_.find(key);
    if (it != noted_.end() && now - it->second < limits::kKnownAddressRenewal) return;
    if (noted_.size() >= kNotedCapacity) noted_.clear();
    noted_[key] = now;
  }
  const int64_t wall = WallSeconds();
  if (seen && wall - *seen < Seconds(limits::kKnownAddressRenewal)) return;
  db_.NoteAddress(accountId, peerKey, wall, wall - Seconds(limits::kKnownAddressLifetime));
}

CAccounts::SignInOutcome CAccounts::SignIn(std::string_view account, std::string_view password,
                                           std::string_view peer) {
  const std::string_view name = TrimView(account);
  const std::string_view secret = TrimView(password);
  if (!IsAccountName(name) || !IsPassword(secret)) return {SignInResult::Wrong, 0};
  // A user who signed in a moment ago is never slowed by someone guessing at the account.
  if (const auto known = verified_.Find(name, secret)) {
    NoteSignIn(*known, PeerKey(peer), std::nullopt);
    return {SignInResult::Ok, *known};
  }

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
  // pass the limits while the first ones are still being checked.
  const std::string peerKey = PeerKey(peer);
  CAttempts attempts;
  if (!attempts.Take(*failedPerPeer_, peerKey)) return {SignInResult::TooMany, 0};
  const std::optional<CStorage::Account> stored = db_.FindAccount(name);
  // An address the account signed in from lately has attempts of its own;
  // any other shares the account's with every address guessing at it.
  const std::optional<int64_t> seen = stored ? db_.AddressSeen(stored->id, peerKey) : std::nullopt;
  const bool known = seen && WallSeconds() - *seen < Seconds(limits::kKnownAddressLifetime);
  std::string key(name);
  if (known) {
    key += '\n';
    key += peerKey;
  }
  if (!attempts.Take(known ? *failedFromKnown_ : *failedPerAccount_, std::move(key))) {
    return {SignInResult::TooMany, 0};
  }

  const bool match = hasher_.Verify(stored ? stored->passwordHash : dummyHash_, secret, peerKey) && stored;
  if (!match) {
    attempts.Keep();
    return {SignInResult::Wrong, 0};
  }
  verified_.Remember(name, secret, stored->id);
  NoteSignIn(stored->id, peerKey, seen);
  return {SignInResult::Ok, stored->id};
}

}  // namespace domivex::server
