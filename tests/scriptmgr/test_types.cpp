// Engine types as mods see them, over the stand-in engine's objects, and
// hooks from Lua through the real script-call interception.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/gamemgr/events.h"
#include "core/hookmgr/hookmgr.h"
#include "core/scriptmgr/hidden_machinery.h"
#include "core/scriptmgr/udt_unreal.h"
#include "hookmgr/hook_fixture.h"
#include "scriptmgr/mod_fixture.h"

namespace {

using modtest::ModTest;
using tarnivelle::lua::udt_unreal_utils::ObjectRef;
using ::testing::HasSubstr;

constexpr const char* kInitVsMenu = "Function VantorGame.R_GFx_MainMenu.InitVsMenu";

class Types : public ModTest {
 protected:
  static void SetUpTestSuite() {
    standin::World& world = standin::World::Get();
    world.Reset();
    sdktest::BindStandin();
    // Builds what every test in the suite shares, once; the static pointers below keep these
    // objects for all tests, so a change one test makes to them, such as the DrawScale and
    // Location writes on actor_, stays for the tests after it.
    world.AddClass("Class Engine.Actor", {}, 0x200);
    world.AddClass("Class VantorGame.R_GFx_MainMenu");
    actor_ = sdktest::Sdk<Classes::AActor>(world.AddObject("Actor TypesTest.Level.Thing_3"));
    menu_ = sdktest::Sdk(world.AddObject("R_GFx_MainMenu TypesTest.Menu"));
    initVsMenu_ = hooktest::DefineFunction(kInitVsMenu);
    // A failed ASSERT returns from this function, so the event manager is not initialized and the
    // hook manager never attached when either address cannot be resolved.
    ASSERT_TRUE(hooktest::ResolveAddresses({tarnivelle::ptr::unreal_uobject_processevent, tarnivelle::ptr::unreal_uobject_processinternal}));
    tarnivelle::eventmgr::instance().initialize();
    ASSERT_TRUE(tarnivelle::hookmgr::instance().attach());
    tarnivelle::hookmgr::instance().NotifyGObjectsLoaded();
  }
  // Releases the interception attached in setup, so it does not outlive this suite.
  static void TearDownTestSuite() { tarnivelle::hookmgr::instance().release(); }

