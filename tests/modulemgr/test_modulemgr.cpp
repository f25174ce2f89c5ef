/*
 * Drives ModuleManager, ModuleRegistry and the IModule lifecycle with ProbeModule, which records
 * what happened to it in a Probe that outlives it and follows a Behaviour that makes init or
 * shutdown succeed, fail or throw after filling its books with subscriptions and blocks. The
 * fixture starts a fresh event manager and module manager for each test and swaps the
 * block-lifting handlers for recorders, so g_unblocked shows which blocks the framework lifted and
 * in what order. Deliver publishes one Ping, so delivery counts show which subscriptions are still
 * alive. Log lines are captured and compared word for word.
 */
#include "core/modulemgr/modulemgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/eventmgr/eventmgr.h"
#include "core/modulemgr/module_registry.h"
#include "support/log_capture.h"

namespace {

using namespace tarnivelle;
using tarnivelle::testing::LogCapture;

struct Ping {};
// Every subscription and every publish uses this one key, so one Deliver adds exactly one to each
// live subscription's count.
constexpr const char* kKey = "PreEventFunction Test.Module.Ping";

// What a module did and what happened to it, kept outside the module so it
// can be read after the module is gone.
struct Probe {
  int inits = 0;
  int shutdowns = 0;
  int deliveries = 0;
  // Set by the destructor, so a test can tell that the manager deleted the module and not merely
  // refused it.
  bool destroyed = false;
};

// Tests fill it positionally as {initSucceeds, shutdownSucceeds, subscriptions, eventBlocks,
// internalBlocks}; Behaviour{false} is a module whose init fails and which has empty books, and
// the throwers are set by name afterwards.
struct Behaviour {
  bool initSucceeds = true;
  bool shutdownSucceeds = true;
  int subscriptions = 0;
  std::vector<std::string> eventBlocks;
  std::vector<std::string> internalBlocks;
  // Called at the end of OnInit (after the books are filled) and in
  // OnShutdown; a thrower makes the module fail there.
  void (*initThrows)() = nullptr;
  void (*shutdownThrows)() = nullptr;
};

class ProbeModule : public IModule {
 public:
  // The Probe is held by reference, so each test declares it before the module and releases the
  // manager before the Probe goes out of scope.
  ProbeModule(std::string name, Probe& probe, Behaviour behaviour = {})
      : name_(std::move(name)), probe_(probe), behaviour_(std::move(behaviour)) {}
  ~ProbeModule() override { probe_.destroyed = true; }

  bool OnInit() override {
    ++probe_.inits;
    // Each id goes into the inherited SubscriptionIds, the books the framework undoes; the lambda
    // captures the probe, not the module, so counting needs no live module.
    for (int i = 0; i < behaviour_.subscriptions; ++i) {
      Probe* probe = &probe_;
      SubscriptionIds.push_back(
          eventmgr::instance().subscribe<Ping>(kKey, [probe](const Ping&) { ++probe->deliveries; }));
    }
    // As the blocking operations record a block that took effect.
    BlockedEventFunctions.insert(BlockedEventFunctions.end(), behaviour_.eventBlocks.begin(),
                                 behaviour_.eventBlocks.end());
    BlockedInternalFunctions.insert(BlockedInternalFunctions.end(), behaviour_.internalBlocks.begin(),
                                    behaviour_.internalBlocks.end());
    // Runs after the books are filled, so a throw here leaves subscriptions and blocks for the
    // framework to undo.
    if (behaviour_.initThrows) behaviour_.initThrows();
    return behaviour_.initSucceeds;
  }
  bool OnShutdown() override {
    ++probe_.shutdowns;
    // A thrower here means OnShutdown never returns, so its books must be undone by the framework
    // regardless.
    if (behaviour_.shutdownThrows) behaviour_.shutdownThrows();
    return behaviour_.shutdownSucceeds;
  }
  const char* Name() const override { return name_.c_str(); }

 private:
  std::string name_;
  Probe& probe_;
  Behaviour behaviour_;
};

// The blocks lifted through the framework, in order.
std::vector<std::string> g_unblocked;

class ModuleFramework : public ::testing::Test {
 protected:
  void SetUp() override {
    eventmgr::instance().initialize();
    ModuleManager::instance().initialize();
    g_unblocked.clear();
    // Replaces the lifting of a block with a recorder; the value returned is passed back to the
    // framework unchanged.
    IModule::block_release().event = [](const std::string& name) {
      g_unblocked.push_back("event " + name);
      return 1;
    };
    IModule::block_release().internal = [](const std::string& name) {
      g_unblocked.push_back("internal " + name);
      return 1;
    };
  }
  void TearDown() override {
    // Modules are released before the event manager that holds their subscriptions, and the
    // handlers are reset afterwards so later tests record nothing.
    ModuleManager::instance().release();
    eventmgr::instance().release();
    IModule::block_release() = {};
  }

