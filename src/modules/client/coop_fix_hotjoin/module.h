#pragma once
// Joining a co-op match under way: the server browser offers running co-op
// servers, and a network client hides what a level's matinees hid on the
// server before the client joined, when such a matinee is terminated at its
// end.
#include <vector>

#include "core/modulemgr/imodule.h"
#include "sdk/engine/object.h"

namespace tarnivelle::modules::client::coop_fix_hotjoin {

class Module : public IModule {
 public:
  bool OnInit() override;
  bool OnShutdown() override;
  const char* Name() const override { return "client_coop_fix_hotjoin"; }

  // The level actors that the matinee's "Completed" output hides through
  // toggle-hidden actions, each once, in the order found; nothing unless the
  // matinee is at its end on a network client in a co-op match.
  static void CollectCompletionHideTargets(Classes::UObject* action, std::vector<Classes::UObject*>& targets);

 private:
  bool attached_ = false;
};

}  // namespace tarnivelle::modules::client::coop_fix_hotjoin
