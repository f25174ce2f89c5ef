// A module's books through the real interception path: what the recording
// helpers subscribe reaches the module while it is loaded, and nothing of it
// is left once the module is shut down or has failed to initialise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <new>

#include "core/detour/engine_detour.h"
#include "core/eventmgr/eventmgr.h"
#include "core/modulemgr/imodule.h"
#include "core/modulemgr/modulemgr.h"
#include "hookmgr/hook_fixture.h"

extern "C" {
// Declared without parameters so only its address is used; Sum casts it to SumFn, so the call with
// 1, 2 and 3 returns 6 untouched and 12 while SumDetour doubles it.
void dt_cdecl_sum();  // int __cdecl (int a, int b, int c): a + b + c
}

namespace {

using namespace tarnivelle;
using ::testing::ElementsAre;
using hooktest::CallEvent;
using hooktest::CallInternal;
using hooktest::DefineFunction;
using hooktest::Journal;

// An empty payload type: a published Ping reaches only Ping subscribers, which here is Recorder's
// journal entry.
struct Ping {};

constexpr const char* kEventName = "Function BooksTest.Target.OnEvent";
constexpr const char* kInternalName = "Function BooksTest.Target.OnInternal";

// Fills its books with a pre and a post hook on each interception path and one Ping subscription,
// and only then returns succeeds_, so a failing Recorder still leaves a full set of books for the
// manager to undo.
class Recorder : public IModule {
 public:
  explicit Recorder(bool succeeds) : succeeds_(succeeds) {}
  bool OnInit() override {
    HookEvent<PreEventHook>(kEventName, [](PreEventHook&) { Journal().push_back("pre event"); });
    HookEvent<PostEventHook>(kEventName, [](PostEventHook&) { Journal().push_back("post event"); });
    HookInternal<PreInternalHook>(kInternalName, [](PreInternalHook&) { Journal().push_back("pre internal"); });
    HookInternal<PostInternalHook>(kInternalName, [](PostInternalHook&) { Journal().push_back("post internal"); });
    Subscribe<Ping>([](const Ping&) { Journal().push_back("ping"); });
    return succeeds_;
  }
  const char* Name() const override { return "common_books_recorder"; }

 private:
  bool succeeds_;
};

class ModuleBooks : public ::testing::Test {
 protected:
  // Runs once for the suite, so the interception stays attached until TearDownTestSuite while each
  // test gets a fresh ModuleManager from SetUp.
  static void SetUpTestSuite() {
    standin::World& world = standin::World::Get();
    world.Reset();
    sdktest::BindStandin();
    world.AddClass("Class BooksTest.Target");
    ASSERT_TRUE(hooktest::ResolveAddresses({ptr::unreal_uobject_processevent, ptr::unreal_uobject_processinternal}));
    eventmgr::instance().initialize();
    ASSERT_TRUE(hookmgr::instance().attach());
    hookmgr::instance().NotifyGObjectsLoaded();
    subject_ = sdktest::Sdk(world.AddObject("Target BooksTest.Subject"));
    event_ = DefineFunction(kEventName);
    internal_ = DefineFunction(kInternalName);
  }
  static void TearDownTestSuite() { hookmgr::instance().release(); }

  void SetUp() override { ModuleManager::instance().initialize(); }
  // TearDown's release also runs after a test that already released the manager; that second
  // release only logs.
  void TearDown() override { ModuleManager::instance().release(); }

  // One call on each path and one typed event: what reached whom.
  static std::vector<std::string> CallEverything() {
    // Cleared first so the result holds only this round, and returned by value so a later round
    // cannot change a result already compared.
    Journal().clear();
    CallEvent(subject_, event_);
    CallInternal(subject_, internal_);
    eventmgr::instance().publish(Ping{});
    return Journal();
  }

