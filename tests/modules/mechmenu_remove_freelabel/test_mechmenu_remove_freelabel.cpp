// The mech menu's label is emptied before the menu sets its strings, and
// the text it held goes back to the engine's allocator.
#include "modules/client/mechmenu_remove_freelabel/module.h"

#include <gtest/gtest.h>

#include "core/modulemgr/modulemgr.h"
#include "support/menus/menu_fixture.h"

namespace {

using namespace menutest;
using tarnivelle::ModuleManager;

constexpr const char* kSetStrings = "Function VantorGame.R_GFx_MechMenu_Base.SetLocalizedStringsForUI";

TEST(RemoveFreeLabel, EmptiesTheLabelBeforeTheMenuSetsItsStringsWithoutLeaking) {
  StartEngine();
  standin::UObject* menu = BuildMechMenu("FREE");
  standin::FString& label = Field<standin::FString>(menu, offsets::kFreeLabel);
  std::string seenByGame;
  standin::World::Get().RegisterNative(kSetStrings, [&](standin::UObject* self, standin::UFunction*, void*, void*) {
    seenByGame = standin::gfx::FromEngineString(Field<standin::FString>(self, offsets::kFreeLabel));
  });

  CallInternal(menu, kSetStrings);
  ASSERT_EQ(seenByGame, "FREE");

  ModuleManager::instance().initialize();
  ModuleManager::instance().LoadModule(
      std::make_unique<tarnivelle::modules::client::mechmenu_remove_freelabel::Module>());
  ASSERT_TRUE(ModuleManager::instance().IsLoaded("client_mechmenu_remove_freelabel"));
  CallInternal(menu, kSetStrings);
  EXPECT_EQ(seenByGame, "");
  ASSERT_NE(label.Data, nullptr);  // an engine string holding only the terminator
  EXPECT_EQ(label.Count, 1);
  EXPECT_EQ(label.Data[0], L'\0');

  // A thousand openings of the menu, each after the game wrote its label.
  const standin::AllocatorStats before = standin::World::Get().Allocations();
  for (int i = 0; i < 1000; ++i) {
    standin::standin_appFree(label.Data);
    label = standin::gfx::MakeEngineString("FREE");
    CallInternal(menu, kSetStrings);
  }
  const standin::AllocatorStats after = standin::World::Get().Allocations();
  EXPECT_EQ(after.live_blocks, before.live_blocks);
  EXPECT_EQ(after.bad_frees, before.bad_frees);
  EXPECT_EQ(seenByGame, "");
  standin::World::Get().RegisterNative(kSetStrings, nullptr);
}

}  // namespace
