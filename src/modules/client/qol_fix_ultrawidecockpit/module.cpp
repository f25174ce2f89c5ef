/*
 * Two post-hooks set the field of view of cockpit meshes on wide screens. One runs when a
 * human-controlled pawn creates its first-person meshes, the other when the preview cockpit is set
 * up. OnInit reads the configured value once and both lambdas capture it by value. Each hook
 * computes the screen's aspect from the controller's settings and passes the value and the aspect
 * through ClampFov. The pawn hook acts from an aspect of 2 upwards, the preview hook only above 2.
 */
#include "modules/client/qol_fix_ultrawidecockpit/module.h"

#include "core/cfgmgr/cfgmgr.h"
#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "sdk/classes/engine.h"
#include "sdk/classes/mechmenu.h"

namespace tarnivelle::modules::client::qol_fix_ultrawidecockpit {

using namespace Classes;

namespace {

// Calls the engine's native IsHumanControlled through the script-call layer. The parameter block
// follows the function's layout, and only bit 0 of the return word is read as the answer.
bool IsHumanControlled(UObject* pawn) {
  static const ScriptFunction fn("Function Engine.Pawn.IsHumanControlled", ScriptKind::Native);
  struct {
    UObject* Controller;
    uint32_t ReturnValue;
  } params{nullptr, 0};
  fn.Call(pawn, &params);
  return (params.ReturnValue & 1) != 0;
}

// The aspect of the controller's screen; 0 when it cannot be read (logged).
float Aspect(UObject* controller) {
  GUARD_NOASSERT(controller == nullptr, 0.0f);
  const FScreenSettingsView* settings =
      View<FScreenSettingsView>(View<FControllerSettingsView>(controller)->Settings);
  GUARD_NOASSERT(settings == nullptr, 0.0f);
  // A zero or negative height would make the division meaningless, so it is reported as 0.
  GUARD_NOASSERT(settings->CurrentResY <= 0, 0.0f);
  return static_cast<float>(settings->CurrentResX) / static_cast<float>(settings->CurrentResY);
}

}  // namespace

// Example: a configured 120 on a 32:9 screen (aspect about 3.56) gives 105, and on 21:9 (about
// 2.33) it gives 95. A configured 60 gives 70 on either screen.
float ClampFov(float configured, float aspect) {
  const float upper = aspect > 3.0f ? 105.0f : 95.0f;
  if (configured > upper) return upper;
  return configured >= 70.0f ? configured : 70.0f;
}

bool Module::OnInit() {
  const float fov = cfgmgr::instance().get_float("tarnivelle.settings", "vantor.cockpit_fov_fix", "fov", 85.0f);
  fov_ = fov;
  // The lambda captures fov by value, so a later change to fov_ does not reach the hooks.
  HookInternal<PostInternalHook>("Function VantorGame.R_Pawn.CreateFirstPersonSMCs", [fov](PostInternalHook& hook) {
    FPawnView* pawn = hook.Caller != nullptr ? View<FPawnView>(hook.Caller) : nullptr;
    GUARD_NOASSERT(pawn == nullptr);
    // Pawns that are not human-controlled keep the game's field of view.
    if (!IsHumanControlled(hook.Caller)) return;
    GUARD_NOASSERT(pawn->CockpitMesh == nullptr);
    GUARD_NOASSERT(pawn->FirstPersonMechMesh == nullptr);
    // Aspect returns 0 when the settings cannot be read, which is below both hooks' thresholds.
    const float aspect = Aspect(pawn->Controller);
    if (aspect < 2.0f) return;  // also when the screen could not be read
    const float value = ClampFov(fov, aspect);
    // Both meshes get the same clamped value.
    static_cast<UUDKSkeletalMeshComponent*>(pawn->CockpitMesh)->SetFOV(value);
    static_cast<UUDKSkeletalMeshComponent*>(pawn->FirstPersonMechMesh)->SetFOV(value);
  });
  HookInternal<PostInternalHook>("Function VantorGame.R_PreviewCockpit.SetupCockpit", [fov](PostInternalHook& hook) {
    FPreviewCockpitView* preview = hook.Caller != nullptr ? View<FPreviewCockpitView>(hook.Caller) : nullptr;
    GUARD_NOASSERT(preview == nullptr);
    GUARD_NOASSERT(preview->RPC == nullptr);
    GUARD_NOASSERT(preview->CockpitMesh == nullptr);
    const float aspect = Aspect(preview->RPC);
    // Strictly above 2 here, while the pawn hook also accepts exactly 2: a 2:1 screen changes the
    // in-match cockpit but not the preview.
    if (aspect <= 2.0f) return;
    static_cast<UUDKSkeletalMeshComponent*>(preview->CockpitMesh)->SetFOV(ClampFov(fov, aspect));
  });
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::qol_fix_ultrawidecockpit
