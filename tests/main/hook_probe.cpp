// The entry point of version.dll with a hook probe: the library's own
// DllMain (compiled in as LibraryDllMain), and then, once it installed,
// subscribers that log the Pre and Post events of one script function on
// each call path. A game run with it shows in its log that the stand-in's
// script calls pass through the interceptions to the subscribers.
//
// The hooks are requested before start-up, so they wait for the object table
// like every hook a module asks for during start-up.
#include <windows.h>

#include <string>

#include "core/hookmgr/hookmgr.h"
#include "core/logmgr/log.h"
#include "main/hook_probe.h"

BOOL WINAPI LibraryDllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

using namespace tarnivelle;

void Report(const char* kind, const std::string& function, const Classes::UObject* caller) {
  LOG_INFO("{}{} {} on {}", testing::kHookProbeTag, kind, function,
           caller != nullptr ? caller->GetName() : std::string("nothing"));
}

void RequestProbeHooks() {
  hookmgr& hooks = hookmgr::instance();
  hooks.HookEvent<PreEventHook>(testing::kProbedEventFunction, [](PreEventHook& hook) {
    Report("PreEvent", hook.Function->GetFullName(), hook.Caller);
  });
  hooks.HookEvent<PostEventHook>(testing::kProbedEventFunction, [](PostEventHook& hook) {
    Report("PostEvent", hook.Function->GetFullName(), hook.Caller);
  });
  hooks.HookInternal<PreInternalHook>(testing::kProbedInternalFunction, [](PreInternalHook& hook) {
    Report("PreInternal", hook.Stack->Node->GetFullName(), hook.Caller);
  });
  hooks.HookInternal<PostInternalHook>(testing::kProbedInternalFunction, [](PostInternalHook& hook) {
    Report("PostInternal", hook.Stack->Node->GetFullName(), hook.Caller);
  });
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  const BOOL loaded = LibraryDllMain(instance, reason, reserved);
  if (reason == DLL_PROCESS_ATTACH && loaded) RequestProbeHooks();
  return loaded;
}
