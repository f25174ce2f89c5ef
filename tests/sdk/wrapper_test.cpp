// Script-function wrappers: parameter blocks, the native bit, out-parameters
// and results, checked through the host's call recorder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "sdk/engine_fixture.h"
#include "support/log_capture.h"

namespace {

using namespace Classes;
using sdktest::Allocator;
using sdktest::Sdk;

// One expected run of bytes in a recorded parameter block, at its byte offset from the start of
// the block.
struct Field {
  size_t offset;
  std::vector<uint8_t> bytes;
};

// Copies the raw object bytes of value, so exactly sizeof(T) bytes get compared; for example
// At(12, int32_t{-42}) expects four bytes at offsets 12 to 15.
template <class T>
Field At(size_t offset, const T& value) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
  return {offset, std::vector<uint8_t>(bytes, bytes + sizeof(T))};
}

using Native = std::function<void(UObject*, uint8_t*)>;

// What the engine writes into the block when it runs the function.
template <class T>
Native Writes(size_t offset, T value) {
  // Offset and value are captured by copy, so the Native stays usable after Writes returns; it
  // overwrites sizeof(T) bytes of the block where the wrapper later reads its result.
  return [=](UObject*, uint8_t* params) { std::memcpy(params + offset, &value, sizeof(T)); };
}

Native WritesString(size_t offset, const wchar_t* text) {
  return [=](UObject*, uint8_t* params) {
    // Zero-initialised first so CopyFrom starts from an empty header; only the header bytes go
    // into the block, and the wrapper's caller then owns the buffer they point at.
    FRawString returned{};
    returned.CopyFrom(FString(text).Raw());  // an engine buffer handed to the caller
    std::memcpy(params + offset, &returned, sizeof(returned));
  };
}

// Gives a script function of the stand-in its block size and native code.
UFunction* Define(const char* fullName, size_t blockSize, Native native = nullptr) {
  standin::World& world = standin::World::Get();
  // The native is registered under the full name before the function is added, and it runs with
  // the block the wrapper filled.
  world.RegisterNative(fullName, [native](standin::UObject* object, standin::UFunction*,
                                          void* params, void*) {
    // A null native leaves the block exactly as the wrapper filled it, which is how
    // ABlockedCallGivesTheNeutralResult gets its neutral results.
    if (native) native(Sdk(object), static_cast<uint8_t*>(params));
  });
  // The block size is narrowed to 16 bits; every size in Cases is at most 60.
  return Sdk<UFunction>(world.AddFunction(fullName, 0, static_cast<uint16_t>(blockSize)));
}

// The objects the wrappers run on and hand back. The stand-in world lives as
// long as the process, as the wrappers' function lookups do.
struct Host {
  // The object every wrapper runs on; the recorder must report it as the call's object.
  UObject* target;
  // The object the engine hands back in answers, which Describe names "result".
  UObject* result;
  UClass* someClass;
  const FRawString* member = FString::Intern(std::string("member"));
  const FRawString* value = FString::Intern(std::string("value"));

  Host() {
    standin::World& world = standin::World::Get();
    // The class is added before the two objects whose full names start with its short name.
    someClass = Sdk<UClass>(world.AddClass("Class SdkWrappers.Thing"));
    target = Sdk(world.AddObject("Thing SdkWrappers.Target"));
    result = Sdk(world.AddObject("Thing SdkWrappers.Result"));
  }
};

Host& TheHost() {
  // Built on first use and never deleted, so the objects and interned strings that Cases and its
  // lambdas point at stay valid across all tests.
  static Host* host = new Host();
  return *host;
}

template <class T>
T* Target() {
  // Every wrapper class is reached through the same object by reinterpret_cast, so call.object is
  // host.target whichever wrapper ran.
  return reinterpret_cast<T*>(TheHost().target);
}

std::string Describe(const void* object) {
  // Returned pointers become words so that expected results are compared as strings: null, the
  // host's result, or any other pointer.
  if (object == nullptr) return "null";
  return object == TheHost().result ? "result" : "other";
}

struct WrapperCase {
  const char* function;
  // Whether the wrapper must set FUNC_Native in the function's flags while the call runs.
  bool native;
  size_t blockSize;
  std::vector<Field> block;  // the arguments as the engine must see them
  Native engine;             // the engine's answer
  std::function<std::string()> call;
  std::string result;   // with the engine's answer
  std::string neutral;  // when the engine writes nothing (a blocked call)
};

