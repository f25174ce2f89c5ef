// Bots in co-op against the stand-in game: its game info spawns pawns for
// controllers through the script VM, and the co-op map's bot definition
// hands out the template a bot is built from.
#include "modules/common/core_fix_addbots/module.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/modulemgr/modulemgr.h"
#include "standin/coop.h"
#include "support/log_capture.h"
#include "support/standin_host.h"

namespace {

using namespace standin::coop;
using tarnivelle::ModuleManager;
using tarnivelle::testing::LogCapture;

constexpr const char* kApplied = "[common_core_fix_addbots]: Applied random template";

class AddBots : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(tarnivelle::testing::StartHost({.modules = {"common_core_fix_addbots"}}));
  }
  static void TearDownTestSuite() { tarnivelle::testing::StopHost(); }

  static void SetGameType(std::int32_t type) {
    Field<std::int32_t>(static_cast<standin::AWorldInfo*>(WorldInfo())->Game, offsets::kGameType) = type;
  }
  static standin::UObject* TemplateOf(standin::UObject* pawn) {
    return pawn != nullptr ? Field<standin::UObject*>(pawn, offsets::kPawnTemplate) : nullptr;
  }
  static std::string Bot() { return "Bot_" + std::to_string(next_++); }

  static inline int next_ = 0;
};

TEST_F(AddBots, EachGameTypeButTheFourWithTheirOwnRulesGivesBotsATemplate) {
  struct Case {
    std::int32_t type;
    bool applied;
  };
  const Case cases[] = {{0, true},  {1, true},   {6, true},   {7, false}, {8, true},
                        {9, true},  {10, false}, {11, false}, {12, false}, {13, true}};
  standin::UObject* expected = LoadBotMap("Raider");
  ChangeLogin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SetGameType(c.type);
    standin::UObject* bot = AddController(Bot(), true);
    const std::int32_t presets = Field<std::int32_t>(expected, offsets::kTemplatePresetsChosen);
    LogCapture log;
    standin::UObject* pawn = SpawnPawnFor(bot);
    ASSERT_NE(pawn, nullptr);  // the game's spawn runs either way
    EXPECT_EQ(TemplateOf(pawn), c.applied ? expected : nullptr);
    EXPECT_EQ(Field<std::uint32_t>(bot, offsets::kControllerFlagsB0) & 0x100000u, c.applied ? 0x100000u : 0u);
    EXPECT_EQ(Field<std::uint32_t>(bot, offsets::kControllerFlagsB4) & 0x80u, c.applied ? 0x80u : 0u);
    EXPECT_EQ(Field<std::int32_t>(expected, offsets::kTemplatePresetsChosen) - presets, c.applied ? 1 : 0);
    EXPECT_EQ(log.count(kApplied), c.applied ? 1u : 0u);
  }
}

TEST_F(AddBots, APlayersControllerIsLeftAlone) {
  SetGameType(0);
  LoadBotMap("Raider");
  ChangeLogin();
  standin::UObject* player = AddController("Player_" + Bot(), false);
  LogCapture log;
  EXPECT_EQ(TemplateOf(SpawnPawnFor(player)), nullptr);
  EXPECT_EQ(Field<std::uint32_t>(player, offsets::kControllerFlagsB0), 0u);
  EXPECT_EQ(log.count(kApplied), 0u);
}

TEST_F(AddBots, EveryMapChangeIsFollowedByTheNewMapsDefinition) {
  SetGameType(0);
  standin::UObject* raider = LoadBotMap("Raider");
  ChangeLogin();
  EXPECT_EQ(TemplateOf(SpawnPawnFor(AddController(Bot(), true))), raider);

  standin::UObject* warden = LoadBotMap("Warden");
  ChangeLogin();
  EXPECT_EQ(TemplateOf(SpawnPawnFor(AddController(Bot(), true))), warden);

  // A map without a definition: each spawn says why it gave none.
  LoadBotMap("");
  ChangeLogin();
  LogCapture log;
  EXPECT_EQ(TemplateOf(SpawnPawnFor(AddController(Bot(), true))), nullptr);
  EXPECT_EQ(TemplateOf(SpawnPawnFor(AddController(Bot(), true))), nullptr);
  EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (BotsDefinition == nullptr)"), 2u);

  standin::UObject* again = LoadBotMap("Raider");
  ChangeLogin();
  EXPECT_EQ(TemplateOf(SpawnPawnFor(AddController(Bot(), true))), again);
}

