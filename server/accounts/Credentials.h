#pragma once
// Password hashing (Argon2id) and the short-lived memory of verified sign-ins.
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <condition_variable>
#include <deque>
#include <stdexcept>
#include <thread>
#include <vector>
#include <string>
#include <string_view>
#include <unordered_map>

namespace domivex::server {

// Thrown when the password checks already queued fill the queue: the request
// is refused at once instead of waiting behind them.
class HasherBusy : public std::runtime_error {
 public:
  HasherBusy() : std::runtime_error("password checks queue full") {}
};

// Argon2id through libsodium on a few threads of its own. Each hash takes tens
// of megabytes and a good part of a core for a moment, so only `threads` run
// at once, at most `queue` more wait, and the callers' threads only wait.
// Every check names who asked (a peer key): one asker has at most `perKey`
// checks running or waiting, and the threads take the askers in turn, so that
// one address sending many guesses cannot keep everyone else out.
class CPasswordHasher {
 public:
  struct Cost {
    unsigned long long ops;
    size_t memory;
  };
  static Cost InteractiveCost() { return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE}; }
  // The smallest cost libsodium allows; only for the test switch of qdserver.
  static Cost MinimumCost() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

  explicit CPasswordHasher(Cost cost, int threads = 2, int queue = 16, int perKey = 4);
  ~CPasswordHasher();
  CPasswordHasher(const CPasswordHasher&) = delete;
  CPasswordHasher& operator=(const CPasswordHasher&) = delete;

  // The encoded hash (algorithm, parameters, salt, digest); empty when memory
  // ran out. `key` names the asker. Throws HasherBusy.
  std::string Hash(std::string_view password, std::string_view key = {});
  // Checks against an encoded hash; also accepts hashes made with another cost.
  // Throws HasherBusy.
  bool Verify(std::string_view encodedHash, std::string_view password, std::string_view key = {});

 private:
  // Runs `job` on a hashing thread and waits for it.
  void Run(const std::function<void()>& job, std::string_view key);
  void Work();

  Cost cost_;
  size_t queueLimit_;
  size_t perKeyLimit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Waiting checks per asker, and the askers with waiting checks in the order they are served.
  std::unordered_map<std::string, std::deque<std::function<void()>>> jobs_;
  std::deque<std::string> turns_;
  // Checks running or waiting, in all and per asker.
  std::unordered_map<std::string, size_t> pendingPerKey_;
  size_t pending_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Remembers, for a few minutes, that an account name and password were
// verified, so that the client's every request does not pay for Argon2id.
// Entries are keyed by a BLAKE2b hash under a key made at start-up and kept
// only in memory: neither the password nor anything it could be recovered
// from without that key is stored. Only successful checks are remembered.
class CCredentialCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  CCredentialCache(std::chrono::seconds lifetime, size_t capacity, Clock clock = std::chrono::steady_clock::now);
  ~CCredentialCache();
  CCredentialCache(const CCredentialCache&) = delete;
  CCredentialCache& operator=(const CCredentialCache&) = delete;

  // The account id remembered for this name and password, if not yet expired.
  std::optional<int64_t> Find(std::string_view account, std::string_view password);
  void Remember(std::string_view account, std::string_view password, int64_t accountId);
  size_t Size();
  // The key this cache files a name and password under (a keyed hash), for
  // telling apart checks of the same credentials without keeping them.
  std::string Fingerprint(std::string_view account, std::string_view password) const;

 private:
  using Digest = std::array<unsigned char, crypto_generichash_BYTES>;
  struct DigestHash {
    size_t operator()(const Digest& digest) const;
  };
  struct Entry {
    int64_t accountId;
    std::chrono::steady_clock::time_point expires;
  };
  Digest KeyOf(std::string_view account, std::string_view password) const;
  void DropExpired(std::chrono::steady_clock::time_point now);

  std::chrono::seconds lifetime_;
  size_t capacity_;
  Clock clock_;
  unsigned char key_[crypto_generichash_KEYBYTES];
  std::mutex mutex_;
  std::unordered_map<Digest, Entry, DigestHash> entries_;
};

}  // namespace domivex::server
