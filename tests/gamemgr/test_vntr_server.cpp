// vntr.server as mods use it: every function against the stand-in's match,
// argument checks, hostile input, and the three player events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <limits>
#include <utility>

#include "core/eventmgr/eventmgr.h"
#include "core/gamemgr/events.h"
#include "sdk/engine/object_cache.h"
#include "gamemgr/match_fixture.h"

namespace {

using matchtest::MatchTest;
using ::testing::HasSubstr;
using ::testing::Not;
namespace gameplay = standin::gameplay;
using standin::RecordedCall;
using standin::UObject;

// The function-flag bit the tests read: set on some recorded calls while the engine ran them, and
// expected clear on every function's own flags afterwards.
constexpr std::uint32_t kNative = 0x400;

// Each test has Ann, with a unique id, in the match and a loaded mod whose global ann holds her
// identifier, so Lua calls can pass ann for her.
class Server : public MatchTest {
 protected:
  void SetUp() override {
    MatchTest::SetUp();
    ann_ = gameplay::AddPlayer("Ann", {.unique_id = {0xA0, 0xB0, 0xC0, 0xD0}});
    // The mod loads after Ann is added, so its lookup at load time finds her.
    mod_ = Load(WriteMod("server.lua", "ann = vntr.server.PlayerIdFromName('Ann')\n"));
    ASSERT_FALSE(mod_.empty());
  }

  // An expression's value in a mod (the test's own by default) as Lua's
  // tostring gives it, or the error.
  std::string Eval(const std::string& expression, const std::string& module = {}) {
    // The extra parentheses keep only the expression's first value, and tostring turns nil into
    // "nil", so a call that returns nothing compares as "nil".
    auto result = Run(module.empty() ? mod_ : module, "return tostring((" + expression + "))");
    if (result.valid()) return result.get<std::string>();
    // On failure sol converts the result to an error; the "error: " prefix lets tests search the
    // text for a Lua error.
    sol::error error = result;
    return std::string("error: ") + error.what();
  }

  // The only call of a script function, with its flags as the engine saw them.
  static RecordedCall Only(const std::string& fullName) {
    // Expects exactly one call, and gives a default-constructed call when there is none so callers
    // can still read its fields.
    const auto calls = CallsOf(fullName);
    EXPECT_EQ(calls.size(), 1u) << fullName;
    return calls.empty() ? RecordedCall{} : calls.front();
  }
  // True only when both a bit of FlagsA and a bit of FlagsB are set; the tests use it after each
  // write the actions make to an actor.
  static bool Changed(const void* actor) {
    const auto* a = static_cast<const gameplay::Actor*>(actor);
    return (a->FlagsA & 0x100000u) != 0 && (a->FlagsB & 0x80u) != 0;
  }

