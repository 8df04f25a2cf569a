#pragma once
// What the plan script reads most, kept in memory: each account's title block
// (the list reply's lines, oldest save first) and the plans fetched lately.
// Only for a store that this process alone writes. The writer hands in each
// committed change in commit order: the list is edited in place, the plan is
// dropped. A read that raced a change is not kept.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace domivex::server {

class CReadCache {
 public:
  using Bytes = std::shared_ptr<const std::string>;

  // Holds at most `maxBytes` of titles and contents; beyond that it starts over.
  explicit CReadCache(size_t maxBytes) : maxBytes_(maxBytes) {}

  // What a read must hand back to Keep: the changes counted so far.
  uint64_t Ticket() const;

  Bytes Titles(int64_t account) const;
  Bytes Plan(int64_t account, std::string_view title) const;
  // Kept only when nothing changed since `ticket`.
  void KeepTitles(int64_t account, Bytes titles, uint64_t ticket);
  void KeepPlan(int64_t account, std::string_view title, Bytes content, uint64_t ticket);

  struct Change {
    int64_t account;
    std::string title;
    bool deleted;  // else saved: the title moves to the end of the list
  };
  // Committed changes, in commit order.
  void Committed(const std::vector<Change>& changes);
  // A change whose outcome is not known: its list and plan are read again.
  void Forget(int64_t account, std::string_view title);

  size_t BytesHeld() const;

 private:
  struct Account {
    Bytes titles;
    std::unordered_map<std::string, Bytes> plans;
  };
  void MakeRoom(size_t more);
  void DropPlan(Account& entry, const std::string& title);

  const size_t maxBytes_;
  mutable std::mutex mutex_;
  uint64_t changes_ = 0;
  size_t bytes_ = 0;
  std::unordered_map<int64_t, Account> accounts_;
};

}  // namespace domivex::server
