#pragma once
// The post-match reward row of a body-part unlock gets the part's name,
// icon, lore text and description from the mech setup's defaults: the
// reward's item is remembered when the post-match screen sets it up, and the
// row the screen makes for it next is filled.
#include <cstdint>

#include "core/modulemgr/imodule.h"
#include "sdk/engine/object.h"

namespace tarnivelle::modules::client::coop_fix_rewardunlocks {

class Module : public IModule {
 public:
  bool OnInit() override;
  bool OnShutdown() override;
  const char* Name() const override { return "client_coop_fix_rewardunlocks"; }

 private:
  struct PendingPart {
    Classes::FFrame* frame = nullptr;  // the AddChallengeRewardsToPostMatch call
    Classes::UObject* menu = nullptr;
    int32_t inventoryType = -1;
    int32_t itemIndex = -1;
  };

  void RememberBodyPart(Classes::FFrame* frame, Classes::UObject* caller);
  void UpdateBodyPartRow(Classes::FFrame* frame, Classes::UObject* caller, void* hookResult);
  void Forget() { pending_ = PendingPart{}; }

  PendingPart pending_;
};

}  // namespace tarnivelle::modules::client::coop_fix_rewardunlocks
