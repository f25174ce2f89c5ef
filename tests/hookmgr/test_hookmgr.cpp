// Hooks and blocks on a loaded object table: the Pre and Post events around
// the engine's call, block counts, failures inside subscribers, and the
// interception's own life cycle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "core/eventmgr/events.h"
#include "core/modulemgr/imodule.h"
#include "core/ptrmgr/ptrmgr.h"
#include "detour/held_transaction.h"
#include "hookmgr/hook_fixture.h"
#include "intercept/fault_injection.h"
#include "sdk/engine/object_cache.h"
#include "support/log_capture.h"
#include "support/pacing_clock.h"

namespace {

using namespace tarnivelle;
using ::testing::ElementsAre;
using hooktest::CallEvent;
using hooktest::CallInternal;
using hooktest::DefineFunction;
using hooktest::Journal;

// Subscribers here throw many times a second: no line of theirs waits.
const bool kPacingClockInstalled = (tarnivelle::testing::PacingClock::Install(), true);

// The subject every call runs on; the table is loaded and both
// interceptions are attached, as at the end of the engine's start.
Classes::UObject* Subject() {
  // The lambda runs only once, on first use. So the world reset, address resolution, attach and
  // announcement happen for whichever test asks first, and every later test reuses that state with
  // new, uniquely named functions.
  static Classes::UObject* const subject = [] {
    standin::World& world = standin::World::Get();
    world.Reset();
    sdktest::BindStandin();
    world.AddClass("Class HookTest.Target");
    EXPECT_TRUE(hooktest::ResolveAddresses({ptr::unreal_uobject_processevent, ptr::unreal_uobject_processinternal}));
    eventmgr::instance().initialize();
    EXPECT_TRUE(hookmgr::instance().attach());
    // The table is announced before the subject is added, so the subject is created on an already
    // loaded table, like every function defined later.
    hookmgr::instance().NotifyGObjectsLoaded();
    return sdktest::Sdk(world.AddObject("Target HookTest.Subject"));
  }();
  // Runs on every call, so each test starts with an empty journal.
  Journal().clear();
  return subject;
}

template <class T>
std::function<void(T&)> Note(std::string text) {
  // The text is captured by value, so the subscriber stays valid after the caller's string is
  // gone.
  return [text](T&) { Journal().push_back(text); };
}

TEST(HookedCall, PreAndPostEventsRunAroundTheEngine) {
  Classes::UObject* subject = Subject();
  const std::string name = "Function HookTest.Target.Doubles";
  Classes::UFunction* function = DefineFunction(name, [](void* params, void* result) {
    *static_cast<int*>(result) = *static_cast<int*>(params) * 2;
  });
  int params = 1;
  int result = 0;

  // The Pre subscriber writes 21 through Params, which changes the caller's params. The native
  // code then doubles 21 rather than 1, and the Post subscriber reads 42.
  hookmgr::instance().HookEvent<PreEventHook>(name, [&](PreEventHook& hook) {
    Journal().push_back("pre");
    EXPECT_EQ(hook.Caller, subject);
    EXPECT_EQ(hook.Function, function);
    *static_cast<int*>(hook.Params) = 21;  // the engine sees the change
  });
  hookmgr::instance().HookEvent<PostEventHook>(name, [&](PostEventHook& hook) {
    Journal().push_back("post " + std::to_string(*static_cast<int*>(hook.Result)));
    EXPECT_EQ(hook.Params, &params);
    hook.Result = nullptr;  // a subscriber's own copy: the next one is unaffected
  });
  hookmgr::instance().HookEvent<PostEventHook>(name, [&](PostEventHook& hook) {
    // This check would fail if the previous subscriber's nulling of Result had reached this
    // record.
    EXPECT_EQ(hook.Result, &result);
  });
  CallEvent(subject, function, &params, &result);

  EXPECT_THAT(Journal(), ElementsAre("pre", "native " + name, "post 42"));
}

TEST(HookedCall, PreAndPostInternalRunAroundTheEngine) {
  Classes::UObject* subject = Subject();
  const std::string name = "Function HookTest.Target.ScriptOnly";
  Classes::UFunction* function = DefineFunction(name);
  int locals = 5;
  int result = 0;

  hookmgr::instance().HookInternal<PreInternalHook>(name, [&](PreInternalHook& hook) {
    Journal().push_back("pre");
    EXPECT_EQ(hook.Caller, subject);
    // On the Internal path the function and the locals arrive through the frame in Stack, not as
    // direct fields of the record.
    EXPECT_EQ(hook.Stack->Node, function);
    EXPECT_EQ(hook.Stack->Locals, reinterpret_cast<uint8_t*>(&locals));
  });
  hookmgr::instance().HookInternal<PostInternalHook>(name, [&](PostInternalHook& hook) {
    Journal().push_back("post");
    EXPECT_EQ(hook.Result, &result);
  });
  CallInternal(subject, function, &locals, &result);

  EXPECT_THAT(Journal(), ElementsAre("pre", "native " + name, "post"));
}

TEST(HookedCall, AnUnhookedCallReachesTheEngineUnchanged) {
  Classes::UObject* subject = Subject();
  int seen = 0;
  Classes::UFunction* function = DefineFunction("Function HookTest.Target.Plain", [&](void* params, void*) {
    seen = *static_cast<int*>(params);
  });
  int params = 7;
  CallEvent(subject, function, &params);
  CallInternal(subject, function, &params);
  EXPECT_EQ(seen, 7);
  // Two native lines, one for each path, and no Pre or Post line, because Plain has no
  // subscribers.
  EXPECT_EQ(Journal().size(), 2u);
}

TEST(HookedCall, ASubscriberThatCallsAHookedFunctionNestsItsEvents) {
  Classes::UObject* subject = Subject();
  Classes::UFunction* outer = DefineFunction("Function HookTest.Target.Outer");
  Classes::UFunction* inner = DefineFunction("Function HookTest.Target.Inner");
  hookmgr::instance().HookEvent<PreEventHook>("Function HookTest.Target.Outer", [&](PreEventHook&) {
    Journal().push_back("pre outer");
    // Calling Inner from inside Outer's Pre runs Inner's whole Pre, native, Post sequence before
    // Outer's own native body runs.
    CallEvent(subject, inner);
  });
  hookmgr::instance().HookEvent<PreEventHook>("Function HookTest.Target.Inner", Note<PreEventHook>("pre inner"));
  hookmgr::instance().HookEvent<PostEventHook>("Function HookTest.Target.Inner", Note<PostEventHook>("post inner"));
  CallEvent(subject, outer);
  EXPECT_THAT(Journal(), ElementsAre("pre outer", "pre inner", "native Function HookTest.Target.Inner",
                                     "post inner", "native Function HookTest.Target.Outer"));
}

// Functions side by side, across word boundaries of the hooked-index test,
// and functions made after thousands more objects, beyond the size the
// test had: only the hooked ones publish, whenever they were hooked.
TEST(HookedCall, OnlyHookedFunctionsPublishAsTheObjectTableGrows) {
  Classes::UObject* subject = Subject();
  std::vector<Classes::UFunction*> functions;
  auto define = [&](int count) {
    for (int i = 0; i < count; ++i) {
      functions.push_back(DefineFunction("Function HookTest.Target.Row" + std::to_string(functions.size())));
    }
  };
  auto hook = [&](std::size_t row) {
    hookmgr::instance().HookEvent<PreEventHook>(functions[row]->GetFullName(), Note<PreEventHook>("pre " + std::to_string(row)));
  };
  auto callAll = [&] {
    Journal().clear();
    for (Classes::UFunction* function : functions) CallEvent(subject, function);
    std::vector<std::string> pres;
    for (const std::string& line : Journal()) {
      if (line.rfind("pre ", 0) == 0) pres.push_back(line);
    }
    return pres;
  };
  define(70);
  // Five rows out of the first seventy are hooked. The other 65 must pass through without writing
  // a Pre line.
  for (std::size_t row : {0u, 31u, 32u, 33u, 64u}) hook(row);
  // 5000 filler objects push the object indexes of the next three functions far beyond those of
  // the first 70.
  for (int i = 0; i < 5000; ++i) standin::World::Get().AddObject("Target HookTest.Filler_" + std::to_string(i));
  define(3);
  EXPECT_THAT(callAll(), ElementsAre("pre 0", "pre 31", "pre 32", "pre 33", "pre 64"));
  // Row 71 is one of the functions defined after the table grew, and it is hooked only now.
  hook(71);
  EXPECT_THAT(callAll(), ElementsAre("pre 0", "pre 31", "pre 32", "pre 33", "pre 64", "pre 71"));
  // 73 native lines plus the 6 Pre lines from the last round.
  EXPECT_EQ(Journal().size(), 73u + 6u);  // every engine function ran
}

// A record copied out of its Pre event names a call that is over, or not
// the one being published: it blocks nothing.
TEST(HookedCall, ARecordKeptPastItsPreEventBlocksNothing) {
  Classes::UObject* subject = Subject();
  const std::string kept = "Function HookTest.Target.Kept";
  const std::string other = "Function HookTest.Target.Other";
  Classes::UFunction* keptFunction = DefineFunction(kept);
  Classes::UFunction* otherFunction = DefineFunction(other);
  std::optional<PreEventHook> saved;
  hookmgr& hooks = hookmgr::instance();
  // Copying the record out of its subscriber keeps it alive after its Pre event has ended.
  hooks.HookEvent<PreEventHook>(kept, [&](PreEventHook& hook) { saved = hook; });
  // Here the kept record is used inside another call's Pre event, which is not the call the record
  // names.
  hooks.HookEvent<PreEventHook>(other, [&](PreEventHook&) { EXPECT_FALSE(saved->BlockThisCall()); });
  CallEvent(subject, keptFunction);
  ASSERT_TRUE(saved.has_value());

  tarnivelle::testing::LogCapture log;
  EXPECT_FALSE(saved->BlockThisCall());
  CallEvent(subject, otherFunction);
  // Two guard lines: one from the direct BlockThisCall above, and one from inside Other's Pre
  // subscriber.
  EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (call == 0 || call != openPre_.call)"), 2u);
  EXPECT_THAT(Journal(), ElementsAre("native " + kept, "native " + other));
}

TEST(Registration, AMisspeltNameLogsOnceStillGivesAnIdAndNeverFires) {
  Classes::UObject* subject = Subject();
  Classes::UFunction* function = DefineFunction("Function HookTest.Target.Spelt");
  tarnivelle::testing::LogCapture log;
  // No object has this name, yet the subscription is still made on the bus and given an id.
  const std::uint32_t id = hookmgr::instance().HookEvent<PreEventHook>("Function HookTest.Target.Speled",
                                                                       Note<PreEventHook>("fired"));
  CallEvent(subject, function);

  EXPECT_NE(id, 0u);
  EXPECT_EQ(log.count_containing("HOOK_IMMEDIATE:  [EVENT] NOT FOUND: Function HookTest.Target.Speled"), 1u);
  EXPECT_THAT(Journal(), ElementsAre("native Function HookTest.Target.Spelt"));
  // A successful unsubscribe shows that the id names a live subscription.
  EXPECT_TRUE(eventmgr::instance().unsubscribe(id));
}

TEST(Registration, TwoSpellingsOfOneFunctionShareAnEntryAndTheLastFires) {
  Classes::UObject* subject = Subject();
  Classes::UFunction* function = DefineFunction("Function HookTest.Target.Cased");
  hookmgr::instance().HookEvent<PreEventHook>("Function HookTest.Target.Cased", Note<PreEventHook>("as defined"));
  // This name differs from the first only in case, so it resolves to the same entry. Only the
  // later subscriber, "lower", fires.
  hookmgr::instance().HookEvent<PreEventHook>("Function hooktest.target.cased", Note<PreEventHook>("lower"));
  CallEvent(subject, function);
  EXPECT_THAT(Journal(), ElementsAre("lower", "native Function HookTest.Target.Cased"));
}

// The block tests run over both call paths.
class BothPaths : public ::testing::TestWithParam<hooktest::CallPath> {
 protected:
  // A function of its own for each test and path: hook tables outlive tests.
  std::string Name(const std::string& stem) const {
    // Appending the tag keeps the EVENT and INTRN instances on separate functions.
    return "Function HookTest.Target." + stem + GetParam().tag;
  }
  std::int32_t Count(const Classes::UFunction* function) const {
    return (hookmgr::instance().*GetParam().count)(function->ObjectIndex);
  }
};

// The instances are named after each path's tag.
INSTANTIATE_TEST_SUITE_P(Hooks, BothPaths, ::testing::ValuesIn(hooktest::kCallPaths),
                         [](const auto& info) { return std::string(info.param.tag); });

TEST_P(BothPaths, CountsDecideWhetherTheEngineRunsAndPostIsAlwaysPublished) {
  struct Step {
    bool block;
    std::int32_t count;
    bool engineRuns;
  };
  // Counts follow the steps. Block, block, unblock leaves 1, so the engine is still skipped. The
  // fourth step brings the count to 0, and the fifth unblock finds nothing to lower.
  const Step steps[] = {
      {true, 1, false}, {true, 2, false},  {false, 1, false},
      {false, 0, true}, {false, 0, true},  // a surplus unblock changes nothing
  };
  const hooktest::CallPath& path = GetParam();
  Classes::UObject* subject = Subject();
  const std::string name = Name("Blocked");
  Classes::UFunction* function = DefineFunction(name);
  path.hook(false, name, [](void*) { Journal().push_back("post"); });
  hookmgr& hooks = hookmgr::instance();
  int stepNumber = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(++stepNumber);
    Journal().clear();
    // Block and unblock both return the function's object index, even when the unblock finds the
    // count already at 0.
    EXPECT_EQ((hooks.*(step.block ? path.block : path.unblock))(name), function->ObjectIndex);
    EXPECT_EQ(Count(function), step.count);
    path.call(subject, function, nullptr, nullptr);
    if (step.engineRuns) {
      EXPECT_THAT(Journal(), ElementsAre("native " + name, "post"));
    } else {
      // Post is published even when the count skips the engine.
      EXPECT_THAT(Journal(), ElementsAre("post"));
    }
  }
}

