// The purchase controls of the offer drop-downs follow the selected offer's
// prices once a widget of the drop-down's group has been initialised.
#include "modules/client/mechmenu_fix_mpbuybutton/module.h"

#include <gtest/gtest.h>

#include "core/modulemgr/modulemgr.h"
#include "support/log_capture.h"
#include "support/menus/menu_fixture.h"

namespace {

using namespace menutest;
using tarnivelle::ModuleManager;
namespace gfx = standin::gfx;

constexpr const char* kUpdateData = "Function VantorGame.R_GFx_MechMenu_Base.UpdateDataForUI";
constexpr const char* kMovieInitialized = "Function GFxUI.GFxMoviePlayer.WidgetInitialized";
constexpr const char* kObjectInitialized = "Function GFxUI.GFxObject.WidgetInitialized";
constexpr const char* kMovieUnloaded = "Function GFxUI.GFxMoviePlayer.WidgetUnloaded";
constexpr const char* kObjectUnloaded = "Function GFxUI.GFxObject.WidgetUnloaded";
// One widget name per drop-down group; the array index is the group number, 0 to 2.
const char* const kButtons[3] = {"hcBuy", "counterMCButton", "holoDropdown"};

class BuyButtons : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartEngine(); }
  void SetUp() override {
    // The menu is rebuilt before the module loads in each case, so no case inherits another's
    // offers or visibility.
    menu_ = BuildBuyMenu();
    ModuleManager::instance().initialize();
    ModuleManager::instance().LoadModule(std::make_unique<tarnivelle::modules::client::mechmenu_fix_mpbuybutton::Module>());
    ASSERT_TRUE(ModuleManager::instance().IsLoaded("client_mechmenu_fix_mpbuybutton"));
  }
  void TearDown() override { ModuleManager::instance().release(); }

  // A widget of the group appears beside its drop-down.
  void Initialize(int group, const char* function = kMovieInitialized) {
    // Raises the group's widget at kPanelPath.<name> with no object attached. This is the step
    // that puts the group's drop-down under watch.
    RaiseWidget(menu_.menu, function, kButtons[group], std::string(kPanelPath) + "." + kButtons[group], nullptr);
  }
  void Update() {
    // UpdateDataForUI gets a parameter block of one zeroed int32.
    std::int32_t block = 0;
    CallEvent(menu_.menu, kUpdateData, &block);
  }
  // Reads "_visible" by default; the hc and mc buttons are read through "visible" instead.
  static bool Visible(const AsRef& clip, const char* member = "_visible") { return clip->Member(member).ToBool(); }

  BuyMenu menu_;
};

// One price row: the group, the hp and mp prices, the offer type, and whether the hc button, the
// mc button and the or sign must be visible.
struct PriceCase {
  const char* name;
  int group;
  std::int32_t hp, mp;
  const char* type;
  bool hc, mc, orSign;
};
void PrintTo(const PriceCase& c, std::ostream* out) { *out << c.name; }

class Prices : public BuyButtons, public ::testing::WithParamInterface<PriceCase> {};

