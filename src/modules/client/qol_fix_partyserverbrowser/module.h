#pragma once
// The party leader may use the server browser of the deploy panel, which
// the game disables for everyone in a party.
#include "core/modulemgr/imodule.h"

namespace tarnivelle::modules::client::qol_fix_partyserverbrowser {

class Module : public IModule {
 public:
  bool OnInit() override;
  const char* Name() const override { return "client_qol_fix_partyserverbrowser"; }
};

}  // namespace tarnivelle::modules::client::qol_fix_partyserverbrowser