// Each call carries its parameter: 1 and 4 call the function again from
// their Pre subscriber (with 2 and 5); then 1 and 5 block the call they see.
TEST_P(BothPaths, BlockThisCallSkipsOnlyTheCallItSees) {
  const hooktest::CallPath& path = GetParam();
  Classes::UObject* subject = Subject();
  const std::string name = Name("SkipOne");
  Classes::UFunction* function = DefineFunction(name);
  path.hookPre(name, [&](const std::function<bool()>& blockThisCall, void* params) {
    const int call = *static_cast<int*>(params);
    Journal().push_back("pre " + std::to_string(call));
    if (call == 1 || call == 4) {
      int inner = call + 1;
      // The nested call, with inner set to call + 1, runs completely inside the outer Pre
      // subscriber before blockThisCall is used.
      path.call(subject, function, &inner, nullptr);
    }
    if (call == 1 || call == 5) {
      // After the nested call has finished, blockThisCall still targets the call whose Pre is
      // running: 1 skips itself, not 2.
      EXPECT_TRUE(blockThisCall());
    }
  });
  path.hook(false, name, [](void* params) { Journal().push_back("post " + std::to_string(*static_cast<int*>(params))); });
  // Call 1 nests 2, which runs the engine, and then blocks itself. Call 3 runs normally. Call 4
  // nests 5, which blocks itself, and then 4 runs the engine.
  for (int call : {1, 3, 4}) path.call(subject, function, &call, nullptr);
  const std::string native = "native " + name;
  EXPECT_THAT(Journal(), ElementsAre("pre 1", "pre 2", native, "post 2", "post 1",  // the outer call skipped
                                     "pre 3", native, "post 3",                     // nothing left blocked
                                     "pre 4", "pre 5", "post 5", native, "post 4"));
  // A skipped call leaves no count behind.
  EXPECT_EQ(Count(function), 0);
}

