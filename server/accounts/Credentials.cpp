/*
 * Runs password hashes on a fixed pool of threads and remembers verified credentials under a keyed
 * digest. Hash and Verify pass their work to Run, which counts it against the limits, queues it
 * under the asker's key and blocks until a thread in Work has executed it. The credential cache
 * has a lock of its own and computes its digests before taking it.
 */
#include "accounts/Credentials.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace domivex::server {

CPasswordHasher::CPasswordHasher(Cost cost, int threads, int queue, int perKey)
    : cost_(cost),
      queueLimit_(static_cast<size_t>(std::max(queue, 0))),
      perKeyLimit_(static_cast<size_t>(std::max(perKey, 1))) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  for (int i = 0; i < std::max(threads, 1); ++i) threads_.emplace_back([this] { Work(); });
}

CPasswordHasher::~CPasswordHasher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock: a worker that has just found nothing to do could otherwise fall asleep
    // after the notification and never be joined.
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void CPasswordHasher::Work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
      // No turns after waking means stopping_ is set. While jobs remain, a stopping worker goes on
      // serving them, so callers blocked in Run are released.
      if (turns_.empty()) return;
      // The asker whose turn it is gives one check; with more waiting it goes to the back.
      std::string key = std::move(turns_.front());
      turns_.pop_front();
      const auto waiting = jobs_.find(key);
      job = std::move(waiting->second.front());
      waiting->second.pop_front();
      if (waiting->second.empty()) {
        jobs_.erase(waiting);
      } else {
        // With three checks queued by A and then one by B, the order is A, B, A, A.
        turns_.push_back(std::move(key));
      }
    }
    // Runs with mutex_ released: other checks can start meanwhile, and the job takes that mutex
    // itself to lower the counts.
    job();
  }
}

void CPasswordHasher::Run(const std::function<void()>& job, std::string_view askedBy) {
  std::mutex doneMutex;
  std::condition_variable doneSignal;
  bool done = false;
  const std::string key(askedBy);
  {
    // With 2 threads and a queue of 16, the 19th check pending at once is refused.
    std::lock_guard<std::mutex> lock(mutex_);
    // Checks running or waiting; beyond one per thread they are the queue.
    if (pending_ >= queueLimit_ + threads_.size() || stopping_) throw HasherBusy();
    // perKeyLimit_ is at least 1, so a fresh entry of 0 is never refused and left behind.
    size_t& mine = pendingPerKey_[key];
    if (mine >= perKeyLimit_) throw HasherBusy();
    ++mine;
    ++pending_;
    auto& waiting = jobs_[key];
    // A key stands in turns_ once, however many checks it has waiting; Work relies on finding a
    // job for each turn.
    if (waiting.empty()) turns_.push_back(key);
    // Captures this call's locals by reference, which holds because Run does not return before
    // done is set.
    waiting.emplace_back([&] {
      job();
      {
        std::lock_guard<std::mutex> poolLock(mutex_);
        --pending_;
        const auto it = pendingPerKey_.find(key);
        if (--it->second == 0) pendingPerKey_.erase(it);
      }
      // Notified with doneMutex held, as the caller could otherwise see done, return and destroy
      // doneSignal too early.
      std::lock_guard<std::mutex> doneLock(doneMutex);
      done = true;
      doneSignal.notify_one();
    });
  }
  wake_.notify_one();
  std::unique_lock<std::mutex> lock(doneMutex);
  doneSignal.wait(lock, [&] { return done; });
}

std::string CPasswordHasher::Hash(std::string_view password, std::string_view key) {
  char out[crypto_pwhash_STRBYTES];
  bool made = false;
  // Each call draws a new salt, so equal passwords give different strings; only Verify can compare
  // them.
  Run([&] { made = crypto_pwhash_str(out, password.data(), password.size(), cost_.ops, cost_.memory) == 0; }, key);
  return made ? std::string(out) : std::string();
}

bool CPasswordHasher::Verify(std::string_view encodedHash, std::string_view password, std::string_view key) {
  // libsodium wants the encoded hash zero-terminated within its fixed size.
  if (encodedHash.empty() || encodedHash.size() >= crypto_pwhash_STRBYTES) return false;
  char stored[crypto_pwhash_STRBYTES] = {};
  std::memcpy(stored, encodedHash.data(), encodedHash.size());
  bool match = false;
  Run([&] { match = crypto_pwhash_str_verify(stored, password.data(), password.size()) == 0; }, key);
  return match;
}

size_t CCredentialCache::DigestHash::operator()(const Digest& digest) const {
  // The digest is already uniformly random; its first bytes make a fine bucket index.
  size_t value;
  std::memcpy(&value, digest.data(), sizeof value);
  return value;
}

CCredentialCache::CCredentialCache(std::chrono::seconds lifetime, size_t capacity, Clock clock)
    : lifetime_(lifetime), capacity_(capacity), clock_(std::move(clock)) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  crypto_generichash_keygen(key_);
}

CCredentialCache::~CCredentialCache() { sodium_memzero(key_, sizeof key_); }

CCredentialCache::Digest CCredentialCache::KeyOf(std::string_view account, std::string_view password) const {
  // The account's length goes first so that no two (account, password) pairs share an input.
  const uint32_t length = static_cast<uint32_t>(account.size());
  // Without the prefix, "ab" with "c" and "a" with "bc" would both hash abc; the lengths 2 and 1
  // keep them apart.
  unsigned char prefix[4] = {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                             static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
  crypto_generichash_state state;
  crypto_generichash_init(&state, key_, sizeof key_, crypto_generichash_BYTES);
  crypto_generichash_update(&state, prefix, sizeof prefix);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(account.data()), account.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(password.data()), password.size());
  Digest digest;
  crypto_generichash_final(&state, digest.data(), digest.size());
  sodium_memzero(&state, sizeof state);
  return digest;
}

std::optional<int64_t> CCredentialCache::Find(std::string_view account, std::string_view password) {
  const Digest key = KeyOf(account, password);
  const auto now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // Finding an entry does not extend it, so a pair in steady use still expires on time.
  if (it->second.expires <= now) {
    entries_.erase(it);
    return std::nullopt;
  }
  return it->second.accountId;
}

void CCredentialCache::Remember(std::string_view account, std::string_view password, int64_t accountId) {
  // With no capacity, the eviction below would try to erase from an empty map.
  if (capacity_ == 0) return;
  const Digest key = KeyOf(account, password);
  const auto now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  // Renewing a known pair adds no entry, so nothing is evicted for it.
  if (entries_.size() >= capacity_ && entries_.find(key) == entries_.end()) {
    DropExpired(now);
    // Still full of live entries: forget the one closest to expiry.
    if (entries_.size() >= capacity_) {
      entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.expires < b.second.expires;
      }));
    }
  }
  entries_[key] = Entry{accountId, now + lifetime_};
}

std::string CCredentialCache::Fingerprint(std::string_view account, std::string_view password) const {
  const Digest digest = KeyOf(account, password);
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

size_t CCredentialCache::Size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

// The caller holds mutex_.
void CCredentialCache::DropExpired(std::chrono::steady_clock::time_point now) {
  std::erase_if(entries_, [now](const auto& entry) { return entry.second.expires <= now; });
}

}  // namespace domivex::server
