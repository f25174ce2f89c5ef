// Hot join against the stand-in game: the engine's TermInterp is patterned
// code that the module intercepts, the level's Kismet sequence is laid out
// at the engine's offsets, and the server browser is the main menu's.
#include "modules/client/coop_fix_hotjoin/module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "core/modulemgr/modulemgr.h"
#include "detour/held_transaction.h"
#include "intercept/fault_injection.h"
#include "modules/coop_fix_hotjoin/scene.h"
#include "standin/gfx.h"
#include "support/log_capture.h"
#include "support/pacing_clock.h"
#include "support/standin_host.h"

namespace {

using namespace hotjointest;
using tarnivelle::ModuleManager;
using tarnivelle::testing::LogCapture;

// Initializing a namespace-scope constant calls PacingClock::Install() during static
// initialization, so the pacing clock is in place before SetUpTestSuite starts the host. The comma
// expression discards whatever Install returns and yields true.
const bool kPacingClockInstalled = (tarnivelle::testing::PacingClock::Install(), true);
namespace gfx = standin::gfx;

// Full engine name that SetHiddenCalls resolves through FindFunction to match recorded calls
// against.
constexpr const char* kSetHidden = "Function Engine.Actor.SetHidden";

std::size_t SetHiddenCalls(standin::UObject* actor) {
  std::size_t count = 0;
  for (const standin::RecordedCall& call : standin::World::Get().Calls()) {
    count += call.object == actor && call.function == standin::World::Get().FindFunction(kSetHidden) ? 1 : 0;
  }
  return count;
}

// One host serves the whole suite: the module is started once in SetUpTestSuite, and each test
// only resets the client and the call record. Module state therefore carries from test to test,
// which is why the tests that release the module must run last.
class HotJoin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(tarnivelle::testing::StartHost({.modules = {"client_coop_fix_hotjoin"}}));
  }
  static void TearDownTestSuite() { tarnivelle::testing::StopHost(); }
  void SetUp() override {
    // Every test starts from net mode 3 with SetClient's default replication info, so a mode set
    // by an earlier test's table does not leak into the next one.
    SetClient(3);
    // Cleared so that SetHiddenCalls counts only calls made during this test.
    standin::World::Get().ClearCalls();
  }

  // Terminates the matinee as the engine does; the engine's own code ran.
  static void Terminate(standin::UObject* matinee) {
    // Comparing the count before and after shows that the interception still calls through to the
    // engine's function exactly once, whether or not the module hid anything.
    const int before = TermInterpCalls();
    standin_TermInterp(matinee);
    EXPECT_EQ(TermInterpCalls(), before + 1);
  }
  // The termination stops at the guard: one line, nothing hidden.
  static void ExpectGuardOnly(const Scene& scene, const std::string& guard) {
    // Opened before terminating so the guard line written during termination is captured.
    // Expecting a count of exactly 1 shows the guard fired once.
    LogCapture log;
    Terminate(scene.matinee);
    // A stop at a guard must leave the door as the engine left it.
    EXPECT_FALSE(Hidden(scene.door));
    EXPECT_EQ(log.count_containing(guard), 1u);
  }
};

