#pragma once
// This build's tag, as version.dll shows it, for the tests that check where
// it appears.

namespace tarnivelle::testing {

// Compiled in a file of its own (build_tag.cpp): the tag changes with every
// commit, and then only that file compiles again, not the tests that use it.
const char* BuildTag();

}  // namespace tarnivelle::testing
