// The object-table bootstrap: binding the engine globals, announcing the
// loaded table from UGameEngine::Init before the engine's own Init runs, and
// following the world info. The failure tests come first: once the table is
// announced the interception manager stays ready for the process.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/eventmgr/events.h"
#include "core/ptrmgr/ptrmgr.h"
#include "hookmgr/hook_fixture.h"
#include "intercept/detours.h"
#include "intercept/fault_injection.h"
#include "modules/common/bootstrap_unreal_sdk/module.h"
#include "sdk/classes/engine.h"
#include "support/log_capture.h"

namespace {

using namespace tarnivelle;
namespace bootstrap = modules::common::bootstrap_unreal_sdk;

#define ENGINE_KEYS                                                                                  \
  ptr::unreal_appmalloc, ptr::unreal_apprealloc, ptr::unreal_appfree, ptr::unreal_uobject_addtoroot,      \
      ptr::unreal_fname_names, ptr::unreal_uobject_gobjobjects, ptr::unreal_gcmdline,                     \
      ptr::unreal_uobject_processevent, ptr::unreal_uobject_processinternal

std::uint32_t EngineInit(standin::UObject* engine) { return standin::standin_UGameEngine_Init(engine); }

// Someone else's interception of UGameEngine::Init, which makes the
// module's own attach fail.
std::uint32_t Other(Original<bootstrap::UGameEngineInitFn> engineInit, Classes::UObject* engine) {
  return engineInit(engine);
}
using OtherDetour = EngineDetour<bootstrap::UGameEngineInitFn, &Other>;

std::string Hex(const void* address) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address)));
  return text;
}

TEST(Bootstrap, InitFailsCleanlyWhenItCannotTakeOverTheEngine) {
  const auto* engineInit = reinterpret_cast<const void*>(&standin::standin_UGameEngine_Init);
  struct Case {
    const char* what;
    std::function<void()> before;
    std::function<void()> after;
    std::string logged;
    bool detour;  // the interception itself failed, and the module says so
  };
  const Case cases[] = {
      {"no engine addresses", [] { ptrmgr::instance().clear(); }, nullptr,
       "GUARD_NOASSERT: (Classes::Real_UObject_AddToRoot == nullptr)", false},
      {"no UGameEngine::Init", [] { ASSERT_TRUE(hooktest::ResolveAddresses({ENGINE_KEYS})); }, nullptr,
       "GUARD_NOASSERT: (engineInit == nullptr)", false},
      {"a transaction already open",
       [] {
         ASSERT_TRUE(hooktest::ResolveAddresses({ENGINE_KEYS, ptr::unreal_ugameengine_init}));
         ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
       },
       [] { DetourTransactionAbort(); }, "ENGINE_DETOUR:   [ERRR] Could not begin intercepting UGameEngine::Init (",
       true},
      {"UGameEngine::Init already taken",
       [] {
         ASSERT_TRUE(hooktest::ResolveAddresses({ENGINE_KEYS, ptr::unreal_ugameengine_init}));
         ASSERT_TRUE(OtherDetour::Attach(reinterpret_cast<bootstrap::UGameEngineInitFn*>(&standin::standin_UGameEngine_Init),
                                         "someone else's Init"));
       },
       [] { ASSERT_TRUE(OtherDetour::Detach()); },
       "ENGINE_DETOUR:   [ERRR] Could not intercept UGameEngine::Init: function " + Hex(engineInit) +
           ": it is intercepted already, or is a trampoline",
       true},
      {"the commit fails",
       [] {
         ASSERT_TRUE(hooktest::ResolveAddresses({ENGINE_KEYS, ptr::unreal_ugameengine_init}));
         intercept::testing::FailCommits(ERROR_ACCESS_DENIED);
       },
       [] { intercept::testing::FailCommits(NO_ERROR, 0); },
       "ENGINE_DETOUR:   [ERRR] Could not commit the interception of UGameEngine::Init (5).", true},
  };
  standin::World::Get().Reset();
  standin::World::Get().LoadScriptPackages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.before();
    tarnivelle::testing::LogCapture log;
    bootstrap::Module module;
    EXPECT_FALSE(module.Init());
    if (c.after) c.after();
    EXPECT_EQ(log.count_containing(c.logged), 1u);
    EXPECT_EQ(log.count_containing("bootstrap_unreal_sdk: Could not attach engine Init detour."), c.detour ? 1u : 0u);
    EXPECT_FALSE(bootstrap::EngineInitDetour::attached());

    // Nothing is attached, so Shutdown has nothing to do, and the engine's
    // Init runs untouched.
    module.Shutdown();
    EXPECT_EQ(EngineInit(nullptr), 1u);
    EXPECT_EQ(log.count_containing("BOOTSTRAP:"), 0u);
  }
}