  // Publishing by key with a pointer; each live subscription on kKey adds one delivery to its
  // probe.
  int Deliver() {
    Ping ping;
    eventmgr::instance().publish(kKey, &ping);
    return 0;
  }
};

TEST_F(ModuleFramework, ShutdownUndoesTheBooksExactly) {
  Probe probe, bystander;
  // A subscriber outside any module, to show that a shutdown removes only the module's own
  // subscriptions.
  eventmgr::instance().subscribe<Ping>(kKey, [&](const Ping&) { ++bystander.deliveries; });
  auto& manager = ModuleManager::instance();
  {
    LogCapture capture;
    manager.LoadModule(std::make_unique<ProbeModule>(
        "test_books", probe, Behaviour{true, true, 2, {"Function A.B.E1", "Function A.B.E2"}, {"Function A.B.I1"}}));
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"LOAD_MODULE:     [PREP] test_books",
                                                         "LOAD_MODULE:     [DONE] test_books"}));
  }
  EXPECT_TRUE(manager.IsLoaded("test_books"));
  Deliver();
  EXPECT_EQ(probe.deliveries, 2);

  LogCapture capture;
  manager.release();
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"UNLOAD_MODULE:   [PREP] test_books",
                                                       "IModule::Shutdown - test_books.",
                                                       "UNLOAD_MODULE:   [DONE] test_books", "Shut down."}));
  EXPECT_TRUE(probe.destroyed);
  EXPECT_EQ(probe.shutdowns, 1);
  // Event blocks are lifted before internal ones, each in the order the module listed them.
  EXPECT_EQ(g_unblocked, (std::vector<std::string>{"event Function A.B.E1", "event Function A.B.E2",
                                                   "internal Function A.B.I1"}));
  Deliver();
  EXPECT_EQ(probe.deliveries, 2);     // its subscriptions are gone
  // The bystander counts both publishes: 1 before release and 2 after it.
  EXPECT_EQ(bystander.deliveries, 2);  // nobody else's
  EXPECT_FALSE(manager.initialized());
  EXPECT_EQ(manager.LoadedCount(), 0u);
}

// Init returns false with three subscriptions and two blocks already recorded; the module is
// deleted without OnShutdown, and its blocks are lifted anyway.
TEST_F(ModuleFramework, AFailedInitLeavesNothingBehind) {
  Probe probe;
  LogCapture capture;
  ModuleManager::instance().LoadModule(std::make_unique<ProbeModule>(
      "test_fails", probe, Behaviour{false, true, 3, {"Function A.B.E"}, {"Function A.B.I"}}));
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"LOAD_MODULE:     [PREP] test_fails",
                                                       "Failed to initialize module test_fails",
                                                       "LOAD_MODULE:     [FAIL] test_fails"}));
  EXPECT_TRUE(probe.destroyed);
  EXPECT_EQ(probe.shutdowns, 0);
  EXPECT_FALSE(ModuleManager::instance().IsLoaded("test_fails"));
  EXPECT_EQ(g_unblocked, (std::vector<std::string>{"event Function A.B.E", "internal Function A.B.I"}));
  Deliver();
  EXPECT_EQ(probe.deliveries, 0);

  // Release writes no UNLOAD lines for it.
  LogCapture releaseCapture;
  ModuleManager::instance().release();
  // The failed module was never counted as loaded, so release has nothing to unload and writes
  // only its closing line.
  EXPECT_EQ(releaseCapture.texts(), std::vector<std::string>{"Shut down."});
}

// Driven directly, without the manager: an OnShutdown that returns false leaves initialized()
// true, yet its block is lifted and its subscription is gone.
TEST_F(ModuleFramework, AFailedShutdownStillLosesItsBooks) {
  Probe probe;
  ProbeModule module("test_sticky", probe, Behaviour{true, false, 1, {"Function A.B.E"}, {}});
  ASSERT_TRUE(module.Init());
  module.Shutdown();
  EXPECT_TRUE(module.initialized());
  EXPECT_EQ(g_unblocked, std::vector<std::string>{"event Function A.B.E"});
  Deliver();
  EXPECT_EQ(probe.deliveries, 0);
}

