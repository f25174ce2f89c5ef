/*
 * Before each run of the online subsystem's Init, a pre-event hook asks the patch manager to
 * override the sharpshooter mech subtype's class defaults. The override writes kSharpshooterValue
 * into their balance field. Each repeated Init writes the same value again.
 */
#include "modules/common/balance_mechs/module.h"

#include "core/modulemgr/module_registry.h"
#include "core/patchmgr/patchmgr.h"
#include "sdk/classes/qol.h"
#include "sdk/classes/vantor.h"

namespace tarnivelle::modules::common::balance_mechs {

bool Module::Init() {
  hookId_ = hookmgr::instance().HookEvent<PreEventHook>(
      "Function OnlineSubsystemPyxtar.OnlineSubsystemPyxtar.Init", [](PreEventHook&) {
        // The override is requested from inside the event, so the write happens when the online
        // subsystem starts, not when this module initialises.
        PatchManager::instance().OverrideCDO<Classes::UR_MechSubType_B_Sharpshooter>(
            [](Classes::UR_MechSubType_B_Sharpshooter* defaults) {
              Classes::View<Classes::FSharpshooterDefaultsView>(defaults)->BalanceValue = kSharpshooterValue;
            });
      });
  bInitialized = true;
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::common::balance_mechs
