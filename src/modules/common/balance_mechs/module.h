#pragma once
// One balance value of the sharpshooter mech type's class defaults is set
// before each start of the online subsystem, so every sharpshooter made
// afterwards has it.
#include <cstdint>

#include "core/modulemgr/imodule.h"

namespace tarnivelle::modules::common::balance_mechs {

inline constexpr std::int32_t kSharpshooterValue = 88;

class Module : public InitOnlyModule {
 public:
  bool Init() override;
  const char* Name() const override { return "common_balance_mechs"; }

 private:
  // The hook stays for the life of the process, as the module does.
  std::uint32_t hookId_ = 0;
};

}  // namespace tarnivelle::modules::common::balance_mechs
