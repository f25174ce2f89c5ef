#pragma once
// The capture-the-flag game class's defaults, set each time the online
// subsystem starts: one flag bit cleared, a delay of 5 s and the first map.
#include <cstdint>

#include "core/modulemgr/imodule.h"

namespace tarnivelle::modules::common::ctf_fix_defaultproperties {

class Module : public InitOnlyModule {
 public:
  bool Init() override;
  const char* Name() const override { return "common_ctf_fix_defaultproperties"; }

 private:
  // The hook stays for the life of the process, as the module does.
  std::uint32_t hookId_ = 0;
};

}  // namespace tarnivelle::modules::common::ctf_fix_defaultproperties
