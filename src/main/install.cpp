#include "main/install.h"

#include <psapi.h>

#include <spdlog/fmt/fmt.h>

#include <string>

#include "core/logmgr/log.h"
#include "core/logmgr/logmgr.h"
#include "core/utils/find_pattern.h"
#include "intercept/detours.h"
#include "main/startup.h"

namespace tarnivelle {

GuardedMainFn* Real_GuardedMain = nullptr;
AllocConsoleFn* Real_AllocConsole = &AllocConsole;

namespace {

constexpr const char* kLogManagerFailure =
    "[tarnivelle-hook] Failed to initialize the log manager; cannot continue!\n";

LONG AttachEntryPoints() {
  DetourTransactionBegin();
  DetourUpdateThread(GetCurrentThread());
  DetourAttach(reinterpret_cast<PVOID*>(&Real_GuardedMain), reinterpret_cast<PVOID>(&Mine_GuardedMain));
  DetourAttach(reinterpret_cast<PVOID*>(&Real_AllocConsole), reinterpret_cast<PVOID>(&Mine_AllocConsole));
  return DetourTransactionCommit();
}

// Why the entry points cannot be taken over, or "" when they were.
std::string TakeOverEntryPoints() {
  MODULEINFO image{};
  if (!GetModuleInformation(GetCurrentProcess(), GetModuleHandleW(nullptr), &image, sizeof(image))) {
    return "Failed to locate main process module; cannot continue!";
  }
  Real_GuardedMain = reinterpret_cast<GuardedMainFn*>(utils::FindPattern(
      reinterpret_cast<std::uintptr_t>(image.lpBaseOfDll), image.SizeOfImage, kGuardedMainPattern, 0, 0));
  if (Real_GuardedMain == nullptr) {
    return "Failed to locate required function pattern 'GuardedMain'; cannot continue!";
  }
  const LONG result = AttachEntryPoints();
  if (result != NO_ERROR) return fmt::format("Failed to hook required functions; cannot continue! ({})", result);
  return {};
}

}  // namespace

bool install() {
  // This runs under the loader lock, where the log writer's threads cannot
  // start, nor be waited for, until DllMain has returned. So the entry
  // points are taken over first, and a failure is written synchronously,
  // leaving no thread behind in a library that then fails to load.
  const std::string failure = TakeOverEntryPoints();
  if (failure.empty()) {
    if (logmgr::instance().initialize()) return true;
    uninstall();
    OutputDebugStringA(kLogManagerFailure);
    return false;
  }
  if (!logmgr::instance().initialize(logmgr::writer::synchronous)) {
    OutputDebugStringA(kLogManagerFailure);
    return false;
  }
  LOG_CRITICAL("{}", failure);
  logmgr::instance().release();
  return false;
}

void uninstall() {
  DetourTransactionBegin();
  DetourUpdateThread(GetCurrentThread());
  DetourDetach(reinterpret_cast<PVOID*>(&Real_GuardedMain), reinterpret_cast<PVOID>(&Mine_GuardedMain));
  DetourDetach(reinterpret_cast<PVOID*>(&Real_AllocConsole), reinterpret_cast<PVOID>(&Mine_AllocConsole));
  DetourTransactionCommit();
}

void abandon() { logmgr::instance().abandon(); }

int __cdecl Mine_GuardedMain(const wchar_t* commandLine, HINSTANCE instance, HINSTANCE previous,
                             int showCommand) {
  LOG_INFO("GUARDED_MAIN:    [INFO] Installing into PID {}", GetCurrentProcessId());
  int result = -1;
  if (initialize_hook()) result = Real_GuardedMain(commandLine, instance, previous, showCommand);
  LOG_INFO("GUARDED_MAIN:    [INFO] Uninstalling from PID {}", GetCurrentProcessId());
  release_hook();
  return result;
}

BOOL WINAPI Mine_AllocConsole() { return Real_AllocConsole() ? 1 : 0; }

}  // namespace tarnivelle