// Module A blocks each call in Pre and notes its Post; module B throws in
// Pre or in Post. Whichever the bus calls first, A runs in both: the call
// is skipped, and only that call.
TEST_P(BothPaths, AThrowingSubscriberKeepsTheOthersPrePostPairs) {
  struct Case {
    bool throwInPre;
    bool throwerFirst;  // B subscribes before A
  };
  const Case cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  const hooktest::CallPath& path = GetParam();
  int caseNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.throwInPre ? "Pre" : "Post")
                                      << (c.throwerFirst ? ", B first" : ", A first"));
    Classes::UObject* subject = Subject();
    // Each case gets a new, numbered function, so it starts with no subscribers left over from
    // earlier cases.
    const std::string name = Name("Guarded" + std::to_string(++caseNumber));
    Classes::UFunction* function = DefineFunction(name);
    std::vector<std::uint32_t> ids;
    std::uint32_t thrower = 0;
    auto subscribeB = [&] {
      for (bool pre : {true, false}) {
        // Capturing c and pre makes B throw in exactly one of its two subscriptions.
        ids.push_back(path.hook(pre, name, [&c, pre](void*) {
          Journal().push_back(pre ? "B pre" : "B post");
          if (pre == c.throwInPre) throw std::runtime_error("boom");
        }));
        // thrower keeps the id of the subscription that throws, so the log line can be matched by
        // its id.
        if (pre == c.throwInPre) thrower = ids.back();
      }
    };
    if (c.throwerFirst) subscribeB();
    ids.push_back(path.hookPre(name, [&](const std::function<bool()>& blockThisCall, void*) {
      Journal().push_back("A pre");
      // A blocks every call it sees and ignores the result.
      blockThisCall();
    }));
    ids.push_back(path.hook(false, name, [&](void*) { Journal().push_back("A post"); }));
    if (!c.throwerFirst) subscribeB();

    tarnivelle::testing::LogCapture log;
    path.call(subject, function, nullptr, nullptr);
    // The order is left unchecked because the bus order follows the subscription order. Both Posts
    // still run and no native line appears, so A's block held whether B threw before A or after
    // it.
    EXPECT_THAT(Journal(), ::testing::UnorderedElementsAre("A pre", "B pre", "A post", "B post"));
    EXPECT_EQ(Count(function), 0);
    // Bus keys join Pre or Post, the path's kind and the function name, for example PreEvent
    // followed directly by the name.
    const std::string key = (c.throwInPre ? "Pre" : "Post") + (path.kind + name);
    EXPECT_EQ(log.count_containing("Subscriber " + std::to_string(thrower) + " of '" + key + "' threw: boom"), 1u);

    // Removing all four subscriptions leaves the call with no hook and no block, so only the
    // native line follows.
    for (std::uint32_t id : ids) EXPECT_TRUE(eventmgr::instance().unsubscribe(id));
    Journal().clear();
    path.call(subject, function, nullptr, nullptr);
    EXPECT_THAT(Journal(), ElementsAre("native " + name));
  }
}

