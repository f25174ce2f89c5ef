// The HC buy button and its background move up by 128 in containers 686
// high, once each.
#include "modules/client/mechmenu_fix_buymechbutton/module.h"

#include <gtest/gtest.h>

#include "core/modulemgr/modulemgr.h"
#include "support/menus/menu_fixture.h"

namespace {

using namespace menutest;
using tarnivelle::ModuleManager;
namespace gfx = standin::gfx;

constexpr const char* kMovieInitialized = "Function GFxUI.GFxMoviePlayer.WidgetInitialized";
constexpr const char* kObjectInitialized = "Function GFxUI.GFxObject.WidgetInitialized";

// The engine starts once per suite. Each case loads the module in SetUp and releases it in
// TearDown, so each case begins with a fresh hook.
class BuyMechButton : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartEngine(); }
  void SetUp() override {
    ModuleManager::instance().initialize();
    ModuleManager::instance().LoadModule(
        std::make_unique<tarnivelle::modules::client::mechmenu_fix_buymechbutton::Module>());
    ASSERT_TRUE(ModuleManager::instance().IsLoaded("client_mechmenu_fix_buymechbutton"));
  }
  void TearDown() override { ModuleManager::instance().release(); }

  // Raises the widget-initialised event on the button's movie for the widget at
  // "_level0.container.<name>", passing the wrapped button clip.
  static void Initialized(const BuyButton& b, const std::string& name, const char* function = kMovieInitialized) {
    RaiseWidget(b.movie, function, name, "_level0.container." + name, gfx::Wrap(b.button));
  }
  static double Y(const AsRef& clip) { return clip->Member("_y").ToNumber(); }
};

struct ShiftCase {
  const char* name;
  const char* widgetName;
  std::int32_t height;
  bool moves;
};
void PrintTo(const ShiftCase& c, std::ostream* out) { *out << c.name; }

class Shifts : public BuyMechButton, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(Shifts, MovesTheButtonAndItsBackgroundOnlyInTheTallContainer) {
  const ShiftCase& c = GetParam();
  const BuyButton b = BuildBuyButton(c.height, c.widgetName);
  // Raises both the movie's and the object's WidgetInitialized for the same widget. The module
  // must move it only once: the button goes from 500 to 372 and the background from 480 to 352,
  // not down by 256.
  for (const char* function : {kMovieInitialized, kObjectInitialized}) {
    Initialized(b, c.widgetName, function);  // a second initialisation moves nothing more
  }
  // An unmoved button keeps 500 and an unmoved background keeps 480.
  EXPECT_EQ(Y(b.button), c.moves ? 372.0 : 500.0);
  EXPECT_EQ(Y(b.background), c.moves ? 352.0 : 480.0);
  // Only _y changes; _x stays at 40.
  EXPECT_EQ(b.button->Member("_x").ToNumber(), 40.0);
}

INSTANTIATE_TEST_SUITE_P(Widgets, Shifts,
                         ::testing::Values(ShiftCase{"button_in_686", "hcBuy", 686, true},
                                           ShiftCase{"button_in_685", "hcBuy", 685, false},
                                           ShiftCase{"background_name", "hcBuy_bg", 686, false},
                                           ShiftCase{"other_case", "HCBUY", 686, false},
                                           ShiftCase{"button_in_686_again", "hcBuy", 686, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BuyMechButton, ABackgroundInsideTheButtonIsMovedToo) {
  BuyButton b = BuildBuyButton(686);
  // The background is removed from the container and a clip of the same name is made inside the
  // button at _y 10. It must end at 10 - 128 = -118.
  b.container->members.erase("hcBuy_bg");
  AsRef inner = gfx::NewClip(b.button, "hcBuy_bg");
  inner->SetMember("_y", Value::Number(10));
  Initialized(b, "hcBuy");
  EXPECT_EQ(Y(b.button), 372.0);
  EXPECT_EQ(Y(inner), 10.0 - 128.0);
}

TEST_F(BuyMechButton, ANewMovieIsMovedAgainAndShutdownStopsIt) {
  Initialized(BuildBuyButton(686), "hcBuy");
  // A newly built movie is moved again. After release, a third one stays at 500, so the move stops
  // once the module is released.
  const BuyButton reloaded = BuildBuyButton(686);
  Initialized(reloaded, "hcBuy");
  EXPECT_EQ(Y(reloaded.button), 372.0);
  ModuleManager::instance().release();
  const BuyButton after = BuildBuyButton(686);
  Initialized(after, "hcBuy");
  EXPECT_EQ(Y(after.button), 500.0);
}

}  // namespace
