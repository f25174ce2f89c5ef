#pragma once
// A sniper value of the weapon's class defaults is derived from the
// weapon's own data whenever the game sets a sniper's defaults, so every
// sniper made afterwards starts with it.
#include <cstdint>

#include "core/modulemgr/imodule.h"

namespace tarnivelle::modules::client::weapon_balance {

// (3 / firstValue) * 1.4 in single precision, division first.
float SniperValue(float firstValue);

class Module : public InitOnlyModule {
 public:
  bool Init() override;
  const char* Name() const override { return "client_weapon_balance"; }

 private:
  // The hook stays for the life of the process, as the module does.
  std::uint32_t hookId_ = 0;
};

}  // namespace tarnivelle::modules::client::weapon_balance