TEST(Bootstrap, TheLoadedTableIsAnnouncedBeforeTheEngineInitialises) {
  standin::World& world = standin::World::Get();
  world.Reset();
  world.LoadScriptPackages();
  ASSERT_TRUE(hooktest::ResolveAddresses({ENGINE_KEYS, ptr::unreal_ugameengine_init}));
  eventmgr::instance().initialize();
  ASSERT_TRUE(hookmgr::instance().attach());

  tarnivelle::testing::LogCapture log;
  bootstrap::Module module;
  ASSERT_TRUE(module.Init());
  EXPECT_EQ(Classes::UObject::GObjects, reinterpret_cast<void*>(&standin::standin_GObjObjects));
  EXPECT_EQ(Classes::FName::GNames, reinterpret_cast<void*>(&standin::standin_GNames));
  EXPECT_EQ(Classes::globals::cmd_line, standin::standin_GCmdLine);
  EXPECT_EQ(reinterpret_cast<void*>(Classes::Real_appRealloc), reinterpret_cast<void*>(&standin::standin_appRealloc));
  EXPECT_EQ(log.count_containing("HOOK_DEFERRED:   [EVENT] PreEventFunction Engine.WorldInfo.PreBeginPlay"), 1u);

  // A missing or empty table: said loudly, and the engine still initialises.
  Classes::TRawArray<Classes::UObject*> empty{};
  Classes::UObject::GObjects = &empty;
  EXPECT_EQ(EngineInit(nullptr), 1u);
  Classes::UObject::GObjects = nullptr;
  EXPECT_EQ(EngineInit(nullptr), 1u);
  EXPECT_EQ(log.count_containing("BOOTSTRAP:       [CRIT] Found ZERO GObjects at UGameEngine::Init! Hooking fill fail!"), 1u);
  EXPECT_EQ(log.count_containing("BOOTSTRAP:       [CRIT] No GObjects Pointer at UGameEngine::Init! Hooking fill fail!"), 1u);
  EXPECT_FALSE(hookmgr::instance().ready());

  // The engine's Init made a world; start again from the loaded packages.
  world.Reset();
  world.LoadScriptPackages();
  Classes::UObject::GObjects = reinterpret_cast<Classes::TRawArray<Classes::UObject*>*>(&standin::standin_GObjObjects);
  const std::int32_t loaded = standin::standin_GObjObjects.Count;
  int announced = 0;
  eventmgr::instance().subscribe<events::hook_gobjects_loaded>([&](const events::hook_gobjects_loaded&) {
    ++announced;
    EXPECT_EQ(world.Find("WorldInfo TheWorld.PersistentLevel.WorldInfo_0"), nullptr);  // Init has not run
  });
  EXPECT_EQ(EngineInit(nullptr), 1u);
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(log.count_containing("BOOTSTRAP:       [DONE] Found " + std::to_string(loaded) + " GObjects at UGameEngine::Init"), 1u);
  EXPECT_EQ(log.count_containing("HOOK_IMMEDIATE:  [EVENT] Function Engine.WorldInfo.PreBeginPlay"), 1u);

  // Worlds that begin play: one with a game info becomes current, one
  // without changes nothing.
  auto* info = reinterpret_cast<standin::AWorldInfo*>(world.Find("WorldInfo TheWorld.PersistentLevel.WorldInfo_0"));
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->Game, nullptr);
  auto* preBeginPlay = world.FindFunction("Function Engine.WorldInfo.PreBeginPlay");
  std::uint8_t noParameters = 0;
  standin::CallProcessEvent(info, preBeginPlay, &noParameters);
  EXPECT_EQ(Classes::globals::world_info, reinterpret_cast<Classes::AWorldInfo*>(info));
  EXPECT_EQ(Classes::globals::game_info, reinterpret_cast<Classes::UObject*>(info->Game));
  standin::UObject* emptyWorld = world.AddObject("WorldInfo TheWorld.PersistentLevel.WorldInfo_7");
  standin::CallProcessEvent(emptyWorld, preBeginPlay, &noParameters);
  EXPECT_EQ(Classes::globals::world_info, reinterpret_cast<Classes::AWorldInfo*>(info));

  // A second Init counts again and announces nothing.
  EXPECT_EQ(EngineInit(nullptr), 1u);
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(log.count_containing("BOOTSTRAP:       [DONE] Found"), 2u);

  EXPECT_EQ(log.count_containing("GUARD_NOASSERT"), 0u);

  // A removal whose commit fails leaves the interception working; the next
  // Shutdown removes it.
  intercept::testing::FailCommits(ERROR_ACCESS_DENIED);
  module.Shutdown();
  intercept::testing::FailCommits(NO_ERROR, 0);
  EXPECT_EQ(log.count_containing("bootstrap_unreal_sdk: Could not detach engine Init detour."), 1u);
  EXPECT_TRUE(bootstrap::EngineInitDetour::attached());
  EXPECT_EQ(EngineInit(nullptr), 1u);
  EXPECT_EQ(log.count_containing("BOOTSTRAP:       [DONE] Found"), 3u);

  // Shut down twice: detached once, and the engine's Init is its own again.
  module.Shutdown();
  module.Shutdown();
  EXPECT_EQ(EngineInit(nullptr), 1u);
  EXPECT_EQ(log.count_containing("BOOTSTRAP:       [DONE] Found"), 3u);
  EXPECT_FALSE(bootstrap::EngineInitDetour::attached());
  EXPECT_EQ(log.count_containing("Could not detach"), 1u);
  hookmgr::instance().release();
}

}  // namespace
