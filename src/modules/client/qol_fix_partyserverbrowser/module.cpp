/*
 * After the main menu opens its deploy panel, a post-hook follows the menu's online subsystem to
 * its party. When the local player leads that party, it re-enables the panel's server browser and
 * clears its disabled tooltip. Players outside a party, and members who do not lead it, keep the
 * state the game set.
 */
#include "modules/client/qol_fix_partyserverbrowser/module.h"

#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "sdk/classes/gfx_members.h"
#include "sdk/classes/online.h"
#include "sdk/classes/qol.h"
#include "sdk/classes/vantor.h"

namespace tarnivelle::modules::client::qol_fix_partyserverbrowser {

using namespace Classes;

namespace {

// Walks menu, PyxtarOSS, PartyInterface, Party, and returns null at the first missing link, which
// the caller treats as having no party.
UOnlinePartyObject* PartyOf(UObject* menu) {
  UObject* subsystem = View<FMechMenuView>(menu)->PyxtarOSS;
  if (subsystem == nullptr) return nullptr;
  UObject* partyInterface = View<FOnlineSubsystemView>(subsystem)->PartyInterface;
  if (partyInterface == nullptr) return nullptr;
  return static_cast<UOnlinePartyObject*>(View<FPartyInterfaceView>(partyInterface)->Party);
}

// A post-hook, so the two values written here replace whatever the engine function set for the
// browser.
void OnDeployPanel(PostInternalHook& hook) {
  UObject* caller = hook.Caller;
  GUARD_NOASSERT(caller == nullptr);
  UOnlinePartyObject* party = PartyOf(caller);
  if (party == nullptr) return;
  auto* menu = static_cast<UR_GFx_MechMenu_Base*>(caller);
  FGuid player = menu->GetLocalPlayerID();
  // The leader check uses the local player's id as the menu reports it.
  if (!party->IsLeader(&player)) return;
  UGFxObject* serverbrowser = menu->GetVariableObject(gfx::Name("UI_Menus.Deploy.ServerBrowser"), UGFxObject::StaticClass());
  GUARD_NOASSERT(serverbrowser == nullptr);
  serverbrowser->SetBool(gfx::Name("disableBrowser"), false);
  serverbrowser->SetString(gfx::Name("disabledToolTip"), gfx::Name(""));
}

}  // namespace

bool Module::OnInit() {
  HookInternal<PostInternalHook>("Function VantorGame.R_GFx_MainMenu.ASOpenDeployPanel", &OnDeployPanel);
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::qol_fix_partyserverbrowser
