#pragma once
// Token buckets per key (an account name, a peer address): each key may spend
// `capacity` attempts at once and gets one back every `refill`.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace domivex::server {

// A limit on attempts per key: kept in this server's memory (CRateLimiter),
// or in a store that several servers share, so that it holds for all of them.
class CLimiter {
 public:
  virtual ~CLimiter() = default;
  // Spends one attempt of `key`; false (nothing spent) when its bucket is empty.
  virtual bool Take(std::string_view key) = 0;
  // Gives back an attempt taken before (e.g. a form that could not be stored).
  virtual void Give(std::string_view key) = 0;
};

class CRateLimiter final : public CLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  CRateLimiter(int capacity, std::chrono::seconds refill, size_t maxKeys, Clock clock = std::chrono::steady_clock::now);

  bool Take(std::string_view key) override;
  void Give(std::string_view key) override;
  // For limits on failures, counted once the outcome is known: whether `key`
  // has an attempt left, and the spending of one after a failure. Failures
  // that were already under way when the bucket ran dry drive it below zero,
  // down to minus its capacity, so that a burst waits out its full cost.
  bool Allows(std::string_view key);
  void Spend(std::string_view key);
  size_t Keys();

 private:
  struct Bucket {
    double tokens;
    std::chrono::steady_clock::time_point updated;
  };
  void Refill(Bucket& bucket, std::chrono::steady_clock::time_point now) const;
  void MakeRoom(std::chrono::steady_clock::time_point now);
  // The key's bucket, refilled to `now`; a new key starts full. Called under the lock.
  Bucket& Current(std::string_view key, std::chrono::steady_clock::time_point now);

  double capacity_;
  std::chrono::duration<double> refill_;
  size_t maxKeys_;
  Clock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

// The key of a peer address: IPv4 as it is, IPv6 by its /64 network, since
// one host commonly holds a whole /64.
std::string PeerKey(std::string_view address);

}  // namespace domivex::server
