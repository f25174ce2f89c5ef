/*
 * After the mech-select movie updates its authorised mode, a post-hook sets the in-game menu's
 * bAuthorizedAccount flag to true and logs the flag as read back at debug level.
 */
#include "modules/client/qol_fix_playerreport/module.h"

#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "sdk/classes/gfx_members.h"

namespace tarnivelle::modules::client::qol_fix_playerreport {

using namespace Classes;

namespace {

// Runs after the engine function on every update, so any value that function writes to the flag is
// replaced each time, not only on the first update.
void OnAuthorizedMode(PostInternalHook& hook) {
  auto* R_GFx_MechSelect = static_cast<UGFxMoviePlayer*>(hook.Caller);
  GUARD_NOASSERT(R_GFx_MechSelect == nullptr);
  UGFxObject* MenuObj = R_GFx_MechSelect->GetVariableObject(gfx::Name("UI_Menus.InGameMenu"), UGFxObject::StaticClass());
  GUARD_NOASSERT(MenuObj == nullptr);
  MenuObj->SetBool(gfx::Name("bAuthorizedAccount"), true);
  LOG_DEBUG("qol_fix_playerreport: bAuthorizedAccount={}", MenuObj->GetBool(gfx::Name("bAuthorizedAccount")));
}

}  // namespace

bool Module::OnInit() {
  HookInternal<PostInternalHook>("Function VantorGame.R_Gfx_MechSelect.UpdateAuthorizedMode", &OnAuthorizedMode);
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::qol_fix_playerreport
