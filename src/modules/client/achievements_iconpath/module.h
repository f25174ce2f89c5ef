#pragma once
// An achievement icon name that is already a package path (it holds a dot)
// is used as the icon path unchanged.
#include <cstdint>

#include "core/modulemgr/imodule.h"

namespace tarnivelle::modules::client::achievements_iconpath {

class Module : public InitOnlyModule {
 public:
  bool Init() override;
  const char* Name() const override { return "client_achievements_iconpath"; }

 private:
  // The hook stays for the life of the process, as the module does.
  std::uint32_t hookId_ = 0;
};

}  // namespace tarnivelle::modules::client::achievements_iconpath
