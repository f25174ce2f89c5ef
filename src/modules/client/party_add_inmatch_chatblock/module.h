#pragma once
// During a match, a party message from a player of the other team is shown
// as "[NON-TEAM PARTY MSG]" instead of its text.
#include "core/modulemgr/imodule.h"

namespace tarnivelle::modules::client::party_add_inmatch_chatblock {

class Module : public IModule {
 public:
  bool OnInit() override;
  bool OnShutdown() override;
  const char* Name() const override { return "client_party_add_inmatch_chatblock"; }
};

}  // namespace tarnivelle::modules::client::party_add_inmatch_chatblock