// Rebuilt on each call; the call lambdas capture these locals by copy, not the Host.
std::vector<WrapperCase> Cases() {
  Host& h = TheHost();
  const FRawString member = *h.member;
  const FRawString value = *h.value;
  UObject* const result = h.result;
  UClass* const cls = h.someClass;
  const uint32_t yes = 1;
  const uint32_t no = 0;
  const FName tag(7);
  const FVector location{1, 2, 3};
  const FRotator rotation{4, 5, 6};

  // Strings take 12 bytes in every block, as member at 0 and value at 12 show; each case lists
  // only the fields it checks, and bytes outside them are not compared.
  return {
      {"Function Engine.Actor.Spawn", true, 52,
       {At(0, cls), At(4, nullptr), At(8, tag), At(16, location), At(28, rotation), At(40, nullptr),
        At(44, yes), At(48, nullptr)},
       Writes(48, result),
       [=] { return Describe(Target<AActor>()->Spawn(cls, tag, location, rotation)); }, "result",
       "null"},
      {"Function Engine.Actor.SetHidden", true, 4, {At(0, yes)}, nullptr,
       [] { Target<AActor>()->SetHidden(true); return std::string(); }, "", ""},
      {"Function Engine.UIManager.ShowErrorDialog", false, 60,
       {At(0, member), At(12, value), At(24, member), At(36, uint8_t{0}), At(40, no), At(44, value),
        At(56, no)},
       Writes(56, int32_t{9}),
       [=] {
         // Non-native, with the int result at 56: the engine writes 9, giving "9"; a blocked call
         // leaves the zero the wrapper put there, giving "0".
         return std::to_string(Target<UUIManager>()->ShowErrorDialog(member, value, member, value));
       },
       "9", "0"},
      {"Function Engine.UIManager.GetUIManager", true, 4, {At(0, nullptr)}, Writes(0, result),
       [] { return Describe(Target<UUIManager>()->GetUIManager()); }, "result", "null"},
      {"Function Engine.MaterialInstanceConstant.SetVectorParameterValue", true, 24,
       {At(0, tag), At(8, FLinearColor{0.25f, 0.5f, 0.75f, 1.0f})}, nullptr,
       [=] {
         // The tag fills bytes 0 to 7 and the four colour floats fill 8 to 23, which is why the
         // block is 24 bytes.
         Target<UMaterialInstanceConstant>()->SetVectorParameterValue(tag, {0.25f, 0.5f, 0.75f, 1.0f});
         return std::string();
       },
       "", ""},
      {"Function Engine.MaterialInstanceConstant.SetTextureParameterValue", true, 12,
       {At(0, tag), At(8, result)}, nullptr,
       [=] {
         Target<UMaterialInstanceConstant>()->SetTextureParameterValue(tag, result);
         return std::string();
       },
       "", ""},
      {"Function Engine.MaterialInstanceConstant.SetScalarParameterValue", true, 12,
       {At(0, tag), At(8, 0.5f)}, nullptr,
       [=] {
         Target<UMaterialInstanceConstant>()->SetScalarParameterValue(tag, 0.5f);
         return std::string();
       },
       "", ""},
      {"Function Engine.ParticleSystemComponent.SetTemplate", true, 4, {At(0, result)}, nullptr,
       [=] { Target<UParticleSystemComponent>()->SetTemplate(result); return std::string(); }, "", ""},
      {"Function VantorGame.R_PlayerReplicationInfo.SetReadyForSetup", false, 1, {}, nullptr,
       [] { Target<AR_PlayerReplicationInfo>()->SetReadyForSetup(); return std::string(); }, "", ""},
      {"Function VantorGame.R_GFx_MechMenu_Base.GetLocalPlayerID", false, 16, {At(0, FGuid{})},
       Writes(0, FGuid{1, 0x20003, 0x40005, 6}),
       [] { return Target<UR_GFx_MechMenu_Base>()->GetLocalPlayerID().ToString(); },
       "00000001-0002-0003-0004-000500000006", "00000000-0000-0000-0000-000000000000"},
      {"Function VantorGame.R_HUD.PlayVoiceChatter", false, 1, {At(0, uint8_t{17})}, nullptr,
       [] { Target<AR_HUD>()->PlayVoiceChatter(17); return std::string(); }, "", ""},
      {"Function VantorGame.Vantor_SeqAct_MechSettings.Activated", false, 1, {}, nullptr,
       [] { Target<UVantor_SeqAct_MechSettings>()->Activated(); return std::string(); }, "", ""},
      {"Function VantorGame.R_Gfx_Visor.GetLocalPlayerTeamNum", false, 1, {At(0, uint8_t{0})},
       Writes(0, uint8_t{2}),
       [] { return std::to_string(Target<UR_Gfx_Visor>()->GetLocalPlayerTeamNum()); }, "2", "0"},
      {"Function UDKBase.UDKSkeletalMeshComponent.SetFOV", true, 4, {At(0, 90.0f)}, nullptr,
       [] { Target<UUDKSkeletalMeshComponent>()->SetFOV(90.0f); return std::string(); }, "", ""},
      {"Function OnlineSubsystemPyxtar.OnlineGameItem.GetAttributeValue", true, 36,
       {At(0, member), At(12, FRawString{}), At(24, FRawString{})}, WritesString(24, L"37"),
       [=] { return Target<UOnlineGameItem>()->GetAttributeValue(member).ToString(); }, "37", ""},
      {"Function OnlineSubsystemPyxtar.OnlinePartyObject.IsLeader", true, 20,
       {At(0, FGuid{1, 2, 3, 4}), At(16, no)},
       [](UObject*, uint8_t* params) {
         // The engine replaces the id in the block with 5, 6, 7, 8; the wrapper copies it back
         // through the pointer, so the printed id shows it; blocked, the id comes back as 1, 2, 3,
         // 4.
         const FGuid answered{5, 6, 7, 8};
         std::memcpy(params, &answered, sizeof(answered));
         std::memcpy(params + 16, &answered.A, 4);  // bit 0 set
       },
       [] {
         // ToString prints A as eight hex digits, then B and C as two four-digit halves each, then
         // D, as in "00000001-0002-0003-0004-000500000006" for {1, 0x20003, 0x40005, 6}.
         FGuid id{1, 2, 3, 4};
         const bool leader = Target<UOnlinePartyObject>()->IsLeader(&id);
         return std::string(leader ? "true " : "false ") + id.ToString();
       },
       "true 00000005-0000-0006-0000-000700000008", "false 00000001-0000-0002-0000-000300000004"},
      {"Function GFxUI.GFxMoviePlayer.GetPC", false, 4, {At(0, nullptr)}, Writes(0, result),
       [] { return Describe(Target<UGFxMoviePlayer>()->GetPC()); }, "result", "null"},
      {"Function GFxUI.GFxMoviePlayer.CreateArray", true, 4, {At(0, nullptr)}, Writes(0, result),
       [] { return Describe(Target<UGFxMoviePlayer>()->CreateArray()); }, "result", "null"},
      {"Function GFxUI.GFxMoviePlayer.CreateObject", true, 32,
       {At(0, member), At(12, cls), At(16, TRawArray<FASValue>{nullptr, 1, 2}), At(28, nullptr)},
       Writes(28, result),
       [=] {
         // The array header passed by value is checked byte for byte at offset 16, so its pointer
         // and both counts must reach the block unchanged.
         return Describe(
             Target<UGFxMoviePlayer>()->CreateObject(member, cls, TRawArray<FASValue>{nullptr, 1, 2}));
       },
       "result", "null"},
      {"Function GFxUI.GFxMoviePlayer.GetVariableObject", true, 20,
       {At(0, member), At(12, cls), At(16, nullptr)}, Writes(16, result),
       [=] { return Describe(Target<UGFxMoviePlayer>()->GetVariableObject(member, cls)); }, "result",
       "null"},
      {"Function GFxUI.GFxObject.AttachMovie", true, 36,
       {At(0, member), At(12, value), At(24, int32_t{-3}), At(28, cls), At(32, nullptr)},
       Writes(32, result),
       [=] { return Describe(Target<UGFxObject>()->AttachMovie(member, value, -3, cls)); }, "result",
       "null"},
      {"Function GFxUI.GFxObject.ActionScriptObject", true, 16, {At(0, member), At(12, nullptr)},
       Writes(12, result),
       [=] { return Describe(Target<UGFxObject>()->ActionScriptObject(member)); }, "result", "null"},
      {"Function GFxUI.GFxObject.ActionScriptVoid", true, 12, {At(0, member)}, nullptr,
       [=] { Target<UGFxObject>()->ActionScriptVoid(member); return std::string(); }, "", ""},
      {"Function GFxUI.GFxObject.SetElementObject", true, 8, {At(0, int32_t{4}), At(4, result)},
       nullptr,
       [=] {
         Target<UGFxObject>()->SetElementObject(4, reinterpret_cast<UGFxObject*>(result));
         return std::string();
       },
       "", ""},
      {"Function GFxUI.GFxObject.GetElementObject", true, 12,
       {At(0, int32_t{4}), At(4, cls), At(8, nullptr)}, Writes(8, result),
       [=] { return Describe(Target<UGFxObject>()->GetElementObject(4, cls)); }, "result", "null"},
      {"Function GFxUI.GFxObject.SetText", true, 16, {At(0, value), At(12, nullptr)}, nullptr,
       [=] { Target<UGFxObject>()->SetText(value); return std::string(); }, "", ""},
      {"Function GFxUI.GFxObject.SetPosition", true, 8, {At(0, 1.5f), At(4, -2.5f)}, nullptr,
       [] { Target<UGFxObject>()->SetPosition(1.5f, -2.5f); return std::string(); }, "", ""},
      {"Function GFxUI.GFxObject.GetPosition", true, 12, {At(8, no)},
       [](UObject*, uint8_t* params) {
         const float xy[2] = {10.0f, 20.0f};
         std::memcpy(params, xy, sizeof(xy));
         // The word at offset 8 ends up with bit 0 set among other set bits, and the expected
         // answer is "true".
         std::memcpy(params + 8, &xy[0], 4);  // a non-zero word with bit 0 clear
         params[8] |= 1;
       },
       [] {
         // Both start at -1, so the neutral "0 0" shows the wrapper copies the block's zeros out
         // even when the engine writes nothing.
         float x = -1, y = -1;
         const bool ok = Target<UGFxObject>()->GetPosition(&x, &y);
         return fmt::format("{} {} {}", ok, x, y);
       },
       "true 10 20", "false 0 0"},
      {"Function GFxUI.GFxObject.SetObject", true, 16, {At(0, member), At(12, result)}, nullptr,
       [=] {
         Target<UGFxObject>()->SetObject(member, reinterpret_cast<UGFxObject*>(result));
         return std::string();
       },
       "", ""},
      {"Function GFxUI.GFxObject.SetString", true, 28,
       {At(0, member), At(12, value), At(24, nullptr)}, nullptr,
       [=] { Target<UGFxObject>()->SetString(member, value); return std::string(); }, "", ""},
      {"Function GFxUI.GFxObject.SetInt", true, 16, {At(0, member), At(12, int32_t{-42})}, nullptr,
       [=] { Target<UGFxObject>()->SetInt(member, -42); return std::string(); }, "", ""},
      {"Function GFxUI.GFxObject.SetFloat", true, 16, {At(0, member), At(12, 0.125f)}, nullptr,
       [=] { Target<UGFxObject>()->SetFloat(member, 0.125f); return std::string(); }, "", ""},
      {"Function GFxUI.GFxObject.SetBool", true, 16, {At(0, member), At(12, yes)}, nullptr,
       [=] { Target<UGFxObject>()->SetBool(member, true); return std::string(); }, "", ""},
      {"Function GFxUI.GFxObject.Set", true, 40,
       {At(0, member), At(12, uint8_t{AS_Boolean}), At(16, yes), At(20, 0.0f), At(24, int32_t{0}),
        At(28, FRawString{})},
       nullptr,
       [=] {
         // The value occupies bytes 12 to 39 of the block: type byte at 12, boolean at 16, float
         // at 20, int at 24 and string at 28.
         FASValue boolean{};
         boolean.Type = AS_Boolean;
         boolean.B = 1;
         Target<UGFxObject>()->Set(member, boolean);
         return std::string();
       },
       "", ""},
      {"Function GFxUI.GFxObject.GetObject", true, 20, {At(0, member), At(12, cls), At(16, nullptr)},
       Writes(16, result),
       [=] { return Describe(Target<UGFxObject>()->GetObject(member, cls)); }, "result", "null"},
      {"Function GFxUI.GFxObject.GetString", true, 24, {At(0, member), At(12, FRawString{})},
       WritesString(12, L"text"),
       [=] {
         // The FString owns the buffer the engine wrote, and the fixture's TearDown catches a leak
         // or a second free of it.
         FString text = Target<UGFxObject>()->GetString(member);
         return text.ToString();  // freed by its owner here
       },
       "text", ""},
      {"Function GFxUI.GFxObject.GetInt", true, 16, {At(0, member), At(12, int32_t{0})},
       Writes(12, int32_t{-5}),
       [=] { return std::to_string(Target<UGFxObject>()->GetInt(member)); }, "-5", "0"},
      {"Function GFxUI.GFxObject.GetFloat", true, 16, {At(0, member), At(12, 0.0f)},
       Writes(12, 2.5f),
       [=] { return fmt::format("{}", Target<UGFxObject>()->GetFloat(member)); }, "2.5", "0"},
      {"Function GFxUI.GFxObject.GetBool", true, 16, {At(0, member), At(12, no)},
       Writes(12, uint32_t{0xFFFFFFFF}),
       [=] { return std::string(Target<UGFxObject>()->GetBool(member) ? "true" : "false"); }, "true",
       "false"},
      {"Function GFxUI.GFxObject.Get", true, 40, {At(0, member), At(12, FASValue{})},
       [](UObject* object, uint8_t* params) {
         // The string goes to 28, which is 16 bytes into the value starting at 12; the type byte
         // at 12 is set last, and AS_String prints as 4.
         WritesString(28, L"as")(object, params);
         params[12] = AS_String;
       },
       [=] {
         FASValue got = Target<UGFxObject>()->Get(member);
         // Moving the string into an FString gives it one owner, so the buffer is freed once when
         // text goes out of scope.
         FString text = FString::Adopt(std::move(got.S));  // the caller's to free
         return fmt::format("{} {}", got.Type, text.ToString());
       },
       "4 as", "0 "},
  };
}

