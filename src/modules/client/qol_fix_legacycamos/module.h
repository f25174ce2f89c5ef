#pragma once
// Camo pattern 79 gets the taxi pattern's texture before the menu makes its
// item, so the legacy pattern shows a texture.
#include "core/modulemgr/imodule.h"

namespace tarnivelle::modules::client::qol_fix_legacycamos {

class Module : public IModule {
 public:
  bool OnInit() override;
  const char* Name() const override { return "client_qol_fix_legacycamos"; }
};

}  // namespace tarnivelle::modules::client::qol_fix_legacycamos
