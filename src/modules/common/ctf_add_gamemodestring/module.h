#pragma once
// Capture the flag becomes a playable mode: the game's mode-name check is
// replaced by one that also accepts "ctf", and every versus map of the
// player-controller defaults lists "ctf" among its game types.
#include "core/modulemgr/imodule.h"
#include "sdk/classes/vantor.h"

namespace tarnivelle::modules::common::ctf_add_gamemodestring {

// The class-default change: the controller's per-map game types, copied into
// a new buffer with ", ctf" added to each versus map that lacks it. The old
// buffer stays untouched for the saved copy of the defaults.
void AddCtfToVsMapGameTypes(Classes::AR_PlayerController_Base* defaults);

class Module : public IModule {
 public:
  bool OnInit() override;
  const char* Name() const override { return "common_ctf_add_gamemodestring"; }
};

}  // namespace tarnivelle::modules::common::ctf_add_gamemodestring
