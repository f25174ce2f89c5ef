#pragma once
// One interception at a time for the tests: pass-through detours that count
// their calls and reach the real code through `g_real`.
#include <atomic>

#include "function_starts.h"
#include "intercept/detours.h"

namespace fixture {

inline void* g_real = nullptr;
inline std::atomic<int> g_hits{0};

inline int __cdecl CdeclDetour(int x) {
  ++g_hits;
  return reinterpret_cast<Cdecl>(g_real)(x);
}

inline int __attribute__((fastcall)) FastcallDetour(int x) {
  ++g_hits;
  return reinterpret_cast<Fastcall>(g_real)(x);
}

// One transaction attaching or detaching `detour` at g_real; `other` names a
// thread besides the current one to hold during the commit.
inline LONG Transact(bool attach, void* detour, HANDLE other = nullptr) {
  if (LONG error = DetourTransactionBegin(); error != NO_ERROR) return error;
  DetourUpdateThread(GetCurrentThread());
  if (other != nullptr) DetourUpdateThread(other);
  const LONG queued = attach ? DetourAttach(&g_real, detour) : DetourDetach(&g_real, detour);
  if (queued != NO_ERROR) {
    DetourTransactionAbort();
    return queued;
  }
  return DetourTransactionCommit();
}

}  // namespace fixture
