#pragma once
// The menus' version text shows this library's build tag after the game's
// own version.
#include <cstdint>

#include "core/modulemgr/imodule.h"

namespace tarnivelle::modules::client::qol_add_versionstring_hookinfo {

class Module : public InitOnlyModule {
 public:
  bool Init() override;
  const char* Name() const override { return "client_qol_add_versionstring_hookinfo"; }

 private:
  // The hook stays for the life of the process, as the module does.
  std::uint32_t hookId_ = 0;
};

}  // namespace tarnivelle::modules::client::qol_add_versionstring_hookinfo