class Blocker : public IModule {
 public:
  bool OnInit() override {
    ModuleBlockEvent("Function HookTest.Target.ModuleEvent");
    // No function has this name, so this block is refused and logged by the guard that the test
    // expects.
    ModuleBlockEvent("Function HookTest.Target.Nowhere");
    ModuleBlockInternal("Function HookTest.Target.ModuleInternal");
    return true;
  }
  const char* Name() const override { return "test_blocker"; }
};

TEST(Blocks, AModuleLiftsWhatItBlockedAtShutdown) {
  Classes::UObject* subject = Subject();
  Classes::UFunction* event = DefineFunction("Function HookTest.Target.ModuleEvent");
  Classes::UFunction* internal = DefineFunction("Function HookTest.Target.ModuleInternal");
  tarnivelle::testing::LogCapture log;
  Blocker module;
  ASSERT_TRUE(module.Init());
  EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (!tarnivelle::hookmgr::instance().BlacklistEvent(functionName))"), 1u);
  CallEvent(subject, event);
  CallInternal(subject, internal);
  EXPECT_TRUE(Journal().empty());

  // Shutdown lifts the blocks the module registered. The refused Nowhere block has nothing to
  // lift.
  module.Shutdown();
  CallEvent(subject, event);
  CallInternal(subject, internal);
  EXPECT_THAT(Journal(), ElementsAre("native Function HookTest.Target.ModuleEvent",
                                     "native Function HookTest.Target.ModuleInternal"));
  EXPECT_EQ(log.count_containing("UNBLOCK_IMMEDIATE: [EVENT] Function HookTest.Target.ModuleEvent"), 1u);
  EXPECT_EQ(log.count_containing("UNBLOCK_IMMEDIATE: [INTRN] Function HookTest.Target.ModuleInternal"), 1u);
  EXPECT_EQ(log.count_containing("Nowhere"), 1u);  // the refused block; nothing to lift
}