TEST_F(HotJoin, OnlyANetworkClientInCoopHidesWhatCompletedReaches) {
  struct Case {
    const char* name;
    std::uint8_t net_mode;
    const char* gri;
    bool hidden;
  };
  // Only net mode 3 paired with the coop replication class hides. Modes 0, 1 and 2 with that same
  // class refuse, and so does mode 3 with the plain replication class, so neither condition is
  // enough on its own.
  const Case cases[] = {
      {"coop client", 3, "R_CoopGRI", true},       {"standalone", 0, "R_CoopGRI", false},
      {"dedicated server", 1, "R_CoopGRI", false}, {"listen server", 2, "R_CoopGRI", false},
      {"versus client", 3, "R_GameReplicationInfo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetClient(c.net_mode, c.gri);
    const Scene scene = BuildScene();
    LogCapture log;
    Terminate(scene.matinee);
    // Door and gate are both reached by the completed link and change together. The banner, though
    // built by BuildScene, stays shown in every case.
    EXPECT_EQ(Hidden(scene.door), c.hidden);
    EXPECT_EQ(Hidden(scene.gate), c.hidden);
    EXPECT_FALSE(Hidden(scene.banner));
    // Each hidden actor writes one line, so a hiding case writes two: one for the door and one for
    // the gate.
    EXPECT_EQ(log.count_containing("Restored completion hide for '"), c.hidden ? 2u : 0u);
    if (c.hidden) {
      // Pins the full line for the door: the module tag, the quoted actor name, the quoted matinee
      // name and a closing period.
      EXPECT_EQ(log.count("[client_coop_fix_hotjoin]: Restored completion hide for '" +
                          standin::World::Get().Name(scene.door) + "' in '" +
                          standin::World::Get().Name(scene.matinee) + "'."),
                1u);
    }
  }

  // A null replication info is handled apart from the table because it must stop at its own guard
  // rather than count as a non-coop class.
  SetClient(3, nullptr);
  ExpectGuardOnly(BuildScene(), "GUARD_NOASSERT: (world->GRI == nullptr)");
}

TEST_F(HotJoin, OnlyAMatineeAtItsEndIsHandled) {
  struct Case {
    float length;
    float position;
    std::uint32_t flags;
    bool hidden;
  };
  // Within 0.01 of the end counts as the end, and so does running past it. Being 0.03 short does
  // not count. A matinee only 0.02 long is refused even at its end. Flags 0x00 and 0x01 hide,
  // while 0x09 and 0x81 do not, so a set 0x08 or 0x80 bit refuses.
  const Case cases[] = {
      {10.0f, 10.0f, 0x01, true},  {10.0f, 9.99f, 0x01, true},   {10.0f, 9.97f, 0x01, false},
      {10.0f, 10.01f, 0x01, true}, {0.02f, 0.02f, 0x01, false},  {10.0f, 10.0f, 0x09, false},
      {10.0f, 10.0f, 0x81, false}, {10.0f, 10.0f, 0x00, true},
  };
  for (const Case& c : cases) {
    // std::to_string prints floats with six decimals, so a trace reads like "10.000000 at 9.990000
    // flags 1".
    SCOPED_TRACE(std::to_string(c.length) + " at " + std::to_string(c.position) + " flags " + std::to_string(c.flags));
    const Scene scene = BuildScene(c.length, c.position);
    // Written after BuildScene so the case's flags replace whatever the scene builder set.
    Field<std::uint32_t>(scene.matinee, offsets::kInterpFlags) = c.flags;
    Terminate(scene.matinee);
    EXPECT_EQ(Hidden(scene.door), c.hidden);
  }

  // NaN compares false against any bound, so these two cases pin the explicit finite checks on
  // position and length, each with its own guard line.
  ExpectGuardOnly(BuildScene(10.0f, std::numeric_limits<float>::quiet_NaN()),
                  "GUARD_NOASSERT: (!std::isfinite(interp->Position))");
  ExpectGuardOnly(BuildScene(std::numeric_limits<float>::quiet_NaN(), 10.0f), "GUARD_NOASSERT: (!std::isfinite(length))");
}

// A matinee whose world the engine does not give, and one in no level: each
// stops at its guard.
TEST_F(HotJoin, AMatineeWithoutItsWorldOrItsLevelStopsAtItsGuard) {
  standin::World& world = standin::World::Get();
  constexpr const char* kGetWorldInfo = "Function Engine.SequenceObject.GetWorldInfo";
  // The replacement native writes null into the return slot at offset 0 of the parameter block, so
  // the module is handed no world.
  world.RegisterNative(kGetWorldInfo, [](standin::UObject*, standin::UFunction*, void* p, void*) {
    Field<standin::UObject*>(p, 0) = nullptr;
  });
  ExpectGuardOnly(BuildScene(), "GUARD_NOASSERT: (world == nullptr)");
  // Restores a native that returns the world info, because RegisterNative persists in the shared
  // world and later scenes and tests need it.
  world.RegisterNative(kGetWorldInfo, [](standin::UObject*, standin::UFunction*, void* p, void*) {
    Field<standin::UObject*>(p, 0) = WorldInfo();
  });

  const Scene outside = BuildScene();
  // Making the matinee's outer the world's package directly leaves no level in its outer chain.
  // The ASSERT makes sure the package lookup did not fail first.
  outside.matinee->Outer = world.Find("Package TheWorld");
  ASSERT_NE(outside.matinee->Outer, nullptr);
  ExpectGuardOnly(outside, "GUARD_NOASSERT: (level == nullptr)");
}

TEST_F(HotJoin, OnlyImmediateEnabledLinksToAToggleActionCount) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> change;
    bool hidden;
  };
  // Returns the matinee's completed output link. Output links lie end to end, kOutputLinkSize
  // bytes apart, so index 2 would start at Data + 2 * kOutputLinkSize.
  const auto output = [](Scene& s) -> std::uint8_t* {
    return Field<standin::TArray<std::uint8_t>>(s.matinee, offsets::kOpOutputs).Data + offsets::kOutputLinkSize * s.completed;
  };
  // Returns the toggle action's first input link, the one the completed output targets as built.
  const auto input = [](Scene& s) -> std::uint8_t* { return Field<standin::TArray<std::uint8_t>>(s.toggle, offsets::kOpInputs).Data; };
  // Each case changes one thing on the link from the completed output to the toggle, and only the
  // unchanged scene hides. A delay or a disabled flag on either end, a second input index, no
  // input links, another description or a target that is not a toggle action each refuses.
  const Case cases[] = {
      {"as built", [](Scene&) {}, true},
      {"delayed output", [&](Scene& s) { Field<float>(output(s), 0x20) = 0.5f; }, false},
      {"disabled output", [&](Scene& s) { Field<std::uint32_t>(output(s), 0x18) = 0x02; }, false},
      {"disabled input", [&](Scene& s) { Field<std::uint32_t>(input(s), 0x14) = 0x01; }, false},
      {"delayed input", [&](Scene& s) { Field<float>(input(s), 0x24) = 0.25f; }, false},
      {"second input", [&](Scene& s) { Field<std::int32_t>(Field<standin::TArray<std::uint8_t>>(output(s), 0).Data, 4) = 1; }, false},
      {"no input links", [&](Scene& s) { Field<standin::TArray<std::uint8_t>>(s.toggle, offsets::kOpInputs).Count = 0; }, false},
      {"other description",
       [&](Scene& s) {
         // "Completed " with a trailing space must not match, so the description check is exact.
         Field<standin::FString>(output(s), 0x0C) = gfx::MakeEngineString("Completed ");
       },
       false},
      {"not a toggle action",
       [&](Scene& s) {
         // SceneCount()++ gives every added object a name unique across the suite's shared world.
         // A matinee serves here as a sequence op of another class than a toggle action.
         standin::UObject* other = AddMatinee("Other_" + std::to_string(SceneCount()++), 1.0f, 0.0f);
         // Replaces the object at offset 0 of the output's first link entry, which is the op the
         // link targets.
         Field<standin::UObject*>(Field<standin::TArray<std::uint8_t>>(output(s), 0).Data, 0) = other;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene = BuildScene();
    // Each case changes a fresh scene after BuildScene and before termination, so no case inherits
    // another's change.
    c.change(scene);
    Terminate(scene.matinee);
    EXPECT_EQ(Hidden(scene.door), c.hidden);
  }
}

// Builds actors that the toggle reaches but that must not be hidden, next to three that must be.
// The test then checks that each of those three gets exactly one SetHidden call.
TEST_F(HotJoin, OnlyLevelActorsThatAreFreeAreHiddenEachOnce) {
  Scene scene = BuildScene();
  // Excluded when collected: another world's, another level's, flagged ones.
  standin::World& world = standin::World::Get();
  // A fresh map name, so the added level and world info cannot clash with objects from earlier
  // runs in the shared world.
  const std::string map = "OtherMap" + std::to_string(SceneCount()++);
  world.AddObject("Level " + map + ".PersistentLevel");
  standin::UObject* otherWorld = world.AddObject("WorldInfo " + map + ".PersistentLevel.WorldInfo_0");
  standin::UObject* elsewhere = AddActor("Elsewhere_" + std::to_string(SceneCount()++));
  // This actor lives in this level but points at the other map's world info, so it belongs to
  // another world.
  Field<standin::UObject*>(elsewhere, offsets::kActorWorld) = otherWorld;
  standin::UObject* otherLevel = world.AddObject("Actor " + map + ".PersistentLevel.Crate_0");
  // This actor points at this world's info but sits under the other map's level, so it is kept out
  // by its level.
  Field<standin::UObject*>(otherLevel, offsets::kActorWorld) = WorldInfo();
  standin::UObject* static08 = AddActor("Static_" + std::to_string(SceneCount()++));
  // Each of these two flag values, alone on an otherwise ordinary actor, keeps that actor out.
  Field<std::uint8_t>(static08, offsets::kActorFlagByte) = 0x08;
  standin::UObject* flagged = AddActor("Flagged_" + std::to_string(SceneCount()++));
  Field<std::uint32_t>(flagged, offsets::kActorFlags) = 0x200000;
  // Left alone when hiding: already hidden, or another matinee plays on it.
  standin::UObject* hidden = AddActor("Hidden_" + std::to_string(SceneCount()++));
  Field<std::uint8_t>(hidden, offsets::kActorFlagByte) = 0x02;
  standin::UObject* playing = AddActor("Playing_" + std::to_string(SceneCount()++));
  // Another matinee, at 1.0 of its 5.0 length, is still running on this actor, so it is left
  // alone.
  AddRunningAction(playing, AddMatinee("Lift_" + std::to_string(SceneCount()++), 5.0f, 1.0f));
  standin::UObject* stopped = AddActor("Stopped_" + std::to_string(SceneCount()++));
  standin::UObject* lift = AddMatinee("Lift_" + std::to_string(SceneCount()++), 5.0f, 5.0f);
  Field<std::uint32_t>(lift, offsets::kInterpFlags) = 0;
  // Its running actions are a lift at its end with flags cleared and the matinee being terminated.
  // The single SetHidden call expected below shows that neither counts as playing on it.
  AddRunningAction(stopped, lift);
  AddRunningAction(stopped, scene.matinee);
  // All of these go into variable link 0 of the toggle action, next to door and gate.
  for (standin::UObject* actor : {elsewhere, otherLevel, static08, flagged, hidden, playing, stopped}) {
    AddObjectVariable(scene.toggle, 0, actor);
  }
  // Excluded too: an actor that a variable of another kind than an object variable holds.
  standin::UObject* otherVariable = AddActor("OtherVariable_" + std::to_string(SceneCount()++));
  AddObjectVariable(scene.toggle, 0, otherVariable);
  auto& linked = Field<standin::TArray<standin::UObject*>>(
      Field<standin::TArray<std::uint8_t>>(scene.toggle, offsets::kOpVariables).Data, 0x04);
  // Entry 0 of the variable links holds its linked variables at offset 0x04. Giving the last one
  // added the plain variable class keeps otherVariable's actor out.
  linked.Data[linked.Count - 1]->Class = world.FindClass("Class Engine.SequenceVariable");
  // The door again, through a second toggle action.
  standin::UObject* again = AddToggleHidden("Again_" + std::to_string(SceneCount()++));
  AddObjectVariable(again, 0, scene.door);
  // A second toggle action on the same completed output reaches the door again. The door's count
  // of 1 shows that an actor is hidden once, not once per toggle.
  Link(scene.matinee, scene.completed, again);

  LogCapture log;
  Terminate(scene.matinee);
  EXPECT_EQ(SetHiddenCalls(scene.door), 1u);
  EXPECT_EQ(SetHiddenCalls(scene.gate), 1u);
  EXPECT_EQ(SetHiddenCalls(stopped), 1u);
  for (standin::UObject* actor : {elsewhere, otherLevel, static08, flagged, hidden, playing, otherVariable}) {
    SCOPED_TRACE(standin::World::Get().Name(actor));
    EXPECT_EQ(SetHiddenCalls(actor), 0u);
  }
  // Three lines, for door, gate and stopped. An actor that is left alone gets no line.
  EXPECT_EQ(log.count_containing("Restored completion hide for '"), 3u);
  EXPECT_EQ(log.count_containing("'" + standin::World::Get().Name(hidden) + "'"), 0u);
}

TEST_F(HotJoin, TheServerBrowserOffersRunningCoopServersWithRoom) {
  struct Case {
    ListingSpec listing;
    bool offered;
  };
  // The fifth field decides with the names as guide: 1 and 2 are offered, while 0 (lobby) and 3
  // (ended) are not. A full server is refused, an empty one with room is offered, and a game type
  // with a suffix is refused, so the type must match exactly.
  const Case cases[] = {
      {{"Open", "VantorCoOp", 3, 4, 1}, true},     {{"Full", "VantorCoOp", 4, 4, 1}, false},
      {{"Lobby", "VantorCoOp", 1, 4, 0}, false},   {{"Ended", "VantorCoOp", 1, 4, 3}, false},
      {{"Late", "VantorCoOp", 0, 8, 2}, true},     {{"Versus", "VantorTDM", 3, 4, 1}, false},
      {{"Prefix", "VantorCoOpX", 3, 4, 1}, false},
      // A server names itself: its name is quoted escaped.
      {{"Forged\nline\x1B", "VantorCoOp", 3, 4, 2}, true},
  };
  std::vector<ListingSpec> listings;
  std::vector<int> indexes;
  for (const Case& c : cases) {
    // Item i shows listing indexes[i]. Two more items point one past the last result and at -1,
    // and both must stay disabled.
    indexes.push_back(static_cast<int>(listings.size()));
    listings.push_back(c.listing);
  }
  indexes.push_back(static_cast<int>(listings.size()));  // beyond the results
  indexes.push_back(-1);
  const ServerBrowser browser = BuildServerBrowser(listings, indexes);
  LogCapture log;
  FindServersCompleted(browser.menu);
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    // Items beyond the case table are always expected to stay disabled.
    const bool offered = i < std::size(cases) && cases[i].offered;
    SCOPED_TRACE(i < std::size(cases) ? cases[i].listing.server : "out of range");
    const gfx::AsRef item = gfx::Unwrap(browser.items[i]);
    EXPECT_EQ(item->Member("disabled").ToBool(), !offered);
    EXPECT_EQ(item->Member("disabledText").ToText(), offered ? "" : "MATCH IN PROGRESS");
    // An unlocked item is invalidated exactly once, and a refused one sees no calls at all.
    EXPECT_EQ(item->calls, offered ? std::vector<std::string>{"invalidate()"} : std::vector<std::string>{});
  }
  // The list itself is invalidated once per completion, however many items were unlocked.
  EXPECT_EQ(gfx::Unwrap(browser.list)->calls, std::vector<std::string>{"invalidate()"});
  // The number in parentheses is the listing's fifth field, 1 for Open and 2 for Late. Below, the
  // newline and the ESC byte appear as \n and \x1B.
  EXPECT_EQ(log.count("[client_coop_fix_hotjoin]: Unlocked server list item for Open (1)"), 1u);
  EXPECT_EQ(log.count("[client_coop_fix_hotjoin]: Unlocked server list item for Late (2)"), 1u);
  EXPECT_EQ(log.count("[client_coop_fix_hotjoin]: Unlocked server list item for Forged\\nline\\x1B (2)"), 1u);

  // A listing kept beyond the count of results is no result.
  const ServerBrowser stale = BuildServerBrowser({{"Open", "VantorCoOp", 3, 4, 1}, {"Stale", "VantorCoOp", 3, 4, 1}}, {0, 1});
  standin::UObject* subsystem = Field<standin::UObject*>(stale.menu, offsets::kMenuOnlineSubsystem);
  // Lowering the subsystem's listing count to 1 leaves item 1 pointing at a listing that is still
  // stored but is past the count, so it stays disabled.
  Field<standin::TArray<std::uint8_t>>(subsystem, offsets::kSubsystemListings).Count = 1;
  FindServersCompleted(stale.menu);
  EXPECT_FALSE(gfx::Unwrap(stale.items[0])->Member("disabled").ToBool());
  EXPECT_TRUE(gfx::Unwrap(stale.items[1])->Member("disabled").ToBool());

  const ServerBrowser offline = BuildServerBrowser({{"Open", "VantorCoOp", 3, 4, 1}}, {0});
  // With no online subsystem, the completion stops at its guard and the item keeps the disabled
  // state the game gave it.
  Field<standin::UObject*>(offline.menu, offsets::kMenuOnlineSubsystem) = nullptr;
  LogCapture guard;
  FindServersCompleted(offline.menu);
  EXPECT_EQ(guard.count_containing("GUARD_NOASSERT: (R_GFx_MainMenu->PyxtarOSS == nullptr)"), 1u);
  EXPECT_TRUE(gfx::Unwrap(offline.items[0])->Member("disabled").ToBool());
}

