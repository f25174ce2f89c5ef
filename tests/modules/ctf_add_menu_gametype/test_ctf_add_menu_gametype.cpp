// The capture-the-flag entry of the versus menu, in the stand-in game's main
// menu: the game opens its versus tab and matchmaking panel and initialises
// widgets; the list and the panel are read back as the player sees them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "modules/ctf_fixture.h"

namespace {

using namespace ctftest;
using standin::ctf::VersusMenu;
using standin::gfx::AsRef;
using ::testing::ElementsAre;

// Prefix of the matchmaking panel's clip paths; the widget paths given to WidgetInitialized add a
// renderer name and, for children, a child name, as in "...VSMatchmaking.gametype_6.nameField".
constexpr const char* kPanelPath = "_level0.UI_Menus.Deploy.VSMatchmaking.";

// The module is started once for the suite, but each test builds its own versus menu in SetUp and
// closes it in TearDown. Changes a test makes to the panel, the renderers or the game-type array
// do not carry over to the next test.
class CtfMenuEntry : public CtfSuite {
 protected:
  static void SetUpTestSuite() { StartGame({"client_ctf_add_menu_gametype"}); }

  void SetUp() override { menu_ = standin::ctf::BuildVersusMenu(); }
  void TearDown() override { standin::ctf::CloseVersusMenu(menu_); }

  // Follows the game's order: build the game-type list, initialise the versus tab, then open
  // matchmaking. The sixth renderer is bound to the entry only if the list already exists when the
  // panel opens.
  void OpenMatchmaking() const {
    menu_.InitMapAndGameTypeList();
    menu_.InitVsMenu();
    menu_.MatchmakingOpened();
  }
  // Walks the menu's game-type array, unwraps each element and returns the first one whose
  // className reads "VantorCTF". It returns null on an empty array or when no entry was made, and
  // the guard tests rely on that null.
  AsRef Entry() const {
    const auto& types = At<standin::TArray<standin::UObject*>>(menu_.menu, standin::ctf::offsets::kMenuGameTypes);
    for (std::int32_t i = 0; i < types.Count; ++i) {
      AsRef type = standin::gfx::Unwrap(types.Data[i]);
      if (type != nullptr && type->Member("className").ToText() == "VantorCTF") return type;
    }
    return nullptr;
  }
  // A gametype_6 member that is not an object, such as undefined when nothing was attached, gives
  // null.
  AsRef Sixth() const {
    const standin::gfx::Value sixth = menu_.panel->Member("gametype_6");
    return sixth.IsObject() ? sixth.object : nullptr;
  }
  // Counts the panel's recorded attachMovie calls that have exactly these arguments. A count of 2
  // would mean the sixth renderer was attached twice.
  std::size_t Attached() const {
    return static_cast<std::size_t>(std::count(menu_.panel->calls.begin(), menu_.panel->calls.end(),
                                               "attachMovie(MatchMakingRenderer, gametype_6, 55)"));
  }

  // Replaced whole when a test rebuilds the menu; TearDown closes whichever menu it holds last.
  VersusMenu menu_;
};

TEST_F(CtfMenuEntry, TheEntryIsMadeOnceAndListedSixth) {
  // Built twice on purpose: the second call must not add a second entry.
  menu_.InitMapAndGameTypeList();
  menu_.InitMapAndGameTypeList();
  EXPECT_THAT(menu_.MenuGameTypes(), ElementsAre("VantorAny", "VantorTDM", "VantorMA", "VantorSG", "VantorDM", "VantorCTF"));
  const AsRef entry = Entry();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->class_name, "UI_Data.GameType");
  EXPECT_EQ(entry->Member("displayName").ToText(), "CAPTURE THE FLAG");
  EXPECT_EQ(entry->Member("description").ToText(),
            "Work with your team to steal the enemy's flag while protecting your own from capture.\n\nMAX PARTY SIZE: 3");
  EXPECT_EQ(entry->Member("iconPath").ToText(), "UI.Images.icons_gamemodes_explore");
  EXPECT_EQ(entry->Member("imageSource").ToText(), "UI.Images.icons_gamemodes_explore");
  EXPECT_EQ(entry->Member("index").ToNumber(), 8);
  // The kind is checked as well as the value, because a number 0 or undefined would also read
  // false through ToBool.
  EXPECT_EQ(entry->Member("locked").kind, standin::gfx::Value::Kind::Boolean);
  EXPECT_FALSE(entry->Member("locked").ToBool());