TEST(Interception, AFrameWithoutAFunctionNeverReachesTheEngine) {
  Classes::UObject* subject = Subject();
  standin::World::Get().ClearCalls();
  tarnivelle::testing::LogCapture log;
  // First a frame whose Node is null, then a null frame. Each fails a different guard, and neither
  // reaches the engine.
  CallInternal(subject, nullptr);
  standin::standin_ProcessInternal(reinterpret_cast<standin::UObject*>(subject), nullptr, nullptr);
  EXPECT_TRUE(standin::World::Get().Calls().empty());
  EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (stack->Node == nullptr)"), 1u);
  EXPECT_EQ(log.count_containing("GUARD_NOASSERT: (stack == nullptr)"), 1u);
}

TEST(Interception, APreSubscriberThatBlocksAndThrowsSkipsOnlyThatCall) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    const char* logged;
  };
  const Case cases[] = {
      {"Function HookTest.Target.ThrowsError", [] { throw std::runtime_error("boom"); }, "boom"},
      {"Function HookTest.Target.ThrowsOther", [] { throw 7; }, "unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Classes::UObject* subject = Subject();
    Classes::UFunction* function = DefineFunction(c.name);
    hookmgr& hooks = hookmgr::instance();
    const std::uint32_t pre = hooks.HookEvent<PreEventHook>(c.name, [&](PreEventHook& hook) {
      // The block is set before the throw, and it still holds after the throw.
      hook.BlockThisCall();
      c.thrower();
    });
    hooks.HookEvent<PostEventHook>(c.name, Note<PostEventHook>("post"));
    tarnivelle::testing::LogCapture log;
    CallEvent(subject, function);
    EXPECT_THAT(Journal(), ElementsAre("post"));
    // The log names the subscriber's id and the bus key. A thrown int is reported as "unknown
    // exception".
    EXPECT_EQ(log.count_containing("Subscriber " + std::to_string(pre) + " of 'PreEvent" + c.name + "' threw: " + c.logged), 1u);

    eventmgr::instance().unsubscribe(pre);
    Journal().clear();
    CallEvent(subject, function);
    // With the throwing subscriber gone, the engine runs again, so the block applied only to that
    // one call.
    EXPECT_THAT(Journal(), ElementsAre(std::string("native ") + c.name, "post"));
  }
}

