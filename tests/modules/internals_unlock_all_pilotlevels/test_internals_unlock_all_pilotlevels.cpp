// The pilot level a tech unlock requires reads 0 once the module is in,
// and stays so for the life of the process.
#include "modules/client/internals_unlock_all_pilotlevels/module.h"

#include <gtest/gtest.h>

#include "core/modulemgr/modulemgr.h"
#include "support/menus/menu_fixture.h"

namespace {

using namespace menutest;
using tarnivelle::ModuleManager;

constexpr const char* kPilotLevel = "Function VantorGame.R_LocalPlayer.GetPilotLevelForTechUnlock";

TEST(UnlockAllPilotLevels, TheRequiredLevelIsZeroUntilTheProcessEnds) {
  StartEngine();
  standin::World& world = standin::World::Get();
  world.RegisterNative(kPilotLevel, [](standin::UObject*, standin::UFunction*, void*, void* result) {
    *static_cast<std::int32_t*>(result) = 12;  // the game's answer
  });
  standin::UObject* player = world.AddObject("R_LocalPlayer Transient.LocalPlayer_0");
  const auto level = [&] {
    std::int32_t params[2] = {7, 0};
    std::int32_t result = -1;
    CallInternal(player, kPilotLevel, params, &result);
    return result;
  };
  ASSERT_EQ(level(), 12);

  ModuleManager::instance().initialize();
  ModuleManager::instance().LoadModule(
      std::make_unique<tarnivelle::modules::client::internals_unlock_all_pilotlevels::Module>());
  ASSERT_TRUE(ModuleManager::instance().IsLoaded("client_internals_unlock_all_pilotlevels"));
  EXPECT_EQ(level(), 0);
  EXPECT_EQ(level(), 0);

  ModuleManager::instance().release();  // the hook is kept: Init was the module's own
  EXPECT_EQ(level(), 0);
}

}  // namespace