  menu_.InitVsMenu();
  EXPECT_THAT(menu_.VersusList(), ElementsAre("VantorAny", "VantorTDM", "VantorMA", "VantorSG", "VantorDM", "VantorCTF"));
  // The versus list and the generic list must be one array object, so the entry added once shows
  // in both.
  EXPECT_EQ(menu_.game_types->Member("vsList").object, menu_.game_types->Member("list").object);
  EXPECT_EQ(menu_.game_types->Member("vsList").object->elements.at(5).object, entry);
  // Initialising the versus tab after the list must not append another CTF entry.
  EXPECT_THAT(menu_.MenuGameTypes(), ::testing::Contains("VantorCTF").Times(1));
}

TEST_F(CtfMenuEntry, MatchmakingGetsASixthRendererBesideTheFifthBoundToTheEntry) {
  OpenMatchmaking();
  const AsRef sixth = Sixth();
  ASSERT_NE(sixth, nullptr);
  const AsRef& fifth = menu_.renderers[4];
  EXPECT_EQ(Attached(), 1u);
  // Placed 308 to the right of the fifth renderer on the same row. For example, a fifth renderer
  // at _x 100 puts the sixth at 408.
  EXPECT_EQ(sixth->Member("_x").ToNumber(), fifth->Member("_x").ToNumber() + 308.0);
  EXPECT_EQ(sixth->Member("_y").ToNumber(), fifth->Member("_y").ToNumber());
  EXPECT_EQ(sixth->Member("data").object, Entry());
  // The zero-based position of the entry in vsList, which is the sixth slot.
  EXPECT_EQ(sixth->Member("dataIndex").ToNumber(), 5);
  EXPECT_THAT(sixth->calls, ::testing::Contains("invalidate()"));
  // The panel and its scroll list must both report six renderers, and the list is invalidated so
  // that it redraws.
  EXPECT_EQ(menu_.panel->Member("rendererCount").ToNumber(), 6);
  EXPECT_EQ(menu_.panel->Get("scrollList.rendererCount").ToNumber(), 6);
  EXPECT_THAT(menu_.panel->Get("scrollList").object->calls, ::testing::Contains("invalidate()"));
  // Marker left on the fifth renderer; the re-initialisation below must neither attach again nor
  // reposition the sixth.
  EXPECT_TRUE(fifth->Member("__tarnivelleCtfSourceAdjusted").ToBool());
  EXPECT_THAT(menu_.VersusList(), ElementsAre("VantorAny", "VantorTDM", "VantorMA", "VantorSG", "VantorDM", "VantorCTF"));

  // The fifth renderer initialised again: nothing attached or moved.
  sixth->SetMember("_x", standin::gfx::Value::Number(1.0));
  // The sixth renderer's _x was set to 1.0 just before, so any move made by this call would show.
  menu_.WidgetInitialized("gametype_5", kPanelPath + std::string("gametype_5"), fifth);
  EXPECT_EQ(Attached(), 1u);
  EXPECT_EQ(sixth->Member("_x").ToNumber(), 1.0);
}

