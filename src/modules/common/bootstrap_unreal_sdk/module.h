#pragma once
// Start-up module that closes the gap between the library's start and the
// engine's object table: binds the engine globals, takes over
// UGameEngine::Init to announce the loaded table before the engine's own
// Init runs, and follows the running world and game infos.
#include <cstdint>

#include "core/detour/engine_detour.h"
#include "core/modulemgr/imodule.h"
#include "sdk/engine/object.h"

namespace tarnivelle::modules::common::bootstrap_unreal_sdk {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
using UGameEngineInitFn = std::uint32_t __thiscall(Classes::UObject* engine);
#pragma GCC diagnostic pop

// Replaces UGameEngine::Init: announces the object table, then runs the
// engine's own Init and returns its result.
std::uint32_t Mine_UGameEngine_Init(Original<UGameEngineInitFn> engineInit, Classes::UObject* engine);
using EngineInitDetour = EngineDetour<UGameEngineInitFn, &Mine_UGameEngine_Init>;

class Module : public IModule {
 public:
  // Replaces the base's Init: what it subscribes is not recorded for
  // Shutdown to undo.
  bool Init() override;
  // Removes the interception of UGameEngine::Init, when it is installed.
  void Shutdown() override;
  const char* Name() const override { return "common_bootstrap_unreal_sdk"; }

 private:
  // Kept to the process's end: the world globals follow every world that
  // begins play, shut-down included.
  std::uint32_t worldInfoHook_ = 0;
};

}  // namespace tarnivelle::modules::common::bootstrap_unreal_sdk
