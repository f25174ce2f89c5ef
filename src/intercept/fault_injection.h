#pragma once
// Seams for tests of the interception layer and of its callers. Never used
// by the product.
#include <windows.h>

#include <cstddef>

namespace tarnivelle::intercept::testing {

// The next `count` commits fail with `error` and change nothing; 0 ends it.
// The failure comes as late as a real one can: after the pages were made
// writable and the named threads were held and moved, so all of that is
// undone as well.
void FailCommits(LONG error, int count = 1);

// Called after each store a commit makes (to code, to a trampoline or to a
// caller's pointer) with the range it covered, in the order they happen,
// while the named threads are held: it must not allocate, lock or wait.
// Null ends it.
using WriteObserver = void (*)(const void* address, std::size_t size);
void ObserveCommitWrites(WriteObserver observer);

}  // namespace tarnivelle::intercept::testing
