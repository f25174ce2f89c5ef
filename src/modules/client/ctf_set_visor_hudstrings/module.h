#pragma once
// The capture-the-flag visor's three captions, written before the visor
// localises its strings.
#include <cstdint>

#include "core/modulemgr/imodule.h"

namespace tarnivelle::modules::client::ctf_set_visor_hudstrings {

class Module : public InitOnlyModule {
 public:
  bool Init() override;
  const char* Name() const override { return "client_ctf_set_visor_hudstrings"; }

 private:
  // The hook stays for the life of the process, as the module does.
  std::uint32_t hookId_ = 0;
};

}  // namespace tarnivelle::modules::client::ctf_set_visor_hudstrings