class Wrappers : public testing::Test {
 protected:
  // Counts are captured after the host exists, so only engine blocks made during the test body
  // count towards TearDown's checks.
  void SetUp() override {
    sdktest::BindStandin();
    TheHost();  // its interned strings live for the process
    live_ = Allocator::EngineLiveBlocks();
    badFrees_ = Allocator::EngineBadFrees();
    // Calls recorded by earlier setup would otherwise show up in this test's call lists.
    standin::World::Get().ClearCalls();
  }
  void TearDown() override {
    EXPECT_EQ(Allocator::EngineLiveBlocks(), live_) << "a returned engine string leaked";
    // Both counts must come back unchanged: every string handed back is freed, and none is freed
    // twice.
    EXPECT_EQ(Allocator::EngineBadFrees(), badFrees_) << "a buffer was freed twice";
  }

  size_t live_ = 0;
  size_t badFrees_ = 0;
};

// Returns a copy of what the recorder holds now, so callers that want fresh calls must clear the
// recorder first.
std::vector<standin::RecordedCall> Calls() { return standin::World::Get().Calls(); }

TEST_F(Wrappers, EveryWrapperLaysOutItsBlockAndRestoresTheFlags) {
  Host& host = TheHost();
  const auto cases = Cases();
  // Every function is defined before any wrapper runs, so each call finds its function by full
  // name.
  for (const WrapperCase& c : cases) Define(c.function, c.blockSize, c.engine);

  for (const WrapperCase& c : cases) {
    SCOPED_TRACE(c.function);
    auto* function = UObject::FindObject<UFunction>(c.function);
    ASSERT_NE(function, nullptr);
    // Flags as found, with the native bit clear and already set.
    for (const uint32_t flags : {0x00000001u, 0x00000401u, 0x80000000u}) {
      // The flags are written before each call; each wrapper must run with FUNC_Native added when
      // it is native and must put the word back afterwards.
      function->FunctionFlags = flags;
      standin::World::Get().ClearCalls();
      EXPECT_EQ(c.call(), c.result);
      const auto calls = Calls();
      // Exactly one recorded call per wrapper call, made through the event path on the host's
      // target.
      ASSERT_EQ(calls.size(), 1u);
      const auto& call = calls[0];
      EXPECT_EQ(call.path, standin::RecordedCall::Path::Event);
      EXPECT_EQ(Sdk(call.function), function);
      EXPECT_EQ(Sdk(call.object), host.target);
      // A non-native wrapper must pass the flags through untouched, including the case with the
      // top bit set.
      EXPECT_EQ(call.function_flags, c.native ? (flags | FUNC_Native) : flags);
      // The flag word must be restored after the call, whatever it was before it.
      EXPECT_EQ(function->FunctionFlags, flags);
      // The recorded block must have the function's exact size, so a wrapper that writes past it
      // or stops short fails here.
      ASSERT_EQ(call.parameters.size(), c.blockSize);
      for (const Field& field : c.block) {
        // Keeps std::equal from reading past the end of the recorded block if an expected field
        // lies outside it.
        ASSERT_LE(field.offset + field.bytes.size(), call.parameters.size());
        EXPECT_TRUE(std::equal(field.bytes.begin(), field.bytes.end(),
                               call.parameters.begin() + static_cast<ptrdiff_t>(field.offset)))
            << "field at offset " << field.offset;
      }
    }
  }
}

