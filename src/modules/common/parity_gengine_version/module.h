#pragma once
// Sets the engine's version globals to the value the servers expect.
#include <cstdint>

#include "core/modulemgr/imodule.h"

namespace tarnivelle::modules::common::parity_gengine_version {

inline constexpr std::int32_t kEngineVersion = 12179;

class Module : public InitOnlyModule {
 public:
  bool Init() override;
  const char* Name() const override { return "common_parity_gengine_version"; }
};

}  // namespace tarnivelle::modules::common::parity_gengine_version
