// The name index: it finds what FindObject finds, by the same rules (any
// case, instance numbers, the outer chain, the first in slot order), for
// one walk of the object array however many names are looked up, and it
// notices every change of the array, a reused slot included.
#include <gtest/gtest.h>

#include <string>

#include "sdk/engine/object_index.h"
#include "sdk/engine_fixture.h"

namespace {

using namespace Classes;
using sdktest::Sdk;

class NameIndex : public testing::Test {
 protected:
  void SetUp() override {
    sdktest::BindStandin();
    world.AddClass("Class SdkIndex.Thing");
    world.AddClass("Class SdkIndex.Other");
  }
  static UObject* Find(const std::string& name) { return ObjectNameIndex::Instance().Find(name); }
  static std::uint32_t Refresh() { return ObjectNameIndex::Instance().Refresh(); }

  standin::World& world = standin::World::Get();
};

TEST_F(NameIndex, FindsWhatFindObjectFindsAndNothingElse) {
  const char* made[] = {"Thing SdkIndex.Level.Lamp_2", "Thing SdkIndex.Level.Lamp", "Thing SdkIndex.Lamp_10",
                        "Other SdkIndex.Level.Inner.Deep", "Thing SdkIndex.Level_7.Lamp"};
  for (const char* name : made) world.AddObject(name);
  Refresh();
  const char* asked[] = {
      "Thing SdkIndex.Level.Lamp_2", "thing sdkindex.LEVEL.lamp_2", "Thing SdkIndex.Level.Lamp", "Thing SdkIndex.Lamp_10",
      "Other SdkIndex.Level.Inner.Deep", "Thing SdkIndex.Level_7.Lamp", "Class SdkIndex.Thing", "Package SdkIndex",
      // Near misses: another class, outer, number or spelling.
      "Other SdkIndex.Level.Lamp_2", "Thing SdkIndex.Lamp_2", "Thing SdkIndex.Level.Lamp_3", "Thing SdkIndex.Level.Lamp_02",
      "Thing SdkIndex.Level.Inner.Lamp_2", "Thing  SdkIndex.Level.Lamp_2", "Thing SdkIndex.Level.Lamp_2 ",
      "ThingSdkIndex.Level.Lamp_2", "SdkIndex.Level.Lamp_2", "Thing", "", "Deep SdkIndex.Level.Inner.Deep"};
  for (const char* name : asked) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Find(name), UObject::FindObject(name));
  }
  EXPECT_NE(Find("thing sdkindex.LEVEL.lamp_2"), nullptr);
  EXPECT_EQ(Find("Thing SdkIndex.Level.Lamp_3"), nullptr);
}

TEST_F(NameIndex, OfTwoObjectsOfOneNameTheFirstInSlotOrderIsFound) {
  standin::UObject* first = world.AddObject("Thing SdkIndex.Twins.Twin");
  world.AddObject("Thing SdkIndex.Twins.Twin");
  Refresh();
  EXPECT_EQ(Find("Thing SdkIndex.Twins.Twin"), Sdk(first));
}

TEST_F(NameIndex, ManyNamesCostOneWalkAndAnUnchangedArrayNone) {
  for (int i = 0; i < 50; ++i) world.AddObject("Thing SdkIndex.Many.Item" + std::to_string(i));
  std::uint64_t passes = NamePasses();
  const std::uint32_t generation = Refresh();
  EXPECT_EQ(NamePasses() - passes, 1u);
  passes = NamePasses();
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(Find("Thing SdkIndex.Many.Item" + std::to_string(i)) != nullptr, i < 50) << i;
  }
  EXPECT_EQ(Refresh(), generation);
  EXPECT_EQ(NamePasses() - passes, 0u);
}

// Every change of what the array holds is seen: an object added, one taken
// out, a slot reused in place under another name, a slot handed to another
// object. What is found afterwards is what FindObject finds.
TEST_F(NameIndex, EveryChangeOfTheArrayIsSeen) {
  struct Case {
    const char* what;
    void (*change)(standin::World&);
    const char* gone;   // no longer found
    const char* found;  // found now
    bool sameCount;     // the array's count stays as it was
  };
  const Case cases[] = {
      {"added", [](standin::World& w) { w.AddObject("Thing SdkIndex.Change.Added"); }, nullptr, "Thing SdkIndex.Change.Added", false},
      {"taken out", [](standin::World& w) { w.RemoveFromTable(w.Find("Thing SdkIndex.Change.Added")); },
       "Thing SdkIndex.Change.Added", nullptr, true},
      {"reused in place",
       [](standin::World& w) { w.Reuse(w.Find("Thing SdkIndex.Change.Kept"), "Thing", "Renamed"); },
       "Thing SdkIndex.Change.Kept", "Thing SdkIndex.Change.Renamed", true},
      {"slot handed on",
       [](standin::World& w) { w.GiveSlot(w.Find("Thing SdkIndex.Change.Giver"), w.Find("Other SdkIndex.Change.Taker")); },
       "Thing SdkIndex.Change.Giver", "Other SdkIndex.Change.Taker", true},
      // What a rename makes of an object in place: another outer, another class.
      {"moved to another outer",
       [](standin::World& w) { w.Find("Thing SdkIndex.Change.Mover")->Outer = w.Find("Package SdkIndexElsewhere"); },
       "Thing SdkIndex.Change.Mover", "Thing SdkIndexElsewhere.Mover", true},
      {"made of another class",
       [](standin::World& w) {
         w.Find("Thing SdkIndex.Change.Shifter")->Class = w.FindClass("Class SdkIndex.Other");
       },
       "Thing SdkIndex.Change.Shifter", "Other SdkIndex.Change.Shifter", true},
  };
  world.AddObject("Thing SdkIndex.Change.Kept");
  world.AddObject("Thing SdkIndex.Change.Giver");
  world.AddObject("Other SdkIndex.Change.Taker");
  world.AddObject("Thing SdkIndex.Change.Mover");
  world.AddObject("Thing SdkIndex.Change.Shifter");
  world.AddObject("Thing SdkIndexElsewhere.Anchor");  // the package
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t before = Refresh();
    const std::int32_t count = UObject::GObjects->Count;
    c.change(world);
    EXPECT_NE(Refresh(), before);
    if (c.gone != nullptr) {
      EXPECT_EQ(Find(c.gone), nullptr);
      EXPECT_EQ(UObject::FindObject(c.gone), nullptr);
    }
    if (c.found != nullptr) {
      EXPECT_NE(Find(c.found), nullptr);
      EXPECT_EQ(Find(c.found), UObject::FindObject(c.found));
    }
    if (c.sameCount) {
      EXPECT_EQ(UObject::GObjects->Count, count);
    }
  }
}

}  // namespace
