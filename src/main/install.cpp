#include "main/install.h"

#include <psapi.h>

#include <spdlog/fmt/fmt.h>

#include <string>

#include "core/logmgr/log.h"
#include "core/logmgr/logmgr.h"
#include "core/utils/find_pattern.h"
#include "main/startup.h"

namespace tarnivelle {

namespace {

constexpr const char* kLogManagerFailure =
    "[tarnivelle-hook] Failed to initialize the log manager; cannot continue!\n";

using EntryPoints = DetourGroup<GuardedMainDetour, AllocConsoleDetour>;

// Why the entry points cannot be taken over, or "" when they were.
std::string TakeOverEntryPoints() {
  MODULEINFO image{};
  if (!GetModuleInformation(GetCurrentProcess(), GetModuleHandleW(nullptr), &image, sizeof(image))) {
    return "Failed to locate main process module; cannot continue!";
  }
  auto* const guardedMain = reinterpret_cast<GuardedMainFn*>(utils::FindPattern(
      reinterpret_cast<std::uintptr_t>(image.lpBaseOfDll), image.SizeOfImage, kGuardedMainPattern, 0, 0));
  if (guardedMain == nullptr) {
    return "Failed to locate required function pattern 'GuardedMain'; cannot continue!";
  }
  // Logging does not run yet: the reason goes into the message.
  const DetourResult result = EntryPoints::Attach({guardedMain, "GuardedMain"}, {&AllocConsole, "AllocConsole"});
  if (!result) return fmt::format("Failed to hook required functions; cannot continue! ({})", result.failure());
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

void uninstall() { EntryPoints::Detach(); }

void abandon() { logmgr::instance().abandon(); }

int Mine_GuardedMain(Original<GuardedMainFn> guardedMain, const wchar_t* commandLine, HINSTANCE instance,
                     HINSTANCE previous, int showCommand) {
  LOG_INFO("GUARDED_MAIN:    [INFO] Installing into PID {}", GetCurrentProcessId());
  int result = -1;
  if (initialize_hook()) result = guardedMain(commandLine, instance, previous, showCommand);
  LOG_INFO("GUARDED_MAIN:    [INFO] Uninstalling from PID {}", GetCurrentProcessId());
  release_hook();
  return result;
}

BOOL Mine_AllocConsole(Original<AllocConsoleFn> allocConsole) { return allocConsole() ? 1 : 0; }

}  // namespace tarnivelle