TEST(Interception, AnEmptyCallbackIsReportedAndTheCallGoesOn) {
  Classes::UObject* subject = Subject();
  const std::string name = "Function HookTest.Target.EmptyCallback";
  Classes::UFunction* function = DefineFunction(name);
  // A null callback still gets an id. Invoking it is reported as a throw, and the rest of the call
  // goes on.
  const std::uint32_t empty = hookmgr::instance().HookEvent<PreEventHook>(name, nullptr);
  hookmgr::instance().HookEvent<PostEventHook>(name, Note<PostEventHook>("post"));
  tarnivelle::testing::LogCapture log;
  CallEvent(subject, function);
  EXPECT_THAT(Journal(), ElementsAre("native " + name, "post"));
  EXPECT_EQ(log.count_containing("Subscriber " + std::to_string(empty) + " of 'PreEvent" + name + "' threw"), 1u);
}

TEST(Lifecycle, ReleaseThenAttachKeepsEveryHookAndBlock) {
  Classes::UObject* subject = Subject();
  const std::string hookedName = "Function HookTest.Target.KeptHook";
  const std::string blockedName = "Function HookTest.Target.KeptBlock";
  Classes::UFunction* hooked = DefineFunction(hookedName);
  Classes::UFunction* blocked = DefineFunction(blockedName);
  hookmgr& hooks = hookmgr::instance();
  hooks.HookEvent<PreEventHook>(hookedName, Note<PreEventHook>("pre"));
  ASSERT_TRUE(hooks.BlacklistEvent(blockedName));
  ASSERT_EQ(Classes::ObjectCache::Instance().Get(hookedName), static_cast<Classes::UObject*>(hooked));

  hooks.release();
  // release empties the object cache, so the hooked name no longer resolves from it.
  EXPECT_EQ(Classes::ObjectCache::Instance().Get(hookedName), nullptr);
  CallEvent(subject, hooked);
  CallEvent(subject, blocked);
  EXPECT_THAT(Journal(), ElementsAre("native " + hookedName, "native " + blockedName));

  Journal().clear();
  // attach restores hooks and blocks registered before the release: Pre fires again and the
  // blocked call is skipped again.
  ASSERT_TRUE(hooks.attach());
  CallEvent(subject, hooked);
  CallEvent(subject, blocked);
  EXPECT_THAT(Journal(), ElementsAre("pre", "native " + hookedName));
  // Lifts the block so that later tests using the shared subject are not affected by it.
  hooks.UnregisterEventBlacklist(blockedName);
}

