/*
 * Whenever the game sets a sniper weapon's defaults, a post-hook reads the first of the weapon's
 * values and derives a value from it with SniperValue. It writes the result into the weapon
 * class's default object, so sniper objects created later start with it. The hook is registered
 * through hookmgr directly, and its id is kept in hookId_.
 */
#include "modules/client/weapon_balance/module.h"

#include <bit>

#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "sdk/classes/qol.h"

namespace tarnivelle::modules::client::weapon_balance {

using namespace Classes;

namespace {

// 1.4 as the game's single-precision constant.
constexpr float kFactor = std::bit_cast<float>(0x3FB33333u);

void OnSetWeaponDefaults(PostInternalHook& hook) {
  UObject* weapon = hook.Caller;
  GUARD_NOASSERT(weapon == nullptr);
  GUARD_NOASSERT(weapon->Class == nullptr);
  UObject* defaults = weapon->Class->ClassDefaultObject;
  GUARD_NOASSERT(defaults == nullptr);
  // The input is read from the live weapon, but the result goes to the class defaults, not to this
  // weapon.
  const float* values = View<FSniperView>(weapon)->Values;
  GUARD_NOASSERT(values == nullptr);
  // A zero divisor would write an infinity into every later sniper.
  GUARD_NOASSERT(values[0] == 0.0f);
  View<FSniperDefaultsView>(defaults)->DerivedValue = SniperValue(values[0]);
}

}  // namespace

// Example: a first value of 2 gives 3 / 2 = 1.5, then 1.5 × 1.4, about 2.1. A first value of 0
// never gets here, because the hook stops before the call.
float SniperValue(float firstValue) {
  const float quotient = 3.0f / firstValue;
  return quotient * kFactor;
}

bool Module::Init() {
  hookId_ = hookmgr::instance().HookInternal<PostInternalHook>("Function VantorGame.R_Weap_Sniper.SetWeaponDefaults",
                                                                &OnSetWeaponDefaults);
  bInitialized = true;
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::weapon_balance
