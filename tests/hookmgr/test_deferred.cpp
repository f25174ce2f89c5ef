// Hooks and blocks requested by name before the engine has loaded its
// object table wait, and attach when the table is announced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/eventmgr/events.h"
#include "hookmgr/hook_fixture.h"
#include "support/log_capture.h"

namespace {

using namespace tarnivelle;
using ::testing::ElementsAre;
using hooktest::CallEvent;
using hooktest::CallInternal;
using hooktest::DefineFunction;
using hooktest::Journal;

TEST(BeforeTheObjectTable, RequestsWaitByNameAndAttachWhenTheTableLoads) {
  standin::World& world = standin::World::Get();
  // Resets the world that other suites share before this test defines its own class, object and
  // functions.
  world.Reset();
  world.AddClass("Class Deferred.Target");
  auto* subject = sdktest::Sdk(world.AddObject("Target Deferred.Subject"));
  Classes::UFunction* hooked = DefineFunction("Function Deferred.Target.Hooked");
  Classes::UFunction* internal = DefineFunction("Function Deferred.Target.Internal");
  // A blocked function for each call path.
  auto blockedName = [](const hooktest::CallPath& path) {
    // The tag suffix gives each path its own function, for example BlockedEVENT and BlockedINTRN,
    // so a block on one path cannot hide the result of the other.
    return std::string("Function Deferred.Target.Blocked") + path.tag;
  };
  std::vector<Classes::UFunction*> blocked;
  for (const hooktest::CallPath& path : hooktest::kCallPaths) blocked.push_back(DefineFunction(blockedName(path)));
  auto callBlocked = [&] {
    for (std::size_t i = 0; i < blocked.size(); ++i) {
      // blocked[i] was defined for kCallPaths[i], so each blocked function is called through the
      // path it was blocked on.
      hooktest::kCallPaths[i].call(subject, blocked[i], nullptr, nullptr);
    }
  };
  // Late is hooked only inside the announcement subscriber below. This shows that a hook made
  // there attaches at once.
  Classes::UFunction* late = DefineFunction("Function Deferred.Target.Late");

  // Start-up: addresses resolved and interceptions attached, while the
  // engine's tables are not there yet.
  sdktest::BindStandin();
  // Nulling both tables after BindStandin recreates start-up before the engine has loaded them, so
  // any hook or block requested now must wait by name.
  Classes::UObject::GObjects = nullptr;
  Classes::FName::GNames = nullptr;
  // attach needs only these two addresses, ProcessEvent and ProcessInternal, to patch both entry
  // points.
  ASSERT_TRUE(hooktest::ResolveAddresses({ptr::unreal_uobject_processevent, ptr::unreal_uobject_processinternal}));
  eventmgr::instance().initialize();
  ASSERT_TRUE(hookmgr::instance().attach());
  hookmgr& hooks = hookmgr::instance();

  tarnivelle::testing::LogCapture log;
  // An id is returned at once, although the hook itself only waits for the table.
  const std::uint32_t id = hooks.HookEvent<PreEventHook>("Function Deferred.Target.Hooked", [](PreEventHook& hook) {
    Journal().push_back("pre " + hook.Function->GetName());
  });
  hooks.HookInternal<PostInternalHook>("Function Deferred.Target.Internal",
                                       [](PostInternalHook&) { Journal().push_back("post internal"); });
  // A name may come from a mod: its lines quote it escaped.
  hooks.HookEvent<PreEventHook>("Function Deferred.Target.Mis\nspelt\xE2\x80\xA8",
                                [](PreEventHook&) { Journal().push_back("never"); });
  EXPECT_NE(id, 0u);
  // A deferred line joins the record kind and the name with no space between them, for example
  // PreEvent directly followed by the function's full name.
  EXPECT_EQ(log.count_containing("HOOK_DEFERRED:   [EVENT] PreEventFunction Deferred.Target.Hooked"), 1u);
  EXPECT_EQ(log.count_containing("HOOK_DEFERRED:   [INTRN] PostInternalFunction Deferred.Target.Internal"), 1u);
  // The expected text carries the name's control characters as escape sequences rather than raw
  // bytes.
  EXPECT_EQ(log.count("HOOK_DEFERRED:   [EVENT] PreEventFunction Deferred.Target.Mis\\nspelt\\u2028"), 1u);

  // Two requesters, one name: a single count once the table loads. An
  // unblock before then finds nothing and the block still lands.
  for (const hooktest::CallPath& path : hooktest::kCallPaths) {
    SCOPED_TRACE(path.tag);
    const std::string name = blockedName(path);
    // Both requests for the same name succeed and each logs its own deferred line. After the table
    // loads they still make only one count.
    EXPECT_TRUE((hooks.*path.blockByName)(name));
    EXPECT_TRUE((hooks.*path.blockByName)(name));
    EXPECT_EQ(log.count_containing(std::string("BLOCK_DEFERRED:  [") + path.tag + "] " + name), 2u);
    // The unblock returns 0 because the name does not yet resolve to any object, which the NOT
    // FOUND line confirms.
    EXPECT_EQ((hooks.*path.unblock)(name), 0);
    EXPECT_EQ(log.count_containing(std::string("UNBLOCK_IMMEDIATE: [") + path.tag + "] NOT FOUND: " + name), 1u);
  }

  // Nothing is intercepted yet.
  Journal().clear();
  CallEvent(subject, hooked);
  callBlocked();
  EXPECT_THAT(Journal(), ElementsAre("native Function Deferred.Target.Hooked",
                                     "native Function Deferred.Target.BlockedEVENT",
                                     "native Function Deferred.Target.BlockedINTRN"));

  // Announcing without usable tables changes nothing.
  hooks.NotifyGObjectsLoaded();
  // The first announcement is refused because both table pointers are still null.
  EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (Classes::UObject::GObjects == nullptr || Classes::FName::GNames == nullptr)"), 1u);
  Classes::TRawArray<Classes::UObject*> empty{};
  sdktest::BindStandin();
  // A non-null but empty array gets past the first guard and fails the second, which checks Data.
  Classes::UObject::GObjects = &empty;
  hooks.NotifyGObjectsLoaded();
  EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (Classes::UObject::GObjects->Data == nullptr || Classes::FName::GNames->Data == nullptr)"), 1u);
  // After both refused announcements ready stays false, so every deferred request is still
  // pending.
  EXPECT_FALSE(hooks.ready());

  // The table loads. Subscribers of the announcement find the manager ready
  // and hook at once.
  sdktest::BindStandin();
  int announced = 0;
  // This subscriber runs inside NotifyGObjectsLoaded, after the manager has become ready.
  eventmgr::instance().subscribe<events::hook_gobjects_loaded>([&](const events::hook_gobjects_loaded&) {
    ++announced;
    EXPECT_TRUE(hooks.ready());
    // A hook made here attaches immediately rather than joining the deferred list, as the two Late
    // log checks below show.
    hooks.HookEvent<PreEventHook>("Function Deferred.Target.Late", [](PreEventHook&) { Journal().push_back("pre late"); });
  });
  hooks.NotifyGObjectsLoaded();
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(log.count_containing("HOOK_IMMEDIATE:  [EVENT] Function Deferred.Target.Hooked"), 1u);
  EXPECT_EQ(log.count_containing("HOOK_IMMEDIATE:  [INTRN] Function Deferred.Target.Internal"), 1u);
  // The misspelt deferred hook now fails lookup, is logged once as not found, and never fires.
  EXPECT_EQ(log.count("HOOK_IMMEDIATE:  [EVENT] NOT FOUND: Function Deferred.Target.Mis\\nspelt\\u2028"), 1u);
  EXPECT_EQ(log.count_containing("BLOCK_IMMEDIATE: [EVENT] Function Deferred.Target.BlockedEVENT"), 1u);
  EXPECT_EQ(log.count_containing("BLOCK_IMMEDIATE: [INTRN] Function Deferred.Target.BlockedINTRN"), 1u);
  EXPECT_EQ(log.count_containing("INIT_LAZY_HOOKS: [DONE] Set up all deferred hooks."), 1u);
  EXPECT_EQ(log.count_containing("HOOK_IMMEDIATE:  [EVENT] Function Deferred.Target.Late"), 1u);
  EXPECT_EQ(log.count_containing("HOOK_DEFERRED:   [EVENT] PreEventFunction Deferred.Target.Late"), 0u);

  Journal().clear();
  CallEvent(subject, hooked);
  CallInternal(subject, internal);
  callBlocked();
  CallEvent(subject, late);
  // The blocked functions add no lines here, because each path's single count skips their native
  // body.
  EXPECT_THAT(Journal(), ElementsAre("pre Hooked", "native Function Deferred.Target.Hooked",
                                     "native Function Deferred.Target.Internal", "post internal", "pre late",
                                     "native Function Deferred.Target.Late"));

  // One count for the two requests: the first unblock lifts it, the second
  // finds nothing to lift.
  for (std::size_t i = 0; i < blocked.size(); ++i) {
    const hooktest::CallPath& path = hooktest::kCallPaths[i];
    SCOPED_TRACE(path.tag);
    // Two deferred block requests for one name became a count of 1, not 2.
    EXPECT_EQ((hooks.*path.count)(blocked[i]->ObjectIndex), 1);
    EXPECT_EQ((hooks.*path.unblock)(blockedName(path)), blocked[i]->ObjectIndex);
    // The second unblock still returns the object index, even though it finds no count left to
    // lift.
    EXPECT_EQ((hooks.*path.unblock)(blockedName(path)), blocked[i]->ObjectIndex);
    EXPECT_EQ((hooks.*path.count)(blocked[i]->ObjectIndex), 0);
  }
  Journal().clear();
  callBlocked();
  EXPECT_THAT(Journal(), ElementsAre("native Function Deferred.Target.BlockedEVENT",
                                     "native Function Deferred.Target.BlockedINTRN"));

  // Unpatches the entry points that this test attached.
  hooks.release();
}

}  // namespace