TEST_F(CtfMenuEntry, AWidgetInsideTheSixthRendererBindsItAgain) {
  OpenMatchmaking();
  const AsRef sixth = Sixth();
  ASSERT_NE(sixth, nullptr);
  // The player names the attached clip and loads its children.
  sixth->SetMember("_name", standin::gfx::Value::String("gametype_6"));
  // A text child inside the sixth renderer. Its parent's data and dataIndex are cleared below so
  // that the rebind can be seen.
  const AsRef field = standin::gfx::NewClip(sixth, "nameField", "TextField");
  field->SetMember("_name", standin::gfx::Value::String("nameField"));
  field->SetMember("text", standin::gfx::Value::String("MATCH"));
  sixth->SetMember("data", standin::gfx::Value::Null());
  sixth->SetMember("dataIndex", standin::gfx::Value::Number(0));

  // Only a child named nameField under gametype_6 triggers the rebind: its text becomes the
  // entry's display name, and the parent renderer gets the entry and index 5 back.
  menu_.WidgetInitialized("nameField", kPanelPath + std::string("gametype_6.nameField"), field);
  EXPECT_EQ(field->Member("text").ToText(), "CAPTURE THE FLAG");
  EXPECT_EQ(sixth->Member("data").object, Entry());
  EXPECT_EQ(sixth->Member("dataIndex").ToNumber(), 5);

  // A widget of another name under the same path is left to the game.
  const AsRef other = standin::gfx::NewClip(sixth, "label", "TextField");
  other->SetMember("text", standin::gfx::Value::String("kept"));
  // Same parent path but a different child name, so the text stays as set.
  menu_.WidgetInitialized("label", kPanelPath + std::string("gametype_6.label"), other);
  EXPECT_EQ(other->Member("text").ToText(), "kept");
}

TEST_F(CtfMenuEntry, APanelWithoutAFifthRendererGetsNoSixth) {
  // With no fifth renderer there is nothing to copy a position from. The guard is logged at error
  // level and nothing is attached.
  menu_.panel->members.erase("gametype_5");
  OpenMatchmaking();
  EXPECT_EQ(Sixth(), nullptr);
  EXPECT_EQ(Attached(), 0u);
  EXPECT_TRUE(Log().contains_at(spdlog::level::err, "GUARD_NOASSERT: (source == nullptr)"));
}