// Each refused call logs, at error level, the condition that refused it: a Shutdown before Init or
// after a Shutdown logs (bInitialized == false), and a second Init logs (bInitialized). Three
// refusals give the three lines in call order.
TEST_F(ModuleFramework, GuardsRefuseASecondInitAndAShutdownWithoutInit) {
  Probe probe;
  ProbeModule module("test_guard", probe, Behaviour{true, true, 1, {}, {}});
  LogCapture capture;
  module.Shutdown();  // never initialised
  ASSERT_TRUE(module.Init());
  EXPECT_FALSE(module.Init());
  EXPECT_EQ(probe.inits, 1);
  module.Shutdown();
  EXPECT_FALSE(module.initialized());
  module.Shutdown();  // again: refused, nothing more happens
  EXPECT_EQ(probe.shutdowns, 1);

  const auto lines = capture.lines();
  std::vector<std::string> guards;
  for (const auto& line : lines) {
    // rfind from position 0 is a prefix test, and the text is cut at " at " so only the condition
    // is compared.
    if (line.text.rfind("GUARD_NOASSERT: (", 0) == 0) {
      EXPECT_EQ(line.level, spdlog::level::err);
      guards.push_back(line.text.substr(0, line.text.find(" at ")));
    }
  }
  EXPECT_EQ(guards, (std::vector<std::string>{"GUARD_NOASSERT: (bInitialized == false)",
                                              "GUARD_NOASSERT: (bInitialized)",
                                              "GUARD_NOASSERT: (bInitialized == false)"}));
}

// Initialised outside the manager and then loaded: the guard refuses the second Init, the manager
// deletes the module, and its subscription from the first Init is dropped, so nothing is
// delivered.
TEST_F(ModuleFramework, ASecondInitThroughTheManagerDropsTheModulesBooks) {
  Probe probe;
  auto module = std::make_unique<ProbeModule>("test_twice", probe, Behaviour{true, true, 1, {}, {}});
  ASSERT_TRUE(module->Init());
  ModuleManager::instance().LoadModule(std::move(module));  // Init refused by the guard
  EXPECT_TRUE(probe.destroyed);
  Deliver();
  EXPECT_EQ(probe.deliveries, 0);
}

// A second module under a loaded key is refused with one warning before its Init runs and is
// deleted; the first keeps its single subscription and is released once, lifting its one block.
TEST_F(ModuleFramework, ASecondModuleUnderALoadedKeyIsRefusedAndTheLoadedOneStays) {
  Probe loaded, second;
  auto& manager = ModuleManager::instance();
  manager.LoadModule(std::make_unique<ProbeModule>("test_same_key", loaded, Behaviour{true, true, 1, {"Function A.B.E"}, {}}));
  LogCapture capture;
  manager.LoadModule(std::make_unique<ProbeModule>("test_same_key", second, Behaviour{true, true, 1, {"Function A.B.E"}, {}}));

  EXPECT_EQ(capture.texts(), std::vector<std::string>{"LOAD_MODULE:     [FAIL] test_same_key is already loaded"});
  EXPECT_EQ(capture.lines().at(0).level, spdlog::level::warn);
  EXPECT_EQ(second.inits, 0);
  EXPECT_TRUE(second.destroyed);
  EXPECT_FALSE(loaded.destroyed);
  EXPECT_EQ(manager.LoadedCount(), 1u);
  // One publish reaches one module, and that one is alive.
  Deliver();
  EXPECT_EQ(loaded.deliveries, 1);
  EXPECT_EQ(second.deliveries, 0);

  // The loaded one is shut down once at release, its books with it.
  manager.release();
  EXPECT_EQ(loaded.shutdowns, 1);
  EXPECT_TRUE(loaded.destroyed);
  EXPECT_EQ(g_unblocked, std::vector<std::string>{"event Function A.B.E"});
  Deliver();
  EXPECT_EQ(loaded.deliveries, 1);
}

