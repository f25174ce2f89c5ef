// The in-game menu's authorised mode: the game clears it, the module sets
// it again after the game's update and reports what the menu holds.
#include <gtest/gtest.h>

#include <memory>

#include "core/modulemgr/modulemgr.h"
#include "modules/client/qol_fix_playerreport/module.h"
#include "standin/gfx.h"
#include "support/log_capture.h"
#include "support/standin_host.h"

namespace {

namespace gfx = standin::gfx;
using tarnivelle::ModuleManager;
using tarnivelle::testing::LogCapture;
using PlayerReport = tarnivelle::modules::client::qol_fix_playerreport::Module;

// The update script function each test calls; the module's hook runs after the game's own body, so
// the value checked is whatever remains once both have run.
constexpr const char* kUpdate = "Function VantorGame.R_Gfx_MechSelect.UpdateAuthorizedMode";

class PlayerReportFix : public ::testing::Test {
 protected:
  // One world for the program: the engine's functions are looked up once
  // per process, as in the game.
  static void SetUpTestSuite() {
    ASSERT_TRUE(tarnivelle::testing::StartHost());
    // The menu object is made once for the whole suite and every test reuses the same pointer,
    // which is why SetUp rebuilds its movie members rather than making a new object.
    menu_ = standin::World::Get().AddObject("R_Gfx_MechSelect Transient.R_Gfx_MechSelect_0");
  }
  static void TearDownTestSuite() { tarnivelle::testing::StopHost(); }

  void SetUp() override {
    // Clearing first removes whatever an earlier test left, such as an authorised flag the module
    // set, so each test starts from an empty root.
    gfx::Root(menu_)->members.clear();
    // Passing true creates the missing path, so UI_Menus.InGameMenu exists but holds no
    // bAuthorizedAccount until Update runs.
    gfx::Root(menu_)->Path("UI_Menus.InGameMenu", true);
    ModuleManager::instance().initialize();
    ModuleManager::instance().LoadModule(std::make_unique<PlayerReport>());
    ASSERT_TRUE(ModuleManager::instance().IsLoaded("client_qol_fix_playerreport"));
  }
  // Unloading the module here keeps its hook from acting on the next test's menu.
  void TearDown() override { ModuleManager::instance().release(); }

  static void Update() {
    // The update takes no parameters, so a zeroed buffer is passed as its parameter block.
    std::uint8_t none[4] = {};
    standin::CallProcessInternal(menu_, standin::World::Get().FindFunction(kUpdate), none);
  }
  static gfx::Value Authorized() { return gfx::Root(menu_)->Get("UI_Menus.InGameMenu.bAuthorizedAccount"); }

  static inline standin::UObject* menu_ = nullptr;
};

TEST_F(PlayerReportFix, TheAccountIsAuthorisedAfterTheGamesUpdate) {
  LogCapture log;
  Update();
  // Checking the kind as well as the truth rules out a number or string that would also convert to
  // true.
  EXPECT_EQ(Authorized().kind, gfx::Value::Kind::Boolean);
  EXPECT_TRUE(Authorized().ToBool());
  EXPECT_TRUE(log.contains_at(spdlog::level::debug, "qol_fix_playerreport: bAuthorizedAccount=true"));
}

TEST_F(PlayerReportFix, WithoutTheInGameMenuNothingIsSet) {
  gfx::Root(menu_)->members.clear();
  LogCapture log;
  Update();
  // With the path gone, the module's guard logs and returns before writing, so no debug line is
  // logged and UI_Menus is not recreated.
  EXPECT_TRUE(log.contains_at(spdlog::level::err, "GUARD_NOASSERT: (MenuObj == nullptr) at "));
  EXPECT_EQ(log.count_containing("bAuthorizedAccount="), 0u);
  EXPECT_EQ(gfx::Root(menu_)->Get("UI_Menus").kind, gfx::Value::Kind::Undefined);
}

TEST_F(PlayerReportFix, AfterShutdownTheGamesValueStays) {
  ModuleManager::instance().release();
  Update();
  // Without the module only the game's update runs, and it leaves false stored as a boolean.
  EXPECT_FALSE(Authorized().ToBool());
  EXPECT_EQ(Authorized().kind, gfx::Value::Kind::Boolean);
}

}  // namespace
