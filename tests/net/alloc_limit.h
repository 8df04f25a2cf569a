#pragma once
// Makes memory run out on purpose: while an object of this class lives, every
// operator new on the current thread asking for more than `bytes` throws
// std::bad_alloc. Other threads and malloc are untouched.
#include <cstddef>

namespace nettest {

class FailLargeAllocations {
 public:
  explicit FailLargeAllocations(std::size_t bytes);
  ~FailLargeAllocations();
  FailLargeAllocations(const FailLargeAllocations&) = delete;
  FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;

 private:
  std::size_t previous_;
};

}  // namespace nettest
