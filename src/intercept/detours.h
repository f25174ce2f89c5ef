#pragma once
// Transactional interception of functions in the running process (x86-32).
//
//   DetourTransactionBegin();
//   DetourUpdateThread(GetCurrentThread());
//   DetourAttach(&reinterpret_cast<PVOID&>(Real_X), Mine_X);
//   DetourTransactionCommit();
//
// Every call returns a Windows error number, NO_ERROR (0) on success. Attach
// and detach only queue; the commit applies all queued changes or none. Why
// an attach was refused: intercept/attach_failure.h.
#include <windows.h>

LONG DetourTransactionBegin();
LONG DetourUpdateThread(HANDLE thread);
LONG DetourAttach(PVOID* target, PVOID detour);
LONG DetourDetach(PVOID* target, PVOID detour);
LONG DetourTransactionCommit();
LONG DetourTransactionAbort();
