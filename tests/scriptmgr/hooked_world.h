#pragma once
// The stand-in's world made anew for a suite of mod tests that hook script
// functions through the real script-call interception.
#include <gtest/gtest.h>

#include <functional>

#include "core/eventmgr/eventmgr.h"
#include "core/hookmgr/hookmgr.h"
#include "hookmgr/hook_fixture.h"

namespace modtest {

// For a suite's SetUpTestSuite: resets the world, lets `populate` add the
// classes, objects and script functions the suite needs, and attaches the
// interception as start-up does. The suite's TearDownTestSuite releases it
// (ReleaseHookedWorld).
inline void MakeHookedWorld(const std::function<void(standin::World&)>& populate) {
  standin::World& world = standin::World::Get();
  world.Reset();
  sdktest::BindStandin();
  populate(world);
  ASSERT_TRUE(hooktest::ResolveAddresses(
      {tarnivelle::ptr::unreal_uobject_processevent, tarnivelle::ptr::unreal_uobject_processinternal}));
  tarnivelle::eventmgr::instance().initialize();
  ASSERT_TRUE(tarnivelle::hookmgr::instance().attach());
  tarnivelle::hookmgr::instance().NotifyGObjectsLoaded();
}

inline void ReleaseHookedWorld() { tarnivelle::hookmgr::instance().release(); }

}  // namespace modtest