// A map names its actors and sequence objects: a restored hide quotes them
// escaped.
TEST_F(HotJoin, ARestoredHideQuotesTheMapsNamesEscaped) {
  const Scene scene = BuildScene();
  const std::string tag = std::to_string(SceneCount()++);
  standin::UObject* forged = AddActor("Forged\nline\x1B\xE2\x80\xA8_" + tag);
  AddObjectVariable(scene.toggle, 0, forged);
  LogCapture log;
  Terminate(scene.matinee);
  EXPECT_TRUE(Hidden(forged));
  EXPECT_EQ(log.count("[client_coop_fix_hotjoin]: Restored completion hide for 'Forged\\nline\\x1B\\u2028_" + tag +
                      "' in '" + standin::World::Get().Name(scene.matinee) + "'."),
            1u);
}

// A map may end its matinees and a backend list its servers again and again:
// each line is written the first ten times at once, then once a second with
// the count held back before it.
TEST_F(HotJoin, TheLinesAMapOrAServerListRepeatsArePaced) {
  // Built once, before the loop, so the second site unlocks the same item on every run.
  const ServerBrowser browser = BuildServerBrowser({{"Open", "VantorCoOp", 3, 4, 1}}, {0});
  struct Site {
    const char* line;
    std::function<void()> cause;
    std::size_t linesPerCause;
  };
  // linesPerCause: each termination hides door and gate and so writes two lines, while each
  // completion unlocks one item and writes one.
  const Site sites[] = {
      {"Restored completion hide for '",
       [] { Terminate(BuildScene().matinee); }, 2},
      {"Unlocked server list item for Open", [&] { FindServersCompleted(browser.menu); }, 1},
  };
  for (const Site& site : sites) {
    SCOPED_TRACE(site.line);
    LogCapture log;
    // Each site runs under its own HeldPacing, so the clock stands still while the 25 causes run.
    tarnivelle::testing::HeldPacing pacing;
    for (int i = 0; i < 25; ++i) site.cause();
    // 25 causes attempt 25 * linesPerCause lines, and only the first ten are written.
    EXPECT_EQ(log.count_containing(site.line), 10u);
    // After one second, the next line is written carrying the held-back count: 25 * 2 - 10 = 40
    // for hides and 25 * 1 - 10 = 15 for unlocks. Only one more line passes, giving 11.
    pacing.Advance(1);
    site.cause();
    EXPECT_EQ(log.count_containing(site.line), 11u);
    EXPECT_EQ(log.count_containing(" (" + std::to_string(25 * site.linesPerCause - 10) +
                                   " more held back since the last such line.)"),
              1u);
  }
}

