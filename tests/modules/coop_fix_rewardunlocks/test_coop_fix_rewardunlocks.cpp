// Reward rows against the stand-in's post-match screen: its
// AddChallengeRewardsToPostMatch runs SetupUnlockItem and
// CreateNewStatUnlockHelper for each reward from the script VM, and the rows
// it makes are read back from the menu model.
#include "modules/client/coop_fix_rewardunlocks/module.h"

#include <gtest/gtest.h>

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
    menu_ = AddRewardMenu("LEGS", world.AddObject("Texture2D UI_Menus.Icons.Legs"), world.AddObject("Texture2D UI_Menus.Icons.Equip"));
  }
  static void TearDownTestSuite() { tarnivelle::testing::StopHost(); }

  static std::string Item() { return "RewardItem_" + std::to_string(next_++); }
  static std::string Member(standin::UObject* row, const char* member) {
    return gfx::Unwrap(row)->Member(member).ToText();
  }
  static bool Filled(standin::UObject* row) {
    for (const char* member : kMembers) {
      if (gfx::Unwrap(row)->Member(member).kind != gfx::Value::Kind::Undefined) return true;
    }
    return false;
  }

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
  EXPECT_FALSE(Filled(RunLoneHelper(menu_)));
}

// Last: it unloads the module.
TEST_F(RewardUnlocks, ShutdownLeavesTheRowsAsTheGameMakesThem) {
  ModuleManager::instance().release();
  standin::UObject* legs = AddGameItem(Item(), {{"invType", "14"}, {"index", "2"}});
  EXPECT_FALSE(Filled(RunPostMatchRewards(menu_, {{legs}})[0]));
}

}  // namespace