// The first bytes of the engine's two functions, where the jumps go.
std::vector<std::uint8_t> EngineEntries() {
  std::vector<std::uint8_t> bytes;
  for (const ptr::Key key : {ptr::unreal_uobject_processevent, ptr::unreal_uobject_processinternal}) {
    const auto* code = ptrmgr::instance().get<const std::uint8_t*>(key);
    // Copies 8 bytes from each entry, ProcessEvent first and then ProcessInternal, so the result
    // is 16 bytes.
    bytes.insert(bytes.end(), code, code + 8);
  }
  return bytes;
}

TEST(Lifecycle, AFailedAttachOrReleaseLeavesPointersAndCodeAsTheyWere) {
  struct Operation {
    const char* what;
    bool attachedBefore;
    void (*run)();
  };
  const Operation operations[] = {
      {"attach over an attached one", true, [] { EXPECT_FALSE(hookmgr::instance().attach()); }},
      {"release", true, [] { hookmgr::instance().release(); }},
      {"attach after a release", false, [] { EXPECT_FALSE(hookmgr::instance().attach()); }},
  };
  struct Failure {
    const char* what;
    bool held;  // another thread holds a transaction; else the commit fails
  };
  const Failure failures[] = {{"transaction held elsewhere", true}, {"commit fails", false}};

  Classes::UObject* subject = Subject();
  const std::string name = "Function HookTest.Target.Survives";
  Classes::UFunction* function = DefineFunction(name);
  hookmgr& hooks = hookmgr::instance();
  hooks.HookEvent<PreEventHook>(name, Note<PreEventHook>("pre event"));
  hooks.HookInternal<PreInternalHook>(name, Note<PreInternalHook>("pre internal"));
  // Hooks are made while attached. After release, unpatched records the engine's original bytes
  // for later comparison.
  hooks.release();
  const std::vector<std::uint8_t> unpatched = EngineEntries();
  auto callBoth = [&] {
    Journal().clear();
    CallEvent(subject, function);
    CallInternal(subject, function);
    return Journal();
  };
  const std::vector<std::string> intercepted = {"pre event", "native " + name, "pre internal", "native " + name};
  const std::vector<std::string> untouched = {"native " + name, "native " + name};

  for (const Failure& failure : failures) {
    for (const Operation& operation : operations) {
      SCOPED_TRACE(std::string(failure.what) + ", " + operation.what);
      if (operation.attachedBefore) {
        // Puts the manager in the state the operation expects before it runs.
        ASSERT_TRUE(hooks.attach());
      } else {
        hooks.release();
      }
      // The Real pointers are taken before the failing operation so they can be compared after it.
      ProcessEventFn* const event = hookmgr::ProcessEventInterception::Real();
      ProcessInternalFn* const internal = hookmgr::ProcessInternalInterception::Real();
      const std::vector<std::uint8_t> entries = EngineEntries();
      {
        std::optional<detourtest::HeldTransaction> held;
        if (failure.held) {
          // While held exists it occupies the transaction, until the end of this block.
          held.emplace();
        } else {
          // Makes commits fail with ERROR_ACCESS_DENIED until they are reset just after the
          // operation runs.
          intercept::testing::FailCommits(ERROR_ACCESS_DENIED);
        }
        tarnivelle::testing::LogCapture log;
        operation.run();
        // The reset comes before any check, so that a failed assertion cannot leave commits
        // failing for the attach further down.
        intercept::testing::FailCommits(NO_ERROR, 0);
        // The manager's line, and the one that says why.
        EXPECT_EQ(log.count_containing("[ERRR] Could not"), 2u);
        // Checked before any call: a pointer to the patched entry would
        // send the call into its own detour for ever.
        ASSERT_EQ(hookmgr::ProcessEventInterception::Real(), event);
        ASSERT_EQ(hookmgr::ProcessInternalInterception::Real(), internal);
        // The failed operation left the code bytes of both entries exactly as they were.
        EXPECT_EQ(EngineEntries(), entries);
        // After a failed release the interception still works. After a failed attach, calls stay
        // unhooked.
        EXPECT_EQ(callBoth(), operation.attachedBefore ? intercepted : untouched);
      }
      // Once the obstacle is gone both work again, and release restores the
      // engine's own code.
      ASSERT_TRUE(hooks.attach());
      EXPECT_EQ(callBoth(), intercepted);
      hooks.release();
      // After release, the bytes match those recorded before the loop.
      EXPECT_EQ(EngineEntries(), unpatched);
      EXPECT_EQ(callBoth(), untouched);
    }
  }
  // Leaves the manager attached for the tests that follow, which reuse the shared Subject state.
  EXPECT_TRUE(hooks.attach());
}

TEST(Lifecycle, TheTableIsAnnouncedOnlyOnce) {
  Subject();
  int announced = 0;
  const std::uint32_t id =
      eventmgr::instance().subscribe<events::hook_gobjects_loaded>([&](const events::hook_gobjects_loaded&) { ++announced; });
  tarnivelle::testing::LogCapture log;
  hookmgr::instance().NotifyGObjectsLoaded();
  // Neither a repeated announcement nor a direct InitializeAllLazyHooks reaches subscribers once
  // the table is loaded.
  hookmgr::instance().InitializeAllLazyHooks();
  EXPECT_EQ(announced, 0);
  EXPECT_EQ(log.count_containing("INIT_LAZY_HOOKS: [ERRR] Called with GObjects already loaded. Aborting."), 1u);
  EXPECT_EQ(log.count_containing("INIT_LAZY_HOOKS: [DONE]"), 0u);
  eventmgr::instance().unsubscribe(id);
}

}  // namespace