// Registering twice under one key deletes the module stored first. LoadModules logs the member
// count and the set's hash first, reports unregistered names as missing and loads the rest one by
// one; only the first two lines' positions are checked.
TEST_F(ModuleFramework, SetsLoadRegisteredModulesAndNameTheMissingOnes) {
  Probe a, b, stored;
  ModuleRegistry::instance().Register(std::make_unique<ProbeModule>("test_set_a", stored));
  ModuleRegistry::instance().Register(std::make_unique<ProbeModule>("test_set_a", a));  // replaces
  EXPECT_TRUE(stored.destroyed);
  ModuleRegistry::instance().Register(std::make_unique<ProbeModule>("test_set_b", b, Behaviour{false}));

  const ModuleSet set{"test_set_a", "test_set_b", "test_set_missing"};
  LogCapture capture;
  ModuleManager::instance().LoadModules(set);
  const auto texts = capture.texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], "LOAD_BULK:       [PREP] ModuleSetLoad: 3 modules");
  EXPECT_EQ(texts[1], "LOAD_BULK:       [PREP] ModuleSetHash: " + ModuleSetHash(set));
  EXPECT_EQ(capture.count("LOAD_BULK:       [FAIL] No module named 'test_set_missing'"), 1u);
  EXPECT_EQ(capture.count("LOAD_MODULE:     [DONE] test_set_a"), 1u);
  EXPECT_EQ(capture.count("LOAD_MODULE:     [FAIL] test_set_b"), 1u);
  EXPECT_TRUE(ModuleManager::instance().IsLoaded("test_set_a"));
  EXPECT_FALSE(ModuleManager::instance().IsLoaded("test_set_b"));

  // Taken out once: the key stays empty and is treated as missing.
  EXPECT_FALSE(ModuleRegistry::instance().Contains("test_set_a"));
  // Loading took test_set_a out of the registry, so loading it again reports it as missing and
  // a.inits stays 1.
  ModuleManager::instance().LoadModules({"test_set_a"});
  EXPECT_EQ(capture.count("LOAD_BULK:       [FAIL] No module named 'test_set_a'"), 1u);
  EXPECT_EQ(a.inits, 1);
}

// What a module may throw: a standard exception, and anything else.
const struct Thrower {
  const char* name;
  void (*raise)();
  const char* text;  // as the log reports it
} kThrowers[] = {
    // What it throws may quote outside input: the line quotes it escaped.
    {"standard exception", [] { throw std::runtime_error("engine\nnot ready"); }, "engine\\nnot ready"},
    {"other type", [] { throw 42; }, "unknown exception"},
};

// Twenty good modules and one that throws in OnInit after two subscriptions and two blocks: the
// set still loads all 20, the thrower is deleted with one ERRR and one FAIL line, its two blocks
// are lifted, and each good module gets exactly one delivery.
TEST_F(ModuleFramework, AModuleThatThrowsInInitIsLeftOutAndTheSetGoesOn) {
  constexpr int kGood = 20;
  for (const Thrower& thrower : kThrowers) {
    SCOPED_TRACE(thrower.name);
    g_unblocked.clear();
    std::vector<Probe> good(kGood);
    Probe bad;
    ModuleSet set;
    for (int i = 0; i < kGood; ++i) {
      const std::string name = std::string("test_good_").append(std::to_string(i));
      ModuleRegistry::instance().Register(std::make_unique<ProbeModule>(name, good[i], Behaviour{true, true, 1}));
      set.insert(name);
    }
    Behaviour throwing{true, true, 2, {"Function A.B.E"}, {"Function A.B.I"}};
    throwing.initThrows = thrower.raise;
    ModuleRegistry::instance().Register(std::make_unique<ProbeModule>("test_thrower", bad, throwing));
    set.insert("test_thrower");

    LogCapture capture;
    ModuleManager::instance().LoadModules(set);

    EXPECT_EQ(ModuleManager::instance().LoadedCount(), static_cast<std::size_t>(kGood));
    EXPECT_FALSE(ModuleManager::instance().IsLoaded("test_thrower"));
    for (int i = 0; i < kGood; ++i) EXPECT_EQ(good[i].inits, 1) << i;
    EXPECT_EQ(bad.inits, 1);
    EXPECT_TRUE(bad.destroyed);
    EXPECT_EQ(capture.count(std::string("LOAD_MODULE:     [ERRR] test_thrower: ") + thrower.text), 1u);
    EXPECT_EQ(capture.count("LOAD_MODULE:     [FAIL] test_thrower"), 1u);
    // What it subscribed and blocked before throwing is undone; the
    // others' subscriptions stay.
    EXPECT_EQ(g_unblocked, (std::vector<std::string>{"event Function A.B.E", "internal Function A.B.I"}));
    Deliver();
    EXPECT_EQ(bad.deliveries, 0);
    for (int i = 0; i < kGood; ++i) EXPECT_EQ(good[i].deliveries, 1) << i;

    // Release and initialize again so the next thrower starts with an empty manager, and the good
    // modules are deleted before their probes go out of scope.
    ModuleManager::instance().release();
    ModuleManager::instance().initialize();
  }
}

