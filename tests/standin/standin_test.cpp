// The stand-in host behaves as the library expects of the engine.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/utils/find_pattern.h"
#include "main/install.h"
#include "standin/engine.h"
#include "standin/pyxtar.h"

namespace {

using namespace standin;

// Each test here shares the one World that World::Get() returns, so SetUp and TearDown both reset
// it; otherwise objects, natives or calls left by one test would show up in the next.
class StandinWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    world.Reset();
    world.LoadScriptPackages();
    // Clearing after the packages load means Calls() holds only what the test itself triggers.
    world.ClearCalls();
  }
  void TearDown() override { world.Reset(); }

  World& world = World::Get();
};

// A full name is the class name, a space, then the outer path and object name joined by dots; each
// one must round-trip through FullName and sit at its own ObjectIndex in standin_GObjObjects.
TEST_F(StandinWorld, BuildsObjectsFromFullNames) {
  const struct {
    const char* full_name;
  } names[] = {
      {"Function Engine.WorldInfo.PreBeginPlay"},
      {"Class VantorGame.R_PlayerControllerCTF"},
      {"Class Core.Class"},
      {"Package Core"},
      {"R_MechSetup VantorGame.Default__R_MechSetup"},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.full_name);
    UObject* object = world.Find(n.full_name);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(world.FullName(object), n.full_name);
    ASSERT_GE(object->ObjectIndex, 0);
    ASSERT_LT(object->ObjectIndex, standin_GObjObjects.Count);
    EXPECT_EQ(standin_GObjObjects.Data[object->ObjectIndex], object);
  }
  // Lookup ignores case: the all-lowercase spelling finds the same object.
  EXPECT_EQ(world.Find("function engine.worldinfo.prebeginplay"), world.Find("Function Engine.WorldInfo.PreBeginPlay"));
  // Both global arrays must keep Count within their capacity Max after all these lookups.
  EXPECT_LE(standin_GObjObjects.Count, standin_GObjObjects.Max);
  EXPECT_LE(standin_GNames.Count, standin_GNames.Max);
}

