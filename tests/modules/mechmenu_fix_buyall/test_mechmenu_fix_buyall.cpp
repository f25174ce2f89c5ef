// Every purchase of an offer list reaches the game with its "buy all" flag
// set, whatever the menu passed.
#include "modules/client/mechmenu_fix_buyall/module.h"

#include <gtest/gtest.h>

#include "core/modulemgr/modulemgr.h"
#include "support/menus/menu_fixture.h"

namespace {

using namespace menutest;
using tarnivelle::ModuleManager;

constexpr const char* kPurchase = "Function VantorGame.R_GFx_MechMenu_Base.PurchaseOfferList";

TEST(BuyAll, EveryPurchaseReachesTheGameWithTheFlagSet) {
  StartEngine();
  standin::UObject* menu = BuildMechMenu("FREE");
  // What the game receives: the byte at 12 of each call's parameters.
  const auto purchase = [&](std::uint8_t flag) {
    std::uint8_t params[16] = {};
    params[0] = 0x5A;
    params[12] = flag;
    standin::World::Get().ClearCalls();
    CallEvent(menu, kPurchase, params);
    const auto calls = CallsOf(kPurchase);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.at(0).parameters.at(0), 0x5A);  // the rest is left alone
    return calls.at(0).parameters.at(12);
  };
  ASSERT_EQ(purchase(0), 0);

  ModuleManager::instance().initialize();
  ModuleManager::instance().LoadModule(std::make_unique<tarnivelle::modules::client::mechmenu_fix_buyall::Module>());
  ASSERT_TRUE(ModuleManager::instance().IsLoaded("client_mechmenu_fix_buyall"));
  EXPECT_EQ(purchase(0), 1);
  EXPECT_EQ(purchase(1), 1);

  ModuleManager::instance().release();  // the hook is kept: Init was the module's own
  EXPECT_EQ(purchase(0), 1);
}

}  // namespace
