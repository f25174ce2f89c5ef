// The stand-in's ActionScript model as the library meets it: every call goes
// through the sdk's wrapper and the engine's ProcessEvent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sdk/classes/gfx_members.h"
#include "support/menus/menu_fixture.h"

namespace {

using namespace menutest;
namespace gfx = standin::gfx;
using Classes::UGFxObject;
using Classes::gfx::Name;

// The engine starts once for the suite; each test gets a new movie whose serial number keeps its
// name distinct, since the World is not reset between these tests.
class StandinMenus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartEngine(); }
  void SetUp() override {
    movie_ = standin::World::Get().AddObject("R_GFx_MechMenu_Base Transient.ModelMenu_" + std::to_string(serial_++));
    root_ = gfx::Root(movie_);
  }
  // Gives the sdk's UGFxObject for the engine object that wraps an ActionScript object, so calls
  // on it pass through the sdk wrapper and ProcessEvent.
  static UGFxObject* Engine(const AsRef& object) { return Sdk<UGFxObject>(gfx::Wrap(object)); }
  standin::UObject* movie_ = nullptr;
  AsRef root_;
  static inline int serial_ = 0;
};

TEST_F(StandinMenus, MembersKeepTheirKindAndConvertAsTheGettersAsk) {
  AsRef object = gfx::NewObject();
  UGFxObject* o = Engine(object);
  o->SetInt(Name("count"), 7);
  o->SetFloat(Name("alpha"), 0.25f);
  o->SetBool(Name("shown"), true);
  o->SetString(Name("label"), Name("LOCKED"));
  // Members come out sorted by name: numbers plain, strings quoted, booleans as true or false.
  EXPECT_EQ(gfx::Snapshot(object),
            "root : Object\nroot.alpha = 0.25\nroot.count = 7\nroot.label = \"LOCKED\"\nroot.shown = true\n");
  // Getters convert on read: 0.25 read as int gives 0, 7 read as string gives "7", a non-empty
  // string reads true, and a missing member reads false.
  EXPECT_EQ(o->GetInt(Name("alpha")), 0);
  EXPECT_EQ(o->GetString(Name("count")).ToString(), "7");
  EXPECT_TRUE(o->GetBool(Name("label")));
  EXPECT_FALSE(o->GetBool(Name("missing")));
  const Classes::FASValue shown = o->Get(Name("shown"));
  EXPECT_EQ(shown.Type, Classes::AS_Boolean);
  EXPECT_EQ(shown.B, 1u);
  // A default-constructed FASValue clears the member to Undefined.
  o->Set(Name("shown"), Classes::FASValue{});
  EXPECT_EQ(object->Member("shown").kind, Value::Kind::Undefined);
}

TEST_F(StandinMenus, StringsHandedBackAreTheEnginesToFree) {
  AsRef object = gfx::NewObject();
  object->SetMember("label", Value::String("Mech 4"));
  const std::size_t before = standin::World::Get().Allocations().live_blocks;
  {
    // The returned FString's text is one block of the engine's allocator, freed when text goes out
    // of scope, so the count goes back to before.
    const Classes::FString text = Engine(object)->GetString(Name("label"));
    EXPECT_EQ(text.ToString(), "Mech 4");
    EXPECT_EQ(standin::World::Get().Allocations().live_blocks, before + 1);
  }
  EXPECT_EQ(standin::World::Get().Allocations().live_blocks, before);
}

TEST_F(StandinMenus, PathsReachDeepMembersAndMoviesResolveVariables) {
  // Passing true creates each missing object along the dotted path.
  AsRef panel = root_->Path("UI_Menus.Garage.instance", true);
  panel->SetMember("status", Value::Number(1));
  AsRef cached = gfx::NewObject();
  cached->SetMember("Panels/Staging.swf", Value::Object(panel));
  root_->SetMember("cached", Value::Object(cached));
  auto* movie = Sdk<Classes::UGFxMoviePlayer>(movie_);
  UGFxObject* found = movie->GetVariableObject(Name("UI_Menus.Garage.instance"), UGFxObject::StaticClass());
  EXPECT_EQ(gfx::Unwrap(Sdk<standin::UObject>(found)), panel);
  EXPECT_EQ(Classes::gfx::Int(Engine(root_), "UI_Menus.Garage.instance.status"), 1);
  // The name holds a dot, yet the lookup finds the member stored under the whole name.
  EXPECT_EQ(gfx::Unwrap(Sdk<standin::UObject>(Classes::gfx::Object(Engine(cached), "Panels/Staging.swf"))), panel);
  // A path that does not resolve gives nullptr.
  EXPECT_EQ(movie->GetVariableObject(Name("UI_Menus.Nothing.instance"), UGFxObject::StaticClass()), nullptr);
}

