#pragma once
// Taking over the engine's main entry. The installer runs inside DllMain and
// replaces GuardedMain, found by its byte pattern in the game's executable,
// and AllocConsole; the replacement GuardedMain starts everything, runs the
// game and releases everything when the game returns.
#include <windows.h>

namespace tarnivelle {

using GuardedMainFn = int __cdecl(const wchar_t* commandLine, HINSTANCE instance, HINSTANCE previous,
                                  int showCommand);
using AllocConsoleFn = BOOL WINAPI();

// The engine's GuardedMain; once attached, the way into its own code.
extern GuardedMainFn* Real_GuardedMain;
// The system's AllocConsole, taken from the library's import.
extern AllocConsoleFn* Real_AllocConsole;

inline constexpr const char* kGuardedMainPattern =
    "6AFF68????????64A1000000005083EC18535657A1????????33C4508D44242864A300000000E8????????8D4424";

int __cdecl Mine_GuardedMain(const wchar_t* commandLine, HINSTANCE instance, HINSTANCE previous,
                             int showCommand);
BOOL WINAPI Mine_AllocConsole();

// True only when both interceptions are committed; logging then runs.
bool install();
// Removes both interceptions (process detach); the commit result is not
// examined.
void uninstall();
// At process exit: lets go of what cannot be cleaned up any more.
void abandon();

}  // namespace tarnivelle
