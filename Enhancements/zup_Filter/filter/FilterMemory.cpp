// FilterMemory.cpp - heap blocks of the engine, with a fault seam for the tests.
#include "zup_Filter/filter/FilterMemory.h"

#include <atomic>
#include <cstdlib>

namespace filter {
namespace {
// Allocations left before the injected fault; negative when no fault is armed.
std::atomic<int> allocations_before_fault{-1};

bool FaultIsDue() {
  int left = allocations_before_fault.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) return true;
    if (allocations_before_fault.compare_exchange_weak(left, left - 1)) return false;
  }
  return false;
}
}  // namespace

void* AllocateBlock(size_t bytes) {
  if (FaultIsDue()) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void ReleaseBlock(void* block) { std::free(block); }

void InjectAllocationFault(int successes) {
  allocations_before_fault.store(successes < 0 ? -1 : successes);
}

}  // namespace filter
