// Names, objects and the lookup cache, read from the stand-in's tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "sdk/engine_fixture.h"

namespace {

using namespace Classes;
using sdktest::Sdk;

// Each test starts and ends with an empty ObjectCache, so no entry left by an earlier test can
// answer a lookup here; that test's object may since have been renamed or moved.
class Objects : public testing::Test {
 protected:
  void SetUp() override {
    sdktest::BindStandin();
    ObjectCache::Instance().Clear();
  }
  void TearDown() override { ObjectCache::Instance().Clear(); }

  standin::World& world = standin::World::Get();
};

// The stand-in object of that name, made on first use (tests may repeat).
UObject* ObjectNamed(const char* fullName) {
  standin::World& world = standin::World::Get();
  // Looking the name up first means a repeated test reuses the object it made before instead of
  // adding a second object with the same full name.
  standin::UObject* object = world.Find(fullName);
  return Sdk(object != nullptr ? object : world.AddObject(fullName));
}

// Sets a value for the rest of the scope.
template <class T>
class Scoped {
 public:
  // saved_ is copied before the assignment, so the destructor writes back the value the target had
  // on entry; several Scoped objects in one scope unwind in reverse order of declaration.
  Scoped(T& target, T value) : target_(target), saved_(target) { target_ = value; }
  ~Scoped() { target_ = saved_; }

