/*
 * Limits how often a key may act, with a token bucket per key that starts full and regains one
 * token per refill_ period. Buckets are brought up to date only when touched, so no timer is
 * needed, and their number is bounded by maxKeys_. PeerKey turns a client address into such a key.
 */
#include "accounts/RateLimiter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <iterator>

namespace domivex::server {

CRateLimiter::CRateLimiter(int capacity, std::chrono::seconds refill, size_t maxKeys, Clock clock)
    : capacity_(std::max(capacity, 1)), refill_(refill), maxKeys_(std::max<size_t>(maxKeys, 1)), clock_(std::move(clock)) {}

void CRateLimiter::Refill(Bucket& bucket, std::chrono::steady_clock::time_point now) const {
  // Callers read the clock before locking, so an older time can arrive late; moving updated back
  // would credit the same span twice.
  if (now <= bucket.updated) return;
  // With a refill of 60 seconds, 90 seconds earn 1.5 tokens; a refill of zero fills the bucket at
  // once.
  const double gained = refill_.count() > 0 ? std::chrono::duration<double>(now - bucket.updated) / refill_ : capacity_;
  bucket.tokens = std::min(capacity_, bucket.tokens + gained);
  bucket.updated = now;
}

void CRateLimiter::MakeRoom(std::chrono::steady_clock::time_point now) {
  // Full buckets carry no information: forgetting them changes nothing.
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    Refill(it->second, now);
    it = it->second.tokens >= capacity_ ? buckets_.erase(it) : std::next(it);
  }
  // Still too many: forget the fullest, which are nearest to forgiven anyway.
  while (buckets_.size() >= maxKeys_) {
    buckets_.erase(std::max_element(buckets_.begin(), buckets_.end(), [](const auto& a, const auto& b) {
      return a.second.tokens < b.second.tokens;
    }));
  }
}

CRateLimiter::Bucket& CRateLimiter::Current(std::string_view key, std::chrono::steady_clock::time_point now) {
  auto it = buckets_.find(std::string(key));
  if (it == buckets_.end()) {
    // Done before the insertion, or the new bucket, being full, would be dropped itself.
    if (buckets_.size() >= maxKeys_) MakeRoom(now);
    it = buckets_.emplace(std::string(key), Bucket{capacity_, now}).first;
  }
  Refill(it->second, now);
  return it->second;
}

bool CRateLimiter::Take(std::string_view key) {
  const auto now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  Bucket& bucket = Current(key, now);
  if (bucket.tokens < 1) return false;
  bucket.tokens -= 1;
  return true;
}

void CRateLimiter::Give(std::string_view key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = buckets_.find(std::string(key));
  // A missing bucket already counts as full, so there is nothing to give back.
  if (it != buckets_.end()) it->second.tokens = std::min(capacity_, it->second.tokens + 1);
}

bool CRateLimiter::Allows(std::string_view key) {
  const auto now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = buckets_.find(std::string(key));
  // An unknown key is not given a bucket just for asking.
  if (it == buckets_.end()) return true;
  Refill(it->second, now);
  return it->second.tokens >= 1;
}

void CRateLimiter::Spend(std::string_view key) {
  const auto now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  Bucket& bucket = Current(key, now);
  // Unlike Take, this goes into debt: with capacity 5 the balance can fall to -5, and Take then
  // needs six refills.
  bucket.tokens = std::max(-capacity_, bucket.tokens - 1);
}

size_t CRateLimiter::Keys() {
  std::lock_guard<std::mutex> lock(mutex_);
  return buckets_.size();
}

std::string PeerKey(std::string_view address) {
  in6_addr v6{};
  const std::string text(address);
  if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  // An IPv4 address in IPv6 form counts as that IPv4 address.
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    char v4[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &v6.s6_addr[12], v4, sizeof v4);
    return v4;
  }
  // Keeps the first 64 bits, so that changing the lower half of an address does not earn a fresh
  // bucket.
  std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), 0);
  char out[INET6_ADDRSTRLEN] = "";
  inet_ntop(AF_INET6, &v6, out, sizeof out);
  return std::string(out) + "/64";
}

}  // namespace domivex::server
