#pragma once
// Start-up module that closes the gap between the library's start and the
// engine's object table: binds the engine globals, takes over
// UGameEngine::Init to announce the loaded table before the engine's own
// Init runs, and follows the running world and game infos.
#include <cstdint>

#include "core/modulemgr/imodule.h"
#include "sdk/engine/object.h"

namespace tarnivelle::modules::common::bootstrap_unreal_sdk {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
using UGameEngineInitFn = std::uint32_t(__thiscall*)(Classes::UObject* engine);

// The engine's UGameEngine::Init; once intercepted, the trampoline to it.
inline UGameEngineInitFn Real_UGameEngine_Init = nullptr;

std::uint32_t __thiscall Mine_UGameEngine_Init(Classes::UObject* engine);
#pragma GCC diagnostic pop

class Module : public IModule {
 public:
  // Replaces the base's Init: the world-info hook is kept for the life of
  // the process.
  bool Init() override;
  void Shutdown() override;
  const char* Name() const override { return "common_bootstrap_unreal_sdk"; }

 private:
  bool engineInitDetourAttached_ = false;
};

}  // namespace tarnivelle::modules::common::bootstrap_unreal_sdk
