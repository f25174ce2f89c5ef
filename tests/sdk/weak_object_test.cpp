// A weak reference to an engine object gives it back only while it is the
// object it was made from: the engine empties slots and makes new objects
// in freed memory and freed slots.
#include <gtest/gtest.h>

#include <functional>

#include "sdk/engine/weak_object.h"
#include "sdk/engine_fixture.h"

namespace {

using Classes::TWeakObject;
using Classes::UObject;
using sdktest::Sdk;

class WeakObjects : public testing::Test {
 protected:
  void SetUp() override {
    sdktest::BindStandin();
    world.AddClass("Class SdkWeak.Thing", {}, 0x80);
    world.AddClass("Class SdkWeak.Other", {}, 0x80);
  }

  standin::World& world = standin::World::Get();
};

TEST_F(WeakObjects, AnObjectThatIsNoLongerTheOneMeantGivesNull) {
  struct Case {
    const char* what;
    // Changes what the kept object's slot holds; the object the slot then
    // holds, if any.
    std::function<standin::UObject*(standin::World&, standin::UObject*)> change;
    bool kept;
  };
  const Case cases[] = {
      {"left alone", [](standin::World&, standin::UObject* kept) { return kept; }, true},
      {"its slot emptied",
       [](standin::World& world, standin::UObject* kept) {
         world.RemoveFromTable(kept);
         return static_cast<standin::UObject*>(nullptr);
       },
       false},
      {"its slot taken by another object",
       [](standin::World& world, standin::UObject* kept) {
         standin::UObject* other = world.AddObject("Thing SdkWeak.Level.Newcomer");
         EXPECT_TRUE(world.GiveSlot(kept, other));
         return other;
       },
       false},
      {"its memory and slot reused by another class under the same name",
       [](standin::World& world, standin::UObject* kept) { return world.Reuse(kept, "Other", "Kept"); }, false},
      {"its memory and slot reused under another name",
       [](standin::World& world, standin::UObject* kept) { return world.Reuse(kept, "Thing", "Kept2"); }, false},
      {"its memory and slot reused under the same name with another number",
       [](standin::World& world, standin::UObject* kept) { return world.Reuse(kept, "Thing", "Kept_0"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    standin::UObject* kept = world.AddObject("Thing SdkWeak.Level.Kept");
    const TWeakObject<UObject> weak(Sdk(kept));
    ASSERT_EQ(weak.Get(), Sdk(kept));
    const std::int32_t slot = kept->ObjectIndex;
    standin::UObject* holder = c.change(world, kept);
    // The engine's own view of the slot, which the reference must not trust
    // alone.
    EXPECT_EQ(UObject::GObjects->Data[slot], Sdk(holder));
    EXPECT_EQ(weak.Get(), c.kept ? Sdk(kept) : nullptr);
    EXPECT_EQ(weak == nullptr, !c.kept);
    EXPECT_TRUE(weak.Is(Sdk(kept)));  // it still names the pointer it was made from
    // A reference made now refers to the slot's new holder.
    if (holder != nullptr) {
      EXPECT_EQ(TWeakObject<UObject>(Sdk(holder)).Get(), Sdk(holder));
      world.RemoveFromTable(holder);
    }
  }
}

TEST_F(WeakObjects, AnEmptyReferenceGivesNull) {
  TWeakObject<UObject> empty;
  EXPECT_EQ(empty.Get(), nullptr);
  EXPECT_FALSE(empty.Is(nullptr));
  TWeakObject<UObject> reset(Sdk(world.AddObject("Thing SdkWeak.Level.Reset")));
  ASSERT_NE(reset.Get(), nullptr);
  reset.Reset();
  EXPECT_EQ(reset.Get(), nullptr);
}

}  // namespace
