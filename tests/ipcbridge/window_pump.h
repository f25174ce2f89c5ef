#pragma once
// Runs the calling thread's window messages, as a game's message loop does,
// until a condition holds.
#include <windows.h>

#include <chrono>
#include <functional>

namespace tarnivelle::testing {

// False when `done` still does not hold after `patience`.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return true;
}

}  // namespace tarnivelle::testing
