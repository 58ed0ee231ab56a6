/*
 * Counts allocations down through the replaced global operator new and throws once when the count
 * set by fail_allocation_after runs out; allocation_failed stops the count and reports the throw.
 */
#include "retrieval/testing/allocation_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Allocations still to pass before the failing one; negative when none is to fail.
std::atomic<long long> g_allocations_left{-1};
std::atomic<bool> g_failed{false};

void* allocate(std::size_t size) {
  // With a skip of 2, two allocations see 2 and 1 and pass; the third takes 0 and throws, leaving
  // -1, so later ones pass.
  if (g_allocations_left.load(std::memory_order_relaxed) >= 0 &&
      g_allocations_left.fetch_sub(1) == 0) {
    g_failed.store(true);
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tess::retrieval::testing {

void fail_allocation_after(size_t skip) {
  // Cleared before arming, or a failure on another thread could be erased.
  g_failed.store(false);
  g_allocations_left.store(static_cast<long long>(skip));
}

bool allocation_failed() {
  g_allocations_left.store(-1);
  return g_failed.load();
}

}  // namespace tess::retrieval::testing
