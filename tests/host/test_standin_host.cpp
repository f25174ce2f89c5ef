// The test host runs the game's start-up in the test program and leaves
// nothing behind: a module loaded, hooked and blocking in one start is gone
// in the next, which starts from nothing again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cfgmgr/cfgmgr.h"
#include "core/hookmgr/hookmgr.h"
#include "core/modulemgr/imodule.h"
#include "core/modulemgr/module_registry.h"
#include "core/modulemgr/modulemgr.h"
#include "hookmgr/hook_fixture.h"
#include "support/log_capture.h"
#include "support/standin_host.h"

namespace {

using namespace tarnivelle;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tarnivelle::testing::StartHost;
using tarnivelle::testing::StopHost;

constexpr const char* kPlayStart = "Function Engine.WorldInfo.PreBeginPlay";
constexpr const char* kNag = "Function HostTest.Menu.ShowNag";

std::vector<std::string>& Seen() {
  static std::vector<std::string> seen;
  return seen;
}

// Sees the play start on both paths, blocks the nag, and reports its
// setting.
class Probe : public IModule {
 public:
  bool OnInit() override {
    const std::int32_t mark = cfgmgr::instance().get_int("tarnivelle.settings", "host.probe", "mark", -1);
    HookEvent<PreEventHook>(kPlayStart, [mark](PreEventHook&) { Seen().push_back("event " + std::to_string(mark)); });
    HookInternal<PreInternalHook>("Function Engine.Actor.PreBeginPlay",
                                  [mark](PreInternalHook&) { Seen().push_back("internal " + std::to_string(mark)); });
    ModuleBlockEvent(kNag);
    return true;
  }
  const char* Name() const override { return "common_host_probe"; }
};
TARNIVELLE_REGISTER_MODULE(Probe);

void AddMenu(standin::World& world) {
  if (world.Find("Class HostTest.Menu") == nullptr) world.AddClass("Class HostTest.Menu");
  world.AddObject("Menu HostTest.Default__Menu");
  hooktest::DefineFunction(kNag);
}

Classes::UObject* Menu() { return sdktest::Sdk(standin::World::Get().Find("Menu HostTest.Default__Menu")); }
Classes::UFunction* Nag() { return sdktest::Sdk<Classes::UFunction>(standin::World::Get().FindFunction(kNag)); }

class StandinHost : public ::testing::Test {
 protected:
  void SetUp() override {
    Seen().clear();
    hooktest::Journal().clear();
  }
  void TearDown() override { StopHost(); }
};

TEST_F(StandinHost, StartsLikeTheGameWithThePlansModulesAndSettings) {
  tarnivelle::testing::LogCapture log;
  ASSERT_TRUE(StartHost({.modules = {"common_host_probe"}, .settings = "[host.probe]\nmark=7\n", .loaded = &AddMenu}));

  EXPECT_EQ(log.count_containing("INIT_REQUIRED_MANAGER: [DONE] (ptrmgr)"), 1u);
  EXPECT_EQ(log.count_containing("INSTALL_ENTRYPOINT:    [DONE] (CLIENT_PUBLIC)"), 1u);
  EXPECT_EQ(log.count_containing("INIT_REQUIRED_MANAGER: [DONE] (hookmgr)"), 1u);
  EXPECT_TRUE(hookmgr::instance().ready());
  // The engine's play start reached the module through both interceptions.
  EXPECT_THAT(Seen(), ElementsAre("event 7", "internal 7"));
  // The function added before the engine's Init is blocked by name.
  hooktest::CallEvent(Menu(), Nag());
  EXPECT_THAT(hooktest::Journal(), IsEmpty());
}

TEST_F(StandinHost, AStopLeavesNothingForTheNextStart) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Seen().clear();
    hooktest::Journal().clear();
    // Each world puts the nag at another object index: what a start found
    // in the world before must not stand for it.
    const auto loaded = [round](standin::World& world) {
      world.AddClass("Class HostTest.Menu");
      for (int i = 0; i < round * 3; ++i) world.AddObject("Menu HostTest.Padding_" + std::to_string(i));
      AddMenu(world);
    };
    ASSERT_TRUE(StartHost({.modules = {"common_host_probe"}, .loaded = loaded}));
    // One subscription each, however many starts came before.
    EXPECT_THAT(Seen(), ElementsAre("event -1", "internal -1"));
    hooktest::CallEvent(Menu(), Nag());
    EXPECT_THAT(hooktest::Journal(), IsEmpty());
    StopHost();
  }

  // Started without the module: no hook, no block, no subscription.
  Seen().clear();
  hooktest::Journal().clear();
  ASSERT_TRUE(StartHost({.loaded = &AddMenu}));
  EXPECT_THAT(Seen(), IsEmpty());
  EXPECT_EQ(hookmgr::instance().EventBlockCount(Nag()->ObjectIndex), 0);
  hooktest::CallEvent(Menu(), Nag());
  EXPECT_THAT(hooktest::Journal(), ElementsAre(std::string("native ") + kNag));
}

TEST_F(StandinHost, ChosenRowsLeaveTheOthersUnresolved) {
  ASSERT_TRUE(StartHost({.rows = {ptr::unreal_gworld}}));
  EXPECT_NE(ptrmgr::instance().get<void*>(ptr::unreal_gworld), nullptr);
  EXPECT_NE(ptrmgr::instance().get<void*>(ptr::unreal_uobject_processevent), nullptr);
  EXPECT_EQ(ptrmgr::instance().get<void*>(ptr::unreal_gengine), nullptr);
  StopHost();

  // Every row the process holds.
  ASSERT_TRUE(StartHost());
  EXPECT_NE(ptrmgr::instance().get<void*>(ptr::unreal_gengine), nullptr);
}

TEST(StandinHostClear, RefusedWhileTheInterceptionsAreAttached) {
  ASSERT_TRUE(StartHost({.modules = {"common_host_probe"}, .loaded = &AddMenu}));
  tarnivelle::testing::LogCapture log;
  EXPECT_FALSE(hookmgr::instance().clear());
  EXPECT_EQ(hookmgr::instance().EventBlockCount(Nag()->ObjectIndex), 1);
  StopHost();
}

}  // namespace
