// What the host keeps for a mod between its calls: handlers, hooks and event
// subscriptions, each bounded per mod, under names of a sane length; the
// lines that quote a mod's text; and a mod whose load fails in any way,
// a failed allocation included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "scriptmgr/hooked_world.h"
#include "scriptmgr/mod_fixture.h"
#include "support/allocation_fault.h"
#include "support/pacing_clock.h"

namespace {

using modtest::ModTest;
using modtest::Ping;
using ::testing::HasSubstr;
using ::testing::Not;
using tarnivelle::scriptmgr;

// The paced lines of this program read a clock that moves only when a test
// says so while it holds it.
const bool kPacingClock = (tarnivelle::testing::PacingClock::Install(), true);

// More functions than a mod may hook, and an object table large enough
// that a walk of it shows in a small budget.
constexpr int kFunctions = 300;
std::string FunctionName(int i) { return "Bound.Test.F" + std::to_string(i); }

class Registrations : public ModTest {
 protected:
  static void SetUpTestSuite() {
    modtest::MakeHookedWorld([](standin::World&) {
      for (int i = 1; i <= kFunctions; ++i) hooktest::DefineFunction("Function " + FunctionName(i));
    });
  }
  static void TearDownTestSuite() { modtest::ReleaseHookedWorld(); }

  void SetUp() override {
    ModTest::SetUp();
    host_->RegisterLuaEvent<Ping>("ping");
  }

