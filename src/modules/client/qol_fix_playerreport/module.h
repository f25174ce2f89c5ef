#pragma once
// The in-game menu treats the account as authorised, so the player can
// report other players.
#include "core/modulemgr/imodule.h"

namespace tarnivelle::modules::client::qol_fix_playerreport {

class Module : public IModule {
 public:
  bool OnInit() override;
  const char* Name() const override { return "client_qol_fix_playerreport"; }
};

}  // namespace tarnivelle::modules::client::qol_fix_playerreport