// A menu without a piece that the entry's list or the sixth renderer needs
// stops at that piece's guard, and attaches nothing.
TEST_F(CtfMenuEntry, AMenuWithoutAPieceOfItsListOrPanelStopsAtItsGuard) {
  // name labels the trace, remove damages a freshly built menu, and guard is the log text expected
  // exactly once.
  struct Case {
    const char* name;
    std::function<void(VersusMenu&)> remove;
    const char* guard;
  };
  const Case cases[] = {
      {"no matchmaking panel", [](VersusMenu& m) { m.panel->parent.lock()->members.erase("VSMatchmaking"); },
       "GUARD_NOASSERT: (panel == nullptr)"},
      {"a fifth renderer in no clip", [](VersusMenu& m) { m.renderers[4]->parent.reset(); },
       "GUARD_NOASSERT: (parent == nullptr)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new menu, so an earlier case's removal cannot leak into the next
    // one.
    standin::ctf::CloseVersusMenu(menu_);
    menu_ = standin::ctf::BuildVersusMenu();
    // The first case erases VSMatchmaking from this parent, so the parent must exist before the
    // lambda runs.
    ASSERT_NE(menu_.panel->parent.lock(), nullptr);
    c.remove(menu_);
    tarnivelle::testing::LogCapture log;
    OpenMatchmaking();
    EXPECT_EQ(Attached(), 0u);
    EXPECT_EQ(log.count_containing(c.guard), 1u);
  }
  // The game-type list's pieces: the game's own class object, and the list
  // the movie makes for it.
  {
    const AsRef data = standin::gfx::Root(menu_.menu)->Get("UI_Data").object;
    ASSERT_NE(data, nullptr);
    const standin::gfx::Value kept = data->members.at("GameType");
    data->members.erase("GameType");
    tarnivelle::testing::LogCapture log;
    menu_.MatchmakingOpened();
    // Put back before the checks, so that the blocks below run against a complete movie.
    data->members["GameType"] = kept;
    EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (gameTypes == nullptr)"), 1u);
  }
  {
    standin::World& world = standin::World::Get();
    constexpr const char* kCreateArray = "Function GFxUI.GFxMoviePlayer.CreateArray";
    // CreateArray is swapped for a native that writes null into its result. It is restored right
    // after the call with one that records the call and returns a fresh array.
    world.RegisterNative(kCreateArray, [](standin::UObject*, standin::UFunction*, void* p, void*) {
      if (p != nullptr) *static_cast<standin::UObject**>(p) = nullptr;
    });
    tarnivelle::testing::LogCapture log;
    menu_.InitVsMenu();
    world.RegisterNative(kCreateArray, [](standin::UObject* player, standin::UFunction*, void* p, void*) {
      standin::gfx::MovieOf(player).calls.push_back("CreateArray");
      if (p != nullptr) *static_cast<standin::UObject**>(p) = standin::gfx::Wrap(standin::gfx::NewArray());
    });
    EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (list == nullptr)"), 1u);
  }

  {
    // A movie that makes no object: no entry, and the list is left alone.
    standin::World& world = standin::World::Get();
    constexpr const char* kCreateObject = "Function GFxUI.GFxMoviePlayer.CreateObject";
    // Writes null into the return slot at byte 28 of CreateObject's parameter block; the restored
    // native reads the type string at byte 0 and fills the same slot.
    world.RegisterNative(kCreateObject, [](standin::UObject*, standin::UFunction*, void* p, void*) {
      if (p != nullptr) At<standin::UObject*>(p, 28) = nullptr;
    });
    // Rebuilt so that no entry from an earlier block exists when CreateObject fails.
    standin::ctf::CloseVersusMenu(menu_);
    menu_ = standin::ctf::BuildVersusMenu();
    tarnivelle::testing::LogCapture log;
    menu_.InitVsMenu();
    world.RegisterNative(kCreateObject, [](standin::UObject* player, standin::UFunction*, void* p, void*) {
      if (p == nullptr) return;
      const std::string type = standin::gfx::FromEngineString(At<standin::FString>(p, 0));
      standin::gfx::MovieOf(player).calls.push_back("CreateObject(" + type + ")");
      At<standin::UObject*>(p, 28) = standin::gfx::Wrap(standin::gfx::NewObject(type));
    });
    EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (ctfGameTypeObject == nullptr)"), 1u);
    EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (ctf == nullptr)"), 1u);
    EXPECT_EQ(Entry(), nullptr);
  }

  // A widget the game announces without its object.
  tarnivelle::testing::LogCapture log;
  // Announcing a renderer with no widget object stops at that guard.
  menu_.WidgetInitialized("gametype_5", kPanelPath + std::string("gametype_5"), nullptr);
  EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (widget == nullptr)"), 1u);
}

TEST_F(CtfMenuEntry, AClosedMenuIsNeverReachedAgain) {
  OpenMatchmaking();
  // The copy refers to the same menu object, so closing it closes the menu that menu_ still holds
  // until the reassignment below.
  VersusMenu closed = menu_;
  standin::UObject* closedMenu = closed.menu;
  standin::ctf::CloseVersusMenu(closed);
  const std::size_t callsBefore = standin::gfx::MovieOf(closedMenu).calls.size();

  // A new menu's panel loads its renderers before the game announces it.
  menu_ = standin::ctf::BuildVersusMenu();
  // The renderer is announced before the versus tab or matchmaking for this menu. No list exists
  // yet, so the sixth renderer gets its index but no data.
  menu_.WidgetInitialized("gametype_5", kPanelPath + std::string("gametype_5"), menu_.renderers[4]);
  const AsRef sixth = Sixth();
  ASSERT_NE(sixth, nullptr);
  EXPECT_EQ(sixth->Member("data").kind, standin::gfx::Value::Kind::Undefined);
  EXPECT_EQ(sixth->Member("dataIndex").ToNumber(), 5);
  // The closed menu's movie must not have received a single call since it was closed.
  EXPECT_EQ(standin::gfx::MovieOf(closedMenu).calls.size(), callsBefore);
  EXPECT_EQ(At<std::int32_t>(closedMenu, standin::ctf::offsets::kMenuGameTypes + 4), 0);
}

}  // namespace