  // The lines holding `part`, and their bytes.
  std::vector<std::string> Lines(const std::string& part) const {
    std::vector<std::string> found;
    for (const auto& line : log_.lines()) {
      if (line.text.find(part) != std::string::npos) found.push_back(line.text);
    }
    return found;
  }
};

// ------------------------------------------------------------ bounds

TEST_F(Registrations, EachKindIsBoundedPerModWithOneLineWhenReached) {
  struct Case {
    const char* kind;
    std::string statement;  // registers one, numbered i, that adds 1 to `calls`
    std::string again;      // registers the first one again, under its name
    std::size_t (*kept)(Registrations& test, const std::string& id);
  };
  const auto indexed = [](Registrations& test, const std::string&) { return test.host_->IndexedCallbacks(); };
  const auto pinged = [](Registrations& test, const std::string& id) {
    const int before = test.Global(id, "calls").as<int>();
    tarnivelle::eventmgr::instance().publish(Ping{});
    return static_cast<std::size_t>(test.Global(id, "calls").as<int>() - before);
  };
  const Case cases[] = {
      {"handlers", "vntr.events.register('tick', 'h' .. i, function() calls = calls + 1 end)",
       "vntr.events.register('tick', 'h1', function() end)", indexed},
      {"hooks", "vntr.hook.post('Bound.Test.F' .. i, 'h' .. i, function() calls = calls + 1 end)",
       "vntr.hook.post('Bound.Test.F1', 'h1', function() end)", indexed},
      {"event subscriptions", "vntr.server.on('ping', function() calls = calls + 1 end)", "", pinged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string id = Load(WriteMod("many.lua", "calls = 0\nfor i = 1, " + std::to_string(kFunctions) + " do " +
                                                         c.statement + " end\n" + c.again + "\ndone = true\n"),
                                true);
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(Global(id, "done").as<bool>());
    EXPECT_EQ(c.kept(*this, id), scriptmgr::kMaxRegistrations);
    EXPECT_EQ(log_.count("Mod '" + id + "' reached its bound of 256 " + c.kind + ": further ones are refused"), 1u);
    // Another mod has a bound of its own.
    const std::string other = Load(WriteMod("other.lua", "calls = 0\nfor i = 1, 3 do " + c.statement + " end\n"), true);
    ASSERT_FALSE(other.empty());
    host_->UnloadMod(id);
    EXPECT_EQ(c.kept(*this, other), 3u);
    host_->UnloadMod(other);
  }
}

TEST_F(Registrations, NamesLongerThanTheCapAreRefusedWithAShortLine) {
  const std::string id = Load(WriteMod(
      "names.lua", "local big = ('n'):rep(1 << 20)\n"
                   "local long = ('x'):rep(257)\n"
                   "vntr.events.register(big, 'cb', function() end)\n"
                   "vntr.events.register('tick', long, function() end)\n"
                   "vntr.hook.post('Bound.Test.F1' .. big, 'cb', function() end)\n"
                   "vntr.events.register(('y'):rep(256), ('z'):rep(256), function() end)\n"));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(host_->IndexedCallbacks(), 1u);  // only the one of 256 bytes
  EXPECT_TRUE(host_->HasCallbacks("custom_event", std::string(256, 'y')));
  const auto refused = Lines("bytes is refused (at most 256)");
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_THAT(refused[0], HasSubstr("a name of 1048576 bytes is refused"));
  EXPECT_THAT(refused[1], HasSubstr("a name of 257 bytes is refused"));
  EXPECT_THAT(refused[2], HasSubstr("a name of 1048589 bytes is refused"));
  for (const auto& line : refused) EXPECT_LT(line.size(), 600u) << line.substr(0, 100);
}

TEST_F(Registrations, LinesQuotingAModsTextAreShortEscapedAndCapped) {
  const std::string id = Load(WriteMod(
      "quoted.lua", "local big = ('B'):rep(10) .. '\\n' .. ('B'):rep(300)\n"
                    "vntr.events.register('tick', 'events', function()\n"
                    "  for i = 1, 1000 do vntr.server.on(big .. i, function() end) end\n"
                    "end)\n"
                    "vntr.events.register('tock', 'callbacks', function()\n"
                    "  for i = 1, 1000 do vntr.events.unregister('tick', big .. i) end\n"
                    "end)\n"));
  ASSERT_FALSE(id.empty());
  Dispatch("custom_event", "tick");
  Dispatch("custom_event", "tock");
  for (const char* part : {"Unknown Lua event 'BBBB", "has no callback 'BBBB"}) {
    SCOPED_TRACE(part);
    const auto lines = Lines(part);
    ASSERT_FALSE(lines.empty());
    std::size_t bytes = 0;
    for (const auto& line : lines) {
      bytes += line.size();
      EXPECT_LT(line.size(), 600u);
      EXPECT_THAT(line, HasSubstr("'BBBBBBBBBB\\nBBBB"));
      EXPECT_THAT(line, HasSubstr("... (31"));
      EXPECT_THAT(line, Not(HasSubstr("\n")));
      EXPECT_EQ(line.back(), '\'');  // the quote closes
    }
    // Within what one call of the mod may write.
    EXPECT_LE(bytes, 16u << 10);
  }
  EXPECT_GE(log_.count_containing("messages of print and error left out"), 1u);
}

TEST_F(Registrations, AnErrorQuotingTheModsSourceIsOneShortLine) {
  // Lua's message names what was called: a key with a line break, a name of
  // 100,000 bytes.
  const std::string id = Load(WriteMod(
      "errors.lua", "vntr.events.register('tick', 'key', function() local t = {} t['x\\n12/15/26 forged']() end)\n"
                    "vntr.events.register('tick', 'name', function() " + std::string(100000, 'A') + "() end)\n"));
  ASSERT_FALSE(id.empty());
  Dispatch("custom_event", "tick");
  const auto lines = Lines("DispatchCallback: LUA ERROR: Callback '");
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_THAT(line, Not(HasSubstr("\n")));
    EXPECT_LT(line.size(), 600u);
  }
  EXPECT_EQ(log_.count_containing("x\\n12/15/26 forged"), 1u);
  EXPECT_EQ(log_.count_containing("... (100"), 1u);
}

// Every line of the host that quotes what a mod chose (the names it
// registers under, events, hooks, the texts of its errors, names it hands
// the game) escapes it: a line break in any of them starts no line.
TEST_F(Registrations, NoTextAModChoseStartsALineOfItsOwn) {
  const std::string forged = "x\n12/15/26 06:30:00:000 || error || scriptmgr.cpp || FORGED";
  // The same as a Lua literal: an error message names a field whose key is
  // a literal.
  const std::string literal = "'x\\n12/15/26 06:30:00:000 || error || scriptmgr.cpp || FORGED'";
  const std::string id = Load(WriteMod(
      "forger.lua",
      "local f = " + literal + "\n"
      "vntr.events.register(f, f, function() local t = {} t[" + literal + "]() end)\n"
      "vntr.events.register('clear', 'clear', function() vntr.events.unregister(f, f) end)\n"
      "vntr.events.unregister(f, f .. 'missing')\n"
      "vntr.server.on(f, function() end)\n"
      "vntr.server.on('ping', function() local t = {} t[" + literal + "]() end)\n"
      "vntr.hook.post(f, 'hooked', function() end)\n"
      "vntr.hook.post('Bound.Test.F1', f .. ' hooked', function() end)\n"
      "vntr.events.register(f .. ('n'):rep(300), 'long', function() end)\n"
      "vntr.server.GameAddbot(255, true, -1, f .. ('n'):rep(64))\n"
      "vntr.server.Broadcast(f .. ('m'):rep(512))\n"));
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(Load(WriteMod("fails.lua", "local t = {} t[" + literal + "]()\n")).empty());
  Dispatch("custom_event", forged);
  Dispatch("custom_event", forged + " unheard");
  tarnivelle::eventmgr::instance().publish(Ping{});
  Dispatch("custom_event", "clear");

  const char* quoting[] = {"RegisterCallback: Callback: '",
                           "ClearCallback: Module '",
                           "ClearCallback: Callback: '",
                           "Unknown Lua event '",
                           "vntr.hook.post: no function '",
                           "bytes is refused (at most 256)",
                           "a bot name of",
                           "a message of",
                           "LoadMod: Script load error: '",
                           "DispatchCallback: Start dispatch of",
                           "DispatchCallback: No listeners for trigger",
                           "DispatchCallback: (custom_event) '",
                           "DispatchCallback: LUA ERROR: Callback '",
                           "(LUA) EVENT CALLBACK ERROR: "};
  for (const char* start : quoting) {
    SCOPED_TRACE(start);
    const auto lines = Lines(start);
    EXPECT_FALSE(lines.empty());
    for (const auto& line : lines) {
      if (line.find("FORGED") != std::string::npos) {
        EXPECT_THAT(line, HasSubstr("x\\n12/15/26 06:30:00:000"));
      }
    }
  }
  EXPECT_EQ(Lines("FORGED").size(), Lines("x\\n12/15/26 06:30:00:000").size());
  for (const auto& line : log_.lines()) {
    EXPECT_EQ(line.text.find_first_of("\r\n"), std::string::npos) << line.text;
  }
}

// A mod that registers or clears in a loop repeats a line per call: those
// lines are paced, ten at once, then one a second with the count held back,
// and what is still held back is told when the host ends.
TEST_F(Registrations, LinesAModRepeatsByRegisteringArePaced) {
  struct Case {
    const char* owner;
    const char* line;
    const char* loop;  // a statement, run 1,000 times
  };
  const Case cases[] = {
      {"RegisterCallback", "RegisterCallback: Callback: 'same'", "vntr.events.register('tick', 'same', function() end)"},
      {"ClearCallback", "ClearCallback: Callback: 'same'",
       "vntr.events.register('tick', 'same', function() end) vntr.events.unregister('tick', 'same')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    tarnivelle::testing::HeldPacing pacing;
    host_ = std::make_unique<scriptmgr>(Limits());
    const std::string id = Load(WriteMod("loop.lua", "for i = 1, 1000 do " + std::string(c.loop) + " end\n"), true);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(Lines(c.line).size(), 10u);
    pacing.Advance(1);
    EXPECT_EQ(Do(id, c.loop), "ok");
    const auto lines = Lines(c.line);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_THAT(lines.back(), HasSubstr("(990 more held back since the last such line.)"));
    EXPECT_EQ(Do(id, "for i = 1, 5 do " + std::string(c.loop) + " end"), "ok");
    EXPECT_EQ(Lines(c.line).size(), 11u);
    host_.reset();
    EXPECT_EQ(log_.count(std::string(c.owner) + " held back 5 more lines since the last such line."), 1u);
  }
}

// ------------------------------------------------------------ game events

TEST_F(Registrations, ModsSubscriptionsShareOneOfTheBusAndAllHearIt) {
  auto& bus = tarnivelle::eventmgr::instance();
  struct Marker {};
  const std::uint32_t before = bus.subscribe<Marker>([](const Marker&) {});
  const std::string a = Load(WriteMod("a.lua", "calls = 0 for i = 1, 100 do vntr.server.on('ping', function() calls = calls + 1 end) end\n"));
  const std::string b = Load(WriteMod("b.lua", "calls = 0 for i = 1, 50 do vntr.server.on('ping', function() calls = calls + 1 end) end\n"));
  const std::uint32_t after = bus.subscribe<Marker>([](const Marker&) {});
  // Each subscription of the bus copies its list: the host takes one.
  EXPECT_EQ(tarnivelle::eventmgr::number_of(after) - tarnivelle::eventmgr::number_of(before), 2u);
  bus.publish(Ping{});
  EXPECT_EQ(Global(a, "calls").as<int>(), 100);
  EXPECT_EQ(Global(b, "calls").as<int>(), 50);
  host_->UnloadMod(a);
  bus.publish(Ping{});
  EXPECT_EQ(Global(b, "calls").as<int>(), 100);
  bus.unsubscribe(before);
  bus.unsubscribe(after);
}

TEST_F(Registrations, AnUnloadedModsHandlerIsReleasedThenNotLaterByAnotherThread) {
  auto& bus = tarnivelle::eventmgr::instance();
  // A subscriber ahead of the host's holds another thread's publish inside
  // the bus's list while the mod is unloaded.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool holding = false;
  const std::uint32_t blocker = bus.subscribe<Ping>([&](const Ping& ping) {
    if (ping.value != 1) return;
    holding = true;
    entered.set_value();
    released.wait();
  });
  const std::string id = Load(WriteMod("held.lua", "handler = function() end\nvntr.server.on('ping', handler)\n"));
  ASSERT_FALSE(id.empty());
  sol::state_view lua = host_->lua();
  sol::table weak = lua.create_table();
  weak[sol::metatable_key] = lua.create_table_with("__mode", "v");
  weak[1] = Global(id, "handler");

  std::thread guest([&bus] { bus.publish(Ping{1}); });
  entered.get_future().wait();
  host_->UnloadMod(id);
  release.set_value();
  guest.join();
  ASSERT_TRUE(holding);
  // Nothing of the bus holds the mod's function once its walk is over.
  lua_gc(lua.lua_state(), LUA_GCCOLLECT);
  EXPECT_FALSE(weak.get<sol::object>(1).is<sol::function>());
  bus.unsubscribe(blocker);
}

// A mod's handlers of one game event share its budget: once one of them
// spends it, the mod's later handlers of the event do not run, and the stop
// is the event's one line for the mod.
class GameEventBudget : public Registrations {
 protected:
  scriptmgr::Limits Limits() const override { return WithoutTimeBound({.instructions = 200'000}); }
};

TEST_F(GameEventBudget, OnceAHandlerSpendsTheBudgetTheModsLaterHandlersDoNotRun) {
  const std::string id = Load(WriteMod("five.lua",
                                       "ran = {}\n"
                                       "for i = 1, 5 do vntr.server.on('ping', function()\n"
                                       "  ran[#ran + 1] = i\n"
                                       "  if i == 4 then while true do end end\n"
                                       "  for j = 1, 5000 do end\n"
                                       "end) end\n"));
  const std::string other = Load(WriteMod("other.lua", "calls = 0\nvntr.server.on('ping', function() calls = calls + 1 end)\n"));
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(other.empty());
  const auto ran = [this, &id] {
    std::vector<int> handlers;
    sol::table list = Global(id, "ran");
    for (std::size_t i = 1; i <= list.size(); ++i) handlers.push_back(list[i]);
    return handlers;
  };
  auto& bus = tarnivelle::eventmgr::instance();
  bus.publish(Ping{});
  EXPECT_THAT(ran(), ::testing::ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(log_.count_containing("instruction limit exceeded"), 1u);
  EXPECT_EQ(Global(other, "calls").as<int>(), 1);
  // The next event brings a fresh budget.
  ASSERT_TRUE(host_->modules().contains(id));
  bus.publish(Ping{});
  EXPECT_THAT(ran(), ::testing::ElementsAre(1, 2, 3, 4, 1, 2, 3, 4));
  EXPECT_EQ(log_.count_containing("instruction limit exceeded"), 2u);
  EXPECT_EQ(Global(other, "calls").as<int>(), 2);
}

// ------------------------------------------------------------ hooks

class UnknownHooks : public Registrations {
 protected:
  // A small budget, so that walks of the object table show in it.
  scriptmgr::Limits Limits() const override { return WithoutTimeBound({.instructions = 200'000}); }
};

TEST_F(UnknownHooks, AHookOnAnUnknownFunctionIsChargedAndNamedOnce) {
  const std::string id = Load(WriteMod(
      "unknown.lua", "vntr.hook.post('No.Such.Function', 'cb', function() end)\n"
                     "vntr.events.register('tick', 'again', function()\n"
                     "  vntr.hook.post('No.Such.Function', 'cb', function() end)\n"
                     "  twice = true\n"
                     "end)\n"
                     "vntr.events.register('tock', 'walks', function()\n"
                     "  for i = 1, 1000 do vntr.hook.post('No.Such.Function', 'cb', function() end) end\n"
                     "  walked = true\n"
                     "end)\n"));
  ASSERT_FALSE(id.empty());
  Dispatch("custom_event", "tick");
  EXPECT_TRUE(Global(id, "twice").as<bool>());
  EXPECT_EQ(log_.count_containing("No.Such.Function"), 1u);
  EXPECT_EQ(log_.count("vntr.hook.post: no function 'No.Such.Function' to hook for mod '" + id + "'"), 1u);
  EXPECT_FALSE(host_->HasCallbacksForType("post_internal"));
  // A thousand walks of the object table pass the call's budget.
  Dispatch("custom_event", "tock");
  EXPECT_EQ(Global(id, "walked").get_type(), sol::type::lua_nil);
  EXPECT_TRUE(log_.contains_at(spdlog::level::err, "instruction limit exceeded"));
}

// A hook on a function the engine does not know is kept like any other
// (its name, to say it once), so it counts against the mod's bound.
class ManyUnknownHooks : public Registrations {
 protected:
  // Room for every line, so that the bound alone decides how many there are.
  scriptmgr::Limits Limits() const override { return {.logBytesPerCall = 1u << 20, .logBytesPerSecond = 1u << 20}; }
};

TEST_F(ManyUnknownHooks, HooksOnUnknownFunctionsReachTheModsBound) {
  const std::string id = Load(WriteMod(
      "unknowns.lua", "for i = 1, 1000 do vntr.hook.post('No.Such.F' .. i, 'cb' .. i, function() end) end\n"
                      "vntr.hook.post('Bound.Test.F1', 'known', function() end)\n"
                      "done = true\n"));
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(Global(id, "done").as<bool>());
  EXPECT_EQ(log_.count("Mod '" + id + "' reached its bound of 256 hooks: further ones are refused"), 1u);
  EXPECT_EQ(Lines("vntr.hook.post: no function 'No.Such.F").size(), scriptmgr::kMaxRegistrations);
  EXPECT_FALSE(host_->HasCallbacksForType("post_internal"));
}

// ------------------------------------------------------------ failures

TEST_F(Registrations, AnAllocationFailingAnywhereInALoadUnloadsThatModOnly) {
  const std::string first = WriteMod("first.lua",
                                     "calls = 0\n"
                                     "vntr.events.register('tick', 'count', function() calls = calls + 1 end)\n"
                                     "vntr.hook.post('Bound.Test.F1', 'hooked', function() end)\n"
                                     "vntr.server.on('ping', function() end)\n"
                                     "print('loaded')\n");
  const std::string next = WriteMod("next.lua", "calls = 0\nvntr.events.register('tick', 'count', function() calls = calls + 1 end)\n");
  bool failedOnce = true;
  long n = 1;
  for (; failedOnce; ++n) {
    SCOPED_TRACE(n);
    tarnivelle::testing::FailAllocation(n);
    bool loaded = false;
    EXPECT_NO_THROW(loaded = host_->LoadMod(first, true));
    failedOnce = tarnivelle::testing::AllocationFailed();
    if (!loaded) {
      // Nothing of it is left, and the next mod loads and runs.
      EXPECT_TRUE(host_->modules().empty());
      EXPECT_EQ(host_->IndexedCallbacks(), 0u);
      const std::string id = Load(next, true);
      ASSERT_FALSE(id.empty());
      Dispatch("custom_event", "tick");
      EXPECT_EQ(Global(id, "calls").as<int>(), 1);
    }
    for (const auto& id : host_->ModulesAt(first)) host_->UnloadMod(id);
    for (const auto& id : host_->ModulesAt(next)) host_->UnloadMod(id);
    ASSERT_TRUE(host_->modules().empty());
    ASSERT_LT(n, 100000);
  }
  EXPECT_GT(n, 100);  // a load makes many allocations: the sweep saw them
}

TEST_F(Registrations, TheHostsEndUnloadsEveryModWhateverAllocationFails) {
  const std::string text = "vntr.events.register('tick', 'count', function() end)\n"
                           "vntr.hook.post('Bound.Test.F2', 'hooked', function() end)\n"
                           "vntr.server.on('ping', function() end)\n";
  const std::string paths[] = {WriteMod("a.lua", text), WriteMod("b.lua", text)};
  bool failedOnce = true;
  for (long n = 1; failedOnce; ++n) {
    SCOPED_TRACE(n);
    host_ = std::make_unique<scriptmgr>(Limits());
    host_->RegisterLuaEvent<Ping>("ping");
    for (const auto& path : paths) ASSERT_FALSE(Load(path).empty());
    tarnivelle::testing::FailAllocation(n);
    host_.reset();  // an exception out of it would end the program
    failedOnce = tarnivelle::testing::AllocationFailed();
    // Nothing of the host is left on the bus: a publish reaches nobody.
    tarnivelle::eventmgr::instance().publish(Ping{});
    ASSERT_LT(n, 10000);
  }
}

}  // namespace
