// What the host makes for a mod's handlers (a hooked call's arguments and
// each mod's own copy of them, a game event's record) is made where a
// failure stays with that making: whichever mod's call made the engine call
// the hooked function or publish the event, and however little room a mod
// has left, no Lua error of it reaches the caller's call, the engine or the
// process. Through the real script-call interception and the real bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "scriptmgr/hooked_world.h"
#include "scriptmgr/mod_fixture.h"
#include "scriptmgr/starving_allocator.h"

namespace {

using modtest::ModTest;
using modtest::Ping;
using modtest::Starvation;

Classes::UObject* g_menu = nullptr;
Classes::UFunction* g_initVsMenu = nullptr;

// The two ways the host calls a mod's handlers for something another mod's
// call may have set off.
struct SetOff {
  const char* what;
  // Lua: subscribes the local function `handler` to it.
  const char* subscribe;
  void (*trigger)();
  // The line that says a mod's handler was not called, its arguments not made.
  const char* unmade;
};
const SetOff kSetOffs[] = {
    {"Hook", "vntr.hook.post('VantorGame.R_GFx_MainMenu.InitVsMenu', 'handler', handler)",
     [] { hooktest::CallInternal(g_menu, g_initVsMenu); },
     "DispatchCallback: LUA ERROR: Callbacks for event 'VantorGame.R_GFx_MainMenu.InitVsMenu' in module '"},
    {"GameEvent", "vntr.server.on('ping', handler)", [] { tarnivelle::eventmgr::instance().publish(Ping{}); },
     "(LUA) EVENT CALLBACK ERROR: Mod '"},
};

class MadeArguments : public ModTest {
 protected:
  static void SetUpTestSuite() {
    modtest::MakeHookedWorld([](standin::World& world) {
      world.AddClass("Class VantorGame.R_GFx_MainMenu");
      g_menu = sdktest::Sdk(world.AddObject("R_GFx_MainMenu MadeArguments.Menu"));
      g_initVsMenu = hooktest::DefineFunction("Function VantorGame.R_GFx_MainMenu.InitVsMenu");
    });
  }
  static void TearDownTestSuite() { modtest::ReleaseHookedWorld(); }

  tarnivelle::scriptmgr::Limits Limits() const override {
    return WithoutTimeBound({.memoryBytes = 4u << 20, .instructions = 1'000'000});
  }
  void SetUp() override {
    ModTest::SetUp();
    host_->RegisterLuaEvent<Ping>("ping");
  }
  void TearDown() override {
    GiveBack();
    ModTest::TearDown();
  }

  // A mod that counts its handler's calls in `seen`, with `rest` after it,
  // given the test's functions: trigger() sets off `way`; fill() leaves the
  // account of the running call no room at all (collected first, then
  // charged all it has left as engine memory, until GiveBack).
  std::string LoadCounting(const std::string& name, const SetOff& way, const std::string& rest = "") {
    const std::string id = Load(WriteMod(name, "seen = 0\nlocal function handler(args) seen = seen + 1 end\n" +
                                                   std::string(way.subscribe) + "\n" + rest));
    EXPECT_FALSE(id.empty()) << name;
    if (id.empty()) return id;
    sol::table environment = host_->modules().at(id).environment;
    environment.set_function("trigger", way.trigger);
    environment.set_function("fill", [this](sol::this_state lua) {
      lua_gc(lua, LUA_GCCOLLECT);
      tarnivelle::ScriptMemory& memory = host_->memory();
      const std::size_t room = memory.current()->limit - memory.current()->used;
      if (tarnivelle::ScriptMemory::Account* account = memory.ChargeEngine(lua, room)) filled_.emplace_back(account, room);
    });
    return id;
  }
  void GiveBack() {
    for (const auto& [account, bytes] : filled_) host_->memory().Credit(account, bytes);
    filled_.clear();
  }
  int Seen(const std::string& id) { return Global(id, "seen").as<int>(); }
  // The log's last lines, for a failed check's message.
  std::string Tail() const {
    const std::vector<std::string> texts = log_.texts();
    std::string tail;
    for (std::size_t i = texts.size() > 20 ? texts.size() - 20 : 0; i < texts.size(); ++i) tail += texts[i] + "\n";
    return tail;
  }