TEST_P(Prices, ShowTheButtonsTheOfferCanBeBoughtWith) {
  const PriceCase& c = GetParam();
  Initialize(c.group);
  menu_.Offer(c.group, c.hp, c.mp, c.type);
  Update();
  const BuyMenu::Group& group = menu_.groups[c.group];
  EXPECT_EQ(Visible(group.hc, "visible"), c.hc);
  EXPECT_EQ(Visible(group.mc, "visible"), c.mc);
  EXPECT_EQ(Visible(group.or_sign), c.orSign);
  // The backgrounds and credits belong only to group 0. The hc background follows hc; the mc
  // background, credits and credits background follow mc.
  if (c.group == 0) {
    EXPECT_EQ(Visible(menu_.hc_background), c.hc);
    EXPECT_EQ(Visible(menu_.mc_background), c.mc);
    EXPECT_EQ(Visible(menu_.credits, "visible"), c.mc);
    EXPECT_EQ(Visible(menu_.credits_background), c.mc);
  }
  for (const AsRef& decoration : group.decorations) EXPECT_EQ(Visible(decoration), c.mc);
  // Only the group's own drop-down is watched.
  for (int other = 0; other < 3; ++other) {
    if (other != c.group) {
      EXPECT_TRUE(Visible(menu_.groups[other].hc, "visible"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Offers, Prices,
    ::testing::Values(PriceCase{"free", 0, 0, 0, "Consumable", false, true, false},
                      PriceCase{"hp_only", 0, 500, 0, "Consumable", true, false, false},
                      PriceCase{"mp_only", 0, 0, 300, "Consumable", false, true, false},
                      PriceCase{"both", 0, 500, 300, "Consumable", true, true, true},
                      PriceCase{"not_consumable", 0, 500, 0, "Permanent", true, true, true},
                      PriceCase{"counter_hp_only", 1, 500, 0, "Consumable", true, false, false},
                      PriceCase{"counter_both", 1, 500, 300, "Consumable", true, true, true},
                      PriceCase{"holo_hp_only", 2, 800, 0, "Consumable", true, false, false},
                      PriceCase{"holo_mp_only", 2, 0, 40, "Consumable", false, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BuyButtons, NoSelectionOrNoOffersChangesNothing) {
  Initialize(0);
  menu_.Offer(0, 500, 0);
  // With selectedIndex -1, and then with an empty dataProvider, the hp-only offer must leave mc
  // visible, although the same offer hides mc when an offer is selected.
  menu_.groups[0].dropdown->SetMember("selectedIndex", Value::Number(-1));
  Update();
  EXPECT_TRUE(Visible(menu_.groups[0].mc, "visible"));
  menu_.groups[0].dropdown->SetMember("selectedIndex", Value::Number(0));
  menu_.groups[0].dropdown->SetMember("dataProvider", Value::Object(gfx::NewArray()));
  Update();
  EXPECT_TRUE(Visible(menu_.groups[0].mc, "visible"));
}

TEST_F(BuyButtons, AnUnloadedDropDownIsNoLongerWatched) {
  Initialize(0, kObjectInitialized);
  // The mcBuy widget is unloaded at the same panel as the group's hcBuy. Even though the name
  // differs, the drop-down must stop being watched, so mc stays visible.
  RaiseWidget(menu_.menu, kObjectUnloaded, "mcBuy", std::string(kPanelPath) + ".mcBuy", nullptr);
  menu_.Offer(0, 500, 0);
  Update();
  EXPECT_TRUE(Visible(menu_.groups[0].mc, "visible"));
}

TEST_F(BuyButtons, SixteenDropDownsAreWatchedAtOnceAndOneSlotServesEach) {
  tarnivelle::testing::LogCapture capture;
  for (int i = 0; i < 16; ++i) {
    const std::string path = "_level0.panel" + std::to_string(i) + ".hcBuy";
    RaiseWidget(menu_.menu, kMovieInitialized, "hcBuy", path, nullptr);
    // Each of the sixteen panels is raised under two names and two events. The log must show only
    // sixteen watches, so the second raise reuses the first slot.
    RaiseWidget(menu_.menu, kObjectInitialized, "mcBuy", path, nullptr);  // same drop-down: same slot
  }
  EXPECT_EQ(capture.count_containing("mechmenu_fix_mpbuybutton: watching"), 16u);
  Initialize(0);
  // A seventeenth drop-down finds every slot taken and hits the guard once.
  EXPECT_EQ(capture.count_containing("GUARD_NOASSERT: (empty == bindings_.end())"), 1u);
  // Unloading panel3 frees one slot. Group 0 then takes it and hides mc for its hp-only offer.
  RaiseWidget(menu_.menu, kMovieUnloaded, "hcBuy", "_level0.panel3.hcBuy", nullptr);
  Initialize(0);
  menu_.Offer(0, 500, 0);
  Update();
  EXPECT_FALSE(Visible(menu_.groups[0].mc, "visible"));
}

TEST_F(BuyButtons, ShutdownForgetsTheWatchedDropDowns) {
  Initialize(0);
  ModuleManager::instance().release();
  ModuleManager::instance().initialize();
  ModuleManager::instance().LoadModule(std::make_unique<tarnivelle::modules::client::mechmenu_fix_mpbuybutton::Module>());
  // After release, load and release again, the watch made before the first release does not come
  // back: mc stays visible.
  ModuleManager::instance().release();
  menu_.Offer(0, 500, 0);
  Update();
  EXPECT_TRUE(Visible(menu_.groups[0].mc, "visible"));
}

}  // namespace