  gameplay::Player ann_{};
  std::string mod_;
};

// Each case runs one Lua call, compares its result as tostring gives it, checks its effect on the
// match, then checks for its one LUABIND line and that no function keeps the kNative bit.
TEST_F(Server, EveryFunctionHasItsEffectOnTheGame) {
  const std::string annId = Id(ann_);
  // VS-Arena is put in the name table, so streaming it resolves its name; a name left out streams
  // as "None" further down.
  standin::World::Get().NameIndex("VS-Arena");
  gameplay::AddLoadablePackage("WallsPack", {"StaticMesh Walls.Mesh.Wall", "Material Walls.Mat"});
  gameplay::Game()->Flags |= 0x4;  // a team game
  // Gives PlayerGetScore a known value; Lua prints the float as "7.0".
  ann_.pri->Score = 7.0f;

  struct Case {
    const char* call;
    std::string result;
    std::function<void()> effect;
  };
  const Case cases[] = {
      {"vntr.server.GameSetGravity(-520)", "true",
       [] {
         // The gravity is written to the world info and the world info is marked by Changed.
         EXPECT_EQ(gameplay::WorldInfo()->Gravity, -520.0f);
         EXPECT_TRUE(Changed(gameplay::WorldInfo()));
       }},
      {"vntr.server.PlayerIdFromName('Ann')", annId, [] {}},
      {"vntr.server.PlayerNameFromId(ann)", "Ann", [] {}},
      {"vntr.server.PlayerGetScore(ann)", "7.0", [] {}},
      {"vntr.server.PlayerSetScore(ann, 3)", "true",
       [&] {
         EXPECT_EQ(ann_.pri->Score, 3.0f);
         EXPECT_TRUE(Changed(ann_.pri));
       }},
      {"vntr.server.PlayerSetWeapons(ann, 3, 4)", "nil",
       [&] {
         auto* action = reinterpret_cast<gameplay::MechSettingsAction*>(Game().Vantor_SeqAct_MechSettings);
         ASSERT_NE(action, nullptr);
         EXPECT_EQ(action->Weapon1, 3);
         // weapon2 of 4 reaches the action as 104, with 100 added.
         EXPECT_EQ(action->Weapon2, 104);
         EXPECT_EQ(action->Flags & 1u, 1u);
         // The action's one variable link is the game's SeqVar_Object, holding Ann's pawn, so the
         // settings apply to her.
         ASSERT_EQ(action->VariableLinks->LinkedVariables.Count, 1);
         auto* variable = reinterpret_cast<gameplay::SeqVarObject*>(action->VariableLinks->LinkedVariables.Data[0]);
         EXPECT_EQ(variable, reinterpret_cast<gameplay::SeqVarObject*>(Game().SeqVar_Object));
         EXPECT_EQ(variable->ObjValue, ann_.pawn);
         // Ann's PRI is marked ready for setup and then the action is activated, once each.
         EXPECT_EQ(Only("Function VantorGame.R_PlayerReplicationInfo.SetReadyForSetup").object, ann_.pri);
         EXPECT_EQ(Only("Function VantorGame.Vantor_SeqAct_MechSettings.Activated").object, action);
       }},
      {"vntr.server.PlayerSetMechType(ann, 5, 6)", "nil",
       [&] {
         // SetMechType goes to the cheat manager whose Outer is Ann's controller, with the two
         // integers at offsets 0 and 4 and without the kNative bit.
         const RecordedCall call = Only("Function VantorGame.R_CheatManager.SetMechType");
         EXPECT_EQ(call.object, sdktest::Sdk<UObject>(Game().R_CheatManager));
         EXPECT_EQ(call.object->Outer, ann_.controller);
         EXPECT_EQ(Read<std::int32_t>(call, 0), 5);
         EXPECT_EQ(Read<std::int32_t>(call, 4), 6);
         EXPECT_EQ(call.function_flags & kNative, 0u);
         EXPECT_EQ(Only("Function VantorGame.R_PlayerReplicationInfo.SetReadyForSetup").object, ann_.pri);
       }},
      {"vntr.server.PlayerSetTaunts(ann, 7, 8)", "nil",
       [] {
         // The taunts are the two 32-bit integers at offsets 0 and 4.
         const RecordedCall call = Only("Function VantorGame.R_CheatManager.SetTaunt");
         EXPECT_EQ(Read<std::int32_t>(call, 0), 7);
         EXPECT_EQ(Read<std::int32_t>(call, 4), 8);
       }},
      {"vntr.server.PlayerSetMechAppearance(ann, 1, 2, 3, 4, 5, 6)", "nil",
       [] {
         // The six values 1 to 6 sit as 32-bit integers at offsets 0, 4, ... 20.
         const RecordedCall call = Only("Function VantorGame.R_CheatManager.SetMechAppearance");
         for (int i = 0; i < 6; ++i) EXPECT_EQ(Read<std::int32_t>(call, 4 * i), i + 1);
       }},
      {"vntr.server.GameAddbot(2, false, 9, 'Zed')", "true",
       [] {
         ASSERT_EQ(gameplay::Record().spawned.size(), 1u);
         auto* bot = reinterpret_cast<gameplay::Controller*>(gameplay::Record().spawned[0]);
         // The bot's class is the game's bot controller class.
         EXPECT_EQ(standin::World::Get().FullName(bot->Class), gameplay::kBotControllerClass);
         EXPECT_EQ(bot->Flags & 1u, 1u);
         EXPECT_TRUE(Changed(bot));
         // The third argument, 9, reaches BotValue.
         EXPECT_EQ(bot->BotValue, 9);
         EXPECT_EQ(bot->BotFlags & (0x10u | 0x40000u | 0x4000000u), 0x4000000u);
         EXPECT_EQ(bot->ByteA, 1);
         EXPECT_EQ(bot->ByteB, 1);
         EXPECT_EQ(bot->Skill, 1250);
         auto* pri = reinterpret_cast<gameplay::PlayerReplicationInfo*>(bot->PlayerReplicationInfo);
         // Its PlayerID, 100, is what GetNextPlayerID gave in this match.
         EXPECT_EQ(pri->PlayerID, 100);
         EXPECT_EQ(pri->Flags & (0x8u | 0x10u | 0x40u), 0x50u);
         EXPECT_EQ(pri->MoreFlags & 0x20u, 0x20u);
         EXPECT_EQ(pri->Owner, bot);
         EXPECT_TRUE(Changed(pri));
         // The fourth argument names the bot, set through GameInfo.ChangeName with the bot as its
         // first parameter.
         EXPECT_EQ(gameplay::NameOf(pri), "Zed");
         // The game is a team game, so the bot's team, 2, goes to ChangeTeam with the bot at
         // offset 0 and the team at 4.
         const RecordedCall team = Only("Function VantorGame.R_TeamDeathmatch.ChangeTeam");
         EXPECT_EQ(Read<UObject*>(team, 0), bot);
         EXPECT_EQ(Read<std::int32_t>(team, 4), 2);
         EXPECT_EQ(Read<std::uint32_t>(team, 8), 0u);
         // GetNextPlayerID was called with the kNative bit set.
         EXPECT_EQ(Only("Function Engine.GameInfo.GetNextPlayerID").function_flags & kNative, kNative);
         EXPECT_EQ(Read<UObject*>(Only("Function Engine.GameInfo.ChangeName"), 0), bot);
       }},
      {"vntr.server.GameStreamInLevel('VS-Arena', true)", "nil",
       [] {
         ASSERT_EQ(gameplay::Record().streamed.size(), 1u);
         // The streamed level is the one named, and the second argument, true, reaches the
         // streaming flag.
         EXPECT_EQ(gameplay::Record().streamed[0].level, "VS-Arena");
         EXPECT_TRUE(gameplay::Record().streamed[0].streaming);
         // The stream action is started by forcing its input 0, with the kNative bit set for the
         // call.
         const RecordedCall call = Only("Function Engine.SequenceOp.ForceActivateInput");
         EXPECT_EQ(call.function_flags & kNative, kNative);
         EXPECT_EQ(Read<std::int32_t>(call, 0), 0);
         auto* action = reinterpret_cast<gameplay::LevelStreamingAction*>(call.object);
         // The stream action sits in a sequence that is both its Outer and its parent sequence.
         EXPECT_EQ(action->ParentSequence, action->Outer);
         EXPECT_NE(action->Outer, nullptr);
       }},
      {"vntr.server.GameStreamInLevel('NotInTheNameTable', false)", "nil",
       [] {
         ASSERT_EQ(gameplay::Record().streamed.size(), 1u);
         // A level name missing from the name table streams as "None", and the false reaches the
         // streaming flag.
         EXPECT_EQ(gameplay::Record().streamed[0].level, "None");
         EXPECT_FALSE(gameplay::Record().streamed[0].streaming);
       }},
      {"vntr.server.Broadcast('hello all')", "nil",
       [] {
         // The message reaches the players with a "System: " prefix, and GameInfo.Broadcast gets a
         // null object as its first parameter.
         EXPECT_EQ(gameplay::Record().broadcasts, std::vector<std::string>{"System: hello all"});
         EXPECT_EQ(Read<UObject*>(Only("Function Engine.GameInfo.Broadcast"), 0), nullptr);
       }},
      {"vntr.server.LevelSpawnStaticMesh('Walls.Mesh.Wall', FVector(1, 2, 3), FVector(2, 2, 2), 'Walls.Mat', "
       "'WallsPack')",
       "true",
       [] {
         ASSERT_EQ(gameplay::Record().spawned.size(), 1u);
         auto* actor = reinterpret_cast<gameplay::StaticMeshActor*>(gameplay::Record().spawned[0]);
         // Actor.Spawn receives the location FVector(1, 2, 3) as floats starting at offset 16: x
         // at 16, z at 24.
         EXPECT_EQ(Read<float>(Only("Function Engine.Actor.Spawn"), 16), 1.0f);
         EXPECT_EQ(Read<float>(Only("Function Engine.Actor.Spawn"), 24), 3.0f);
         const RecordedCall mesh = Only("Function Engine.DynamicSMActor.SetStaticMesh");
         EXPECT_EQ(mesh.object, actor);
         // SetStaticMesh gets the loaded mesh at offset 0 and the scale, 2, as the float at offset
         // 28.
         EXPECT_EQ(Read<UObject*>(mesh, 0), standin::World::Get().Find("StaticMesh Walls.Mesh.Wall"));
         EXPECT_EQ(Read<float>(mesh, 28), 2.0f);
         const RecordedCall material = Only("Function Engine.MeshComponent.SetMaterial");
         // The material is set on the actor's mesh component, with the kNative bit, with the
         // material at offset 4, and kept in the actor's Material field too.
         EXPECT_EQ(material.object, actor->StaticMeshComponent);
         EXPECT_EQ(material.function_flags & kNative, kNative);
         EXPECT_EQ(Read<UObject*>(material, 4), standin::World::Get().Find("Material Walls.Mat"));
         EXPECT_EQ(actor->Material, standin::World::Get().Find("Material Walls.Mat"));
         EXPECT_TRUE(Changed(actor));
         EXPECT_EQ(actor->FlagsA & 0x200000u, 0x200000u);
         EXPECT_EQ(actor->SpawnedMark, 1);
         // WallsPack is loaded once, for both the mesh and the material.
         EXPECT_EQ(gameplay::Record().loaded_packages, std::vector<std::string>{"WallsPack"});
       }},
      {"vntr.server.LevelSpawnActorClass('Engine.Emitter', FVector(1, 2, 3), FVector(4, 5, 6))", "true",
       [] {
         ASSERT_EQ(gameplay::Record().spawned.size(), 1u);
         auto* actor = reinterpret_cast<gameplay::Actor*>(gameplay::Record().spawned[0]);
         // The actor is of the class named, and its DrawScale3D holds the scale (4, 5, 6).
         EXPECT_EQ(standin::World::Get().FullName(actor->Class), "Class Engine.Emitter");
         EXPECT_EQ(actor->DrawScale3D[0], 4.0f);
         EXPECT_EQ(actor->DrawScale3D[2], 6.0f);
         EXPECT_TRUE(Changed(actor));
         EXPECT_EQ(actor->FlagsA & 0x200000u, 0x200000u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // The call record, the match's record and the log start empty for each case.
    standin::World::Get().ClearCalls();
    gameplay::Record() = {};
    const tarnivelle::testing::LogCapture log;
    EXPECT_EQ(Eval(c.call), c.result);
    c.effect();
    // Skips the 12 characters of "vntr.server." and stops at '(': "vntr.server.Broadcast('hello
    // all')" gives "Broadcast".
    const std::string name = std::string(c.call).substr(12, std::string(c.call).find('(') - 12);
    EXPECT_EQ(log.count_containing("LUABIND - " + name), 1u);
    // Flags are back as they were after each call.
    for (const auto& call : standin::World::Get().Calls()) {
      // Recorded calls without a function are skipped.
      if (call.function != nullptr) {
        EXPECT_EQ(call.function->FunctionFlags & kNative, 0u) << name;
      }
    }
  }
}

// Arguments of the wrong type fail in the binding, before the action runs: a Lua error, no LUABIND
// line and no engine call.
TEST_F(Server, ArgumentsOfTheWrongTypeAreLuaErrorsAndNothingRuns) {
  struct Case {
    const char* call;
    const char* error;
  };
  const Case cases[] = {
      {"vntr.server.PlayerSetScore(ann, 2.5)", "not a numeric type that fits exactly an integer"},
      {"vntr.server.PlayerSetScore(ann, 3.0)", "not a numeric type that fits exactly an integer"},
      {"vntr.server.PlayerSetScore(7, 3)", "expected string, received number"},
      {"vntr.server.GameSetGravity('down')", "expected number, received string: not a numeric type"},
      {"vntr.server.GameStreamInLevel('Arena')", "expected boolean, received no value"},
      {"vntr.server.PlayerNameFromId({})", "expected string, received table"},
      {"vntr.server.LevelSpawnActorClass('Engine.Emitter', 1, FVector())", "value is not a valid userdata"},
      {"vntr.server.LevelSpawnActorClass('Engine.Emitter', FRotator(), FVector())",
       "value at this index does not properly reflect the desired type"},
      {"vntr.server.PlayerSetMechAppearance(ann, 1, 2, 3, 4, 5)", "expected number, received no value"},
  };
  // A known score, to show that none of the failed calls changed it.
  ann_.pri->Score = 1.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    standin::World::Get().ClearCalls();
    const tarnivelle::testing::LogCapture log;
    const std::string result = Eval(c.call);
    EXPECT_THAT(result, HasSubstr(c.error));
    EXPECT_THAT(result, HasSubstr("(bad argument into '"));
    EXPECT_EQ(log.count_containing("LUABIND"), 0u);
    EXPECT_TRUE(standin::World::Get().Calls().empty());
  }
  EXPECT_EQ(ann_.pri->Score, 1.0f);
  // The same call with the integer 3 goes through, so the fixture itself was not the cause of the
  // errors.
  EXPECT_EQ(Eval("vntr.server.PlayerSetScore(ann, 3)"), "true");
  EXPECT_EQ(ann_.pri->Score, 3.0f);
}

// Missing or wrongly typed arguments take defaults: team 255, value -1, name "Player".
TEST_F(Server, AddbotTakesADefaultForEveryArgumentMissingOrOfAnotherType) {
  // A team game, so the team reaches ChangeTeam and can be checked.
  gameplay::Game()->Flags |= 0x4;
  struct Case {
    const char* call;
    std::int32_t team;
    std::int32_t value;
    std::string name;
  };
  const Case cases[] = {
      {"vntr.server.GameAddbot()", 255, -1, "Player"},
      {"vntr.server.GameAddbot(nil, nil, nil, 'Ann')", 255, -1, "Ann"},
      {"vntr.server.GameAddbot('Ann')", 255, -1, "Player"},
      {"vntr.server.GameAddbot(2.0, 1, 5)", 255, 5, "Player"},
      {"vntr.server.GameAddbot(1, true, 3.5, '')", 1, -1, "Player"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    standin::World::Get().ClearCalls();
    gameplay::Record() = {};
    EXPECT_EQ(Eval(c.call), "true");
    ASSERT_EQ(gameplay::Record().spawned.size(), 1u);
    auto* bot = reinterpret_cast<gameplay::Controller*>(gameplay::Record().spawned[0]);
    // The bit is set in every case here, where the second argument is true, missing or not a
    // boolean; the earlier test that passed false found it clear.
    EXPECT_EQ(bot->BotFlags & 0x10u, 0x10u);
    EXPECT_EQ(bot->BotValue, c.value);
    EXPECT_EQ(gameplay::NameOf(reinterpret_cast<gameplay::PlayerReplicationInfo*>(bot->PlayerReplicationInfo)), c.name);
    EXPECT_EQ(Read<std::int32_t>(Only("Function VantorGame.R_TeamDeathmatch.ChangeTeam"), 4), c.team);
    // ChangeName is called only when the name differs from the default "Player".
    EXPECT_EQ(CallsOf("Function Engine.GameInfo.ChangeName").size(), c.name == "Player" ? 0u : 1u);
  }
  // Outside a team game the team is not used.
  gameplay::Game()->Flags = 0;
  standin::World::Get().ClearCalls();
  // With the team-game flag cleared, the team 3 never reaches ChangeTeam.
  EXPECT_EQ(Eval("vntr.server.GameAddbot(3)"), "true");
  EXPECT_TRUE(CallsOf("Function VantorGame.R_TeamDeathmatch.ChangeTeam").empty());
}

TEST_F(Server, HostileInputIsRefusedCleanly) {
  // A package registered under a name with a backslash, so only the name check can keep it from
  // loading.
  gameplay::AddLoadablePackage("..\\HostilePack", {"StaticMesh Hostile.Mesh.Wall"});
  struct Case {
    const char* call;
    std::string result;
    const char* line;
  };
  // In the Lua source 'Arena\\0x' becomes a string holding a NUL byte, and '..\\\\HostilePack'
  // becomes the backslashed name registered above.
  const Case cases[] = {
      {"vntr.server.GameStreamInLevel('../../Engine/Config', true)", "nil", "refused level name"},
      {"vntr.server.GameStreamInLevel('Arena\\0x', true)", "nil", "refused level name"},
      {"vntr.server.LevelSpawnStaticMesh('Hostile.Mesh.Wall', FVector(), FVector(), '', '..\\\\HostilePack')", "false",
       "refused world package"},
      {"vntr.server.GameSetGravity(1e300)", "false", "!std::isfinite(gravity)"},
      {"vntr.server.GameSetGravity(0/0)", "false", "!std::isfinite(gravity)"},
      {"vntr.server.GameAddbot(-1)", "false", "team < 0 || team > 255"},
      {"vntr.server.GameAddbot(4096)", "false", "team < 0 || team > 255"},
      {"vntr.server.PlayerSetWeapons(ann, 1, 2147483647)", "nil", "weapon2 + 100 overflows"},
      {"vntr.server.PlayerGetScore(string.rep('x', 100000))", "0.0", "No PRI for id"},
      {"vntr.server.LevelSpawnActorClass('../Engine.Emitter', FVector(), FVector())", "false", "actorClass == nullptr"},
      {"vntr.server.LevelSpawnActorClass('Engine.Emitter', FVector(0/0, 0, 0), FVector(1, 1, 1))", "false",
       "!IsFinite(location)"},
      {"vntr.server.LevelSpawnActorClass('Engine.Emitter', FVector(0, 1e39, 0), FVector(1, 1, 1))", "false",
       "!IsFinite(location)"},
      {"vntr.server.LevelSpawnActorClass('Engine.Emitter', FVector(), FVector(1, 1, -1/0))", "false",
       "!IsFinite(scale)"},
      {"vntr.server.LevelSpawnStaticMesh('Hostile.Mesh.Wall', FVector(0, 0, 0/0), FVector(), '', '')", "false",
       "!IsFinite(location)"},
      {"vntr.server.PlayerSetScore(ann, 4294967299)", "false", "integer argument 2 of PlayerSetScore outside the 32-bit range"},
      {"vntr.server.PlayerSetScore(ann, -2147483649)", "false", "integer argument 2 of PlayerSetScore outside the 32-bit range"},
      {"vntr.server.PlayerSetScore(ann, 9223372036854775807)", "false", "integer argument 2 of PlayerSetScore outside the 32-bit range"},
  };
  // Each case must give its refused result and write its line exactly once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const tarnivelle::testing::LogCapture log;
    EXPECT_EQ(Eval(c.call), c.result);
    EXPECT_EQ(log.count_containing(c.line), 1u);
  }
  // Across all cases nothing was streamed, loaded or spawned and no value of the match changed.
  EXPECT_TRUE(gameplay::Record().streamed.empty());
  EXPECT_TRUE(gameplay::Record().loaded_packages.empty());
  EXPECT_TRUE(gameplay::Record().spawned.empty());
  EXPECT_EQ(gameplay::WorldInfo()->Gravity, 0.0f);
  EXPECT_EQ(ann_.pri->Score, 0.0f);
  EXPECT_TRUE(CallsOf("Function VantorGame.Vantor_SeqAct_MechSettings.Activated").empty());
}

// Mods load at start-up, before the engine has made its objects, its world
// and its game: actions called then fail, and leave nothing behind that
// would fail them, for any mod, once the match is there.
TEST_F(Server, ActionsCalledBeforeTheGameIsUpLeaveNothingBehind) {
  // The package is loadable, so the spawn can work once the match exists.
  gameplay::AddLoadablePackage("WallsPack", {"StaticMesh Walls.Mesh.Wall", "Material Walls.Mat"});
  const std::string spawn = "vntr.server.LevelSpawnStaticMesh('Walls.Mesh.Wall', FVector(), FVector(1, 1, 1), "
                            "'Walls.Mat', 'WallsPack')";
  // What an earlier test found is looked for again.
  Classes::ObjectCache::Instance().Clear();
  // Hiding the object table and clearing both globals makes the match look like start-up, before
  // the engine has made anything.
  auto* const objects = Classes::UObject::GObjects;
  Classes::UObject::GObjects = nullptr;
  Classes::globals::world_info = nullptr;
  Classes::globals::game_info = nullptr;
  // The mod's three actions run while it loads, in that state.
  const std::string early = Load(WriteMod("early.lua", "bot = vntr.server.GameAddbot()\n"
                                                       "mesh = " + spawn + "\n"
                                                       "vntr.server.PlayerSetWeapons('nobody', 1, 2)\n"));
  // The match is put back before checking, so the mod's globals hold what the early actions
  // returned.
  Classes::UObject::GObjects = objects;
  Classes::globals::world_info = sdktest::Sdk<Classes::AWorldInfo>(gameplay::WorldInfo());
  Classes::globals::game_info = sdktest::Sdk(gameplay::Game());
  ASSERT_FALSE(early.empty());
  // Both early actions returned false.
  EXPECT_FALSE(Global(early, "bot").as<bool>());
  EXPECT_FALSE(Global(early, "mesh").as<bool>());

  // The same actions then work from the early mod and from the test's own mod, so nothing from the
  // early failures remains to block either.
  for (const std::string& mod : {early, mod_}) {
    SCOPED_TRACE(mod);
    EXPECT_EQ(Eval("vntr.server.GameAddbot()", mod), "true");
    EXPECT_EQ(Eval(spawn, mod), "true");
  }
  // A player's pawn is found through its controller, not by the game's
  // slower search.
  standin::World::Get().ClearCalls();
  // Ann has a controller with a pawn, so the weapons reach the game with no GetRP call.
  EXPECT_EQ(Eval("vntr.server.PlayerSetWeapons(ann, 3, 4)"), "nil");
  EXPECT_EQ(CallsOf("Function VantorGame.Vantor_SeqAct_MechSettings.Activated").size(), 1u);
  EXPECT_TRUE(CallsOf("Function VantorGame.R_PlayerReplicationInfo.GetRP").empty());
}

TEST_F(Server, ScoresAtTheEdgesOfThe32BitRangeAreStored) {
  // Both ends of the 32-bit range are taken; a float cannot hold 2147483647 exactly, and the
  // expected literal rounds to the same 2147483648.0f as the stored score.
  EXPECT_EQ(Eval("vntr.server.PlayerSetScore(ann, -2147483648)"), "true");
  EXPECT_EQ(ann_.pri->Score, -2147483648.0f);
  EXPECT_EQ(Eval("vntr.server.PlayerSetScore(ann, 2147483647)"), "true");
  EXPECT_EQ(ann_.pri->Score, 2147483647.0f);
}

// Every integer a mod hands the game is held in the engine's 32 bits; one
// beyond them refuses the call instead of reaching the game as its low bits
// (4294967297 would be team 1, -4294967295 weapon 1).
TEST_F(Server, IntegersBeyondThe32BitRangeAreRefusedNotCut) {
  gameplay::Game()->Flags |= 0x4;  // a team game, so a bot's team is used
  // A call is split around one integer argument, numbered from 1 with the player's id as 1, and
  // gives refused as its result: "false" where the function returns a boolean, "nil" where it
  // returns nothing.
  struct Call {
    const char* before;  // the call up to the hostile integer
    const char* after;
    int argument;
    const char* refused;
  };
  const Call calls[] = {
      {"PlayerSetScore(ann, ", ")", 2, "false"},
      {"PlayerSetWeapons(ann, ", ", 2)", 2, "nil"},
      {"PlayerSetWeapons(ann, 1, ", ")", 3, "nil"},
      {"PlayerSetMechType(ann, ", ", 1)", 2, "nil"},
      {"PlayerSetMechType(ann, 1, ", ")", 3, "nil"},
      {"PlayerSetTaunts(ann, ", ", 1)", 2, "nil"},
      {"PlayerSetTaunts(ann, 1, ", ")", 3, "nil"},
      {"PlayerSetMechAppearance(ann, ", ", 1, 1, 1, 1, 1)", 2, "nil"},
      {"PlayerSetMechAppearance(ann, 1, 1, 1, ", ", 1, 1)", 5, "nil"},
      {"PlayerSetMechAppearance(ann, 1, 1, 1, 1, 1, ", ")", 7, "nil"},
      {"GameAddbot(", ", false, 9, 'Zed')", 1, "false"},
      {"GameAddbot(", ")", 1, "false"},
      {"GameAddbot(1, false, ", ", 'Zed')", 3, "false"},
  };
  // Each value lies beyond 32 bits; INT64_MIN is written as -9223372036854775807 - 1 because Lua
  // reads the literal 9223372036854775808 as a float.
  const char* const values[] = {
      "4294967297",  "-4294967295",      "2147483648",      "-2147483649", "4294967296",
      "1 << 53",     "9223372036854775807", "-9223372036854775807 - 1", "-(1 << 62) + 7",
  };
  for (const Call& c : calls) {
    for (const char* value : values) {
      // The function name ahead of '(', such as "PlayerSetScore", as the refusal line names it.
      const std::string name = std::string(c.before).substr(0, std::string(c.before).find('('));
      const std::string call = std::string("vntr.server.") + c.before + value + c.after;
      SCOPED_TRACE(call);
      standin::World::Get().ClearCalls();
      gameplay::Record() = {};
      const tarnivelle::testing::LogCapture log;
      // Every value is refused with one line naming the argument, and reaches no engine call, no
      // spawn and no score.
      EXPECT_EQ(Eval(call), c.refused);
      EXPECT_EQ(log.count_containing("integer argument " + std::to_string(c.argument) + " of " + name +
                                     " outside the 32-bit range"),
                1u);
      EXPECT_TRUE(standin::World::Get().Calls().empty());
      EXPECT_TRUE(gameplay::Record().spawned.empty());
      EXPECT_EQ(ann_.pri->Score, 0.0f);
    }
  }
  // The edges of the range reach the game whole.
  standin::World::Get().ClearCalls();
  // Both ends of the range reach SetTaunt unchanged.
  EXPECT_EQ(Eval("vntr.server.PlayerSetTaunts(ann, -2147483648, 2147483647)"), "nil");
  const RecordedCall taunts = Only("Function VantorGame.R_CheatManager.SetTaunt");
  EXPECT_EQ(Read<std::int32_t>(taunts, 0), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(Read<std::int32_t>(taunts, 4), std::numeric_limits<std::int32_t>::max());
  gameplay::Record() = {};
  // INT32_MIN as the bot's value reaches BotValue unchanged.
  EXPECT_EQ(Eval("vntr.server.GameAddbot(255, false, -2147483648)"), "true");
  ASSERT_EQ(gameplay::Record().spawned.size(), 1u);
  EXPECT_EQ(reinterpret_cast<gameplay::Controller*>(gameplay::Record().spawned[0])->BotValue,
            std::numeric_limits<std::int32_t>::min());
}

TEST_F(Server, TheThreePlayerEventsReachASubscribedModWithTheirFields) {
  // The mod records, for each of the three events, its fields joined into one string, so the test
  // can read what its handler saw.
  const std::string id = Load(WriteMod("events.lua", R"(
seen = {}
vntr.server.on('player_spawn', function(e)
  seen.spawn = e.playerId .. ' ' .. e.playerTeam .. ' ' .. e.playerLoc.X .. ' ' .. tostring(e.isAi)
end)
vntr.server.on('player_died', function(e)
  seen.died = e.victim.playerId .. ' ' .. e.victim.playerTeam .. ' ' .. e.killer.playerId .. ' ' .. e.damageType
end)
vntr.server.on('player_message', function(e)
  seen.message = e.sender.playerId .. ': ' .. e.text .. ' ' .. e.sender.health
end)
)"));
  ASSERT_FALSE(id.empty());
  auto& bus = tarnivelle::eventmgr::instance();

  // Events are published on the event bus as the game would, and the mod's handlers run within
  // each publish.
  tarnivelle::events::gamemgr_player_spawn spawn;
  spawn.playerId = "spawned-id";
  spawn.playerTeam = 1;
  spawn.playerLoc = {5.5f, 0, 0};
  spawn.isAi = true;
  bus.publish(spawn);
  tarnivelle::events::gamemgr_player_died died;
  died.victim.playerId = "victim-id";
  died.killer.playerId = "killer-id";
  died.damageType = "laser";
  bus.publish(died);
  tarnivelle::events::gamemgr_player_message message;
  message.sender.playerId = "sender-id";
  message.sender.health = 80.0f;
  message.text = "gg";
  bus.publish(message);

  sol::table seen = Global(id, "seen");
  // Lua joins the float 5.5 as "5.5" and the boolean through tostring.
  EXPECT_EQ(seen["spawn"].get<std::string>(), "spawned-id 1 5.5 true");
  // A victim the publisher left at its default is on team -1.
  EXPECT_EQ(seen["died"].get<std::string>(), "victim-id -1 killer-id laser");
  // The health 80 is a float, which Lua joins as "80.0".
  EXPECT_EQ(seen["message"].get<std::string>(), "sender-id: gg 80.0");
}

TEST_F(Server, AModThatKeepsAnEventReadsWhatItGot) {
  // The handlers keep the event table and a nested field beyond the call that passed them.
  const std::string id = Load(WriteMod("stash.lua", R"(
vntr.server.on('player_died', function(e) kept = e; keptVictim = e.victim end)
vntr.server.on('player_spawn', function(e) keptSpawn = e end)
)"));
  ASSERT_FALSE(id.empty());
  {
    tarnivelle::events::gamemgr_player_died died;
    died.victim.playerId = "first";
    died.damageType = "laser";
    tarnivelle::eventmgr::instance().publish(died);
    // The publisher reuses its record after the handlers returned.
    died.victim.playerId = "changed";
    // The record is changed after publishing, and the kept values below are expected to read as
    // they were at publish.
    died.damageType = std::string(64, 'z');
    tarnivelle::events::gamemgr_player_spawn spawn;
    spawn.playerId = "spawned";
    tarnivelle::eventmgr::instance().publish(spawn);
    spawn.playerId = "respawned";
  }
  EXPECT_EQ(Eval("kept.victim.playerId .. ' ' .. kept.damageType", id), "first laser");
  EXPECT_EQ(Eval("keptVictim.playerId", id), "first");
  EXPECT_EQ(Eval("keptSpawn.playerId", id), "spawned");
}

}  // namespace

namespace {

// A line that quotes a mod's text quotes a bounded, escaped prefix with the
// text's length, and counts against the mod's output as its print does.
TEST_F(Server, LinesQuotingAModsTextAreBoundedEscapedAndCounted) {
  // A text of 14 + 2^20 bytes whose second byte is a newline, passed to every action that quotes a
  // text in its lines.
  const std::string id = Load(WriteMod("loud.lua", R"(
local long = 'B\nforged line ' .. string.rep('B', 1024 * 1024)
vntr.events.register('once', 'once', function()
  vntr.server.Broadcast(long)
  vntr.server.PlayerIdFromName(long)
  vntr.server.PlayerNameFromId(long)
  vntr.server.GameStreamInLevel(long, true)
  vntr.server.LevelSpawnStaticMesh(long, FVector(), FVector(), long, '')
  -- A name as long as the game takes: its own lines quote it.
  local name = long:sub(1, 256)
  vntr.server.GameStreamInLevel(name, true)
  vntr.server.LevelSpawnStaticMesh(name, FVector(), FVector(), '', '')
end)
vntr.events.register('calls', 'calls', function()
  for i = 1, 5000 do vntr.server.PlayerGetScore('nobody') end
end)
)"));
  ASSERT_FALSE(id.empty());
  // 'B' is 1 byte, the newline 1 and 'forged line ' 12, then 1048576 B's: 1048590 in all.
  const std::string longLength = "... (" + std::to_string(14 + (1 << 20)) + " bytes)";
  // The 256-byte name is short enough for the actions to take, so it reaches the lines that quote
  // a name in full.
  const std::string nameLength = "... (256 bytes)";
  {
    tarnivelle::testing::LogCapture log;
    Dispatch("custom_event", "once");
    // Each line's start paired with the length it should report.
    const std::pair<const char*, const std::string&> quoting[] = {
        {"Broadcast: a message of ", longLength},
        {"No PRI for name '", longLength},
        {"No PRI for id '", longLength},
        {"GameStreamInLevel: a level name of ", longLength},
        {"LevelSpawnStaticMesh: a mesh name of ", longLength},
        {"refused level name '", nameLength},
        {"Could not locate StaticMesh '", nameLength}};
    for (const auto& [start, length] : quoting) {
      SCOPED_TRACE(start);
      EXPECT_EQ(log.count_containing(start), 1u);
      for (const auto& line : log.lines()) {
        if (line.text.find(start) == std::string::npos) continue;
        // Each quoting line stays short, shows the newline escaped as \n and ends its quote with
        // the text's length.
        EXPECT_LT(line.text.size(), 400u);
        EXPECT_NE(line.text.find("B\\nforged line BBB"), std::string::npos) << line.text;
        EXPECT_NE(line.text.find(length), std::string::npos) << line.text;
      }
    }
    // The text appears only inside the quoting lines, once each; the escaped newline never starts
    // a line of its own.
    EXPECT_EQ(log.count_containing("forged line"), std::size(quoting));  // none of its own
  }

  // The line every call writes counts as well.
  tarnivelle::testing::LogCapture calls;
  // 5000 failed lookups in one call: every kind of line they write is present but cut well short
  // of 5000.
  Dispatch("custom_event", "calls");
  EXPECT_GT(calls.count_containing("LUABIND - PlayerGetScore"), 0u);
  EXPECT_LT(calls.count_containing("LUABIND - PlayerGetScore"), 1000u);
  EXPECT_LT(calls.count_containing("No PRI for id 'nobody'"), 1000u);
  EXPECT_GT(calls.count_containing("GUARD_NOASSERT: (PRI == nullptr)"), 0u);
  EXPECT_LT(calls.count_containing("GUARD_NOASSERT: (PRI == nullptr)"), 1000u);
}

// Broadcast bounds of 1000 an event and a second, so only the log's byte cap limits the lines.
class LoudServer : public Server {
 protected:
  tarnivelle::scriptmgr::Limits Limits() const override {
    return {.broadcastsPerEvent = 1000, .broadcastsPerSecond = 1000};
  }
};

// Each broadcast's line quotes its message and counts against the mod's
// output: five hundred of them in one call write no more than the mod's
// output allows a call, and what was left out is reported.
TEST_F(LoudServer, BroadcastLinesCountAgainstTheModsOutput) {
  const std::string id = Load(WriteMod("loud.lua", R"(
vntr.events.register('flood', 'flood', function()
  local text = string.rep('C', 300)
  for i = 1, 500 do vntr.server.Broadcast(text) end
end)
)"));
  ASSERT_FALSE(id.empty());
  // The count before the event, so only the flood's broadcasts are compared below.
  const std::size_t broadcasts = gameplay::Record().broadcasts.size();
  tarnivelle::testing::LogCapture log;
  Dispatch("custom_event", "flood");
  std::size_t written = 0;
  for (const auto& line : log.lines()) {
    if (line.text.find("LUABIND - Broadcast: ") != std::string::npos) written += line.text.size();
  }
  EXPECT_GT(written, 0u);
  // The broadcast lines written fit in one call's byte cap, with fewer than 500 of them, and one
  // line reports what was left out.
  EXPECT_LE(written, Limits().logBytesPerCall);
  EXPECT_LT(log.count_containing("LUABIND - Broadcast: "), 500u);
  EXPECT_EQ(log.count_containing("Mod '" + id + "': "), 1u);
  // The cap limits only the log; all 500 broadcasts reached the game.
  EXPECT_EQ(gameplay::Record().broadcasts.size(), broadcasts + 500);  // every broadcast reached the game
}

// What the game keeps of a mod's text (a bot's name, a message, the names
// of levels, packages, classes, meshes and materials) is bounded by its
// kind: one byte more is refused with one line and reaches nothing of the
// game, while a text at the bound is taken whole.
TEST_F(Server, TextsTheGameKeepsAreBoundedByTheirKind) {
  // Each kind of text: its bound, the function named in the refusal line, the Lua call that passes
  // a text of a given size, and a check that the game took the text.
  struct Case {
    const char* what;
    std::size_t bound;
    const char* function;
    std::function<std::string(const std::string& text)> call;  // Lua source
    std::function<bool(const std::string& text)> reached;      // the game took the text
  };
  // Builds the text in Lua as string.rep('A', n), so the Lua source stays short whatever the size.
  const auto named = [](const std::string& text) { return "string.rep('A', " + std::to_string(text.size()) + ")"; };
  // Spawned cases count as reached when anything spawned.
  const auto spawned = [](const std::string&) { return !gameplay::Record().spawned.empty(); };
  const Case cases[] = {
      {"bot name", 64, "GameAddbot",
       [&](const std::string& text) { return "vntr.server.GameAddbot(1, true, -1, " + named(text) + ")"; },
       [](const std::string& text) {
         if (gameplay::Record().spawned.empty()) return false;
         const auto* bot = reinterpret_cast<gameplay::Controller*>(gameplay::Record().spawned[0]);
         const auto* pri = reinterpret_cast<gameplay::PlayerReplicationInfo*>(bot->PlayerReplicationInfo);
         return gameplay::NameOf(pri) == text;
       }},
      {"message", 512, "Broadcast",
       [&](const std::string& text) { return "vntr.server.Broadcast(" + named(text) + ")"; },
       [](const std::string& text) {
         return gameplay::Record().broadcasts == std::vector<std::string>{"System: " + text};
       }},
      {"level name", 256, "GameStreamInLevel",
       [&](const std::string& text) { return "vntr.server.GameStreamInLevel(" + named(text) + ", true)"; },
       [](const std::string&) { return !gameplay::Record().streamed.empty(); }},
      {"class name", 256, "LevelSpawnActorClass",
       [&](const std::string& text) {
         // 'Engine.' is 7 bytes, so size - 7 A's make the whole name size bytes; at 256 that is
         // 249 A's, the class added below.
         return "vntr.server.LevelSpawnActorClass('Engine.' .. string.rep('A', " + std::to_string(text.size() - 7) +
                "), FVector(), FVector(1, 1, 1))";
       },
       spawned},
      {"mesh name", 256, "LevelSpawnStaticMesh",
       [&](const std::string& text) {
         // 'Walls.' is 6 bytes, so 250 A's at the bound, the mesh WallsPack holds.
         return "vntr.server.LevelSpawnStaticMesh('Walls.' .. string.rep('A', " + std::to_string(text.size() - 6) +
                "), FVector(), FVector(1, 1, 1), '', 'WallsPack')";
       },
       spawned},
      {"material name", 256, "LevelSpawnStaticMesh",
       [&](const std::string& text) {
         return "vntr.server.LevelSpawnStaticMesh('Walls.Mesh.Wall', FVector(), FVector(1, 1, 1), " + named(text) +
                ", 'WallsPack')";
       },
       spawned},
      {"package name", 256, "LevelSpawnStaticMesh",
       [&](const std::string& text) {
         return "vntr.server.LevelSpawnStaticMesh('Packed.Mesh', FVector(), FVector(1, 1, 1), '', " + named(text) + ")";
       },
       [](const std::string& text) { return gameplay::Record().loaded_packages == std::vector<std::string>{text}; }},
  };
  // What each kind's longest text names is there to be found.
  const std::string longest(256, 'A');
  // The 256-A level name is put in the name table so that streaming it is recorded.
  standin::World::Get().NameIndex(longest.c_str());
  standin::World::Get().AddClass("Class Engine." + std::string(249, 'A'), "Class Engine.Actor", 0x400);
  gameplay::AddLoadablePackage("WallsPack",
                               {"StaticMesh Walls.Mesh.Wall", "StaticMesh Walls." + std::string(250, 'A')});
  // A package whose name is 256 A's, so a package name at the bound loads.
  gameplay::AddLoadablePackage(longest, {"StaticMesh Packed.Mesh"});
  for (const Case& c : cases) {
    // Each kind at its bound is taken whole; one byte more gives one refusal line and reaches
    // nothing.
    for (const std::size_t size : {c.bound, c.bound + 1}) {
      const std::string text(size, 'A');
      SCOPED_TRACE(std::string(c.what) + " of " + std::to_string(size) + " bytes");
      gameplay::Record() = {};
      const tarnivelle::testing::LogCapture log;
      // A refused text is no Lua error; the call returns normally.
      EXPECT_THAT(Eval(c.call(text)), Not(HasSubstr("error")));
      const std::string line = std::string(c.function) + ": a " + c.what + " of " + std::to_string(size) +
                               " bytes is refused (at most " + std::to_string(c.bound) + ")";
      EXPECT_EQ(log.count_containing(line), size > c.bound ? 1u : 0u);
      EXPECT_EQ(c.reached(text), size <= c.bound);
    }
  }
}

class ServerBounds : public Server {
 protected:
  // Only matchAdditions is set; every other limit keeps its default.
  tarnivelle::scriptmgr::Limits Limits() const override { return {.matchAdditions = 4}; }
};

// What one mod adds to a match (bots, spawned actors and emitters,
// streamed levels) is bounded, with one line when the bound is reached;
// another mod, and the next match, have their own.
TEST_F(ServerBounds, WhatOneModAddsToAMatchIsBounded) {
  // Each event tries three bots, three emitters and three levels; with a bound of 4, a mod's first
  // event adds the three bots and one emitter, and nothing after that.
  const std::string body = R"(
added = 0
vntr.events.register('add', 'add', function()
  for i = 1, 3 do if vntr.server.GameAddbot() then added = added + 1 end end
  for i = 1, 3 do
    if vntr.server.LevelSpawnActorClass('Engine.Emitter', FVector(), FVector(1, 1, 1)) then added = added + 1 end
  end
  for i = 1, 3 do vntr.server.GameStreamInLevel('VS-Arena', true) end
end)
)";
  const std::string first = Load(WriteMod("first.lua", body));
  const std::string second = Load(WriteMod("second.lua", body));
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  standin::World::Get().NameIndex("VS-Arena");
  gameplay::Record() = {};
  Dispatch("custom_event", "add");
  Dispatch("custom_event", "add");
  // Each mod: three bots and one emitter, then nothing more, twice over.
  EXPECT_EQ(Global(first, "added").as<int>(), 4);
  EXPECT_EQ(Global(second, "added").as<int>(), 4);
  EXPECT_EQ(gameplay::Record().spawned.size(), 8u);
  EXPECT_TRUE(gameplay::Record().streamed.empty());
  // One line for each mod, the first time its bound is reached, not again on the second event.
  EXPECT_EQ(log_.count_containing("reached its bound of 4 bots, actors and levels added to this match"), 2u);
  EXPECT_EQ(log_.count_containing("Mod '" + first + "' reached its bound"), 1u);

  // A map change gives the game another world info, and each world is a
  // match of its own.
  Classes::globals::world_info =
      sdktest::Sdk<Classes::AWorldInfo>(standin::World::Get().AddObject("WorldInfo NextMap.PersistentLevel.WorldInfo_0"));
  // The event against the new world info adds nothing to the recorded match.
  Dispatch("custom_event", "add");
  // Back on the first world info, each mod adds its 4 again, as the count below expects.
  Classes::globals::world_info = sdktest::Sdk<Classes::AWorldInfo>(gameplay::WorldInfo());
  gameplay::Record() = {};
  const int before = Global(first, "added").as<int>();
  Dispatch("custom_event", "add");
  EXPECT_EQ(Global(first, "added").as<int>() - before, 4);
  EXPECT_EQ(gameplay::Record().spawned.size(), 8u);
}

}  // namespace

namespace {

class ServerBoundOfOne : public Server {
 protected:
  // A bound of one addition a match, so one success is its whole room.
  tarnivelle::scriptmgr::Limits Limits() const override { return {.matchAdditions = 1}; }
};

// Only what was added counts against the bound: a mod whose additions the
// game refuses keeps its room for one that works.
TEST_F(ServerBoundOfOne, AdditionsTheGameRefusedDoNotCount) {
  const std::string id = Load(WriteMod("adds.lua", R"(
results = {}
vntr.events.register('add', 'add', function()
  results[#results + 1] = tostring(vntr.server.GameAddbot())
end)
vntr.events.register('fail', 'fail', function()
  results[#results + 1] = tostring(vntr.server.GameAddbot(-1))
  results[#results + 1] = tostring(vntr.server.LevelSpawnActorClass('No.SuchClass', FVector(), FVector(1, 1, 1)))
  results[#results + 1] = tostring(vntr.server.LevelSpawnStaticMesh('No.SuchMesh', FVector(), FVector(1, 1, 1), '', ''))
end)
)"));
  ASSERT_FALSE(id.empty());
  gameplay::Record() = {};
  // Three refused additions: team -1, an unknown class and a mesh with no package; none counts.
  Dispatch("custom_event", "fail");
  // A bot the game does not spawn counts neither.
  gameplay::Settings().spawn_fails = true;  // a bot the game does not spawn
  Dispatch("custom_event", "add");
  gameplay::Settings().spawn_fails = false;
  EXPECT_TRUE(gameplay::Record().spawned.empty());
  // The first bot that is added uses the one addition.
  Dispatch("custom_event", "add");
  EXPECT_EQ(gameplay::Record().spawned.size(), 1u);
  EXPECT_EQ(log_.count_containing("reached its bound"), 0u);
  // The bound holds for what follows.
  Dispatch("custom_event", "add");
  EXPECT_EQ(gameplay::Record().spawned.size(), 1u);
  EXPECT_EQ(log_.count_containing("Mod '" + id + "' reached its bound of 1 bots, actors and levels"), 1u);
  sol::table results = Global(id, "results");
  std::string all;
  for (std::size_t i = 1; i <= results.size(); ++i) all += results.get<std::string>(i) + " ";
  // The fail event's three falses, the failed spawn's false, the one success, then the bound's
  // false.
  EXPECT_EQ(all, "false false false false true false ");
}

}  // namespace

namespace {

// The per-second limits of what mods send to the players count by the hand
// clock; the processor time stands still, so only the instruction budget
// stops a call.
class Sending : public Server {
 protected:
  // An instruction budget of 100000 and a hand clock, so the per-second counts move only when the
  // test moves handNow.
  tarnivelle::scriptmgr::Limits Limits() const override { return WithHandClock({.instructions = 100'000}); }
};

// What one mod sends to the players (broadcasts; changes to their mechs,
// which its four functions share) is bounded for an event across all its
// handlers, and for a second, with one line a second once a bound is
// reached; another mod has bounds of its own.
TEST_F(Sending, WhatAModSendsToThePlayersIsBoundedPerEventAndPerSecond) {
  const tarnivelle::scriptmgr::Limits limits = Limits();
  const auto calls = [](const char* function) {
    return [function] { return CallsOf(function).size(); };
  };
  struct Case {
    const char* what;  // in the bound's line
    std::string call;  // a Lua statement
    std::size_t perEvent;
    std::size_t perSecond;
    std::function<std::size_t()> reached;  // how many the game got
  };
  // Cycles through the four mech functions, so the case checks that they share one count.
  const std::string mixed = "if i % 4 == 0 then vntr.server.PlayerSetMechType(ann, 1, 2) "
                            "elseif i % 4 == 1 then vntr.server.PlayerSetTaunts(ann, 1, 2) "
                            "elseif i % 4 == 2 then vntr.server.PlayerSetWeapons(ann, 1, 2) "
                            "else vntr.server.PlayerSetMechAppearance(ann, 1, 2, 3, 4, 5, 6) end";
  const Case cases[] = {
      {"broadcasts", "vntr.server.Broadcast('hello')", limits.broadcastsPerEvent, limits.broadcastsPerSecond,
       [] { return gameplay::Record().broadcasts.size(); }},
      {"changes to players' mechs", "vntr.server.PlayerSetWeapons(ann, 1, 2)", limits.mechChangesPerEvent,
       limits.mechChangesPerSecond, calls("Function VantorGame.Vantor_SeqAct_MechSettings.Activated")},
      {"changes to players' mechs", "vntr.server.PlayerSetMechType(ann, 1, 2)", limits.mechChangesPerEvent,
       limits.mechChangesPerSecond, calls("Function VantorGame.R_CheatManager.SetMechType")},
      {"changes to players' mechs", "vntr.server.PlayerSetTaunts(ann, 1, 2)", limits.mechChangesPerEvent,
       limits.mechChangesPerSecond, calls("Function VantorGame.R_CheatManager.SetTaunt")},
      {"changes to players' mechs", "vntr.server.PlayerSetMechAppearance(ann, 1, 2, 3, 4, 5, 6)",
       limits.mechChangesPerEvent, limits.mechChangesPerSecond,
       calls("Function VantorGame.R_CheatManager.SetMechAppearance")},
      {"changes to players' mechs", mixed, limits.mechChangesPerEvent, limits.mechChangesPerSecond,
       [&] {
         return CallsOf("Function VantorGame.Vantor_SeqAct_MechSettings.Activated").size() +
                CallsOf("Function VantorGame.R_CheatManager.SetMechType").size() +
                CallsOf("Function VantorGame.R_CheatManager.SetTaunt").size() +
                CallsOf("Function VantorGame.R_CheatManager.SetMechAppearance").size();
       }},
  };
  // Each case: two mods, each with two handlers sending perSecond + 1 times, so every bound is
  // reached within one event.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // Two handlers of the event, each sending more than a second allows.
    const std::string body = "ann = vntr.server.PlayerIdFromName('Ann')\n"
                             "for h = 1, 2 do\n"
                             "  vntr.events.register('send', 'send' .. h, function()\n"
                             "    for i = 1, " + std::to_string(c.perSecond + 1) + " do " + c.call + " end\n"
                             "  end)\n"
                             "end\n";
    const std::string first = Load(WriteMod("first.lua", body), true);
    const std::string second = Load(WriteMod("second.lua", body), true);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // Moves the hand clock past any second already counted, so this case starts with fresh
    // per-second counts.
    handNow += std::chrono::seconds(10);
    gameplay::Record() = {};
    standin::World::Get().ClearCalls();
    const tarnivelle::testing::LogCapture log;
    const std::string line = "reached its bound of " + std::to_string(c.perEvent) + " " + c.what + " an event and " +
                             std::to_string(c.perSecond) + " a second";
    // Each mod sends up to its bound for an event, then what is left of its
    // second, then nothing.
    Dispatch("custom_event", "send");
    // Each of the two mods sends its bound for an event across both its handlers.
    EXPECT_EQ(c.reached(), 2 * c.perEvent);
    Dispatch("custom_event", "send");
    // With 16 an event and 32 a second, each mod reaches 16, then 32, then stays at 32.
    EXPECT_EQ(c.reached(), 2 * std::min(c.perSecond, 2 * c.perEvent));
    Dispatch("custom_event", "send");
    EXPECT_EQ(c.reached(), 2 * c.perSecond);
    // One line per mod reaching its bound, not one per refused send.
    EXPECT_EQ(log.count_containing(line), 2u);
    EXPECT_EQ(log.count_containing("Mod '" + first + "' " + line), 1u);
    // The next second it sends again.
    handNow += std::chrono::seconds(1);
    Dispatch("custom_event", "send");
    // The next second each mod sends one event's worth again and writes its line again.
    EXPECT_EQ(c.reached(), 2 * (c.perSecond + c.perEvent));
    EXPECT_EQ(log.count_containing(line), 4u);
    // The next case writes the same files again; unloading keeps these mods from also handling its
    // event.
    host_->UnloadMod(first);
    host_->UnloadMod(second);
  }
}

// A mod whose output is spent broadcasts in an endless loop: the game gets
// and keeps only the broadcasts of its bound, and the log still says why
// the call was stopped.
TEST_F(Sending, ABroadcastFloodIsBoundedAndItsStopIsLogged) {
  // 20 prints of 1000 bytes, then broadcasts of 500 bytes without end: broadcasts stop at the
  // event's bound, and the loop runs on until the instruction budget stops it.
  const std::string id = Load(WriteMod("flood.lua", R"(
local message = string.rep('B', 500)
local line = string.rep('p', 1000)
vntr.events.register('flood', 'flood', function()
  for i = 1, 20 do print(line) end
  while true do vntr.server.Broadcast(message) end
end)
)"));
  ASSERT_FALSE(id.empty());
  handNow += std::chrono::seconds(10);
  gameplay::Record() = {};
  standin::World::Get().ClearCalls();
  const tarnivelle::testing::LogCapture log;
  Dispatch("custom_event", "flood");
  // The game got exactly one event's bound of broadcasts.
  EXPECT_EQ(gameplay::Record().broadcasts.size(), Limits().broadcastsPerEvent);
  EXPECT_EQ(CallsOf("Function Engine.GameInfo.Broadcast").size(), Limits().broadcastsPerEvent);
  // The stop is still logged, after the mod's output was spent.
  ASSERT_EQ(log.count_containing("DispatchCallback: LUA ERROR: Callback 'flood' for event 'flood'"), 1u);
  EXPECT_EQ(log.count_containing("instruction limit exceeded"), 1u);
  EXPECT_EQ(log.count_containing("Mod '" + id + "' reached its bound of"), 1u);
  std::size_t written = 0;
  for (const auto& line : log.lines()) {
    // rfind at 0 tests that the line starts with "LUA (print)".
    if (line.text.rfind("LUA (print)", 0) == 0 || line.text.find("LUABIND - Broadcast") != std::string::npos) {
      written += line.text.size();
    }
  }
  EXPECT_LE(written, Limits().logBytesPerCall);
}

// The line that refuses a text counts against the mod's output as well: a
// thousand broadcasts of a message one byte too long write no more than a
// call's cap and one line for what was left out, and reach nothing.
TEST_F(Sending, LinesRefusingTextsCountAgainstTheModsOutput) {
  // 1000 broadcasts of a 513-byte message, one byte over the 512 bound.
  const std::string id = Load(WriteMod("long.lua", R"(
local message = string.rep('M', 513)
vntr.events.register('long', 'long', function()
  for i = 1, 1000 do vntr.server.Broadcast(message) end
end)
)"));
  ASSERT_FALSE(id.empty());
  handNow += std::chrono::seconds(10);
  gameplay::Record() = {};
  // Captures down to debug level, so every line the refusals write is counted.
  const tarnivelle::testing::LogCapture log(spdlog::level::debug);
  Dispatch("custom_event", "long");
  std::size_t written = 0;
  for (const auto& line : log.lines()) {
    // Every line but the report of what was left out counts toward the cap.
    if (line.text.find("left out") == std::string::npos) written += line.text.size();
  }
  EXPECT_GT(log.count_containing("Broadcast: a message of 513 bytes is refused (at most 512)"), 0u);
  EXPECT_LE(written, Limits().logBytesPerCall);
  ASSERT_EQ(log.count_containing("left out"), 1u);
  EXPECT_EQ(log.count_containing("Mod '" + id + "': "), 1u);
  // No refused message reached the players.
  EXPECT_TRUE(gameplay::Record().broadcasts.empty());
}

}  // namespace
