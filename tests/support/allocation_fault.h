#pragma once
// A failed allocation on demand: a program that links allocation_fault.cpp
// replaces operator new, and a test arms it to throw std::bad_alloc at the
// n-th allocation of the arming thread. Other threads are never failed.
namespace tarnivelle::testing {

// Fails the n-th allocation through operator new on this thread, counting
// from this call; 0 disarms.
void FailAllocation(long n);
// Whether the armed allocation failed since the last FailAllocation; disarms.
bool AllocationFailed();

}  // namespace tarnivelle::testing
