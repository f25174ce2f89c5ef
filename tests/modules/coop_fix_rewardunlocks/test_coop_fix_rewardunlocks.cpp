// Reward rows against the stand-in's post-match screen: its
// AddChallengeRewardsToPostMatch runs SetupUnlockItem and
// CreateNewStatUnlockHelper for each reward from the script VM, and the rows
// it makes are read back from the menu model.
#include "modules/client/coop_fix_rewardunlocks/module.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/modulemgr/modulemgr.h"
#include "standin/coop.h"
#include "support/log_capture.h"
#include "support/standin_host.h"

namespace {

using namespace standin::coop;
using tarnivelle::ModuleManager;
using tarnivelle::testing::LogCapture;
namespace gfx = standin::gfx;

// Every text member a filled row receives. Filled counts a row as touched if any one of them is
// defined.
const char* const kMembers[] = {"displayName", "loreText", "description", "iconPath",
                                "category", "categoryIconPath", "actionIconPath"};

class RewardUnlocks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(tarnivelle::testing::StartHost({.modules = {"client_coop_fix_rewardunlocks"}}));
    standin::World& world = standin::World::Get();
    // Three styles in every slot: slot s, style i is "Part s.i".
    for (int slot = 0; slot < 12; ++slot) {
      std::vector<PartStyle> styles;
      for (int i = 0; i < 3; ++i) {
        const std::string tag = std::to_string(slot) + "." + std::to_string(i);
        styles.push_back({"Part " + tag, "Lore " + tag, "Description " + tag,
                          world.AddObject("Texture2D UI_Parts.Icons.Part_" + std::to_string(slot * 10 + i))});
      }
      SetPartStyles(slot, styles);
    }
    // One menu shared by all tests. Every filled row takes its category text and both icon paths
    // from it.
    menu_ = AddRewardMenu("LEGS", world.AddObject("Texture2D UI_Menus.Icons.Legs"), world.AddObject("Texture2D UI_Menus.Icons.Equip"));
  }
  static void TearDownTestSuite() { tarnivelle::testing::StopHost(); }

  // next_ never resets, so item names stay unique across the suite's shared world.
  static std::string Item() { return "RewardItem_" + std::to_string(next_++); }
  static std::string Member(standin::UObject* row, const char* member) {
    return gfx::Unwrap(row)->Member(member).ToText();
  }
  // A row the module never touched has every listed member Undefined and reads false.
  static bool Filled(standin::UObject* row) {
    for (const char* member : kMembers) {
      if (gfx::Unwrap(row)->Member(member).kind != gfx::Value::Kind::Undefined) return true;
    }
    return false;
  }

  // Static members shared by every test of this fixture and of RewardFrames.
  static inline standin::UObject* menu_ = nullptr;
  static inline int next_ = 0;
};

