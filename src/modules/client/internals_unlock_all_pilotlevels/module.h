#pragma once
// Tech unlocks require no pilot level: the level the game asks for is 0.
#include <cstdint>

#include "core/modulemgr/imodule.h"

namespace tarnivelle::modules::client::internals_unlock_all_pilotlevels {

class Module : public InitOnlyModule {
 public:
  bool Init() override;
  const char* Name() const override { return "client_internals_unlock_all_pilotlevels"; }

 private:
  // The hook stays for the life of the process, as the module does.
  std::uint32_t hookId_ = 0;
};

}  // namespace tarnivelle::modules::client::internals_unlock_all_pilotlevels
