// Replaces the global operator new and delete of the test program (plain,
// sized and nothrow forms, so that no allocation of the sanitizer's meets a
// release of ours) with malloc and free plus a per-thread size limit. Under the
// sanitizers malloc and free are still checked.
#include "net/alloc_limit.h"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t failAbove = 0;  // 0: no limit

void* Allocate(std::size_t size) {
  if (failAbove != 0 && size > failAbove) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

namespace nettest {
FailLargeAllocations::FailLargeAllocations(std::size_t bytes) : previous_(failAbove) { failAbove = bytes; }
FailLargeAllocations::~FailLargeAllocations() { failAbove = previous_; }
}  // namespace nettest

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
