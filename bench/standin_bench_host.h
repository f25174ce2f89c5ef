#pragma once
// The stand-in engine as the script-call benchmarks measure it: a fresh
// world with its call recording off, the sdk bound to it, the event bus
// started and the object table announced to the interception manager.
// Attaching the interception is left to each benchmark.
#include <functional>

#include "core/eventmgr/eventmgr.h"
#include "core/hookmgr/hookmgr.h"
#include "hookmgr/hook_fixture.h"
#include "standin/engine.h"

namespace benchhost {

// `populate` adds the benchmark's own objects, classes and functions before
// the interception manager first looks at the object table. False when the
// script-call addresses are not found.
inline bool StartStandin(const std::function<void(standin::World&)>& populate) {
  standin::World& world = standin::World::Get();
  world.Reset();
  world.SetRecording(false);
  sdktest::BindStandin();
  populate(world);
  const bool ready = hooktest::ResolveAddresses(
      {tarnivelle::ptr::unreal_uobject_processevent, tarnivelle::ptr::unreal_uobject_processinternal});
  tarnivelle::eventmgr::instance().initialize();
  tarnivelle::hookmgr::instance().NotifyGObjectsLoaded();
  return ready;
}

}  // namespace benchhost
