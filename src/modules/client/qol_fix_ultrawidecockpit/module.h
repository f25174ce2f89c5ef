#pragma once
// On screens twice as wide as high or wider, the cockpit meshes get the
// configured field of view, kept within what still shows the cockpit.
#include "core/modulemgr/imodule.h"
#include "sdk/engine/object.h"

namespace tarnivelle::modules::client::qol_fix_ultrawidecockpit {

// The field of view for an aspect ratio: at least 70, at most 95 (105 above
// an aspect of 3).
float ClampFov(float configured, float aspect);

class Module : public IModule {
 public:
  bool OnInit() override;
  const char* Name() const override { return "client_qol_fix_ultrawidecockpit"; }

 private:
  float fov_ = 85.0f;  // read once at start-up
};

}  // namespace tarnivelle::modules::client::qol_fix_ultrawidecockpit
