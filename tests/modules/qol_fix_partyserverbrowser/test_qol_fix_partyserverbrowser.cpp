// The deploy panel's server browser: the game disables it for everyone in a
// party; the party leader gets it back, a member does not.
#include <gtest/gtest.h>

#include <memory>

#include "core/modulemgr/modulemgr.h"
#include "modules/client/qol_fix_partyserverbrowser/module.h"
#include "standin/gfx.h"
#include "standin/join.h"
#include "standin/qol.h"
#include "support/log_capture.h"
#include "support/standin_host.h"

namespace {

namespace gfx = standin::gfx;
using standin::join::Party;
using tarnivelle::ModuleManager;
using tarnivelle::testing::LogCapture;
using PartyBrowser = tarnivelle::modules::client::qol_fix_partyserverbrowser::Module;

constexpr const char* kOpenDeploy = "Function VantorGame.R_GFx_MainMenu.ASOpenDeployPanel";

class PartyServerBrowser : public ::testing::Test {
 protected:
  // One world for the program: the engine's functions are looked up once
  // per process, as in the game.
  static void SetUpTestSuite() {
    ASSERT_TRUE(tarnivelle::testing::StartHost());
    standin::join::AddLocalPlayer(tarnivelle::testing::HostEngine());
    menu_ = standin::World::Get().Find("R_GFx_MainMenu Transient.R_GFx_MainMenu_0");
  }
  static void TearDownTestSuite() { tarnivelle::testing::StopHost(); }

  void SetUp() override {
    ASSERT_NE(menu_, nullptr);
    gfx::Root(menu_)->members.clear();
    browser_ = gfx::Root(menu_)->Path("UI_Menus.Deploy.ServerBrowser", true);
    ModuleManager::instance().initialize();
    ModuleManager::instance().LoadModule(std::make_unique<PartyBrowser>());
    ASSERT_TRUE(ModuleManager::instance().IsLoaded("client_qol_fix_partyserverbrowser"));
  }
  void TearDown() override {
    ModuleManager::instance().release();
    standin::join::SetParty(Party::None);
  }

  // The panel opens as the menu's script opens it.
  void OpenDeployPanel() {
    std::uint8_t none[4] = {};
    standin::CallProcessInternal(menu_, standin::World::Get().FindFunction(kOpenDeploy), none);
  }
  bool Disabled() const { return browser_->Get("disableBrowser").ToBool(); }
  std::string ToolTip() const { return browser_->Get("disabledToolTip").ToText(); }

  static inline standin::UObject* menu_ = nullptr;
  gfx::AsRef browser_;
};

TEST_F(PartyServerBrowser, OnlyTheLeaderGetsTheBrowserBack) {
  struct Case {
    Party party;
    bool disabled;
  };
  const Case cases[] = {{Party::Leader, false}, {Party::Member, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.party));
    standin::join::SetParty(c.party);
    OpenDeployPanel();
    EXPECT_EQ(Disabled(), c.disabled);
    EXPECT_EQ(ToolTip().empty(), !c.disabled);
  }
}

TEST_F(PartyServerBrowser, WithoutAPartyOrABrowserNothingChanges) {
  // Not in a party: the game leaves the browser as it was, and so does the
  // module.
  browser_->Set("disableBrowser", gfx::Value::Bool(true));
  OpenDeployPanel();
  EXPECT_TRUE(Disabled());

  // A leader whose panel has no browser: the module says so.
  standin::join::SetParty(Party::Leader);
  gfx::Root(menu_)->members.clear();
  LogCapture log;
  OpenDeployPanel();
  EXPECT_TRUE(log.contains_at(spdlog::level::err, "GUARD_NOASSERT: (serverbrowser == nullptr) at "));
}

TEST_F(PartyServerBrowser, AfterShutdownTheLeaderKeepsTheGamesDisabledBrowser) {
  standin::join::SetParty(Party::Leader);
  OpenDeployPanel();
  ASSERT_FALSE(Disabled());
  ModuleManager::instance().release();
  OpenDeployPanel();
  EXPECT_TRUE(Disabled());
}

}  // namespace
