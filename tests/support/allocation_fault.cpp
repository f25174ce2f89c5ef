/*
 * Replaces global operator new with a countdown per thread: FailAllocation arms it, the allocation
 * that brings it to zero throws std::bad_alloc and sets a flag, and AllocationFailed reports that
 * flag and disarms.
 */
#include "support/allocation_fault.h"

#include <cstdlib>
#include <new>

namespace {

thread_local long t_countdown = 0;  // allocations left before the failing one; 0: disarmed
thread_local bool t_failed = false;

}  // namespace

namespace tarnivelle::testing {

void FailAllocation(long n) {
  t_countdown = n;
  t_failed = false;
}

bool AllocationFailed() {
  t_countdown = 0;
  const bool failed = t_failed;
  t_failed = false;
  return failed;
}

}  // namespace tarnivelle::testing

void* operator new(std::size_t size) {
  if (t_countdown > 0 && --t_countdown == 0) {
    t_failed = true;
    throw std::bad_alloc();
  }
  // A zero-byte request asks malloc for one byte.
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
