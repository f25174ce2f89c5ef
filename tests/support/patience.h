#pragma once
// How long a test waits for something that must happen: a thread to make
// progress, a call to return, a process to end. Only a fault runs into it;
// under the emulator on a machine loaded to twice its cores everything is
// many times slower, but never this slow. Tests that test a time-out choose
// their own.
#include <windows.h>

#include <chrono>

namespace tarnivelle::testing {

inline constexpr std::chrono::milliseconds kPatience{60000};
inline constexpr DWORD kPatienceMs = static_cast<DWORD>(kPatience.count());

}  // namespace tarnivelle::testing
