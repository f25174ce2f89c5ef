#pragma once
// The mech menu's offer list is always bought whole: the boolean at byte 12
// of PurchaseOfferList's parameters is set for every call.
#include <cstdint>

#include "core/modulemgr/imodule.h"

namespace tarnivelle::modules::client::mechmenu_fix_buyall {

class Module : public InitOnlyModule {
 public:
  bool Init() override;
  const char* Name() const override { return "client_mechmenu_fix_buyall"; }

 private:
  // The hook stays for the life of the process, as the module does.
  std::uint32_t hookId_ = 0;
};

}  // namespace tarnivelle::modules::client::mechmenu_fix_buyall
