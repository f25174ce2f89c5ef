#pragma once
// The mods' side of the host: what every mod's environment is built from and
// the functions it may call. Internal to the host.
#include "core/scriptmgr/scriptmgr.h"

namespace tarnivelle {

struct SandboxAccess {
  // Once per state, before the registrars: closes the string metatable and
  // puts the libraries behind their charges (see library_cost.h).
  static void Prepare(scriptmgr& host);
  // Before the state closes.
  static void Forget(scriptmgr& host);

  // vntr.hook.post and vntr.server.on for a mod.
  static void HookPost(scriptmgr& host, const std::string& moduleId, const std::string& functionName,
                       const std::string& callbackName, sol::protected_function function);
  static void ServerOn(scriptmgr& host, const std::string& moduleId, const std::string& eventName,
                       sol::protected_function handler);

  // How many of `bytes` of a log line a mod's print or error may write now
  // (its per-call and per-second limits); 0 when fewer than `minimum`
  // remain. What is refused is counted as left out.
  static std::size_t AdmitOutput(scriptmgr& host, const std::string& moduleId, std::size_t bytes,
                                 std::size_t minimum);
};

}  // namespace tarnivelle