 private:
  T& target_;
  T saved_;
};

TEST_F(Objects, NamesAndFullNamesAgreeWithTheEngine) {
  world.AddClass("Class SdkNames.Thing");
  world.AddFunction("Function SdkNames.Thing.DoIt");
  const char* names[] = {
      "Class SdkNames.Thing",        "Function SdkNames.Thing.DoIt", "Package SdkNames",
      "Thing SdkNames.Level.Thing_2", "Thing SdkNames.Level.Thing_0", "Thing SdkNames.Thing_10",
      "Thing SdkNames.Level_7.Inner",
  };
  for (const char* name : names) {
    UObject* object = ObjectNamed(name);
    ASSERT_NE(object, nullptr) << name;
    const auto* engineView = Sdk<standin::UObject>(object);
    EXPECT_EQ(object->GetFullName(), world.FullName(engineView));
    EXPECT_EQ(object->GetFullName(), name);
    EXPECT_EQ(object->GetName(), world.Name(engineView));
  }
}

TEST_F(Objects, NamesCarryTheirInstanceNumber) {
  UObject* thing = Sdk(world.AddClass("Class SdkNumbers.Thing"));
  struct Case {
    int32_t number;
    const char* name;
  };
  // Number is stored one above the printed suffix: 0 prints no suffix, 1 prints _0, 3 prints _2
  // and 11 prints _10.
  const Case cases[] = {{0, "Thing"}, {1, "Thing_0"}, {3, "Thing_2"}, {11, "Thing_10"}};
  for (const Case& c : cases) {
    // Declared inside the loop body, so Number is restored at the end of every iteration.
    Scoped number(thing->Name.Number, c.number);
    EXPECT_EQ(thing->GetName(), c.name);
    EXPECT_EQ(thing->Name.ToString(), "Thing");  // the table text alone
  }
}

TEST_F(Objects, FullNamesFollowTheOuterChain) {
  world.AddClass("Class SdkOuter.WorldInfo");
  UObject* function = Sdk(world.AddFunction("Function SdkOuter.WorldInfo.PreBeginPlay"));
  EXPECT_EQ(function->GetFullName(), "Function SdkOuter.WorldInfo.PreBeginPlay");
  EXPECT_EQ(function->Outer->GetFullName(), "Class SdkOuter.WorldInfo");
  EXPECT_EQ(function->Outer->Outer->GetFullName(), "Package SdkOuter");
  EXPECT_EQ(function->Outer->Outer->Outer, nullptr);

  UObject* orphan = ObjectNamed("WorldInfo SdkOuter.Orphan");
  // With no class, the test expects GetFullName to give the empty string and FindObject to reach
  // the object by no text.
  Scoped noClass(orphan->Class, static_cast<UClass*>(nullptr));
  EXPECT_EQ(orphan->GetFullName(), "");
  EXPECT_EQ(UObject::FindObject("WorldInfo SdkOuter.Orphan"), nullptr);  // no name reaches it
}

TEST_F(Objects, WideNameEntriesAreNarrowed) {
  UObject* thing = Sdk(world.AddClass("Class SdkWide.Narrow"));
  const int32_t slot = world.NameIndex("SdkWideSlot");
  // A UTF-16 entry of the engine's shape, put in place of the slot's entry.
  auto* entry = static_cast<FNameEntry*>(std::calloc(1, sizeof(FNameEntry)));
  entry->Flags = 1;
  std::wcscpy(entry->WideName, L"Wide\x4E2DName");
  FNameEntry*& entries = FName::GNames->Data[slot];
  Scoped wide(entries, entry);
  Scoped renamed(thing->Name.Index, slot);
  // The one unit outside ASCII narrows to '?', so the name reads Wide?Name.
  EXPECT_EQ(thing->GetName(), "Wide?Name");
  EXPECT_EQ(thing->GetFullName(), "Class SdkWide.Wide?Name");
  // Text lookup reads the narrowed form and ignores case, so the lower-case spelling with '?'
  // finds the slot.
  EXPECT_EQ(FName("wide?name").Index, slot);
  std::free(entry);
}

// The allocation-free comparison used by the scan must agree with comparing
// GetFullName ignoring ASCII case.
TEST_F(Objects, FullNameMatchAgreesWithGetFullName) {
  world.AddClass("Class SdkMatch.WorldInfo");
  UObject* function = Sdk(world.AddFunction("Function SdkMatch.WorldInfo.PreBeginPlay"));
  UObject* suffixed = ObjectNamed("WorldInfo SdkMatch.Level.Actor_2");
  UObject* orphan = ObjectNamed("WorldInfo SdkMatch.Orphan");
  Scoped noClass(orphan->Class, static_cast<UClass*>(nullptr));
  // The near misses are one unit short or long, a dropped space or dot, a leading space, a space
  // in place of a dot, and wrong or longer instance numbers.
  const char* candidates[] = {
      "Function SdkMatch.WorldInfo.PreBeginPlay", "function sdkmatch.worldinfo.prebeginplay",
      "Function SdkMatch.WorldInfo.PreBeginPla",  "Function SdkMatch.WorldInfo.PreBeginPlayX",
      "Function SdkMatchWorldInfo.PreBeginPlay",  "FunctionSdkMatch.WorldInfo.PreBeginPlay",
      " Function SdkMatch.WorldInfo.PreBeginPlay", "Function SdkMatch.WorldInfo PreBeginPlay",
      "WorldInfo SdkMatch.Level.Actor_2",         "WORLDINFO SDKMATCH.LEVEL.ACTOR_2",
      "WorldInfo SdkMatch.Level.Actor",           "WorldInfo SdkMatch.Level.Actor_3",
      "WorldInfo SdkMatch.Level.Actor_20",        "",
      "PreBeginPlay",                             "Class SdkMatch.WorldInfo",
  };
  for (UObject* object : {function, suffixed, orphan}) {
    for (const char* candidate : candidates) {
      // The expected answer is computed from GetFullName rather than written out, so all 48 pairs
      // check HasFullName against it, the orphan's empty name included.
      const bool expected = detail::EqualsIgnoreCase(object->GetFullName(), candidate);
      EXPECT_EQ(object->HasFullName(candidate), expected)
          << object->GetFullName() << " vs " << candidate;
    }
  }
}

TEST_F(Objects, FindObjectIgnoresCaseAndCachesTheCallersText) {
  UObject* actor = Sdk(world.AddClass("Class SdkFind.Actor"));
  ObjectCache& cache = ObjectCache::Instance();
  // A lower-case class word is found by the scan, but it is not cacheable text, so no entry is
  // made for it.
  EXPECT_EQ(UObject::FindObject("class sdkfind.actor"), actor);  // found, but not cacheable
  EXPECT_EQ(cache.Get("class sdkfind.actor"), nullptr);
  EXPECT_EQ(UObject::FindObject("Class sdkfind.ACTOR"), actor);
  // Entries are keyed by the caller's exact text: this spelling is cached, and the canonical one
  // is not.
  EXPECT_EQ(cache.Get("Class sdkfind.ACTOR"), actor);
  EXPECT_EQ(cache.Get("Class SdkFind.Actor"), nullptr);  // another spelling, not yet cached
  EXPECT_EQ(UObject::FindObject("Class SdkFind.Actor"), actor);
  EXPECT_EQ(cache.Get("Class SdkFind.Actor"), actor);  // a second entry for the same object
  EXPECT_EQ(cache.Get("Class sdkfind.ACTOR"), actor);
  EXPECT_EQ(UObject::FindObject("Class SdkFind.Missing"), nullptr);
  EXPECT_EQ(UObject::FindObject<UClass>("Class SdkFind.Actor"), actor);
}

TEST_F(Objects, OnlyFunctionAndClassNamesAreCached) {
  struct Case {
    const char* name;
    bool cacheable;
  };
  // Only the exact words Function or Class followed by a space make a text cacheable; a lower-case
  // word, the word alone and a missing space all fail.
  const Case cases[] = {{"Function Engine.Actor.Spawn", true}, {"Class Engine.Actor", true},
                        {"Object Engine.Thing", false},       {"function Engine.Actor.Spawn", false},
                        {"Class", false},                     {"ClassEngine.Actor", false}};
  for (const Case& c : cases) EXPECT_EQ(ObjectCache::IsCacheable(c.name), c.cacheable) << c.name;

  UObject* thing = ObjectNamed("Object SdkCache.Thing");
  ASSERT_NE(thing, nullptr);
  EXPECT_EQ(UObject::FindObject("Object SdkCache.Thing"), thing);
  // The Get below shows that Put stored nothing for a text that IsCacheable rejects.
  ObjectCache::Instance().Put("Object SdkCache.Thing", thing);
  EXPECT_EQ(ObjectCache::Instance().Get("Object SdkCache.Thing"), nullptr);
  // Every lookup scans: a renamed object is no longer found by its old name.
  Scoped renamed(thing->Name.Index, world.NameIndex("SdkCacheOther"));
  EXPECT_EQ(UObject::FindObject("Object SdkCache.Thing"), nullptr);
  EXPECT_EQ(UObject::FindObject("Object SdkCache.SdkCacheOther"), thing);
}

TEST_F(Objects, CacheEntriesAreCheckedAgainstTheObjectArray) {
  world.AddClass("Class SdkStale.Actor");
  UObject* spawn = Sdk(world.AddFunction("Function SdkStale.Actor.Spawn"));
  UObject* other = Sdk(world.AddFunction("Function SdkStale.Actor.Other"));
  ObjectCache& cache = ObjectCache::Instance();
  const std::string name = "Function SdkStale.Actor.Spawn";
  // The first lookup fills the cache, which the ASSERT on Get confirms before the entry is
  // disturbed.
  ASSERT_EQ(UObject::FindObject(name), spawn);
  ASSERT_EQ(cache.Get(name), spawn);

  // A renamed object fails the full-name check.
  {
    Scoped renamed(spawn->Name.Index, world.NameIndex("Destroyed"));
    // Get checks the cached object's full name again, so the renamed object is not served even
    // though its slot still holds it.
    EXPECT_EQ(cache.Get(name), nullptr);
  }
  ASSERT_EQ(UObject::FindObject(name), spawn);

  // The cached index is outside the array.
  {
    // Count is set to the object's own index, which puts that index one past the last valid slot,
    // so the cached entry fails the bounds check.
    Scoped shrunk(UObject::GObjects->Count, spawn->ObjectIndex);
    EXPECT_EQ(cache.Get(name), nullptr);
  }
  ASSERT_EQ(UObject::FindObject(name), spawn);

  // The slot is emptied, as unloading does: the entry goes, the scan finds
  // nothing; then the slot goes to another object and a later object takes
  // the name.
  world.RemoveFromTable(Sdk<standin::UObject>(spawn));
  EXPECT_EQ(cache.Get(name), nullptr);
  EXPECT_EQ(UObject::FindObject(name), nullptr);
  // This is declared after the removal, so its destructor restores the emptied slot, not spawn.
  Scoped reused(UObject::GObjects->Data[spawn->ObjectIndex], other);
  cache.Put(name, spawn);  // refused: the slot does not hold it
  EXPECT_EQ(cache.Get(name), nullptr);
  UObject* successor = Sdk(world.AddFunction("Function SdkStale.Actor.Successor"));
  // The successor takes the removed object's name, and both have the same outer class, so its full
  // name becomes the looked-up text; the scan finds it and the cache then serves it.
  Scoped takesName(successor->Name, spawn->Name);
  EXPECT_EQ(UObject::FindObject(name), successor);
  EXPECT_EQ(cache.Get(name), successor);
}

TEST_F(Objects, InsaneTablesFindNothingAndLeaveTheCache) {
  UObject* actor = Sdk(world.AddClass("Class SdkInsane.Actor"));
  const std::string name = "Class SdkInsane.Actor";
  // The entry is put before any table is broken, so each case can check afterwards that a failed
  // lookup left it in place.
  ObjectCache::Instance().Put(name, actor);
  // Broken copies of the two tables stand in for the engine's.
  TRawArray<UObject*> objects = *UObject::GObjects;
  TRawArray<FNameEntry*> names = *FName::GNames;
  struct Case {
    const char* what;
    std::function<void()> breakTables;
  };
  const Case cases[] = {
      {"no object array", [] { UObject::GObjects = nullptr; }},
      {"no name table", [] { FName::GNames = nullptr; }},
      {"no object data", [&] { objects.Data = nullptr; }},
      {"no name data", [&] { names.Data = nullptr; }},
      {"empty object array", [&] { objects.Count = 0; }},
      {"empty name table", [&] { names.Count = 0; }},
      {"object count above max", [&] { objects.Count = objects.Max + 1; }},
      {"name count above max", [&] { names.Count = names.Max + 1; }},
  };
  for (const Case& c : cases) {
    sdktest::BindStandin();
    objects = *UObject::GObjects;
    names = *FName::GNames;
    UObject::GObjects = &objects;
    FName::GNames = &names;
    c.breakTables();
    // The cache holds an entry for this very name, yet the lookup must give nothing, so broken
    // tables stop FindObject before any cached object is served.
    EXPECT_EQ(UObject::FindObject(name), nullptr) << c.what;
    sdktest::BindStandin();
    // The cache was not touched, so the entry still serves.
    EXPECT_EQ(ObjectCache::Instance().Get(name), actor) << c.what;
  }
}

TEST_F(Objects, NameFromTextIgnoresCaseAndRemembersHits) {
  const int32_t actor = world.NameIndex("SdkTestActor");
  // The name is found regardless of case, and its instance number is 0.
  EXPECT_EQ(FName("sdktestactor").Index, actor);
  EXPECT_EQ(FName("SDKTESTACTOR").Number, 0);
  const FName missing("NoSuchSdkTestName");
  // A name that is not in the table gives index 0 and number 0, the same as a default FName.
  EXPECT_EQ(missing.Index, 0);
  EXPECT_EQ(missing.Number, 0);
  EXPECT_EQ(FName(actor).ToString(), "SdkTestActor");
  EXPECT_EQ(FName().Index, 0);

  // A remembered index wins over the first match of a fresh scan.
  const int32_t later = world.NameIndex("SdkTestRemembered");
  EXPECT_EQ(FName("SdkTestRemembered").Index, later);
  // Slot 1 now holds the same entry as slot later, so a fresh scan would stop at slot 1; getting
  // later back shows that the earlier hit was remembered.
  Scoped duplicate(FName::GNames->Data[1], FName::GNames->Data[later]);
  EXPECT_EQ(FName("sdktestremembered").Index, later);
}

TEST_F(Objects, IsAWalksTheSuperChain) {
  auto* base = Sdk<UClass>(world.AddClass("Class SdkIsA.Base"));
  auto* middle = Sdk<UClass>(world.AddClass("Class SdkIsA.Middle", "Class SdkIsA.Base"));
  auto* leaf = Sdk<UClass>(world.AddClass("Class SdkIsA.Leaf", "Class SdkIsA.Middle"));
  auto* other = Sdk<UClass>(world.AddClass("Class SdkIsA.Other"));
  UObject* instance = ObjectNamed("Leaf SdkIsA.Instance");
  struct Case {
    const UClass* cls;
    bool expected;
  };
  // Leaf, Middle and Base are all on the instance's super chain; an unrelated class and null are
  // not.
  const Case cases[] = {{leaf, true}, {middle, true}, {base, true}, {other, false}, {nullptr, false}};
  for (const Case& c : cases) EXPECT_EQ(instance->IsA(c.cls), c.expected);
  // The walk goes only upward from the object's class, so a Base instance is not a Leaf.
  EXPECT_FALSE(ObjectNamed("Base SdkIsA.BaseInstance")->IsA(leaf));
  EXPECT_EQ(UObject::GetGlobalObjects(), UObject::GObjects);
}

}  // namespace
