#pragma once
#include <windows.h>

#include "support/patience.h"

namespace tarnivelle::testing {

// How long a message box may stay open. Tests that provoke one close it at
// once, as a user would press OK; this only has to outlast a slow, busy
// machine, and a test's own patience while its box is open, so that such a
// test fails on its own terms.
inline constexpr DWORD kBoxGraceMs = kPatienceMs + 30000;

// Starts a thread that ends this process as failed, printing the box's
// title and text, once a message box of this process, or of a process it
// started, has stayed open for graceMs. Without it a box left open holds
// the program until the test runner's time-out and says nothing about why.
void StartBoxWatchdog(DWORD graceMs = kBoxGraceMs);
// Ends the watchdog's thread; the tests are over.
void StopBoxWatchdog();

}  // namespace tarnivelle::testing
