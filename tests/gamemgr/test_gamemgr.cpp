// The game actions against the stand-in's match, called from C++: player
// identifiers and lookups, their guards, bots, level streaming and spawns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>

#include "gamemgr/match_fixture.h"
#include "sdk/classes/gameplay.h"

namespace {

using matchtest::MatchTest;
using tarnivelle::gamemgr;
namespace gameplay = standin::gameplay;

// The engine's layouts as the stand-in holds them are the ones the game
// actions write.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(Classes::player_replication_info::Score::offset == offsetof(gameplay::PlayerReplicationInfo, Score));
// Each assertion checks at compile time that the SDK's member offset equals the offset of the
// field with that name in the gameplay struct, so a write the game actions make through the SDK
// lands on the field these tests read back.
static_assert(Classes::player_replication_info::Emblem::offset == offsetof(gameplay::PlayerReplicationInfo, Emblem));
static_assert(Classes::player_replication_info::UniqueId::offset ==
              offsetof(gameplay::PlayerReplicationInfo, UniqueId));
static_assert(Classes::bot_controller::Skill::offset == offsetof(gameplay::Controller, Skill));
static_assert(Classes::bot_controller::BotFlags::offset == offsetof(gameplay::Controller, BotFlags));
static_assert(Classes::pawn::PlayerReplicationInfo::offset == offsetof(gameplay::Pawn, PlayerReplicationInfo));
static_assert(Classes::world_info::Gravity::offset == offsetof(gameplay::MatchWorldInfo, Gravity));
static_assert(Classes::game_replication_info::PRIArray::offset == offsetof(gameplay::GameReplicationInfo, PRIArray));
static_assert(Classes::level_streaming::LevelName::offset == offsetof(gameplay::LevelStreamingAction, LevelName));
static_assert(Classes::mech_settings::VariableLinks::offset == offsetof(gameplay::MechSettingsAction, VariableLinks));
static_assert(Classes::static_mesh_actor::Material::offset == offsetof(gameplay::StaticMeshActor, Material));
// The SDK's Count sits 4 bytes past the start of the Emblems member rather than at a member of its
// own, so this check adds 4 to the member's offset.
static_assert(Classes::pilot_emblems::Count::offset == offsetof(gameplay::PilotEmblems, Emblems) + 4);
#pragma GCC diagnostic pop

// No members of its own: every test gets MatchTest's fresh match, with world_info and game_info
// set to it and the call record cleared.
class GameActions : public MatchTest {};

TEST_F(GameActions, BotsAreNamedByTheHashOfTheirNameHumansByTheirUniqueId) {
  // A bot is added with no unique id, so its identifier can only come from its name.
  const auto bot = gameplay::AddPlayer("abc", {.bot = true});
  // The unique id is four 32-bit words; the human's identifier is built from them and not from the
  // name.
  const auto human = gameplay::AddPlayer("Ann", {.unique_id = {0x01020304, 0xAABBCCDD, 0x11223344, 0x55667788}});
  // FNV-1a of "abc" is 0x1a47e90b.
  EXPECT_EQ(Id(bot), "00000000-0000-0000-0000-00001a47e90b");
  // The four words print as lowercase hex in 8-4-4-4-12 groups: 01020304, then AABBCCDD split as
  // aabb-ccdd, then 11223344 split as 1122 and 3344 with 55667788 joined after it, giving
  // 334455667788.
  EXPECT_EQ(Id(human), "01020304-aabb-ccdd-1122-334455667788");

  // Renaming both players shows which identifier follows the name: the bot's hash changes with it,
  // the human's unique id does not.
  gameplay::SetName(bot.pri, "abd");
  gameplay::SetName(human.pri, "Bea");
  EXPECT_NE(Id(bot), "00000000-0000-0000-0000-00001a47e90b");
  EXPECT_EQ(Id(human), "01020304-aabb-ccdd-1122-334455667788");
  // Lookups read the current name, so the new name "Bea" finds the unchanged human identifier and
  // the bot's new identifier gives back "abd".
  EXPECT_EQ(Game().PlayerIdFromName("Bea"), Id(human));
  EXPECT_EQ(Game().PlayerNameFromId(Id(bot)), "abd");
}

// Two players whose names differ only in case: each lookup finds only the exact match.
TEST_F(GameActions, NameLookupsAreExact) {
  const auto lower = gameplay::AddPlayer("pilot", {.unique_id = {1, 0, 0, 0}});
  const auto upper = gameplay::AddPlayer("Pilot", {.unique_id = {2, 0, 0, 0}});
  EXPECT_EQ(Game().SimplePRIForName("Pilot"), sdktest::Sdk(upper.pri));
  EXPECT_EQ(Game().SimplePRIForName("pilot"), sdktest::Sdk(lower.pri));
  // A prefix of a name finds nobody and writes the line below.
  EXPECT_EQ(Game().SimplePRIForName("pilo"), nullptr);
  EXPECT_TRUE(log_.contains("FindSimplePRIForName: No PRI for name 'pilo'"));
  // A lookup with other casing gives the empty identifier rather than either player.
  EXPECT_EQ(Game().PlayerIdFromName("PILOT"), "");
}

// The game actions read the player list up to 128 entries; one entry more makes every name or id
// lookup refuse the whole list.
TEST_F(GameActions, APlayerListOfMoreThan128IsNoPlayerList) {
  const auto first = gameplay::AddPlayer("First", {.unique_id = {7, 0, 0, 0}});
  // GCC 12's own string code, inlined here, warns of an overlapping copy
  // that cannot happen (-Wrestrict, a known false alarm of that version).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 1; i < 128; ++i) gameplay::AddPlayer("P" + std::to_string(i), {.controller = false, .pawn = false});
#pragma GCC diagnostic pop
  // First and the 127 added players make 128 entries, still read.
  EXPECT_EQ(Game().SimplePRIForName("First"), sdktest::Sdk(first.pri));
  // The 129th entry crosses the bound.
  gameplay::AddPlayer("Last", {.controller = false, .pawn = false});
  EXPECT_EQ(Game().SimplePRIForName("First"), nullptr);
  // Id(first) is built from the PRI directly, so only the lookup by id is under test here.
  EXPECT_EQ(Game().SimplePRIForId(Id(first)), nullptr);
  // One guard line for each of the two refused lookups.
  EXPECT_EQ(log_.count_containing("GUARD_NOASSERT: (Classes::globals::world_info->GRI->PRIArray.Num() > 128)"), 2u);
}

// Every action without its world, without its game, and for nobody: the
// guard line and the neutral result, and nothing written.
TEST_F(GameActions, FailurePathsLogTheirGuardAndGiveTheNeutralResult) {
  // The match holds one real player, so the identifier in nobody matches no PRI.
  const auto player = gameplay::AddPlayer("Ann", {.unique_id = {9, 0, 0, 0}});
  const std::string nobody = "00000000-0000-0000-0000-000000000001";
  // Each case names the call, how its match is broken, a check that the call gave its neutral
  // result, and the text inside the guard line it must write.
  struct Case {
    const char* name;
    // NoWorld clears world_info, NoGame clears game_info, Nobody keeps both and passes an
    // identifier that matches no player.
    enum { NoWorld, NoGame, Nobody } setup;
    std::function<bool()> neutral;  // the call, true when its result is the neutral one
    const char* guard;
  };
  // The two spawn cases expect the guard on a local named world rather than on the global, and
  // weapons, appearance and pawn name RPRI where the others name PRI.
  const Case cases[] = {
      {"gravity", Case::NoWorld, [] { return !Game().GameSetGravity(-100.0f); }, "Classes::globals::world_info == nullptr"},
      {"id by name", Case::NoWorld, [] { return Game().PlayerIdFromName("Ann").empty(); },
       "Classes::globals::world_info == nullptr"},
      {"stream", Case::NoWorld, [] { return !Game().GameStreamInLevel(true, "Arena"); },
       "Classes::globals::world_info == nullptr"},
      {"spawn mesh", Case::NoWorld, [] { return Game().LevelSpawnStaticMesh({}, {}, "P.M", "", "") == nullptr; },
       "world == nullptr"},
      {"spawn class", Case::NoWorld, [] { return Game().LevelSpawnActorClass({}, {}, "Engine.Emitter") == nullptr; },
       "world == nullptr"},
      {"bot", Case::NoGame, [] { return !Game().GameAddbot(1, true, 0); }, "Classes::globals::game_info == nullptr"},
      {"set score", Case::Nobody, [&] { return !Game().PlayerSetScore(nobody, 5); }, "PRI == nullptr"},
      {"get score", Case::Nobody, [&] { return Game().PlayerGetScore(nobody) == 0.0f; }, "PRI == nullptr"},
      {"name", Case::Nobody, [&] { return Game().PlayerNameFromId(nobody).empty(); }, "PRI == nullptr"},
      {"weapons", Case::Nobody, [&] { return !Game().PlayerSetWeapons(1, 2, nobody); }, "RPRI == nullptr"},
      {"mech type", Case::Nobody, [&] { return !Game().PlayerSetMechType(1, 2, nobody); }, "PRI == nullptr"},
      {"appearance", Case::Nobody, [&] { return !Game().PlayerSetMechAppearance(1, 2, 3, 4, 5, 6, nobody); },
       "RPRI == nullptr"},
      {"taunts", Case::Nobody, [&] { return !Game().PlayerSetTaunts(1, 2, nobody); }, "PRI == nullptr"},
      {"pawn", Case::Nobody, [&] { return Game().VantorPawnForId(nobody) == nullptr; }, "RPRI == nullptr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case, so each guard count is this case's alone.
    const tarnivelle::testing::LogCapture log;
    // The globals are saved before a case clears one and restored after it, so the next case
    // starts from a whole match.
    auto* world = Classes::globals::world_info;
    auto* game = Classes::globals::game_info;
    if (c.setup == Case::NoWorld) Classes::globals::world_info = nullptr;
    if (c.setup == Case::NoGame) Classes::globals::game_info = nullptr;
    // Only the calls made by this case are checked below.
    standin::World::Get().ClearCalls();
    EXPECT_TRUE(c.neutral());
    EXPECT_GE(log.count_containing(std::string("GUARD_NOASSERT: (") + c.guard + ")"), 1u);
    // A Nobody case first fails the id lookup, which writes its own line before the action's
    // guard.
    if (c.setup == Case::Nobody) {
      EXPECT_TRUE(log.contains("FindSimplePRIForId: No PRI for id '" + nobody + "'"));
    }
    // Nothing reached the engine but the game's own pawn search.
    for (const auto& call : standin::World::Get().Calls()) {
      EXPECT_EQ(standin::World::Get().FullName(call.function), "Function VantorGame.R_PlayerReplicationInfo.GetRP");
    }
    Classes::globals::world_info = world;
    Classes::globals::game_info = game;
  }
  // After every case has run, nothing was written: gravity, the player's score and the spawn
  // record are as the match started.
  EXPECT_EQ(gameplay::WorldInfo()->Gravity, 0.0f);
  EXPECT_EQ(player.pri->Score, 0.0f);
  EXPECT_TRUE(gameplay::Record().spawned.empty());
}

// Three players: Ann with a controller and a pawn, Bea with a pawn but no controller, Cid with a
// controller but no pawn.
TEST_F(GameActions, APawnIsFoundThroughItsControllerOrTheGamesOwnSearch) {
  const auto linked = gameplay::AddPlayer("Ann", {.unique_id = {1, 0, 0, 0}});
  const auto loose = gameplay::AddPlayer("Bea", {.unique_id = {2, 0, 0, 0}, .controller = false});
  const auto none = gameplay::AddPlayer("Cid", {.unique_id = {3, 0, 0, 0}, .pawn = false});
  // Found through the controller, without calling GetRP.
  EXPECT_EQ(Game().VantorPawnForId(Id(linked)), sdktest::Sdk(linked.pawn));
  EXPECT_TRUE(CallsOf("Function VantorGame.R_PlayerReplicationInfo.GetRP").empty());
  // With no controller the pawn comes from the GetRP search.
  EXPECT_EQ(Game().VantorPawnForId(Id(loose)), sdktest::Sdk(loose.pawn));
  // A controller whose pawn is being deleted is passed over.
  linked.pawn->FlagsB |= 0x200000;
  // The deleted pawn is passed over and the GetRP search that follows also finds none.
  EXPECT_EQ(Game().VantorPawnForId(Id(linked)), nullptr);
  EXPECT_EQ(Game().VantorPawnForId(Id(none)), nullptr);
  // Two failed searches: Ann's deleted pawn and Cid's missing one.
  EXPECT_EQ(log_.count_containing("GUARD_NOASSERT: (RPawn == nullptr)"), 2u);
  // Three GetRP calls: Bea's, Ann's after the flag was set and Cid's; Ann's first lookup made
  // none.
  EXPECT_EQ(CallsOf("Function VantorGame.R_PlayerReplicationInfo.GetRP").size(), 3u);
}

// RandomEmblem draws from 1 to count minus 1, so it has nothing for any count of 1 or less,
// INT32_MIN included.
TEST_F(GameActions, ARandomEmblemIsDefinedForEveryCount) {
  for (const std::int32_t count : {std::numeric_limits<std::int32_t>::min(), -5, 0, 1}) {
    EXPECT_FALSE(gamemgr::RandomEmblem(count).has_value()) << count;
  }
  // A count of 2 leaves only emblem 1.
  EXPECT_EQ(gamemgr::RandomEmblem(2), 1);
  std::set<std::int32_t> drawn;
  // With 4 the draws fall in 1 to 3; 200 draws are expected to meet each of them, and 0 never.
  for (int i = 0; i < 200; ++i) drawn.insert(*gamemgr::RandomEmblem(4));
  EXPECT_EQ(drawn, (std::set<std::int32_t>{1, 2, 3}));

  // A bot gets no emblem when there is none to draw, one when there is.
  for (const std::int32_t count : {0, 1, 2}) {
    // The match's emblem count changes before each bot is added, so each bot draws from that
    // count.
    gameplay::SetEmblemCount(count);
    ASSERT_TRUE(Game().GameAddbot(255, true, -1));
    const auto* pri = reinterpret_cast<gameplay::PlayerReplicationInfo*>(
        reinterpret_cast<gameplay::Controller*>(gameplay::Record().spawned.back())->PlayerReplicationInfo);
    // Counts 0 and 1 draw nothing and leave Emblem at 0; count 2 draws 1.
    EXPECT_EQ(pri->Emblem, count == 2 ? 1 : 0) << count;
  }
}

TEST_F(GameActions, LevelAndPackageNamesReachNoLoaderUnlessPlain) {
  struct Case {
    std::string name;
    bool safe;
  };
  // Two plain names and eight refused ones: empty, a parent path, both separators, an extension, a
  // space, non-ASCII bytes and an embedded NUL, built with its length of 3 so the NUL stays inside
  // the string.
  const Case cases[] = {{"VS-Arena", true},  {"CO_Outpost2", true}, {"", false},          {"../Engine", false},
                        {"a/b", false},      {"a\\b", false},       {"Arena.upk", false}, {"Are na", false},
                        {"Ar\xC3\xA9na", false}, {std::string("A\0B", 3), false}};
  for (const Case& c : cases) {
    EXPECT_EQ(gamemgr::IsSafePackageName(c.name), c.safe) << c.name;
    // Only refused names go on, and each must be turned away by both streaming and the mesh spawn
    // before any engine call.
    if (c.safe) continue;
    standin::World::Get().ClearCalls();
    EXPECT_FALSE(Game().GameStreamInLevel(true, c.name));
    // The package is made loadable under the refused name, so only the name check can stop the
    // load.
    gameplay::AddLoadablePackage(c.name, {"StaticMesh Walls.Wall"});
    EXPECT_EQ(Game().LevelSpawnStaticMesh({}, {}, "Walls.Wall", "", c.name), nullptr);
    EXPECT_TRUE(standin::World::Get().Calls().empty()) << c.name;
  }
  // Over all eight refused names, nothing was streamed or loaded.
  EXPECT_TRUE(gameplay::Record().streamed.empty());
  EXPECT_TRUE(gameplay::Record().loaded_packages.empty());
  // An empty package is no package: the mesh is simply not found.
  EXPECT_EQ(log_.count_containing("GameStreamInLevel: refused level name"), 8u);
  // Seven mesh refusals: the eight refused names less the empty one.
  EXPECT_EQ(log_.count_containing("[LevelSpawnStaticMesh]: refused world package"), 7u);
}

// Each input lies outside its range: teams outside 0 to 255, infinite and NaN gravity, and a
// second weapon that overflows once 100 is added to it.
TEST_F(GameActions, InputsOutsideTheirRangeAreRefusedBeforeAnythingChanges) {
  const auto player = gameplay::AddPlayer("Ann", {.unique_id = {1, 0, 0, 0}});
  EXPECT_FALSE(Game().GameAddbot(-1, true, 0));
  EXPECT_FALSE(Game().GameAddbot(256, true, 0));
  EXPECT_FALSE(Game().GameSetGravity(std::numeric_limits<float>::infinity()));
  EXPECT_FALSE(Game().GameSetGravity(std::numeric_limits<float>::quiet_NaN()));
  // The action adds 100 to weapon2 (4 reaches the game as 104), so INT32_MAX would overflow.
  EXPECT_FALSE(Game().PlayerSetWeapons(1, std::numeric_limits<std::int32_t>::max(), Id(player)));
  EXPECT_TRUE(Guarded("team < 0 || team > 255"));
  EXPECT_TRUE(Guarded("!std::isfinite(gravity)"));
  EXPECT_TRUE(Guarded("weapon2 + 100 overflows"));
  // The refusals came first: nothing spawned, gravity unchanged, no mech settings activated.
  EXPECT_TRUE(gameplay::Record().spawned.empty());
  EXPECT_EQ(gameplay::WorldInfo()->Gravity, 0.0f);
  EXPECT_TRUE(CallsOf("Function VantorGame.Vantor_SeqAct_MechSettings.Activated").empty());
}

TEST_F(GameActions, HelperObjectsThatCannotBeMadeStopTheActionWithALine) {
  const auto player = gameplay::AddPlayer("Ann", {.unique_id = {1, 0, 0, 0}});
  // Without the game sequence, both streaming and the weapons action lack the helper object they
  // need, so each writes the same guard.
  gameplay::Settings().no_game_sequence = true;
  EXPECT_FALSE(Game().GameStreamInLevel(true, "Arena"));
  EXPECT_FALSE(Game().PlayerSetWeapons(1, 2, Id(player)));
  EXPECT_EQ(log_.count_containing("GUARD_NOASSERT: (GameSequence == nullptr)"), 2u);
  // Put back before the taunts case, so only the missing controller stops it.
  gameplay::Settings().no_game_sequence = false;

  // The taunt goes to the cheat manager of the pawn's controller, so a pawn without one stops the
  // action before SetTaunt is called.
  player.pawn->Controller = nullptr;
  EXPECT_FALSE(Game().PlayerSetTaunts(1, 2, Id(player)));
  EXPECT_TRUE(Guarded("Pawn->Controller == nullptr"));
  EXPECT_TRUE(CallsOf("Function VantorGame.R_CheatManager.SetTaunt").empty());
}

TEST_F(GameActions, BotsWhoseSpawnFailsOrComesWithoutReplicationInfo) {
  // With spawn_fails the game spawns no bot and the action stops at its Bot guard.
  gameplay::Settings().spawn_fails = true;
  EXPECT_FALSE(Game().GameAddbot(1, true, 0, "Ann"));
  EXPECT_TRUE(Guarded("Bot == nullptr"));
  gameplay::Settings().spawn_fails = false;
  // This time the bot spawns but has no replication info, so the action stops at its RPRI guard.
  gameplay::Settings().spawn_without_pri = true;
  EXPECT_FALSE(Game().GameAddbot(1, true, 0, "Ann"));
  EXPECT_TRUE(Guarded("RPRI == nullptr"));
  // The spawned bot stays, and no name or team was asked for.
  EXPECT_EQ(gameplay::Record().spawned.size(), 1u);
  // Both attempts stopped before the name was set, though "Ann" was given.
  EXPECT_TRUE(CallsOf("Function Engine.GameInfo.ChangeName").empty());
}

TEST_F(GameActions, AStaticMeshNotLoadedComesFromItsWorldPackage) {
  // The mesh is not loaded and no world package is named, so there is nowhere to load it from.
  EXPECT_EQ(Game().LevelSpawnStaticMesh({}, {1, 1, 1}, "Crates.Mesh.Crate", "", ""), nullptr);
  EXPECT_TRUE(log_.contains(
      "[LevelSpawnStaticMesh]: Could not locate StaticMesh 'Crates.Mesh.Crate' and no world package was provided!"));
  EXPECT_TRUE(gameplay::Record().loaded_packages.empty());

  // A package name that is not loadable is still attempted, which is why it shows in the load
  // record below, and fails at the loadedWorld guard.
  EXPECT_EQ(Game().LevelSpawnStaticMesh({}, {1, 1, 1}, "Crates.Mesh.Crate", "", "NoSuchPackage"), nullptr);
  EXPECT_TRUE(Guarded("loadedWorld == nullptr"));

  gameplay::AddLoadablePackage("CratesPack", {"StaticMesh Crates.Mesh.Crate"});
  // The mesh comes from CratesPack; the material names nothing that exists.
  auto* actor = Game().LevelSpawnStaticMesh({5, 6, 7}, {2, 2, 2}, "Crates.Mesh.Crate", "Crates.Missing", "CratesPack");
  ASSERT_NE(actor, nullptr);
  // Both load attempts are recorded in order, the failed one included.
  EXPECT_EQ(gameplay::Record().loaded_packages, (std::vector<std::string>{"NoSuchPackage", "CratesPack"}));
  EXPECT_TRUE(log_.contains(
      "LevelSpawnBoundary: Material 'Crates.Missing' is unavailable; using the mesh's default material."));
  // A missing material leaves the mesh's default and calls no SetMaterial.
  EXPECT_TRUE(CallsOf("Function Engine.MeshComponent.SetMaterial").empty());
}

}  // namespace
