// A program that starts the host again meets a new world: the classes and
// script functions its modules look up are the running world's, never those
// of a world that has ended, and a lookup that failed in one world is asked
// again in the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/modulemgr/imodule.h"
#include "core/modulemgr/module_registry.h"
#include "sdk/engine/script_call.h"
#include "support/standin_host.h"

namespace {

using namespace tarnivelle;

constexpr const char* kPlayStart = "Function Engine.WorldInfo.PreBeginPlay";
constexpr const char* kMenuClass = "Class HostWorld.Menu";
constexpr const char* kShowNag = "Function HostWorld.Menu.ShowNag";

struct UHostMenu : Classes::UObject {
  SDK_STATIC_CLASS(kMenuClass)
};

// What the module found when play began.
struct Found {
  Classes::UClass* menuClass = nullptr;
  Classes::UFunction* showNag = nullptr;
};
std::vector<Found>& Seen() {
  static std::vector<Found> seen;
  return seen;
}

class Finder : public IModule {
 public:
  bool OnInit() override {
    HookEvent<PreEventHook>(kPlayStart, [](PreEventHook&) {
      static const Classes::ScriptFunction showNag(kShowNag, Classes::ScriptKind::Script);
      Seen().push_back({UHostMenu::StaticClass(), showNag.Function()});
    });
    return true;
  }
  const char* Name() const override { return "common_host_world_finder"; }
};
TARNIVELLE_REGISTER_MODULE(Finder);

class SecondWorld : public ::testing::Test {
 protected:
  void TearDown() override { tarnivelle::testing::StopHost(); }
};

TEST_F(SecondWorld, AModulesLookupsFindTheRunningWorldsObjects) {
  // Each world puts the menu behind another number of classes of its size, so
  // its slot and most likely its memory differ from the world before; some
  // worlds have none, so a failed lookup must not outlive its world either.
  const struct Round {
    bool hasMenu;
    int padding;
  } rounds[] = {{false, 0}, {true, 2}, {true, 9}, {false, 4}, {true, 1}};

  for (const Round& round : rounds) {
    SCOPED_TRACE(::testing::Message() << "menu " << round.hasMenu << ", padding " << round.padding);
    Seen().clear();
    const auto loaded = [round](standin::World& world) {
      for (int i = 0; i < round.padding; ++i) world.AddClass("Class HostWorld.Padding" + std::to_string(i));
      if (!round.hasMenu) return;
      world.AddClass(kMenuClass);
      world.AddFunction(kShowNag);
    };
    ASSERT_TRUE(tarnivelle::testing::StartHost({.modules = {"common_host_world_finder"}, .loaded = loaded}));

    standin::World& world = standin::World::Get();
    const void* menu = world.Find(kMenuClass);
    const void* showNag = world.FindFunction(kShowNag);
    ASSERT_EQ(menu != nullptr, round.hasMenu);
    ASSERT_EQ(Seen().size(), 1u);
    EXPECT_EQ(static_cast<const void*>(Seen()[0].menuClass), menu);
    EXPECT_EQ(static_cast<const void*>(Seen()[0].showNag), showNag);
    tarnivelle::testing::StopHost();
  }
}

}  // namespace