TEST_F(StandinWorld, InstanceNumbersFollowTheEngine) {
  // AddObject needs the class named in each full name, so Pawn is registered first with Actor as
  // its super.
  world.AddClass("Class Engine.Pawn", "Class Engine.Actor");
  const struct {
    const char* name;
    const char* text;
    std::int32_t number;
  } cases[] = {{"Pawn_0", "Pawn", 1}, {"Pawn_12", "Pawn", 13}, {"Pawn_012", "Pawn_012", 0}, {"Pawn_", "Pawn_", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UObject* object = world.AddObject(std::string("Pawn TheWorld.PersistentLevel.") + c.name);
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(standin_GNames.Data[object->Name.Index]->Text, c.text);
    EXPECT_EQ(object->Name.Number, c.number);
    EXPECT_EQ(world.Name(object), c.name);
  }
}

TEST_F(StandinWorld, ClassesChainToTheirSupersAndDefaults) {
  UClass* ctf = world.FindClass("Class VantorGame.R_PlayerControllerCTF");
  ASSERT_NE(ctf, nullptr);
  std::string chain;
  // Follows SuperField until it is null, so the chain ends at Object, the root class.
  for (UStruct* s = ctf; s != nullptr; s = s->SuperField) chain += world.Name(s) + " ";
  EXPECT_EQ(chain, "R_PlayerControllerCTF R_PlayerControllerTeam R_PlayerController_Base PlayerController "
                   "Controller Actor Object ");
  ASSERT_NE(ctf->ClassDefaultObject, nullptr);
  EXPECT_EQ(ctf->ClassDefaultObject->Class, ctf);
  // The default object is named "Default__" plus the class name and lives in the class's package.
  EXPECT_EQ(world.FullName(ctf->ClassDefaultObject), "R_PlayerControllerCTF VantorGame.Default__R_PlayerControllerCTF");

  UObject* pc = world.AddObject("R_PlayerControllerCTF TheWorld.PersistentLevel.R_PlayerControllerCTF_0");
  ASSERT_NE(pc, nullptr);
  // A new instance takes its class's default object as its archetype.
  EXPECT_EQ(pc->ObjectArchetype, ctf->ClassDefaultObject);
  // An unknown class in the full name makes AddObject return nullptr instead of creating anything.
  EXPECT_EQ(world.AddObject("NoSuchClass Pkg.Thing"), nullptr);
}

TEST_F(StandinWorld, ProcessEventDispatchesThroughSlot72AndRecords) {
  UObject* info = world.CreateWorld();
  UFunction* function = world.FindFunction("Function GFxUI.GFxObject.SetInt");
  ASSERT_NE(function, nullptr);
  ASSERT_EQ(info->VTable[kProcessEventSlot], reinterpret_cast<void*>(&standin_ProcessEvent));

  struct Seen {
    UObject* object = nullptr;
    UFunction* function = nullptr;
    void* parameters = nullptr;
    void* result = nullptr;
  } seen;
  // Registered under a lowercase name, yet it is still matched to the function, so native
  // registration ignores case as Find does.
  world.RegisterNative("function gfxui.gfxobject.setint",
                       [&seen](UObject* o, UFunction* f, void* p, void* r) { seen = {o, f, p, r}; });
  std::uint8_t parameters[16];
  // Bytes 0, 3, 6 … 45 form a pattern the recorded copy can be compared against.
  for (int i = 0; i < 16; ++i) parameters[i] = static_cast<std::uint8_t>(i * 3);
  int result = 0;
  // The flags are set only around the call; the record still shows FUNC_Native afterward, so it
  // keeps the flags as they were at call time.
  function->FunctionFlags = FUNC_Native;
  CallProcessEvent(info, function, parameters, &result);
  function->FunctionFlags = 0;

  EXPECT_EQ(seen.object, info);
  EXPECT_EQ(seen.function, function);
  EXPECT_EQ(seen.parameters, parameters);
  EXPECT_EQ(seen.result, &result);
  const auto calls = world.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, RecordedCall::Path::Event);
  EXPECT_EQ(calls[0].object, info);
  EXPECT_EQ(calls[0].function_flags, FUNC_Native);
  // The record holds its own vector of the 16 parameter bytes.
  EXPECT_EQ(calls[0].parameters, std::vector<std::uint8_t>(parameters, parameters + 16));
}

TEST_F(StandinWorld, ProcessInternalRunsTheFramesFunction) {
  UObject* info = world.CreateWorld();
  UFunction* function = world.FindFunction("Function Engine.Actor.SetHidden");
  ASSERT_NE(function, nullptr);
  UObject* called_on = nullptr;
  world.RegisterNative("Function Engine.Actor.SetHidden",
                       [&](UObject* o, UFunction*, void* p, void*) {
                         called_on = o;
                         *static_cast<std::uint32_t*>(p) ^= 1;
                       });
  // The native flips the low bit, 0x40 to 0x41, but the record shows {0x40, 0, 0, 0}, so the bytes
  // are recorded before the native runs (little-endian layout of 0x40).
  std::uint32_t locals = 0x40;
  FFrame frame{};
  frame.Node = function;
  frame.Object = info;
  frame.Locals = reinterpret_cast<std::uint8_t*>(&locals);
  // The function comes from frame.Node, and frame.Locals is passed to the native as its
  // parameters.
  standin_ProcessInternal(info, &frame, nullptr);

  EXPECT_EQ(called_on, info);
  EXPECT_EQ(locals, 0x41u);
  const auto calls = world.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, RecordedCall::Path::Internal);
  EXPECT_EQ(calls[0].parameters, (std::vector<std::uint8_t>{0x40, 0, 0, 0}));
}