TEST_F(StandinMenus, ArraysGrowShrinkAndHoldObjects) {
  AsRef array = gfx::NewArray();
  AsRef element = gfx::NewObject();
  UGFxObject* a = Engine(array);
  // Setting element 2 of an empty array grows length to 3 and leaves elements 0 and 1 empty.
  a->SetElementObject(2, Engine(element));
  EXPECT_EQ(Classes::gfx::Int(a, "length"), 3);
  EXPECT_EQ(Classes::gfx::Element(a, 0), nullptr);
  EXPECT_EQ(Classes::gfx::Element(a, 2), Engine(element));
  // Writing a smaller length truncates the elements.
  a->SetInt(Name("length"), 1);
  EXPECT_EQ(array->elements.size(), 1u);
}

TEST_F(StandinMenus, ClipsKnowTheirParentAndPosition) {
  AsRef container = gfx::NewClip(root_, "container");
  // The attach is logged on the container as "attachMovie(ButtonSymbol, button, 3)", and the new
  // clip's _parent is the container.
  UGFxObject* clip = Engine(container)->AttachMovie(Name("ButtonSymbol"), Name("button"), 3, UGFxObject::StaticClass());
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(Classes::gfx::Object(clip, "_parent"), Engine(container));
  clip->SetPosition(10, 20);
  float x = 0, y = 0;
  EXPECT_TRUE(clip->GetPosition(&x, &y));
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  EXPECT_FALSE(Engine(gfx::NewObject())->GetPosition(&x, &y));  // not a display object
  EXPECT_THAT(container->calls, ::testing::ElementsAre("attachMovie(ButtonSymbol, button, 3)"));
}

// Listeners run in order; each entry's function is read at its turn, so an
// earlier listener can redirect a later one; a bound script delegate runs
// through the engine's ProcessEvent with the event.
TEST_F(StandinMenus, ChangeListenersRunInOrderAndDelegatesReachTheEngine) {
  // Records which handlers ran, in order.
  std::vector<std::string> order;
  AsRef receiver = gfx::NewObject();
  AsRef late = gfx::NewObject();
  late->SetMember("listenerObject", Value::Object(receiver));
  late->SetMember("listenerFunction", Value::String("second"));
  receiver->SetMember("first", Value::Function([&](gfx::AsObject&, const std::vector<Value>&) {
    order.push_back("first");
    // This changes late's listenerFunction before late's turn, so "second" never runs and "third"
    // runs instead.
    late->SetMember("listenerFunction", Value::String("third"));
    return Value::Undefined();
  }));
  receiver->SetMember("second", Value::Function([&](gfx::AsObject&, const std::vector<Value>&) {
    order.push_back("second");
    return Value::Undefined();
  }));
  AsRef early = gfx::NewObject();
  early->SetMember("listenerObject", Value::Object(receiver));
  early->SetMember("listenerFunction", Value::String("first"));
  AsRef list = gfx::NewObject();
  list->Path("_listeners", true)->SetMember("change", Value::Object(gfx::NewArray({Value::Object(early), Value::Object(late)})));

  // "third" is a delegate to a script function of the menu.
  standin::UObject* seen = nullptr;
  standin::World::Get().RegisterNative("Function VantorGame.R_Gfx_MechSelect.MechBayChangedDelegate",
                                       [&](standin::UObject* self, standin::UFunction*, void* params, void*) {
                                         order.push_back("delegate");
                                         seen = self;
                                         // The first parameter is the engine object wrapping the
                                         // event, so unwrapping it reaches the index set below.
                                         EXPECT_EQ(gfx::Unwrap(*static_cast<standin::UObject**>(params))->Member("index").ToNumber(), 5);
                                       });
  standin::UObject* menu = standin::World::Get().AddObject("R_Gfx_MechSelect Transient.DelegateMenu_0");
  // Binds receiver's "third" to the menu's script delegate, so calling "third" runs ProcessEvent
  // with menu as self.
  Engine(receiver)->SetFunction(Name("third"), Sdk(menu), Classes::FName("MechBayChangedDelegate"));
  AsRef event = gfx::NewObject();
  event->SetMember("index", Value::Number(5));
  gfx::DispatchEvent(list, "change", event);
  EXPECT_THAT(order, ::testing::ElementsAre("first", "delegate"));
  EXPECT_EQ(seen, menu);
  // Replaces the handler with nullptr before the locals its lambda captures by reference go out of
  // scope.
  standin::World::Get().RegisterNative("Function VantorGame.R_Gfx_MechSelect.MechBayChangedDelegate", nullptr);
}

TEST_F(StandinMenus, TheSnapshotWritesASharedObjectOnceAndRefersToItAfter) {
  AsRef shared = gfx::NewObject("Item");
  shared->SetMember("index", Value::Number(1));
  root_->SetMember("a", Value::Object(shared));
  root_->SetMember("b", Value::Object(shared));
  root_->SetMember("__mark", Value::Bool(true));
  // A second reference to an object is written as "@" plus its first path, and members starting
  // with "__" are left out.
  EXPECT_EQ(gfx::Snapshot(root_, "__"), "root : _root clip\nroot.a : Item\nroot.a.index = 1\nroot.b = @root.a\n");
}

}  // namespace
