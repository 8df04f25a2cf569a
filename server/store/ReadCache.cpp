/*
 * Holds title lists and plan contents in memory per account, as shared blocks, behind one mutex
 * and within a byte limit. A caller takes a ticket before reading the storage and hands it in with
 * the result, which is kept only if no change was reported in between. Committed edits cached
 * lists in place of a new read, while Forget drops them. When room runs out, the whole cache is
 * emptied.
 */
#include "store/ReadCache.h"

namespace domivex::server {

uint64_t CReadCache::Ticket() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return changes_;
}

CReadCache::Bytes CReadCache::Titles(int64_t account) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = accounts_.find(account);
  return it == accounts_.end() ? nullptr : it->second.titles;
}

CReadCache::Bytes CReadCache::Plan(int64_t account, std::string_view title) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = accounts_.find(account);
  if (it == accounts_.end()) return nullptr;
  const auto plan = it->second.plans.find(std::string(title));
  return plan == it->second.plans.end() ? nullptr : plan->second;
}

void CReadCache::KeepTitles(int64_t account, Bytes titles, uint64_t ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The counter covers all accounts, so a change to another account also turns this result away.
  // With a limit of 1000 bytes, a list over 250 is not kept.
  if (ticket != changes_ || titles->size() > maxBytes_ / 4) return;
  Account& entry = accounts_[account];
  if (entry.titles) return;
  MakeRoom(titles->size());
  bytes_ += titles->size();
  // Looked up anew because MakeRoom may have cleared the map and left `entry` dangling.
  accounts_[account].titles = std::move(titles);
}

void CReadCache::KeepPlan(int64_t account, std::string_view title, Bytes content, uint64_t ticket) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t size = title.size() + content->size();
  if (ticket != changes_ || size > maxBytes_ / 4) return;
  if (accounts_[account].plans.count(std::string(title))) return;
  MakeRoom(size);
  // Title plus content, the same sum DropPlan takes off again.
  bytes_ += size;
  accounts_[account].plans.emplace(std::string(title), std::move(content));
}

void CReadCache::Committed(const std::vector<Change>& changes) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++changes_;
  for (const Change& change : changes) {
    const auto it = accounts_.find(change.account);
    if (it == accounts_.end()) continue;
    Account& entry = it->second;
    DropPlan(entry, change.title);
    // Without a cached list there is nothing to edit; one title alone would pass for the full
    // list.
    if (!entry.titles) continue;
    // Readers may still hold the old block: the edit goes into a new one.
    auto titles = std::make_shared<std::string>();
    titles->reserve(entry.titles->size() + change.title.size() + 2);
    std::string_view rest = *entry.titles;
    while (!rest.empty()) {
      const size_t end = rest.find("\r\n");
      const std::string_view line = rest.substr(0, end);
      // A saved title moves to the end without doubling: saving A turns "A\r\nB\r\n" into
      // "B\r\nA\r\n".
      if (line != change.title) {
        titles->append(line);
        titles->append("\r\n");
      }
      // Needed before the next step, where npos + 2 would wrap round to 1.
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 2);
    }
    if (!change.deleted) {
      titles->append(change.title);
      titles->append("\r\n");
    }
    bytes_ = bytes_ - entry.titles->size() + titles->size();
    entry.titles = std::move(titles);
  }
  // Edited lists may have grown past the limit.
  MakeRoom(0);
}

void CReadCache::Forget(int64_t account, std::string_view title) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++changes_;
  const auto it = accounts_.find(account);
  if (it == accounts_.end()) return;
  Account& entry = it->second;
  if (entry.titles) bytes_ -= entry.titles->size();
  entry.titles.reset();
  DropPlan(entry, std::string(title));
  if (entry.plans.empty()) accounts_.erase(it);
}

void CReadCache::DropPlan(Account& entry, const std::string& title) {
  const auto plan = entry.plans.find(title);
  if (plan == entry.plans.end()) return;
  bytes_ -= plan->first.size() + plan->second->size();
  entry.plans.erase(plan);
}

size_t CReadCache::BytesHeld() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

// Starting over is cheap and keeps the bound exact; what is read again comes
// back on its next read.
void CReadCache::MakeRoom(size_t more) {
  if (bytes_ + more <= maxBytes_) return;
  // Entries of the account being kept may go too: the callers look it up again.
  accounts_.clear();
  bytes_ = 0;
}

}  // namespace domivex::server
