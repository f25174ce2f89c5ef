#pragma once
// Bots in co-op: every AI controller the game spawns a pawn for gets a random
// template of the co-op map's bot definition, except in the game types that
// bring their own.
#include "core/modulemgr/imodule.h"
#include "sdk/engine/object.h"
#include "sdk/engine/weak_object.h"

namespace tarnivelle::modules::common::core_fix_addbots {

class Module : public IModule {
 public:
  bool OnInit() override;
  const char* Name() const override { return "common_core_fix_addbots"; }

 private:
  // The loaded map's bot definition, found again at every login. A map
  // change between two logins unloads it: the weak reference then gives
  // nothing, and the previous map's object is never read.
  Classes::TWeakObject<Classes::UObject> BotsDefinition;
};

}  // namespace tarnivelle::modules::common::core_fix_addbots