TEST_F(RewardUnlocks, ABodyPartRowGetsItsPartsNameIconLoreAndDescription) {
  struct Case {
    const char* inv_type;
    const char* index;
    int slot;  // -1: the row is left as the game made it
    const char* guard;
  };
  // invTypes 7, 12, 1 and 18 are left alone, and so are malformed texts. 4294967299 is 2^32 + 3,
  // so a parse that wrapped to 32 bits would read it as 3, yet the row stays untouched. An index
  // of "-1" or "two" stops at the negative-index guard, and index 3 of three styles stops at the
  // count guard.
  const Case cases[] = {
      {"2", "0", 0, nullptr},    {"5", "1", 3, nullptr},       {"8", "2", 4, nullptr},
      {"11", "0", 7, nullptr},   {"14", "2", 8, nullptr},      {"17", "1", 11, nullptr},
      {"7", "0", -1, nullptr},   {"12", "0", -1, nullptr},     {"1", "0", -1, nullptr},
      {"18", "0", -1, nullptr},  {"3x", "0", -1, nullptr},     {"", "0", -1, nullptr},
      {"+3", "0", -1, nullptr},  {"4294967299", "0", -1, nullptr},
      {"3", "-1", -1, "GUARD_NOASSERT: (itemIndex < 0)"},      {"3", "two", -1, "GUARD_NOASSERT: (itemIndex < 0)"},
      {"9", "3", -1, "GUARD_NOASSERT: (part.itemIndex >= styles.Count)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("invType '") + c.inv_type + "', index '" + c.index + "'");
    standin::UObject* item = AddGameItem(Item(), {{"invType", c.inv_type}, {"index", c.index}});
    LogCapture log;
    const std::vector<standin::UObject*> rows = RunPostMatchRewards(menu_, {{item}});
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_NE(rows[0], nullptr);
    if (c.slot < 0) {
      EXPECT_FALSE(Filled(rows[0]));
    } else {
      const std::string tag = std::to_string(c.slot) + "." + c.index;
      EXPECT_EQ(Member(rows[0], "displayName"), "Part " + tag);
      EXPECT_EQ(Member(rows[0], "loreText"), "Lore " + tag);
      EXPECT_EQ(Member(rows[0], "description"), "Description " + tag);
      // Matches the texture naming in SetUpTestSuite: slot * 10 + index.
      EXPECT_EQ(Member(rows[0], "iconPath"), "UI_Parts.Icons.Part_" + std::to_string(c.slot * 10 + std::stoi(c.index)));
      EXPECT_EQ(Member(rows[0], "category"), "LEGS");
      EXPECT_EQ(Member(rows[0], "categoryIconPath"), "UI_Menus.Icons.Legs");
      EXPECT_EQ(Member(rows[0], "actionIconPath"), "UI_Menus.Icons.Equip");
      EXPECT_EQ(log.count(std::string("[coop_fix_rewardunlocks]: Updated body-part reward row, invType=") + c.inv_type +
                          ", index=" + c.index),
                1u);
    }
    EXPECT_EQ(c.guard != nullptr ? log.count_containing(c.guard) : 0u, c.guard != nullptr ? 1u : 0u);
  }
  // A sign before the digits is part of the number: "-0" is index 0.
  standin::UObject* signed_zero = AddGameItem(Item(), {{"invType", "3"}, {"index", "-0"}});
  // invType 3 maps to slot 1, and "-0" parses to index 0, giving "Part 1.0".
  EXPECT_EQ(Member(RunPostMatchRewards(menu_, {{signed_zero}})[0], "displayName"), "Part 1.0");
}

TEST_F(RewardUnlocks, OnlyTheNextRowOfTheSameCallIsFilled) {
  standin::UObject* legs = AddGameItem(Item(), {{"invType", "14"}, {"index", "2"}});
  standin::UObject* weapon = AddGameItem(Item(), {{"invType", "20"}, {"index", "0"}});
  // A reward without a row of its own: the next reward's row is not its.
  std::vector<standin::UObject*> rows = RunPostMatchRewards(menu_, {{legs, false}, {weapon}, {legs}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(Filled(rows[1]));
  EXPECT_EQ(Member(rows[2], "displayName"), "Part 8.2");

  // Nor a row made outside the post-match call.
  RunPostMatchRewards(menu_, {{legs, false}});
  // The remembered part ends with the post-match call that set it up, so a helper run alone
  // afterwards yields an untouched row.
  EXPECT_FALSE(Filled(RunLoneHelper(menu_)));
}

// Each guard of the reward path stops it with its line and leaves the row as
// the game made it.
TEST_F(RewardUnlocks, AMissingPieceStopsTheRowWithItsGuardLine) {
  standin::UClass* setup = standin::World::Get().FindClass("Class VantorGame.R_MechSetup");
  standin::UObject* defaults = setup->ClassDefaultObject;
  // Each slot's style array lies 12 bytes after the previous one, from kSetupStyles, so slot 8
  // starts 96 bytes in. kept holds a copy for restoring.
  auto& slot8 = standin::coop::Field<standin::TArray<std::uint8_t>>(defaults, offsets::kSetupStyles + 12 * 8);
  const standin::TArray<std::uint8_t> kept = slot8;
  struct Case {
    const char* name;
    std::function<void()> change;  // undone before the next case
    const char* guard;
  };
  // Each case breaks slot 8 or the class defaults in one way. A Max of 2 is below the three
  // counted styles, and a Count of 2 puts index 2 past the end.
  const Case cases[] = {
      {"no styles", [&] { slot8 = {}; }, "GUARD_NOASSERT: (styles.Data == nullptr)"},
      {"no style counted", [&] { slot8.Count = 0; }, "GUARD_NOASSERT: (styles.Count <= 0)"},
      {"more styles than room", [&] { slot8.Max = 2; }, "GUARD_NOASSERT: (styles.Count > styles.Max)"},
      {"the style beyond the count", [&] { slot8.Count = 2; }, "GUARD_NOASSERT: (part.itemIndex >= styles.Count)"},
      {"no class defaults", [&] { setup->ClassDefaultObject = nullptr; },
       "GUARD_NOASSERT: (setupClass->ClassDefaultObject == nullptr)"},
  };
  standin::UObject* legs = AddGameItem(Item(), {{"invType", "14"}, {"index", "2"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    LogCapture log;
    const std::vector<standin::UObject*> rows = RunPostMatchRewards(menu_, {{legs}});
    // Restored right after the run and before any assertion, so a failing ASSERT cannot leave the
    // shared class defaults broken for the cases and tests that follow.
    slot8 = kept;
    setup->ClassDefaultObject = defaults;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(Filled(rows[0]));
    EXPECT_EQ(log.count_containing(c.guard), 1u);
    // Exactly one guard line in total, so each break is caught by its own guard alone.
    EXPECT_EQ(log.count_containing("GUARD_NOASSERT"), 1u);
  }
  // After all cases, the restored defaults fill the row again.
  EXPECT_EQ(Member(RunPostMatchRewards(menu_, {{legs}})[0], "displayName"), "Part 8.2");
}

TEST_F(RewardUnlocks, ARewardWithoutItsItemOrARowWithoutItsObjectIsLeftAlone) {
  {
    LogCapture log;
    // A reward with no game item still gets its row, which stays untouched while the item guard
    // reports.
    EXPECT_FALSE(Filled(RunPostMatchRewards(menu_, {{nullptr}})[0]));
    EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (params->gameItemType == nullptr)"), 1u);
  }
  standin::World& world = standin::World::Get();
  const char* helper = "Function VantorGame.R_GFx_MechMenu_Base.CreateNewStatUnlockHelper";
  const auto makeRow = [](standin::UObject*, standin::UFunction*, void*, void* result) {
    if (result != nullptr) *static_cast<standin::UObject**>(result) = gfx::Wrap(gfx::NewObject());
  };
  // A helper that writes no result leaves *result null, which the module must refuse before
  // filling.
  world.RegisterNative(helper, [](standin::UObject*, standin::UFunction*, void*, void*) {});  // makes no row
  standin::UObject* legs = AddGameItem(Item(), {{"invType", "14"}, {"index", "2"}});
  {
    LogCapture log;
    const std::vector<standin::UObject*> rows = RunPostMatchRewards(menu_, {{legs}});
    // Restored before the assertions so that later runs get a real row, whatever the checks below
    // find.
    world.RegisterNative(helper, makeRow);
    EXPECT_EQ(rows[0], nullptr);
    EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (*result == nullptr)"), 1u);
  }
  EXPECT_EQ(Member(RunPostMatchRewards(menu_, {{legs}})[0], "displayName"), "Part 8.2");
}

// The script VM's frames, laid by hand: a remembered part belongs to one
// post-match call and one menu.
class RewardFrames : public RewardUnlocks {
 protected:
  static standin::UObject* Run(standin::UObject* object, const char* function, void* locals, standin::FFrame* caller,
                               standin::FFrame* frame = nullptr) {
    standin::FFrame own{};
    standin::FFrame& f = frame != nullptr ? *frame : own;
    f.Node = standin::World::Get().FindFunction(function);
    f.Object = object;
    f.Locals = static_cast<std::uint8_t*>(locals);
    f.PreviousFrame = caller;
    standin::UObject* row = nullptr;
    standin_ProcessInternal(object, &f, &row);
    return row;
  }
  static void Setup(standin::UObject* menu, standin::UObject* item, standin::FFrame* rewards) {
    // A zeroed parameter block with only the game item filled in at its offset.
    std::uint8_t block[offsets::kUnlockItemParams] = {};
    standin::coop::Field<standin::UObject*>(block, offsets::kUnlockItemGameItem) = item;
    Run(menu, "Function VantorGame.R_Gfx_MechSelect.SetupUnlockItem", block, rewards);
  }
  static standin::UObject* Helper(standin::UObject* menu, standin::FFrame* rewards) {
    std::uint8_t none[4] = {};
    return Run(menu, "Function VantorGame.R_GFx_MechMenu_Base.CreateNewStatUnlockHelper", none, rewards);
  }
  // A frame for the post-match function that is never run itself. It only serves as the caller
  // frame that setups and helpers point back to.
  static standin::FFrame RewardsFrame(standin::UObject* menu) {
    standin::FFrame frame{};
    frame.Node = standin::World::Get().FindFunction(kAddRewards);
    frame.Object = menu;
    return frame;
  }
  // Runs the post-match function in the given frame, so the module sees that very call end.
  static void EndRewards(standin::UObject* menu, standin::FFrame* frame) {
    std::uint8_t none[4] = {};
    Run(menu, kAddRewards, none, nullptr, frame);
  }
  static constexpr const char* kAddRewards = "Function VantorGame.R_Gfx_MechSelect.AddChallengeRewardsToPostMatch";
};

// Calls the game's script never makes, which the guards still take: a
// setup without its parameters, and a helper with no place for its row.
TEST_F(RewardFrames, ASetupWithoutParametersOrAHelperWithoutItsResultStopsAtItsGuard) {
  standin::FFrame rewards = RewardsFrame(menu_);
  {
    LogCapture log;
    Run(menu_, "Function VantorGame.R_Gfx_MechSelect.SetupUnlockItem", nullptr, &rewards);
    EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (params == nullptr)"), 1u);
  }
  Setup(menu_, AddGameItem(Item(), {{"invType", "14"}, {"index", "1"}}), &rewards);
  {
    LogCapture log;
    std::uint8_t none[4] = {};
    standin::FFrame helper{};
    helper.Node = standin::World::Get().FindFunction("Function VantorGame.R_GFx_MechMenu_Base.CreateNewStatUnlockHelper");
    helper.Object = menu_;
    helper.Locals = none;
    helper.PreviousFrame = &rewards;
    standin_ProcessInternal(menu_, &helper, nullptr);
    EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (result == nullptr)"), 1u);
  }
  EndRewards(menu_, &rewards);
}

TEST_F(RewardFrames, ARowOfAnotherMenuOrCallIsNotTheRemembered) {
  standin::UObject* legs = AddGameItem(Item(), {{"invType", "14"}, {"index", "1"}});
  standin::UObject* other = AddRewardMenu("ARMS", nullptr, nullptr);
  standin::FFrame rewards = RewardsFrame(menu_);
  standin::FFrame elsewhere = RewardsFrame(menu_);
  Setup(menu_, legs, &rewards);
  // Same caller frame but another menu, and then the same menu under another post-match frame:
  // neither row takes the part.
  EXPECT_FALSE(Filled(Helper(other, &rewards)));
  EXPECT_FALSE(Filled(Helper(menu_, &elsewhere)));
  EndRewards(menu_, &elsewhere);  // another call's end forgets nothing
  // invType 14 with index 1 is slot 8 style 1. The part survives the unrelated end and is applied
  // once, leaving the next helper's row untouched.
  EXPECT_EQ(Member(Helper(menu_, &rewards), "displayName"), "Part 8.1");
  EXPECT_FALSE(Filled(Helper(menu_, &rewards)));  // used once

  // A part set up from another script function is not remembered.
  standin::FFrame script = RewardsFrame(menu_);
  // The caller frame now runs the helper function rather than the post-match function, so the
  // setup made under it is not remembered.
  script.Node = standin::World::Get().FindFunction("Function VantorGame.R_GFx_MechMenu_Base.CreateNewStatUnlockHelper");
  Setup(menu_, legs, &script);
  EXPECT_FALSE(Filled(Helper(menu_, &script)));

  // The end of the call that set it up forgets it.
  Setup(menu_, legs, &rewards);
  // Ending the very call that set the part up forgets it, even though no helper has used it.
  EndRewards(menu_, &rewards);
  EXPECT_FALSE(Filled(Helper(menu_, &rewards)));
}

// Last: it unloads the module.
TEST_F(RewardUnlocks, ShutdownLeavesTheRowsAsTheGameMakesThem) {
  // With the module released, the post-match screen builds its rows untouched.
  ModuleManager::instance().release();
  standin::UObject* legs = AddGameItem(Item(), {{"invType", "14"}, {"index", "2"}});
  EXPECT_FALSE(Filled(RunPostMatchRewards(menu_, {{legs}})[0]));
}

}  // namespace