// Guard lines of this module's own source whose condition text is `text`.
std::size_t GuardLines(const LogCapture& log, const std::string& text) {
  std::size_t count = 0;
  for (const auto& line : log.lines()) {
    const bool guard = line.text.rfind("GUARD_NOASSERT: (" + text + ") at ", 0) == 0;
    count += guard && line.text.find("coop_fix_hotjoin") != std::string::npos ? 1 : 0;
  }
  return count;
}

// The interception transaction that cannot begin or commit writes the guard
// line of that step; the module loads only when its commit succeeded.
TEST_F(HotJoin, EachTransactionFailureWritesItsGuardLine) {
  // Releasing and re-initializing the manager gives a clean slate, so that each load below is a
  // fresh attempt.
  ModuleManager::instance().release();
  ModuleManager::instance().initialize();
  const auto load = [] {
    ModuleManager::instance().LoadModule(std::make_unique<tarnivelle::modules::client::coop_fix_hotjoin::Module>());
    return ModuleManager::instance().IsLoaded("client_coop_fix_hotjoin");
  };
  namespace faults = tarnivelle::intercept::testing;
  {
    LogCapture log;
    {
      // Holding another transaction open makes the module's begin fail. The scope ends it before
      // the next block.
      const detourtest::HeldTransaction other;
      EXPECT_FALSE(load());
    }
    EXPECT_EQ(GuardLines(log, "::DetourTransactionBegin() != 0L"), 1u);
    // A failed begin stops before any commit, so no attach guard line appears.
    EXPECT_EQ(GuardLines(log, "!attached_"), 0u);
  }
  {
    LogCapture log;
    // Commits fail only around this one load. They are reset at once so that later steps commit
    // normally.
    faults::FailCommits(ERROR_ACCESS_DENIED);
    EXPECT_FALSE(load());
    faults::FailCommits(NO_ERROR, 0);
    EXPECT_EQ(GuardLines(log, "!attached_"), 1u);
    EXPECT_EQ(GuardLines(log, "::DetourTransactionBegin() != 0L"), 0u);
  }
  // After both failures, a normal load still succeeds, so a failed attempt leaves nothing behind
  // that blocks the next one.
  ASSERT_TRUE(load());
  {
    // The module's own removal fails its commit; the books' removal after it
    // goes through, so nothing stays attached.
    LogCapture log;
    faults::FailCommits(ERROR_ACCESS_DENIED);
    // Releasing while commits fail writes the commit guard line exactly once.
    ModuleManager::instance().release();
    faults::FailCommits(NO_ERROR, 0);
    EXPECT_EQ(GuardLines(log, "::DetourTransactionCommit() != 0L"), 1u);
  }
  ModuleManager::instance().initialize();
  // Reloaded so the last test still has a loaded module to release.
  EXPECT_TRUE(load());
}

// Last: it unloads the module.
TEST_F(HotJoin, ShutdownGivesTheEngineItsTermInterpBack) {
  // Releasing unloads the module. Afterwards the door stays shown, the item stays disabled, and
  // the module writes no line at all.
  ModuleManager::instance().release();
  const Scene scene = BuildScene();
  LogCapture log;
  Terminate(scene.matinee);
  EXPECT_FALSE(Hidden(scene.door));
  const ServerBrowser browser = BuildServerBrowser({{"Open", "VantorCoOp", 3, 4, 1}}, {0});
  FindServersCompleted(browser.menu);
  EXPECT_TRUE(gfx::Unwrap(browser.items[0])->Member("disabled").ToBool());
  EXPECT_EQ(log.count_containing("client_coop_fix_hotjoin"), 0u);
}

}  // namespace
