/*
 * Plays a HUD voice chatter for some flag alerts: a pre hook on R_HUD.ShowAlertMessage reads the
 * alert from the first parameter and plays the chatter kChatter pairs with it, before the game's
 * function runs.
 */
#include "modules/client/ctf_add_hud_chatter/module.h"

#include <cstdint>

#include "core/modulemgr/module_registry.h"
#include "core/utils/field.h"
#include "sdk/classes/vantor.h"

namespace tarnivelle::modules::client::ctf_add_hud_chatter {
namespace {

struct AlertChatter {
  std::int32_t alert;
  std::uint8_t chatter;
};
// The flag alerts and the chatter each plays.
constexpr AlertChatter kChatter[] = {{35, 0}, {36, 30}, {37, 0}, {38, 0}, {39, 25}, {40, 27}};

// Nothing plays without a frame or caller, or for an alert absent from kChatter; every matching
// entry plays.
void OnShowAlertMessage(PreInternalHook& hook) {
  std::uint8_t* params = hook.Stack != nullptr ? hook.Stack->Locals : nullptr;
  if (params == nullptr || hook.Caller == nullptr) return;
  const auto alert = utils::FieldAt<std::int32_t>(params, 0x00);
  for (const AlertChatter& entry : kChatter) {
    if (entry.alert == alert) static_cast<Classes::AR_HUD*>(hook.Caller)->PlayVoiceChatter(entry.chatter);
  }
}

}  // namespace

bool Module::Init() {
  hookId_ = hookmgr::instance().HookInternal<PreInternalHook>("Function VantorGame.R_HUD.ShowAlertMessage",
                                                              &OnShowAlertMessage);
  bInitialized = true;
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::ctf_add_hud_chatter
