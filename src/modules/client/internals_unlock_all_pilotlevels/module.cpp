/*
 * Hooks the local player's pilot-level query after it runs and overwrites its integer result with
 * 0.
 */
#include "modules/client/internals_unlock_all_pilotlevels/module.h"

#include "core/modulemgr/module_registry.h"

namespace tarnivelle::modules::client::internals_unlock_all_pilotlevels {

bool Module::Init() {
  hookId_ = hookmgr::instance().HookInternal<PostInternalHook>(
      "Function VantorGame.R_LocalPlayer.GetPilotLevelForTechUnlock", [](PostInternalHook& hook) {
        // A null Result is skipped, so the game's own value stands for that call.
        if (hook.Result != nullptr) *static_cast<std::int32_t*>(hook.Result) = 0;
      });
  bInitialized = true;
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::internals_unlock_all_pilotlevels
