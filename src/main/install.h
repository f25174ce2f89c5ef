#pragma once
// Taking over the engine's main entry. The installer runs inside DllMain and
// replaces GuardedMain, found by its byte pattern in the game's executable,
// and AllocConsole; the replacement GuardedMain starts everything, runs the
// game and releases everything when the game returns.
#include <windows.h>

#include "core/detour/engine_detour.h"

namespace tarnivelle {

using GuardedMainFn = int __cdecl(const wchar_t* commandLine, HINSTANCE instance, HINSTANCE previous,
                                  int showCommand);
using AllocConsoleFn = BOOL WINAPI();

inline constexpr const char* kGuardedMainPattern =
    "6AFF68????????64A1000000005083EC18535657A1????????33C4508D44242864A300000000E8????????8D4424";

int Mine_GuardedMain(Original<GuardedMainFn> guardedMain, const wchar_t* commandLine, HINSTANCE instance,
                     HINSTANCE previous, int showCommand);
BOOL Mine_AllocConsole(Original<AllocConsoleFn> allocConsole);

// Real() of each is the way into the engine's GuardedMain and the system's
// AllocConsole.
using GuardedMainDetour = EngineDetour<GuardedMainFn, &Mine_GuardedMain>;
using AllocConsoleDetour = EngineDetour<AllocConsoleFn, &Mine_AllocConsole>;

// True only when both interceptions are committed; logging then runs.
bool install();
// Removes both interceptions (process detach); a failure is not acted on.
void uninstall();
// At process exit: lets go of what cannot be cleaned up any more.
void abandon();

}  // namespace tarnivelle
