#pragma once
// The main of every test program: Google Test with guards that make a crash
// or a forgotten message box fail the run instead of ending it quietly.

namespace tarnivelle::testing {

// Runs every test (after InitGoogleTest) and returns main's exit code. A
// program with a main of its own calls this instead of RUN_ALL_TESTS.
int RunAllTests(int argc, char** argv);

}  // namespace tarnivelle::testing