// Six other modules and one that throws in OnShutdown: release still shuts down and deletes all
// seven, logs ERRR and FAIL but no DONE for the thrower, ends with "Shut down.", and lifts the
// thrower's block.
TEST_F(ModuleFramework, AShutdownThatThrowsDoesNotKeepTheOthersFromShuttingDown) {
  for (const Thrower& thrower : kThrowers) {
    SCOPED_TRACE(thrower.name);
    g_unblocked.clear();
    // Several modules on each side of the thrower, whatever order the
    // manager keeps them in.
    std::vector<Probe> others(6);
    Probe bad;
    for (std::size_t i = 0; i < others.size(); ++i) {
      ModuleManager::instance().LoadModule(
          std::make_unique<ProbeModule>(std::string("test_other_").append(std::to_string(i)), others[i], Behaviour{true, true, 1}));
    }
    Behaviour throwing{true, true, 1, {"Function A.B.E"}, {}};
    throwing.shutdownThrows = thrower.raise;
    ModuleManager::instance().LoadModule(std::make_unique<ProbeModule>("test_thrower", bad, throwing));
    ASSERT_EQ(ModuleManager::instance().LoadedCount(), others.size() + 1);

    LogCapture capture;
    ModuleManager::instance().release();

    for (std::size_t i = 0; i < others.size(); ++i) {
      EXPECT_EQ(others[i].shutdowns, 1) << i;
      EXPECT_TRUE(others[i].destroyed) << i;
    }
    EXPECT_EQ(bad.shutdowns, 1);
    EXPECT_TRUE(bad.destroyed);
    EXPECT_EQ(capture.count(std::string("UNLOAD_MODULE:   [ERRR] test_thrower: ") + thrower.text), 1u);
    EXPECT_EQ(capture.count("UNLOAD_MODULE:   [FAIL] test_thrower"), 1u);
    EXPECT_EQ(capture.count("UNLOAD_MODULE:   [DONE] test_thrower"), 0u);
    ASSERT_FALSE(capture.texts().empty());
    EXPECT_EQ(capture.texts().back(), "Shut down.");
    // Its books are undone all the same: nothing reaches a deleted module.
    EXPECT_EQ(g_unblocked, std::vector<std::string>{"event Function A.B.E"});
    Deliver();
    EXPECT_EQ(bad.deliveries, 0);
    EXPECT_EQ(ModuleManager::instance().LoadedCount(), 0u);
    EXPECT_FALSE(ModuleManager::instance().initialized());

    // Initialised again for the next thrower and for TearDown's release.
    ModuleManager::instance().initialize();
  }
}

// Overrides Init directly, where ProbeModule overrides OnInit.
class StaticModule : public InitOnlyModule {
 public:
  bool Init() override { return true; }
  const char* Name() const override { return "test_static_registration"; }
};
TARNIVELLE_REGISTER_MODULE(StaticModule);

// The registration is in the registry before any test body has registered it.
TEST_F(ModuleFramework, ModulesRegisterBeforeMain) {
  EXPECT_TRUE(ModuleRegistry::instance().Contains("test_static_registration"));
  ModuleManager::instance().LoadModules({"test_static_registration"});
  EXPECT_TRUE(ModuleManager::instance().IsLoaded("test_static_registration"));
}

// Initialising a manager that holds a module logs the reset, unloads the module with the usual
// lines, then logs "Initializing."; a release of an already released manager logs only "Shut
// down."
TEST_F(ModuleFramework, InitializeTwiceResetsAndReleaseTwiceOnlySaysShutDown) {
  Probe probe;
  ModuleManager::instance().LoadModule(std::make_unique<ProbeModule>("test_reset", probe));
  LogCapture capture;
  ModuleManager::instance().initialize();
  EXPECT_TRUE(probe.destroyed);
  EXPECT_EQ(capture.texts(), (std::vector<std::string>{"Already initialized! Resetting.",
                                                       "UNLOAD_MODULE:   [PREP] test_reset",
                                                       "IModule::Shutdown - test_reset.",
                                                       "UNLOAD_MODULE:   [DONE] test_reset", "Shut down.",
                                                       "Initializing."}));
  ModuleManager::instance().release();
  LogCapture second;
  ModuleManager::instance().release();
  EXPECT_EQ(second.texts(), std::vector<std::string>{"Shut down."});
}

}  // namespace
