/*
 * Hooks the menu's achievement icon path function after it runs, and replaces its result with the
 * icon name itself when that name holds a dot.
 */
#include "modules/client/achievements_iconpath/module.h"

#include "core/modulemgr/module_registry.h"
#include "sdk/classes/qol.h"

namespace tarnivelle::modules::client::achievements_iconpath {

bool Module::Init() {
  hookId_ = hookmgr::instance().HookInternal<PostInternalHook>(
      "Function VantorGame.R_GFx_MechMenu_Base.GetAchievementIconPath", [](PostInternalHook& hook) {
        auto* result = static_cast<Classes::FRawString*>(hook.Result);
        auto* params = hook.Stack != nullptr
                           ? reinterpret_cast<Classes::UR_GFx_MechMenu_Base_GetAchievementIconPath_Params*>(hook.Stack->Locals)
                           : nullptr;
        if (result == nullptr || params == nullptr) return;  // the game's result stays
        // For example, "Pkg.Icon" is copied unchanged, while "Icon" keeps the game's own result.
        if (params->IconName.ToString().find('.') == std::string::npos) return;
        result->CopyFrom(params->IconName);
      });
  bInitialized = true;
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::achievements_iconpath
