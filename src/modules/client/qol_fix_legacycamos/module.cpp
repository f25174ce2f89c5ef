/*
 * Before the mech menu builds the UI item for a camo pattern, a pre-hook reads the pattern index
 * from the call's parameters. For the legacy pattern it copies the taxi pattern's texture into the
 * legacy slot of the camo presets' class defaults. The class defaults are changed, so the texture
 * stays in place for later calls, and each later call repeats the same copy.
 */
#include "modules/client/qol_fix_legacycamos/module.h"

#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "sdk/classes/qol.h"
#include "sdk/classes/vantor.h"

namespace tarnivelle::modules::client::qol_fix_legacycamos {

using namespace Classes;

namespace {

constexpr int32_t kLegacyPattern = 79;

// Runs before the engine function, so the function already finds the copied texture when it builds
// the item.
void OnCamoItem(PreInternalHook& hook) {
  auto* params = hook.Stack != nullptr
                     ? reinterpret_cast<UR_GFx_MechMenu_Base_InitializeCamoPatternGameItemForUI_Params*>(hook.Stack->Locals)
                     : nullptr;
  GUARD_NOASSERT(params == nullptr);
  // Any other pattern index leaves the class defaults untouched.
  if (params->PatternIndex != kLegacyPattern) return;
  UClass* camoClass = UR_Mech_CamoPresets::StaticClass();
  GUARD_NOASSERT(camoClass == nullptr);
  UObject* defaults = camoClass->ClassDefaultObject;
  GUARD_NOASSERT(defaults == nullptr);
  const FCamoTextureSlot& taxiPattern = View<FCamoPresetsView>(defaults)->TaxiPattern;
  // With no taxi texture there is nothing to copy, and the legacy slot keeps whatever it held.
  GUARD_NOASSERT(taxiPattern.Texture == nullptr);
  View<FCamoPresetsView>(defaults)->LegacyPattern.Texture = taxiPattern.Texture;
}

}  // namespace

bool Module::OnInit() {
  HookInternal<PreInternalHook>("Function VantorGame.R_GFx_MechMenu_Base.InitializeCamoPatternGameItemForUI", &OnCamoItem);
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::qol_fix_legacycamos
