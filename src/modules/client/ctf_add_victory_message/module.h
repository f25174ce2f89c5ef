#pragma once
// The capture-the-flag end-of-match banner: the mech-select menu's big
// message says whether all flags were captured, lost or tied, with the
// local team's score first.
#include <cstdint>

#include "core/modulemgr/imodule.h"

namespace tarnivelle::modules::client::ctf_add_victory_message {

class Module : public InitOnlyModule {
 public:
  bool Init() override;
  const char* Name() const override { return "client_ctf_add_victory_message"; }

 private:
  // The hook stays for the life of the process, as the module does.
  std::uint32_t hookId_ = 0;
};

}  // namespace tarnivelle::modules::client::ctf_add_victory_message