// The map changes while no login changes: the old map's definition is gone
// from the object table, and it is neither read nor asked for a template.
TEST_F(AddBots, AMapChangeWithoutALoginNeverReachesTheOldMapsDefinition) {
  SetGameType(0);
  standin::UObject* raider = LoadBotMap("Raider");
  ChangeLogin();
  EXPECT_EQ(TemplateOf(SpawnPawnFor(AddController(Bot(), true))), raider);
  const std::int32_t raiderPresets = Field<std::int32_t>(raider, offsets::kTemplatePresetsChosen);

  standin::UObject* warden = LoadBotMap("Warden");
  LogCapture log;
  standin::UObject* bot = AddController(Bot(), true);
  EXPECT_EQ(TemplateOf(SpawnPawnFor(bot)), nullptr);
  EXPECT_EQ(Field<std::int32_t>(raider, offsets::kTemplatePresetsChosen), raiderPresets);
  EXPECT_EQ(Field<std::uint32_t>(bot, offsets::kControllerFlagsB0), 0u);
  EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (BotsDefinition == nullptr)"), 1u);
  EXPECT_EQ(log.count(kApplied), 0u);

  // The next login finds the new map's definition.
  ChangeLogin();
  EXPECT_EQ(TemplateOf(SpawnPawnFor(AddController(Bot(), true))), warden);
}

// The next map registers its definition while the old map's one still lives
// (not yet collected): the login takes the definition its lookup finds now,
// not the one it kept. The new definition takes the slot of an earlier
// map's object collected since, so the lookup meets it first.
TEST_F(AddBots, ALoginTakesTheNewMapsDefinitionWhileTheOldOneStillLives) {
  SetGameType(0);
  standin::World& world = standin::World::Get();
  standin::UObject* collected = LoadBotMap("Scout");
  standin::UObject* raider = LoadBotMap("Raider");
  ChangeLogin();
  ASSERT_EQ(TemplateOf(SpawnPawnFor(AddController(Bot(), true))), raider);
  standin::UObject* old = world.Find(kBotDefinition);
  ASSERT_NE(old, nullptr);

  standin::UObject* definition = world.Reuse(collected, "R_BotsTDMDefinition", "CoOp_TDM_AIManager");
  ASSERT_NE(definition, nullptr);
  ASSERT_LT(definition->ObjectIndex, old->ObjectIndex);
  standin::UObject* population = world.AddObject("R_BotPopulationDefinition CoOp_TDM.Population_" + Bot());
  standin::UObject* warden = world.AddObject("R_NPC_Template CoOp_TDM.Warden_" + Bot());
  Field<standin::UObject*>(definition, offsets::kDefinitionPopulation) = population;
  Field<standin::UObject*>(population, offsets::kPopulationTemplate) = warden;
  const std::int32_t raiderPresets = Field<std::int32_t>(raider, offsets::kTemplatePresetsChosen);

  ChangeLogin();
  EXPECT_EQ(TemplateOf(SpawnPawnFor(AddController(Bot(), true))), warden);
  EXPECT_EQ(Field<std::int32_t>(raider, offsets::kTemplatePresetsChosen), raiderPresets);
  world.RemoveFromTable(definition);
}

// Last: it unloads the module.
TEST_F(AddBots, ShutdownLeavesNoHookBehind) {
  SetGameType(0);
  LoadBotMap("Raider");
  ChangeLogin();
  ModuleManager::instance().release();
  standin::UObject* warden = LoadBotMap("Warden");
  ChangeLogin();
  LogCapture log;
  standin::UObject* bot = AddController(Bot(), true);
  EXPECT_EQ(TemplateOf(SpawnPawnFor(bot)), nullptr);
  EXPECT_EQ(Field<std::int32_t>(warden, offsets::kTemplatePresetsChosen), 0);
  EXPECT_EQ(Field<std::uint32_t>(bot, offsets::kControllerFlagsB0), 0u);
  EXPECT_EQ(log.count_containing("common_core_fix_addbots"), 0u);

  // Loaded again: until a login has happened, every spawn says it has no
  // definition, the loaded map's included.
  ModuleManager::instance().initialize();
  ModuleManager::instance().LoadModule(std::make_unique<tarnivelle::modules::common::core_fix_addbots::Module>());
  LogCapture fresh;
  EXPECT_EQ(TemplateOf(SpawnPawnFor(AddController(Bot(), true))), nullptr);
  EXPECT_EQ(TemplateOf(SpawnPawnFor(AddController(Bot(), true))), nullptr);
  EXPECT_EQ(fresh.count_containing("GUARD_NOASSERT: (BotsDefinition == nullptr)"), 2u);
}

}  // namespace