TEST_F(StandinWorld, AllocatorAlignsAndCountsBadFrees) {
  const AllocatorStats before = world.Allocations();
  void* small = standin_appMalloc(3, 0);
  void* wide = standin_appRealloc(nullptr, 100, 16);
  ASSERT_NE(small, nullptr);
  ASSERT_NE(wide, nullptr);
  // Alignment 0 still yields an 8-aligned block; realloc of nullptr allocates like malloc with the
  // given alignment of 16.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 16, 0u);
  std::memset(wide, 0x5A, 100);
  // Growing to 4000 keeps the first 100 bytes, so byte 99 is still 0x5A, and the grown block
  // replaces the old one: two live blocks in all, not three.
  void* grown = standin_appRealloc(wide, 4000, 16);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(static_cast<std::uint8_t*>(grown)[99], 0x5A);
  EXPECT_EQ(world.Allocations().live_blocks, before.live_blocks + 2);
  standin_appFree(small);
  standin_appFree(grown);
  // A second free of the same block is counted in bad_frees and leaves live_blocks at its starting
  // value.
  standin_appFree(grown);  // twice: counted, not passed on
  EXPECT_EQ(world.Allocations().live_blocks, before.live_blocks);
  EXPECT_EQ(world.Allocations().bad_frees, before.bad_frees + 1);
}

// Uses no fixture and loads no packages: it checks that standin_GuardedMain alone sets up the
// engine, WorldInfo_0 and its GameInfo, storing the command line as given.
TEST(StandinGame, GuardedMainStartsTheEngineAndTheWorld) {
  World& world = World::Get();
  world.Reset();
  world.ClearCalls();
  std::wstring commandLine = L"-frames=1 -someswitch";
  EXPECT_EQ(standin_GuardedMain(commandLine.c_str(), GetModuleHandleW(nullptr), nullptr, SW_HIDE), 0);

  EXPECT_EQ(std::wstring(standin_GCmdLine), commandLine);
  ASSERT_NE(standin_GEngine, nullptr);
  EXPECT_EQ(world.FullName(standin_GEngine), "GameEngine Transient.GameEngine_0");
  auto* info = static_cast<AWorldInfo*>(world.Find("WorldInfo TheWorld.PersistentLevel.WorldInfo_0"));
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->Game, nullptr);
  EXPECT_EQ(world.FullName(info->Game), "GameInfo TheWorld.PersistentLevel.GameInfo_0");

  // Play begins with a script call on each path.
  const auto calls = world.Calls();
  // The first two records are PreBeginPlay on the WorldInfo, first through ProcessEvent as
  // WorldInfo's function, then through ProcessInternal as Actor's.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, RecordedCall::Path::Event);
  EXPECT_EQ(calls[0].object, info);
  EXPECT_EQ(world.FullName(calls[0].function), "Function Engine.WorldInfo.PreBeginPlay");
  EXPECT_EQ(calls[1].path, RecordedCall::Path::Internal);
  EXPECT_EQ(calls[1].object, info);
  EXPECT_EQ(world.FullName(calls[1].function), "Function Engine.Actor.PreBeginPlay");
  // Without a fixture's TearDown, the world is reset here.
  world.Reset();
}

TEST(StandinGame, GuardedMainBeginsWithTheEnginesPattern) {
  MODULEINFO image{};
  ASSERT_TRUE(GetModuleInformation(GetCurrentProcess(), GetModuleHandleW(nullptr), &image, sizeof image));
  EXPECT_EQ(tarnivelle::utils::FindPattern(reinterpret_cast<std::uintptr_t>(image.lpBaseOfDll), image.SizeOfImage,
                                           tarnivelle::kGuardedMainPattern, 0, 0),
            reinterpret_cast<std::uintptr_t>(&standin_GuardedMain));
}

TEST(StandinPyxtar, HoldsTheTokenStringAndServiceAddress) {
  PyxtarStandin_SetServiceUri("https://backend.example:8443/api/v1/");
  EXPECT_STREQ(PyxtarStandin_ServiceUri(), "https://backend.example:8443/api/v1/");

  // The same token object is updated in place: a 19-character token is read through text, a
  // 5-character one through inline_text.
  PyxtarTokenString* token = PyxtarStandin_Token();
  PyxtarStandin_SetToken("0123456789abcdefXYZ");
  EXPECT_EQ(token->length, 19u);
  EXPECT_STREQ(token->text, "0123456789abcdefXYZ");
  PyxtarStandin_SetToken("short");
  EXPECT_EQ(token->length, 5u);
  EXPECT_STREQ(token->inline_text, "short");
}

}  // namespace
