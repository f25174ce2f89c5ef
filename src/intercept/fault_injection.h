#pragma once
// A seam for tests of the callers' failure paths: makes commits fail as a
// real one can (a thread that cannot be suspended, a page that stays
// read-only), before anything is written. Never used by the product.
#include <windows.h>

namespace tarnivelle::intercept::testing {

// The next `count` commits fail with `error` and change nothing; 0 ends it.
void FailCommits(LONG error, int count = 1);

}  // namespace tarnivelle::intercept::testing
