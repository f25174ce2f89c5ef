#pragma once
// The mech menu's label at 0x24E8 is emptied before the menu sets its
// localised strings, so the label shows nothing.
#include <cstdint>

#include "core/modulemgr/imodule.h"

namespace tarnivelle::modules::client::mechmenu_remove_freelabel {

class Module : public InitOnlyModule {
 public:
  bool Init() override;
  const char* Name() const override { return "client_mechmenu_remove_freelabel"; }

 private:
  // The hook stays for the life of the process, as the module does.
  std::uint32_t hookId_ = 0;
};

}  // namespace tarnivelle::modules::client::mechmenu_remove_freelabel