TEST_F(Wrappers, ABlockedCallGivesTheNeutralResult) {
  // Each function is defined again with no native code, so the engine writes nothing to the block.
  for (const WrapperCase& c : Cases()) {
    SCOPED_TRACE(c.function);
    Define(c.function, c.blockSize);  // the engine writes nothing
    standin::World::Get().ClearCalls();
    EXPECT_EQ(c.call(), c.neutral);
    // A blocked call still reaches the engine once; the neutral result comes only from what the
    // wrapper put into the block.
    EXPECT_EQ(Calls().size(), 1u);
  }
}

TEST_F(Wrappers, OutParametersGoOnlyToGivenPointers) {
  struct Position {
    float x, y;
    uint32_t ok;
  };
  // Position mirrors the 12-byte block: x at 0, y at 4, the result word at 8; with it set to 1 the
  // call returns true.
  Define("Function GFxUI.GFxObject.GetPosition", 12, Writes(0, Position{3, 4, 1}));
  float x = 0;
  // With a null y pointer only x is written back: here x becomes 3.
  EXPECT_TRUE(Target<UGFxObject>()->GetPosition(&x, nullptr));
  EXPECT_EQ(x, 3.0f);
  float y = 0;
  Target<UGFxObject>()->GetPosition(nullptr, &y);
  EXPECT_EQ(y, 4.0f);

  // With no native code the engine writes nothing, so the block stays as the wrapper filled it.
  Define("Function OnlineSubsystemPyxtar.OnlinePartyObject.IsLeader", 20);
  standin::World::Get().ClearCalls();
  EXPECT_FALSE(Target<UOnlinePartyObject>()->IsLeader(nullptr));
  const auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& block = calls[0].parameters;
  ASSERT_EQ(block.size(), 20u);
  // A null id pointer still sends an id: the first 16 bytes of the block are all zero.
  EXPECT_TRUE(std::all_of(block.begin(), block.begin() + 16, [](uint8_t b) { return b == 0; }));
}