  // A small budget, so that work done for a mod in C++ shows in it.
  tarnivelle::scriptmgr::Limits Limits() const override { return WithoutTimeBound({.instructions = 200'000}); }

  // Each test gets a mod loaded from an empty file; an empty id means loading failed, and nothing
  // else in the test can run without it.
  void SetUp() override {
    ModTest::SetUp();
    mod_ = Load(WriteMod("types.lua", ""));
    ASSERT_FALSE(mod_.empty());
  }

  // Runs "return <expression>" inside the mod and turns the first result into text: a Lua error
  // becomes "error: " plus its message, a number goes through double and std::to_string so 255
  // reads "255.000000", and tables, userdata and functions all read "a value".
  std::string Eval(const std::string& expression) {
    auto result = Run(mod_, "return " + expression);
    if (!result.valid()) {
      sol::error error = result;
      return std::string("error: ") + error.what();
    }
    sol::object value = result;
    switch (value.get_type()) {
      case sol::type::lua_nil:
        return "nil";
      case sol::type::boolean:
        return value.as<bool>() ? "true" : "false";
      case sol::type::number:
        return std::to_string(value.as<double>());
      case sol::type::string:
        return value.as<std::string>();
      default:
        return "a value";
    }
  }
  // Hands the mod an engine object, as the game API does.
  template <class T>
  void Give(const char* name, T* object) {
    // Writes the handle into the mod's own environment, so only that mod sees the global;
    // ObjectRef<T> fixes the type the mod sees, which is why tests give the same object as UObject
    // and as AActor.
    sol::table environment = host_->modules().at(mod_).environment;
    environment[name] = ObjectRef<T>(object);
  }

  // Id of the per-test mod, set in SetUp.
  std::string mod_;
  // Shared by every test and set only in SetUpTestSuite.
  static inline Classes::AActor* actor_ = nullptr;
  static inline Classes::UObject* menu_ = nullptr;
  static inline Classes::UFunction* initVsMenu_ = nullptr;
};

// One Lua expression and the exact text Eval must return for it.
struct Case {
  const char* expression;
  const char* expected;
};

TEST_F(Types, ValueTypesRoundTrip) {
  // Index of "Thing" in the world's name table; the first case looks it up as 'THING', so the name
  // lookup is expected to ignore case.
  const int nameIndex = standin::World::Get().NameIndex("Thing");
  // The cases pin down edge behaviour: an unknown name gives index 0, an empty FString is not
  // valid and does not equal another empty one, a NaN vector is unequal to itself, and ParseNumber
  // reads the leading "  -42" of "  -42x" and gives 0 for an empty string.
  const Case cases[] = {
      {"FName('THING').Index", ""},  // filled below
      {"FName('no such name').Index == 0", "true"},
      {"FName(7).Index == 7 and FName(7).Number == 0", "true"},
      {"FString('hello'):ToString()", "hello"},
      {"tostring(FString('hi'))", "hi"},
      {"FString():IsValid()", "false"},
      {"FString('abc'):Equals(FString('ABC'), false)", "true"},
      {"FString('abc'):Equals(FString('ABC'))", "false"},
      {"FString('abc') == FString('ABC')", "false"},
      {"FString('abc') == FString('abc')", "true"},
      {"FString() == FString()", "false"},
      {"FString('abc') < FString('abd')", "true"},
      {"FString('  -42x'):ParseNumber()", "-42.000000"},
      {"FString():ParseNumber()", "0.000000"},
      {"FColor(255, 0, 0, 255).R", "255.000000"},
      {"FColor(256 + 7, -1, 1.9, 0).R + FColor(256 + 7, -1, 1.9, 0).G", "262.000000"},
      {"FVector(1, 2, 3) == FVector(1, 2, 3)", "true"},
      {"FVector(1, 2, 3) == FVector(1, 2, 4)", "false"},
      {"FVector(0/0, 0, 0) == FVector(0/0, 0, 0)", "false"},
      {"FRotator().Yaw == 0 and FQuat().W == 0", "true"},
      {"FLinearColor(0.5, 1, 2, 3).B", "2.000000"},
  };
  for (const auto& c : cases) {
    // An empty expected text stands for nameIndex printed the way Eval prints numbers, so an index
    // of 12 would be compared as "12.000000".
    const std::string expected = c.expected[0] == '\0' ? std::to_string(static_cast<double>(nameIndex)) : c.expected;
    EXPECT_EQ(Eval(c.expression), expected) << c.expression;
  }
  // Text with no leading number makes ParseNumber raise, and the error carries the failed integer
  // conversion's message.
  EXPECT_THAT(Eval("FString('x'):ParseNumber() + FString('y'):ParseNumber()"), HasSubstr("invalid stoi argument"));
  // FPointer cannot be built from Lua, and FVector refuses a string argument; both must come back
  // as errors, not values.
  EXPECT_THAT(Eval("FPointer()"), HasSubstr("error"));
  EXPECT_THAT(Eval("FVector('a')"), HasSubstr("error"));
}

TEST_F(Types, TheColourStoresItsBytesInEngineOrder) {
  // Runs in the host's state rather than the mod's environment, to get at the C++ object behind
  // the value.
  sol::object colour = host_->lua().safe_script("return FColor(255, 1, 2, 3)");
  unsigned char bytes[4];
  // Copies the four raw bytes of the FColor the engine would read; FColor(255, 1, 2, 3) is built
  // as R, G, B, A, so the stored order 2, 1, 255, 3 is B, G, R, A.
  std::memcpy(bytes, &colour.as<tarnivelle::lua::udt_unreal_utils::FColor&>(), sizeof bytes);
  EXPECT_THAT(bytes, ::testing::ElementsAre(2, 1, 255, 3));  // B, G, R, A
}

TEST_F(Types, EngineStringsPassedAroundAreCopiedAndFreedOnce) {
  // Counts taken before the script, so only this script's allocations and frees are compared.
  const auto before = sdktest::Allocator::EngineLiveBlocks();
  const auto badBefore = sdktest::Allocator::EngineBadFrees();
  // b first takes a 3-character copy of a, then an 11-character string into the same FString, so
  // its buffer must be replaced; a keeps "abc", giving "abc" followed by "abcdefghijk".
  EXPECT_EQ(Eval("(function() local a = FString('abc'); local b = FString('x'); b:CopyFrom(a); "
                 "local list = {a, b, FString('abcdefghijk')}; b:CopyFrom(list[3]); "
                 "return a:ToString() .. b:ToString() end)()"),
            "abcabcdefghijk");
  // A full collection runs the finalizers of all three strings before the counts are read; a block
  // left live or freed twice would change a count.
  lua_gc(host_->lua().lua_state(), LUA_GCCOLLECT);
  EXPECT_EQ(sdktest::Allocator::EngineLiveBlocks(), before);
  EXPECT_EQ(sdktest::Allocator::EngineBadFrees(), badBefore);
}

TEST_F(Types, ObjectsShowTheirFieldsAndPointerFieldsAreReadOnly) {
  Give("actor", actor_);
  // Writes 2.5 straight into the actor's memory at the offset the binding reads DrawScale from, so
  // the first case reads engine memory, not a copy.
  auto* raw = reinterpret_cast<unsigned char*>(actor_);
  const float scale = 2.5f;
  std::memcpy(raw + 0x54, &scale, sizeof scale);
  // Owner reads nil because its field is null; the Location write goes through Lua and is checked
  // in raw memory below.
  const Case cases[] = {
      {"actor.DrawScale", "2.500000"},
      {"actor.Owner", "nil"},
      {"actor.Location.X", "0.000000"},
      {"(function() actor.Location = FVector(1, 2, 3); return actor.Location.Z end)()", "3.000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  float stored = 0;
  // Location starts at 0x88 and Z is its third float, 8 bytes in; the Lua write of FVector(1, 2,
  // 3) must have left 3.0 there.
  std::memcpy(&stored, raw + 0x88 + 8, sizeof stored);
  EXPECT_EQ(stored, 3.0f);

  Give("object", static_cast<Classes::UObject*>(menu_));
  EXPECT_EQ(Eval("object:GetFullName()"), "R_GFx_MainMenu TypesTest.Menu");
  EXPECT_EQ(Eval("object:GetName()"), "Menu");
  EXPECT_EQ(Eval("object.Class:GetName()"), "R_GFx_MainMenu");
  // IsA follows the object's class: the menu is its own class but not an Actor.
  EXPECT_EQ(Eval("object:IsA(object.Class)"), "true");
  EXPECT_EQ(Eval("object:IsA(FindClass('Class Engine.Actor'))"), "false");
}

// The global of each type (the type's table) hides and keeps the type's
// machinery as its values do: a metamethod written there would change every
// value of the type, in every mod.
TEST_F(Types, TypeTablesHideTheirMachinery) {
  const char* types[] = {"FString", "FName", "FVector", "FVector2D", "FQuat", "FRotator", "FMatrix", "FColor",
                         "FLinearColor", "FPointer", "FQWord", "UObject", "UObjectArray", "UClassArray"};
  const char* names[] = {"__gc", "__index", "__newindex", "__type", "__call", "__eq", "__lt", "__tostring",
                         "__name", "__metatable", "__pairs", "__len", "__storage", "class_check", "class_cast"};
  // For every type and name, a read must give nil, assigning a function must fail, and a second
  // read must still give nil, so a refused write leaves nothing behind.
  for (const char* type : types) {
    for (const char* name : names) {
      const std::string member = std::string(type) + "['" + name + "']";
      EXPECT_EQ(Eval(member), "nil") << member;
      EXPECT_THAT(Do(mod_, member + " = function() return true end"), HasSubstr("error")) << member;
      EXPECT_EQ(Eval(member), "nil") << member << " after a write";
    }
  }
  // After all the probes, equality, ordering, tostring and the length of GObjects still work; the
  // length must equal the engine array's Count.
  EXPECT_EQ(Eval("tostring(FVector(1, 2, 3) == FVector(4, 5, 6)) .. tostring(FString('a') < FString('b')) .. "
                 "tostring(FString('abc')) .. #GObjects"),
            "falsetrueabc" + std::to_string(Classes::UObject::GObjects->Count));
}

// The engine finds objects by name through its own hash and trusts their
// class and outer: a script reads an object's identity and never writes it.
TEST_F(Types, IdentityFieldsAreReadOnly) {
  // A fresh object, so the refused writes are checked on one no other test reads.
  auto* object = standin::World::Get().AddObject("R_GFx_MainMenu TypesTest.Identity");
  Give("object", sdktest::Sdk<Classes::UObject>(object));
  auto* cls = sdktest::Sdk<Classes::UClass>(object->Class);
  // Snapshot of every byte of the object header before the writes, to show no refused write
  // touched any of them.
  const std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(object),
                                          reinterpret_cast<unsigned char*>(object) + sizeof(standin::UObject));
  // ClassDefaultObject lives on the class, outside the snapshot, so it is checked on its own.
  Classes::UObject* const defaults = cls->ClassDefaultObject;
  // Writing back the value a field already holds, as with object.Name = object.Name, is refused
  // too: the refusal depends on the field, not the value.
  const Case writes[] = {
      {"object.Name = FName('Thing')", "'Name' is read-only"},
      {"object.Name = object.Name", "'Name' is read-only"},
      {"object.Outer = nil", "'Outer' is read-only"},
      {"object.Outer = object", "'Outer' is read-only"},
      {"object.Class = object.Class", "'Class' is read-only"},
      {"object.Class = nil", "'Class' is read-only"},
      {"object.ObjectArchetype = object", "'ObjectArchetype' is read-only"},
      {"object.Class.ClassDefaultObject = object", "'ClassDefaultObject' is read-only"},
      {"object.Class.ClassDefaultObject = nil", "'ClassDefaultObject' is read-only"},
  };
  for (const auto& c : writes) EXPECT_THAT(Do(mod_, c.expression), HasSubstr(c.expected)) << c.expression;
  EXPECT_EQ(std::memcmp(before.data(), object, before.size()), 0);
  EXPECT_EQ(cls->ClassDefaultObject, defaults);
  EXPECT_EQ(Eval("object:GetFullName()"), "R_GFx_MainMenu TypesTest.Identity");
  // Find goes by full name, so finding the same object under its old name shows the lookup still
  // sees it unchanged.
  EXPECT_EQ(standin::World::Get().Find("R_GFx_MainMenu TypesTest.Identity"), object);
}

// Owner and Base stay writable, but only to a live actor or nil, and not
// to one whose chain leads back.
TEST_F(Types, AnActorsOwnerAndBaseTakeOnlyActors) {
  standin::World& world = standin::World::Get();
  auto* subject = world.AddObject("Actor TypesTest.Level.Subject");
  auto* owner = world.AddObject("Actor TypesTest.Level.Owner");
  auto* gone = world.AddObject("Actor TypesTest.Level.Gone");
  Give("subject", sdktest::Sdk<Classes::AActor>(subject));
  Give("owner", sdktest::Sdk<Classes::AActor>(owner));
  Give("ownerAsObject", sdktest::Sdk<Classes::UObject>(owner));
  Give("gone", sdktest::Sdk<Classes::AActor>(gone));
  Give("menu", static_cast<Classes::UObject*>(menu_));
  // The menu handed over as an AActor handle: the write below is still refused, so the check looks
  // at the object's class, not the handle's type.
  Give("menuAsActor", reinterpret_cast<Classes::AActor*>(menu_));
  // Taken out of the object table after its handle was given, so that handle now refers to an
  // object that is no longer valid.
  world.RemoveFromTable(gone);
  // Reads a pointer field of a raw object at a byte offset, bypassing the binding, to see what the
  // writes really stored.
  const auto field = [&](std::size_t offset, standin::UObject* of) {
    void* value = nullptr;
    std::memcpy(&value, reinterpret_cast<unsigned char*>(of) + offset, sizeof value);
    return value;
  };
  // Owner sits at 0x9C and Base at 0xA0; the same sequence of writes runs for each field.
  for (const auto& [name, offset] : {std::pair<std::string, std::size_t>{"Owner", 0x9C}, {"Base", 0xA0}}) {
    SCOPED_TRACE(name);
    const std::string target = "subject." + name;
    EXPECT_EQ(Do(mod_, target + " = owner"), "ok");
    EXPECT_EQ(field(offset, subject), owner);
    // Reading through the new link yields an actor value: the owner's DrawScale was never set, so
    // it reads 0.
    EXPECT_EQ(Eval(target + ".DrawScale"), "0.000000");  // an actor's value
    EXPECT_EQ(Do(mod_, target + " = nil"), "ok");
    EXPECT_EQ(field(offset, subject), nullptr);
    // A UObject handle to an actor is accepted, the counterpart of menuAsActor being refused.
    EXPECT_EQ(Do(mod_, target + " = ownerAsObject"), "ok");
    EXPECT_EQ(field(offset, subject), owner);

    // Every refused write must leave the field holding owner; subject itself is refused because an
    // actor linked to itself is a loop of one.
    const Case refused[] = {
        {" = menu", "takes an actor or nil"},
        {" = menuAsActor", "takes an actor or nil"},
        {" = 5", "takes an actor or nil"},
        {" = FVector(1, 2, 3)", "takes an actor or nil"},
        {" = 'owner'", "takes an actor or nil"},
        {" = gone", "no longer valid"},
        {" = subject", "would lead back to the actor"},
    };
    for (const auto& c : refused) {
      EXPECT_THAT(Do(mod_, target + c.expression), HasSubstr(c.expected)) << c.expression;
      EXPECT_EQ(field(offset, subject), owner) << c.expression;
    }
    // The owner's own link to the subject would close a loop.
    EXPECT_THAT(Do(mod_, "owner." + name + " = subject"), HasSubstr("would lead back to the actor"));
    EXPECT_EQ(field(offset, owner), nullptr);
    // Clears the subject's link, so both actors are unlinked when the loop moves on to Base.
    EXPECT_EQ(Do(mod_, target + " = nil"), "ok");
  }
}

// FindClass gives nil for an empty name, for objects that are not classes (an actor, a function)
// and for names nothing carries.
TEST_F(Types, FindClassReturnsOnlyClasses) {
  const Case cases[] = {
      {"FindClass('')", "nil"},
      {"FindClass('Class Engine.Actor'):GetFullName()", "Class Engine.Actor"},
      {"FindClass('Actor TypesTest.Level.Thing_3')", "nil"},
      {"FindClass('Function VantorGame.R_GFx_MainMenu.InitVsMenu')", "nil"},
      {"FindClass('Class Engine.Nothing')", "nil"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
}

TEST_F(Types, GObjectsIsIndexedFromOne) {
  // The last element is an object.
  auto* last = sdktest::Sdk<Classes::UObject>(standin::World::Get().AddObject("Actor TypesTest.Level.Last"));
  // The new object went in at the end of the array, as the assert checks, so the last index holds
  // a known name.
  const auto* objects = Classes::UObject::GObjects;
  ASSERT_EQ(objects->Data[objects->Count - 1], last);
  const std::string count = std::to_string(objects->Count);
  // Index 0, negative indices and a string key give nil; only numeric keys from 1 to Count reach
  // Data[k - 1].
  const Case cases[] = {
      {"GObjects[0]", "nil"},
      {"GObjects[-1]", "nil"},
      {"GObjects['1']", "nil"},
      {"#GObjects == GObjects:size()", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
  // One past the end gives nil rather than reading beyond Count.
  EXPECT_EQ(Eval("GObjects[" + count + " + 1]"), "nil");
  EXPECT_EQ(Eval("GObjects[1]:GetFullName()"), objects->Data[0]->GetFullName());
  // A float key equal to a whole number reads the same element as the integer.
  EXPECT_EQ(Eval("GObjects[1.0]:GetFullName()"), objects->Data[0]->GetFullName());
  // The last element, and every element on the walks of pairs and ipairs,
  // from the first and in order; ipairs stops before the first null one.
  const auto nameOf = [](const Classes::UObject* object) -> std::string { return object != nullptr ? object->GetFullName() : "nil"; };
  const std::string nameAt = "local function nameAt(k) local o = GObjects[k] return o and o:GetFullName() or 'nil' end ";
  EXPECT_EQ(Eval("(function() " + nameAt + "return nameAt(" + count + ") end)()"), "Actor TypesTest.Level.Last");
  // A fractional key of 1.9 reads the same element as 1.
  EXPECT_EQ(Eval("(function() " + nameAt + "return nameAt(1.9) end)()"), nameOf(objects->Data[0]));
  // Counts the objects before the first null slot; ipairs must stop there, while pairs visits all
  // Count slots, nulls included.
  std::int32_t leading = 0;
  while (leading < objects->Count && objects->Data[leading] != nullptr) ++leading;
  for (const auto& [walk, steps] : {std::pair{"pairs", objects->Count}, {"ipairs", leading}}) {
    SCOPED_TRACE(walk);
    // The script counts steps and checks that each key equals its step and each value matches
    // GObjects[k]; it returns the count only when all matched and false otherwise, and Eval prints
    // the count as a double, such as "42.000000".
    EXPECT_EQ(Eval("(function() " + nameAt + "local n, same = 0, true for k, v in " + walk +
                   "(GObjects) do n = n + 1 same = same and k == n and (v and v:GetFullName() or 'nil') == nameAt(k) "
                   "end return same and n end)()"),
              std::to_string(static_cast<double>(steps)));
  }
}

TEST_F(Types, AHandleToADestroyedObjectIsRefused) {
  standin::World& world = standin::World::Get();
  auto* doomed = world.AddObject("Actor TypesTest.Level.Doomed");
  Give("doomed", sdktest::Sdk<Classes::AActor>(doomed));
  EXPECT_EQ(Eval("doomed.DrawScale"), "0.000000");
  // Removing the object from the table leaves its memory in place, yet reads and writes through
  // the old handle are refused.
  world.RemoveFromTable(doomed);
  EXPECT_THAT(Eval("doomed.DrawScale"), HasSubstr("no longer valid"));
  EXPECT_THAT(Do(mod_, "doomed.DrawScale = 3"), HasSubstr("no longer valid"));

  // A slot reused by another object: the handle still refers to the old one.
  auto* stale = world.AddObject("Actor TypesTest.Level.Stale");
  Give("stale", sdktest::Sdk<Classes::UObject>(stale));
  // Shifting ObjectIndex makes the object no longer match the slot its handle was made for: the
  // handle is refused and IsValid reports false without raising; restoring the index makes it work
  // again, so validity is checked on each use, not once when the handle is made.
  stale->ObjectIndex += 100000;
  EXPECT_THAT(Eval("stale:GetName()"), HasSubstr("no longer valid"));
  EXPECT_EQ(Eval("stale:IsValid()"), "false");
  stale->ObjectIndex -= 100000;
  EXPECT_EQ(Eval("stale:GetName()"), "Stale");
}

TEST_F(Types, AHandleKeptAcrossTheReuseOfItsSlotIsRefused) {
  standin::World& world = standin::World::Get();
  struct Reuse {
    const char* what;
    const char* className;
    const char* name;
  };
  // The engine frees an object and makes a new one in the same memory and
  // the same slot of the object array.
  const Reuse cases[] = {
      {"another class and name", "R_GFx_MainMenu", "Menu2"},
      {"another class, the same name", "R_GFx_MainMenu", "Kept"},
      {"the same class, another name", "Actor", "Kept2"},
      {"the same class and name, another instance", "Actor", "Kept_4"},
  };
  for (const Reuse& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new object named Kept; the one before was removed at the end of the
    // previous pass.
    auto* old = world.AddObject("Actor TypesTest.Level.Kept");
    const std::int32_t slot = old->ObjectIndex;
    Give("kept", sdktest::Sdk<Classes::UObject>(old));
    Give("keptActor", sdktest::Sdk<Classes::AActor>(old));
    EXPECT_EQ(Eval("kept:GetName()"), "Kept");
    // Reuse remakes the object in the same memory and slot with the case's class and name; the
    // asserts confirm address, slot and array entry are unchanged, so a refusal below cannot come
    // from any of them.
    auto* fresh = world.Reuse(old, c.className, c.name);
    ASSERT_EQ(fresh, old);
    ASSERT_EQ(fresh->ObjectIndex, slot);
    ASSERT_EQ(Classes::UObject::GObjects->Data[slot], sdktest::Sdk<Classes::UObject>(fresh));
    // The old handles are refused even in the case with the same class and name.
    EXPECT_EQ(Eval("kept:IsValid()"), "false");
    EXPECT_THAT(Eval("kept:GetName()"), HasSubstr("no longer valid"));
    EXPECT_THAT(Do(mod_, "keptActor.DrawScale = 3"), HasSubstr("no longer valid"));
    // A handle made now refers to the new object.
    Give("now", sdktest::Sdk<Classes::UObject>(fresh));
    EXPECT_EQ(Eval("now:IsValid()"), "true");
    // Takes the reused object out of the table before the next case adds its own Kept.
    world.RemoveFromTable(fresh);
  }
}

TEST_F(Types, AnOuterCycleEndsGetFullName) {
  standin::World& world = standin::World::Get();
  auto* a = world.AddObject("Actor TypesTest.Level.CycleA");
  auto* b = world.AddObject("Actor TypesTest.Level.CycleB");
  Give("a", sdktest::Sdk<Classes::UObject>(a));
  auto* savedA = a->Outer;
  auto* savedB = b->Outer;
  // Each object's outer is now the other, so the walk up the outer chain never reaches the top;
  // GetFullName must stop and report the loop.
  a->Outer = b;
  b->Outer = a;
  EXPECT_THAT(Eval("a:GetFullName()"), HasSubstr("loops"));
  // Restores both outers, since the world is shared by later tests.
  a->Outer = savedA;
  b->Outer = savedB;
}

TEST_F(Types, ObjectLookupsCountAgainstTheCallsBudget) {
  // Each lookup scans the object array, so the cost the test relies on needs enough objects in it.
  ASSERT_GE(Classes::UObject::GObjects->Count, 15);
  // done goes up once per handler that finishes; one handler runs 1000 failed lookups, the other
  // 20000.
  const std::string id = Load(WriteMod(
      "scan.lua", "done = 0\n"
                  "vntr.events.register('few', 'scan', function()\n"
                  "  for i = 1, 1000 do FindClass('Class Nowhere.Nothing') end done = done + 1\n"
                  "end)\n"
                  "vntr.events.register('many', 'scan2', function()\n"
                  "  for i = 1, 20000 do FindClass('Class Nowhere.Nothing') end done = done + 1\n"
                  "end)\n"));
  // Both loops run far fewer Lua instructions than the budget; only the
  // lookups' scans of the object array make the second one too costly.
  Dispatch("custom_event", "few");
  // The small scan fits the budget and finishes.
  EXPECT_EQ(Global(id, "done").as<int>(), 1);
  Dispatch("custom_event", "many");
  // The large scan is stopped by the instruction limit before it increments done, so done stays 1
  // and the limit error is logged.
  EXPECT_EQ(Global(id, "done").as<int>(), 1);
  EXPECT_TRUE(log_.contains_at(spdlog::level::err, "instruction limit exceeded"));
}

// Every kind of value a mod can hold, probed for its type's machinery: no
// metamethod, destructor or type record is handed out, none can be replaced,
// and the value goes on working.
TEST_F(Types, ValuesHideTheirTypesMachinery) {
  Give("actor", actor_);
  Give("object", static_cast<Classes::UObject*>(menu_));
  // A second mod records the event objects its server handlers receive, so those objects can be
  // probed too.
  const std::string events = Load(WriteMod("events.lua", "seen = {}\n"
                                                         "vntr.server.on('player_spawn', function(e) seen.spawn = e end)\n"
                                                         "vntr.server.on('player_died', function(e) seen.died = e end)\n"
                                                         "vntr.server.on('player_message', function(e) seen.message = e end)\n"));
  ASSERT_FALSE(events.empty());
  auto& bus = tarnivelle::eventmgr::instance();
  // Publishing default-built events runs the handlers, filling seen.spawn, seen.died and
  // seen.message.
  bus.publish(tarnivelle::events::gamemgr_player_spawn{});
  bus.publish(tarnivelle::events::gamemgr_player_died{});
  bus.publish(tarnivelle::events::gamemgr_player_message{});
  sol::table seen = Global(events, "seen");
  sol::table environment = host_->modules().at(mod_).environment;
  for (const char* kind : {"spawn", "died", "message"}) {
    sol::object event = seen[kind];
    // Copies each recorded event into the probed mod's environment as event_spawn, event_died and
    // event_message.
    environment[std::string("event_") + kind] = event;
  }

  // The values cover constructed types, nested fields, arrays, GObjects and event objects with
  // their nested players.
  const char* values[] = {
      "FString('a')", "FString()", "FName(1)", "FVector(1, 2, 3)", "FQuat()", "FRotator()", "FMatrix()",
      "FMatrix().XPlane", "FColor()", "FLinearColor()", "object", "object.Class", "object.Name", "actor",
      "actor.Location", "actor.Rotation", "actor.Components", "object:GetGlobalObjects()", "GObjects",
      "event_spawn", "event_died", "event_died.victim", "event_message", "event_message.sender"};
  const char* names[] = {"__gc", "__index", "__newindex", "__type", "__call", "__eq", "__lt", "__le",
                         "__tostring", "__name", "__metatable", "__close", "__pairs", "__len", "__concat",
                         "__unm", "__add", "__mode", "__storage", "__gc_names", "__typeinfo", "class_check",
                         "class_cast"};
  for (const char* value : values) {
    // GCC 12's own string code, inlined in the next two statements, warns of
    // an overlapping copy that cannot happen (-Wrestrict, a known false alarm
    // of that version).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    ASSERT_EQ(Eval("(" + std::string(value) + ") ~= nil"), "true") << value;
    for (const char* name : names) {
      const std::string member = "(" + std::string(value) + ")['" + name + "']";
#pragma GCC diagnostic pop
      EXPECT_EQ(Eval(member), "nil") << member;
      // The write goes through a local, so it targets the value itself rather than a global of the
      // mod.
      EXPECT_THAT(Do(mod_, "local v = " + std::string(value) + "; v['" + name + "'] = function() end"),
                  HasSubstr("error"))
          << member;
      EXPECT_EQ(Eval(member), "nil") << member << " after a write";
    }
  }
  // The double free the machinery allowed, and the values still work.
  const auto badFrees = sdktest::Allocator::EngineBadFrees();
  // If a finalizer could be fetched and called twice, the engine allocator would see the same
  // block freed twice; here the read yields nil and calling it raises, so the script frees
  // nothing.
  EXPECT_THAT(Do(mod_, "local s = FString('abc'); local gc = s.__gc; gc(s); gc(s)"), HasSubstr("error"));
  // The collection then frees s once through its own finalizer, and the bad-free count must not
  // move.
  lua_gc(host_->lua().lua_state(), LUA_GCCOLLECT);
  EXPECT_EQ(sdktest::Allocator::EngineBadFrees(), badFrees);
  // The same kinds of values still work after all the probes.
  EXPECT_EQ(Eval("FString('abc'):ToString() .. tostring(FVector(1, 2, 3) == FVector(1, 2, 3)) .. object:GetName()"),
            "abctrueMenu");
}

// tostring of an engine value names its type as mods know it, and nothing
// of the host's memory or its C++ types.
TEST_F(Types, AValueShowsItsTypesNameAndNoAddress) {
  Give("actor", actor_);
  Give("object", static_cast<Classes::UObject*>(menu_));
  struct Case {
    const char* value;
    const char* shown;
  };
  // An FString shows its own text; every other value shows only the type name mods use, such as
  // FPlane for a matrix row or GObjectsProxy for GObjects.
  const Case cases[] = {
      {"FName(1)", "FName"},       {"object.Name", "FName"},          {"FVector(1, 2, 3)", "FVector"},
      {"actor.Location", "FVector"}, {"FQuat()", "FQuat"},            {"FRotator()", "FRotator"},
      {"FMatrix()", "FMatrix"},    {"FMatrix().XPlane", "FPlane"},    {"FColor()", "FColor"},
      {"FLinearColor()", "FLinearColor"}, {"object", "UObject"},      {"object.Class", "UClass"},
      {"actor", "AActor"},         {"actor.Components", "TArray"},    {"GObjects", "GObjectsProxy"},
      {"FString('its own text')", "its own text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Eval("tostring(" + std::string(c.value) + ")"), c.shown);
  }
}

TEST_F(Types, AModHooksAScriptFunctionThroughTheInterception) {
  // Three post hooks on one function: 'first' records the caller and the object's name, 'second'
  // adds 10, and 'broken' indexes a nil field, which raises.
  const std::string id = Load(WriteMod(
      "hook.lua", "calls, caller, name = 0, nil, nil\n"
                  "vntr.hook.post('VantorGame.R_GFx_MainMenu.InitVsMenu', 'first', function(args)\n"
                  "  calls = calls + 1; caller = args.caller; name = args.object:GetName()\n"
                  "end)\n"
                  "vntr.hook.post('VantorGame.R_GFx_MainMenu.InitVsMenu', 'second', function(args)\n"
                  "  calls = calls + 10\n"
                  "end)\n"
                  "vntr.hook.post('VantorGame.R_GFx_MainMenu.InitVsMenu', 'broken', function(args)\n"
                  "  args.nothing.here = 1\n"
                  "end)\n"));
  ASSERT_FALSE(id.empty());
  // Cleared so only this call's entries are checked.
  hooktest::Journal().clear();
  // Drives the function through the interception; the journal must show the native body ran
  // exactly once, with the hooks around it.
  hooktest::CallInternal(menu_, initVsMenu_);
  EXPECT_THAT(hooktest::Journal(), ::testing::ElementsAre(std::string("native ") + kInitVsMenu));
  // 1 from 'first' plus 10 from 'second': the error in 'broken' is logged and does not undo the
  // others' effects.
  EXPECT_EQ(Global(id, "calls").as<int>(), 11);
  // args.caller is the full name of the object the function ran on.
  EXPECT_EQ(Global(id, "caller").as<std::string>(), "R_GFx_MainMenu TypesTest.Menu");
  EXPECT_EQ(Global(id, "name").as<std::string>(), "Menu");
  EXPECT_TRUE(log_.contains_at(spdlog::level::err, "Callback 'broken' for event 'VantorGame.R_GFx_MainMenu.InitVsMenu'"));

  // Unloaded: the hook stays and finds nobody.
  host_->UnloadMod(id);
  hooktest::CallInternal(menu_, initVsMenu_);
  // After unloading, the call still goes through the hook, and the host reports no callbacks left
  // for post_internal.
  EXPECT_FALSE(host_->HasCallbacksForType("post_internal"));
}

// A chunk's first result as text, or its error.
std::string Script(sol::state& lua, const std::string& code) {
  // script_pass_on_error makes a failing chunk come back as an invalid result instead of throwing;
  // booleans become "true" or "false" and anything else "a value".
  sol::protected_function_result result = lua.safe_script(code, sol::script_pass_on_error);
  if (!result.valid()) {
    sol::error error = result;
    return std::string("error: ") + error.what();
  }
  sol::object value = result;
  return value.is<bool>() ? (value.as<bool>() ? "true" : "false") : "a value";
}

// The guard finds a type's metatable either as a value of the registry or
// as the metatable of one: each way alone must guard it, whichever the
// binding library keeps.
TEST(HiddenMachinery, ATypesMetatableIsGuardedHoweverTheRegistryHoldsIt) {
  // A minimal type to bind, so the guard is checked apart from the engine's types.
  struct Probe {
    int value = 7;
  };
  struct Layout {
    const char* what;
    bool keepTypeTable;  // the registry keeps the type's table
    bool keepMetatable;  // the registry keeps the table's metatable
  };
  // Each layout leaves at least one path from the registry to the metatable, and each path alone
  // must be guarded.
  const Layout layouts[] = {
      {"both in the registry", true, true},
      {"only the metatable in the registry", false, true},
      {"the metatable only as the type table's", true, false},
  };
  // A fresh state per layout, so entries dropped for one layout do not carry into the next.
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    sol::state lua;
    lua.new_usertype<Probe>("Probe", "value", &Probe::value);
    lua_State* state = lua.lua_state();
    // Takes the identities of the type table and its metatable, then pops both, leaving the stack
    // as it was.
    lua_getglobal(state, "Probe");
    const void* typeTable = lua_topointer(state, -1);
    ASSERT_NE(lua_getmetatable(state, -1), 0);
    const void* metatable = lua_topointer(state, -1);
    lua_pop(state, 2);
    // Drops the registry's own entries for what the layout leaves out.
    std::vector<sol::object> drop;
    // Keys are gathered in a first pass and cleared in a second, leaving the registry unchanged
    // while it is walked.
    for (const auto& [key, value] : lua.registry()) {
      const void* held = value.pointer();
      if ((held == typeTable && !layout.keepTypeTable) || (held == metatable && !layout.keepMetatable)) {
        drop.push_back(key);
      }
    }
    for (const auto& key : drop) lua.registry()[key] = sol::lua_nil;
    // The guard runs only after the registry has the layout under test.
    tarnivelle::lua::HideUsertypeMachinery(state);

    // The same read, write and read-again sequence as the engine types' tests, here on the bare
    // type table.
    for (const char* name : {"__index", "__newindex", "__type", "__eq", "class_check", "class_cast"}) {
      const std::string member = std::string("Probe['") + name + "']";
      EXPECT_EQ(Script(lua, "return " + member + " == nil"), "true") << member;
      EXPECT_THAT(Script(lua, member + " = function() return true end"), HasSubstr("error")) << member;
      EXPECT_EQ(Script(lua, "return " + member + " == nil"), "true") << member << " after a write";
    }
  }
}

}  // namespace
