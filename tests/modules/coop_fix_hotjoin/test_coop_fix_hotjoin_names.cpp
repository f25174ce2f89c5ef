// A world whose name table never held "Targets": the engine's name lookup
// answers index 0 for a missing name, which must not stand for it.
#include "modules/client/coop_fix_hotjoin/module.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/modulemgr/modulemgr.h"

#include "modules/coop_fix_hotjoin/scene.h"
#include "support/log_capture.h"
#include "support/standin_host.h"

namespace {

using namespace hotjointest;

TEST(HotJoinNames, WithoutTheNameNoActorIsHiddenAndTheWalkSaysSoOnce) {
  ASSERT_TRUE(tarnivelle::testing::StartHost({.modules = {"client_coop_fix_hotjoin"}}));
  SetClient(3);
  // The toggle's variable link carries name index 0, whatever that name is.
  const Scene scene = [] {
    Scene s;
    s.matinee = AddMatinee("Matinee", 10.0f, 10.0f);
    s.toggle = AddToggleHidden("Hide", {}, "Core");
    s.door = AddActor("Door");
    AddObjectVariable(s.toggle, 0, s.door);
    Link(s.matinee, AddOutput(s.matinee, {}), s.toggle);
    return s;
  }();
  ASSERT_EQ(standin::World::Get().NameIndex("Core"), 0);

  tarnivelle::testing::LogCapture log;
  for (int i = 0; i < 2; ++i) {
    Field<float>(scene.matinee, offsets::kInterpPosition) = 10.0f;
    standin_TermInterp(scene.matinee);
  }
  EXPECT_FALSE(Hidden(scene.door));
  EXPECT_EQ(TermInterpCalls(), 2);
  EXPECT_EQ(log.count_containing("holds no \"Targets\""), 1u);

  // Loaded again, the module says it once more.
  tarnivelle::ModuleManager::instance().release();
  tarnivelle::ModuleManager::instance().initialize();
  tarnivelle::ModuleManager::instance().LoadModule(std::make_unique<tarnivelle::modules::client::coop_fix_hotjoin::Module>());
  ASSERT_TRUE(tarnivelle::ModuleManager::instance().IsLoaded("client_coop_fix_hotjoin"));
  Field<float>(scene.matinee, offsets::kInterpPosition) = 10.0f;
  standin_TermInterp(scene.matinee);
  EXPECT_EQ(log.count_containing("holds no \"Targets\""), 2u);
  tarnivelle::testing::StopHost();
}

}  // namespace
