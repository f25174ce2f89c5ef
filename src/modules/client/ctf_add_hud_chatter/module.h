#pragma once
// Voice chatter for the capture-the-flag alerts, played before the HUD shows
// the alert.
#include <cstdint>

#include "core/modulemgr/imodule.h"

namespace tarnivelle::modules::client::ctf_add_hud_chatter {

class Module : public InitOnlyModule {
 public:
  bool Init() override;
  const char* Name() const override { return "client_ctf_add_hud_chatter"; }

 private:
  // The hook stays for the life of the process, as the module does.
  std::uint32_t hookId_ = 0;
};

}  // namespace tarnivelle::modules::client::ctf_add_hud_chatter