TEST_F(Wrappers, GameSequenceRunsOnTheWorldInfo) {
  Host& host = TheHost();
  standin::World& world = standin::World::Get();
  world.AddClass("Class SdkWrappers.WorldInfo");
  auto* worldInfo = Sdk<AWorldInfo>(world.AddObject("WorldInfo SdkWrappers.TheWorld"));
  Define("Function Engine.WorldInfo.GetGameSequence", 4, Writes(0, host.result));
  // The wrapper's call goes to this global object, not to the object it is called through.
  globals::world_info = worldInfo;
  world.ClearCalls();
  // Although called through the host's target, the recorded call runs on worldInfo.
  EXPECT_EQ(Target<AWorldInfo>()->GetGameSequence(), host.result);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Sdk(Calls()[0].object), worldInfo);

  // The log is captured only from here, so only the guard's line is counted.
  tarnivelle::testing::LogCapture log;
  globals::world_info = nullptr;
  EXPECT_EQ(AWorldInfo::GetGameSequence(), nullptr);
  // Still one: the recorder was not cleared, and the guarded call adds nothing.
  EXPECT_EQ(Calls().size(), 1u);
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_TRUE(log.texts()[0].starts_with(
      "GUARD_NOASSERT: (Classes::globals::world_info == nullptr) at "));
}

TEST(ServerListing, DefaultConstructionZeroesOnlyTheStrings) {
  alignas(FGameServerListing) uint8_t storage[sizeof(FGameServerListing)];
  // Every byte starts as 0xAB, so any byte the constructor leaves alone keeps that value.
  std::memset(storage, 0xAB, sizeof(storage));
  auto* listing = new (storage) FGameServerListing();
  // Ten 12-byte strings start at these offsets; only their bytes must be zeroed, and every other
  // byte must keep 0xAB.
  const size_t strings[] = {0, 12, 24, 36, 48, 68, 96, 108, 120, 136};
  for (size_t offset = 0; offset < sizeof(storage); ++offset) {
    const bool inString = std::any_of(std::begin(strings), std::end(strings),
                                      [&](size_t s) { return offset >= s && offset < s + 12; });
    EXPECT_EQ(storage[offset], inString ? 0x00 : 0xAB) << "byte " << offset;
  }
  // The destructor is called by hand because the listing was built with placement new in a stack
  // buffer that delete must not touch.
  listing->~FGameServerListing();
}

}  // namespace