  std::vector<std::pair<tarnivelle::ScriptMemory::Account*, std::size_t>> filled_;
};

// Who set it off: the full mod's own call, or the engine (the bus) with no
// mod's code running.
struct NoRoomCase {
  const SetOff* way;
  bool fromItsCall;
};

class NoRoom : public MadeArguments, public ::testing::WithParamInterface<NoRoomCase> {};

// A mod with no room left sets off a hooked call or an event (or the engine
// does while it has none) that it and another mod handle: what the host
// makes for the call is its own, what each mod gets is paid for by that mod.
// So the other mod's handler runs; the full mod's is not called, with one
// line; the full mod's own call goes on to its end; nothing is unloaded; and
// the state's stack is as it was, whether what was made was used or not.
TEST_P(NoRoom, OnlyTheModWithoutRoomMissesItsCall) {
  const SetOff& way = *GetParam().way;
  const std::string full = LoadCounting("full.lua", way,
                                        "done = false\n"
                                        "vntr.events.register('fill', 'fill', function() fill() end)\n"
                                        "vntr.events.register('go', 'go', function() fill() trigger() done = true end)\n");
  const std::string other = LoadCounting("other.lua", way);
  ASSERT_FALSE(full.empty());
  ASSERT_FALSE(other.empty());
  lua_State* state = host_->lua().lua_state();
  const int top = lua_gettop(state);
  if (GetParam().fromItsCall) {
    Dispatch("custom_event", "go");
  } else {
    Dispatch("custom_event", "fill");
    way.trigger();
  }
  EXPECT_EQ(lua_gettop(state), top);
  ASSERT_TRUE(host_->modules().contains(full)) << Tail();
  ASSERT_TRUE(host_->modules().contains(other)) << Tail();
  if (GetParam().fromItsCall) {
    EXPECT_TRUE(Global(full, "done").as<bool>()) << Tail();
  }
  EXPECT_EQ(Seen(other), 1);
  EXPECT_EQ(Seen(full), 0);
  EXPECT_EQ(log_.count_containing(way.unmade), 1u) << Tail();
  EXPECT_EQ(log_.count_containing(std::string(way.unmade) + full), 1u) << Tail();
  EXPECT_EQ(log_.count_containing("not enough memory"), 1u) << Tail();
  // Given room again, it is called as before.
  GiveBack();
  way.trigger();
  EXPECT_EQ(lua_gettop(state), top);
  EXPECT_EQ(Seen(full), 1);
  EXPECT_EQ(Seen(other), 2);
}

const NoRoomCase kCases[] = {{&kSetOffs[0], true}, {&kSetOffs[0], false}, {&kSetOffs[1], true}, {&kSetOffs[1], false}};

INSTANTIATE_TEST_SUITE_P(Ways, NoRoom, ::testing::ValuesIn(kCases), [](const ::testing::TestParamInfo<NoRoomCase>& info) {
  return std::string(info.param.way->what) + (info.param.fromItsCall ? "FromItsCall" : "FromTheEngine");
});

class StarvedMaking : public MadeArguments, public ::testing::WithParamInterface<SetOff> {};

// A mod's call sets off a hooked call or an event that two other mods
// handle, with the registry full and the n-th block made after that refused,
// for every n until nothing the host makes is: the call always ends with its
// own result, the state's stack is as it was, and then every handler runs.
TEST_P(StarvedMaking, TheCallersCallEndsWithItsOwnResult) {
  const SetOff& way = GetParam();
  const std::string caller = LoadCounting("caller.lua", way);
  ASSERT_FALSE(caller.empty());
  sol::table environment = host_->modules().at(caller).environment;
  std::vector<std::string> handlers = {LoadCounting("a.lua", way), LoadCounting("b.lua", way)};
  lua_State* state = host_->lua().lua_state();
  for (int allowed = 0;; ++allowed) {
    SCOPED_TRACE(allowed);
    ASSERT_LT(allowed, 300);
    // A handler whose own call ran out is unloaded, as any mod that runs out
    // is: the next round has it again.
    for (std::size_t i = 0; i < handlers.size(); ++i) {
      if (!host_->modules().contains(handlers[i])) handlers[i] = LoadCounting(i == 0 ? "a.lua" : "b.lua", way);
    }
    const int seenBefore = Seen(handlers[0]) + Seen(handlers[1]);
    const std::size_t failedBefore = log_.count_containing("ERROR");
    const int top = lua_gettop(state);
    std::string result;
    {
      Starvation starvation(state);
      environment.set_function("starve", [&starvation, allowed](sol::this_state lua) { starvation.Starve(lua, allowed); });
      result = Do(caller, "starve() trigger()");
    }
    EXPECT_EQ(result, "ok") << Tail();
    EXPECT_EQ(lua_gettop(state), top);
    if (log_.count_containing("ERROR") == failedBefore && Seen(handlers[0]) + Seen(handlers[1]) == seenBefore + 2) break;
  }
  way.trigger();
  for (const std::string& id : handlers) EXPECT_GE(Seen(id), 1);
  EXPECT_EQ(Do(caller, "x = FVector(1, 2, 3).Y + GObjects[1]:GetName():len()"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Ways, StarvedMaking, ::testing::ValuesIn(kSetOffs),
                         [](const ::testing::TestParamInfo<SetOff>& info) { return std::string(info.param.what); });

}  // namespace