  static inline Classes::UObject* subject_ = nullptr;
  static inline Classes::UFunction* event_ = nullptr;
  static inline Classes::UFunction* internal_ = nullptr;
};

// With no module loaded only the native bodies write to the journal, and the Ping has no
// subscriber, so it adds no entry.
const std::vector<std::string> kNothingHooked = {"native Function BooksTest.Target.OnEvent",
                                                 "native Function BooksTest.Target.OnInternal"};

TEST_F(ModuleBooks, WhatTheHelpersSubscribeLastsUntilShutdown) {
  ModuleManager::instance().LoadModule(std::make_unique<Recorder>(true));
  ASSERT_TRUE(ModuleManager::instance().IsLoaded("common_books_recorder"));
  EXPECT_THAT(CallEverything(),
              ElementsAre("pre event", "native Function BooksTest.Target.OnEvent", "post event", "pre internal",
                          "native Function BooksTest.Target.OnInternal", "post internal", "ping"));

  // Shutting down mid-test must remove all four hooks and the subscription, leaving only the two
  // native entries.
  ModuleManager::instance().release();
  EXPECT_EQ(CallEverything(), kNothingHooked);
}

// A module whose detour is in its books: attached while it is loaded, and
// detached by its Shutdown, or by a load that failed or threw after it.
using SumFn = int __cdecl(int a, int b, int c);
// The detour gets the original first and doubles what it returns: for 1, 2 and 3 that is 2 * 6 =
// 12.
int Doubled(Original<SumFn> sum, int a, int b, int c) { return 2 * sum(a, b, c); }
using SumDetour = EngineDetour<SumFn, &Doubled>;

int Sum() { return reinterpret_cast<SumFn*>(dt_cdecl_sum)(1, 2, 3); }

class Detouring : public IModule {
 public:
  enum class Ending { Succeeds, Fails, Throws };
  explicit Detouring(Ending ending) : ending_(ending) {}
  bool OnInit() override {
    // If the attach itself fails, the module fails before its ending matters, with no detour in
    // its books.
    if (!AttachDetour<SumDetour>(reinterpret_cast<SumFn*>(dt_cdecl_sum), "Sum")) return false;
    // After the attach, as a module that copies its content next would.
    if (ending_ == Ending::Throws) throw std::bad_alloc();
    // Fails returns false with the detour already attached, so the failed load must detach it from
    // the books.
    return ending_ == Ending::Succeeds;
  }
  const char* Name() const override { return "common_books_detouring"; }

 private:
  Ending ending_;
};

TEST_F(ModuleBooks, ADetourInTheBooksLastsOnlyWhileTheModuleIsLoaded) {
  ASSERT_EQ(Sum(), 6);
  // Both failing endings run against the same manager; the trace shows 1 for Fails and 2 for
  // Throws, the enumerators' values.
  for (const Detouring::Ending ending : {Detouring::Ending::Fails, Detouring::Ending::Throws}) {
    SCOPED_TRACE(static_cast<int>(ending));
    ModuleManager::instance().LoadModule(std::make_unique<Detouring>(ending));
    EXPECT_FALSE(ModuleManager::instance().IsLoaded("common_books_detouring"));
    EXPECT_FALSE(SumDetour::attached());
    EXPECT_EQ(Sum(), 6);
  }
  ModuleManager::instance().LoadModule(std::make_unique<Detouring>(Detouring::Ending::Succeeds));
  ASSERT_TRUE(ModuleManager::instance().IsLoaded("common_books_detouring"));
  EXPECT_EQ(Sum(), 12);
  ModuleManager::instance().release();
  EXPECT_FALSE(SumDetour::attached());
  EXPECT_EQ(Sum(), 6);
}

// Recorder(false) subscribes everything and then reports failure; none of it may reach the journal
// afterwards.
TEST_F(ModuleBooks, AModuleThatFailsToInitialiseLeavesNoSubscription) {
  ModuleManager::instance().LoadModule(std::make_unique<Recorder>(false));
  EXPECT_FALSE(ModuleManager::instance().IsLoaded("common_books_recorder"));
  EXPECT_EQ(CallEverything(), kNothingHooked);
}

}  // namespace
