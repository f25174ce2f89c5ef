// What a mod can reach, and hostile mods that must not escape, hang the
// game or change what other mods see.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "scriptmgr/mod_fixture.h"

namespace {

using modtest::ModTest;
using modtest::Ping;
using ::testing::HasSubstr;

class Sandbox : public ModTest {
 protected:
  tarnivelle::scriptmgr::Limits Limits() const override {
    return WithoutTimeBound({.memoryBytes = 8u << 20, .instructions = 2'000'000});
  }

  // What a snippet returns in a mod, or the error text.
  std::string Eval(const std::string& moduleId, const std::string& expression) {
    auto result = Run(moduleId, "return " + expression);
    if (!result.valid()) {
      sol::error error = result;
      return std::string("error: ") + error.what();
    }
    sol::object value = result;
    if (value.get_type() == sol::type::lua_nil) return "nil";
    if (value.get_type() == sol::type::boolean) return value.as<bool>() ? "true" : "false";
    if (value.get_type() == sol::type::string) return value.as<std::string>();
    return "a value";
  }

  // A fresh, well-behaved mod loads and its callback runs.
  void ExpectHostWorks() {
    const std::string id =
        Load(WriteMod("good.lua", "hits = 0\nvntr.events.register('tick', 'count', function() hits = hits + 1 end)\n"),
             true);
    ASSERT_FALSE(id.empty());
    Dispatch("custom_event", "tick");
    EXPECT_EQ(Global(id, "hits").as<int>(), 1);
    EXPECT_EQ(Eval(id, "table.concat({string.upper('a'), FString('b'):ToString()})"), "Ab");
  }
};

TEST_F(Sandbox, EveryListedNameIsThere) {
  const std::string id = Load(WriteMod("m.lua", ""));
  const char* present[] = {
      "table.insert", "table.concat", "pairs", "ipairs", "tonumber", "tostring", "print", "error", "LUAReload",
      "vntr.server.LUAReload", "vntr.server.on", "vntr.events.register", "vntr.events.unregister", "vntr.hook.post",
      "FPointer", "FQWord", "FName", "FVector", "FVector2D", "FQuat", "FRotator", "FMatrix", "FColor",
      "FLinearColor", "FString", "UObject", "UObjectArray", "UClassArray", "FindClass", "GObjects", "math.abs",
      "math.acos", "math.asin", "math.atan", "math.ceil", "math.cos", "math.deg", "math.exp", "math.floor",
      "math.fmod", "math.log", "math.max", "math.min", "math.modf", "math.rad", "math.sin", "math.sqrt", "math.tan",
      "string.byte", "string.char", "string.find", "string.format", "string.gmatch", "string.gsub", "string.len",
      "string.lower", "string.match", "string.rep", "string.reverse", "string.sub", "string.upper"};
  for (const char* name : present) EXPECT_EQ(Eval(id, std::string(name) + " ~= nil"), "true") << name;
}

TEST_F(Sandbox, NothingElseIsThere) {
  const std::string id = Load(WriteMod("m.lua", ""));
  const char* absent[] = {"load", "loadstring", "dofile", "loadfile", "require", "package", "io", "os", "debug",
                          "coroutine", "setmetatable", "getmetatable", "rawget", "rawset", "rawequal", "rawlen",
                          "pcall", "xpcall", "select", "type", "next", "_G", "collectgarbage", "string.dump",
                          "math.pi", "math.huge", "math.random", "UClass", "AActor", "GObjectsProxy",
                          "('').dump", "('').__index", "FVector.__index", "FVector.__call", "FVector.__gc",
                          "FString.__metatable", "GObjects.__index", "_ENV.x"};
  for (const char* name : absent) EXPECT_EQ(Eval(id, name), "nil") << name;
}

TEST_F(Sandbox, PrintAndErrorWriteToTheLog) {
  const std::string id = Load(WriteMod("p.lua", "print('a', 'b')\nerror('oops')\nafter = true\n"));
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(Global(id, "after").as<bool>());
  EXPECT_TRUE(log_.contains_at(spdlog::level::info, "LUA (print): p.lua:2: a b "));
  EXPECT_TRUE(log_.contains_at(spdlog::level::warn, "LUA (error): p.lua:3: oops "));
  EXPECT_THAT(Eval(id, "print(1)"), HasSubstr("string expected"));
}

TEST_F(Sandbox, StringValuesLeadOnlyToTheListedFunctions) {
  const std::string id = Load(WriteMod("s.lua", ""));
  EXPECT_EQ(Eval(id, "('abc'):upper()"), "ABC");
  EXPECT_EQ(Eval(id, "('ab'):rep(3, '-')"), "ab-ab-ab");
  for (const char* probe : {"('').dump", "('').__index", "('').__metatable", "('').len.x"}) {
    EXPECT_THAT(Eval(id, probe), ::testing::AnyOf("nil", HasSubstr("error"))) << probe;
  }
  EXPECT_THAT(Eval(id, "('x'):rep(1e9)"), HasSubstr("would exceed"));
  EXPECT_THAT(Eval(id, "string.rep('xy', 2^40)"), HasSubstr("would exceed"));
  EXPECT_THAT(Do(id, "('').upper = 1"), HasSubstr("error"));
  // Patterns still work where their cost is bounded.
  EXPECT_EQ(Eval(id, "('key = value'):match('^(%w+)%s*=%s*(%w+)$')"), "key");
  EXPECT_EQ(Eval(id, "(('a b  c'):gsub('%s+', '-'))"), "a-b-c");
  EXPECT_EQ(Eval(id, "('x'):rep(100000):find('y', 1, true) == nil"), "true");
}

TEST_F(Sandbox, AModThatTampersChangesNothingForAnother) {
  const std::string hostile = Load(WriteMod("hostile.lua",
                                            "table.insert = nil\nstring.upper = nil\nmath.abs = nil\n"
                                            "vntr.server.LUAReload = nil\nvntr.events.register = nil\n")
                                   );
  ASSERT_FALSE(hostile.empty());
  // Shared usertype tables and string methods refuse to change.
  for (const char* attempt : {"FString.ToString = function() return 'hacked' end", "FVector.new = nil",
                              "GObjects[1] = 1", "FString.__index = {}"}) {
    EXPECT_THAT(Do(hostile, attempt), HasSubstr("error")) << attempt;
  }
  // Writes to values change at most that value.
  Do(hostile, "GObjects.size = nil; local s = FString('a'); s.ToString = function() return 'hacked' end");
  const std::string other = Load(WriteMod("other.lua", ""));
  EXPECT_EQ(Eval(other, "table.insert ~= nil and string.upper('a') == 'A' and math.abs(-1) == 1"), "true");
  EXPECT_EQ(Eval(other, "vntr.server.LUAReload ~= nil and vntr.events.register ~= nil"), "true");
  EXPECT_EQ(Eval(other, "FString('abc'):ToString()"), "abc");
  EXPECT_EQ(Eval(other, "FVector(1, 2, 3).Y == 2 and GObjects:size() >= 0 and FindClass ~= nil"), "true");
}

TEST_F(Sandbox, ServerTablesAreCopiesButRegistrarFieldsReachEveryMod) {
  host_->lua().safe_script("vntr.server = vntr.server or {}; vntr.server.shared = 5");
  const std::string first = Load(WriteMod("a.lua", "vntr.server.mine = 1\n"));
  const std::string second = Load(WriteMod("b.lua", ""));
  EXPECT_EQ(Eval(second, "vntr.server.mine"), "nil");
  EXPECT_EQ(Eval(second, "vntr.server.shared == 5"), "true");
  EXPECT_EQ(Eval(first, "vntr.server.mine == 1"), "true");
}

// Hostile mods, each followed by a well-behaved one: the host stays usable.
struct Hostile {
  const char* what;
  std::string body;  // after a valid modinfo
  bool loads;
  std::string line;  // logged at error
};

TEST_F(Sandbox, HostileModsAreStoppedAndTheOthersGoOn) {
  const Hostile cases[] = {
      {"endless loop while loading", "while true do end", false, "instruction limit exceeded"},
      {"endless loop in a callback", "vntr.events.register('tick', 'spin', function() while true do end end)", true,
       "instruction limit exceeded"},
      {"endless recursion", "local function f() return 1 + f() end f()", false, "LoadMod: Script load error"},
      {"unbounded allocation while loading", "t = {} for i = 1, 1e9 do t[i] = ('x'):rep(1000) .. i end", false,
       "not enough memory"},
      {"unbounded allocation in a callback",
       "t = {} vntr.events.register('tick', 'grow', function() for i = 1, 1e9 do t[i] = {i, i, i, i} end end)",
       true, "ran out of script memory"},
      {"error in a callback", "vntr.events.register('tick', 'fail', function() error_here() end)", true,
       "DispatchCallback: LUA ERROR: Callback 'fail'"},
      {"string dump", "f = ('').dump(print)", false, "LoadMod: Script load error"},
      {"backtracking pattern", "s = ('a'):rep(100000) n = s:find(('a-'):rep(8) .. 'b')", false,
       "pattern too costly"},
  };
  const std::size_t baseline = host_->MemoryInUse();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = Load(WriteMod("hostile.lua", c.body), true);
    EXPECT_EQ(!id.empty(), c.loads);
    Dispatch("custom_event", "tick");
    EXPECT_TRUE(log_.contains_at(spdlog::level::err, c.line));
    ExpectHostWorks();
    std::vector<std::string> ids;
    for (const auto& [moduleId, module] : host_->modules()) ids.push_back(moduleId);
    for (const auto& moduleId : ids) host_->UnloadMod(moduleId);
    lua_gc(host_->lua().lua_state(), LUA_GCCOLLECT);
    // What the mod took is given back.
    EXPECT_LT(host_->MemoryInUse(), baseline + (1u << 20));
  }
}

TEST_F(Sandbox, GameEventsReachOnlyLoadedModsAndTheirErrorsAreLogged) {
  host_->RegisterLuaEvent<Ping>("ping");
  const std::string id = Load(WriteMod("e.lua", "seen = 0\n"
                                                "vntr.server.on('ping', function(event) seen = seen + 1 end)\n"
                                                "vntr.server.on('ping', function(event) fails() end)\n"
                                                "vntr.server.on('pong', function(event) end)\n"));
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(log_.contains_at(spdlog::level::warn, "Unknown Lua event 'pong'"));
  tarnivelle::eventmgr::instance().publish(Ping{});
  EXPECT_EQ(Global(id, "seen").as<int>(), 1);
  EXPECT_TRUE(log_.contains_at(spdlog::level::err, "(LUA) EVENT CALLBACK ERROR: "));
  host_->UnloadMod(id);
  const auto errors = log_.count_containing("(LUA) EVENT CALLBACK ERROR");
  tarnivelle::eventmgr::instance().publish(Ping{});
  EXPECT_EQ(log_.count_containing("(LUA) EVENT CALLBACK ERROR"), errors);
}

// ------------------------------------------------------------ what mods write

// The output's per-second caps count by the hand clock; the processor time
// stands still, so no call is stopped by its time bound.
class Output : public ModTest {
 protected:
  tarnivelle::scriptmgr::Limits Limits() const override { return WithHandClock({.instructions = 2'000'000}); }

  // The lines of a capture that mods wrote through print and error, and
  // their bytes.
  static std::vector<std::string> Printed(const tarnivelle::testing::LogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& line : log.lines()) {
      if (line.text.rfind("LUA (", 0) == 0) lines.push_back(line.text);
    }
    return lines;
  }
  static std::size_t Bytes(const std::vector<std::string>& lines) {
    std::size_t bytes = 0;
    for (const auto& line : lines) bytes += line.size();
    return bytes;
  }
};

// A print that finds less room left in the call's cap than its own prefix
// and one byte is left out whole and reported, never written as a stub.
TEST_F(Output, APrintWithLessRoomThanItsMinimumIsLeftOutWhole) {
  const std::size_t cap = Limits().logBytesPerCall;
  const std::string prefix = "LUA (print): out.lua:4: ";  // the second print's
  struct Case {
    std::size_t room;       // left in the call's cap before print('hello')
    std::string written;    // its line, or "" when it is left out
    std::size_t leftOut;    // bytes reported left out
  };
  const std::size_t full = prefix.size() + 6;  // "hello" and a space
  const Case cases[] = {
      {10, "", full},
      {prefix.size(), "", full},
      {prefix.size() + 1, prefix + "h", full - prefix.size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    // The first print takes all but `room` bytes: its prefix is as long as
    // the second's, and a space follows its text.
    const std::size_t first = cap - c.room - prefix.size() - 1;
    const std::string id = Load(WriteMod("out.lua", "vntr.events.register('tick', 'talk', function()\n"
                                                     "  print(('x'):rep(" + std::to_string(first) + "))\n"
                                                     "  print('hello')\n"
                                                     "end)\n"),
                                true);
    ASSERT_FALSE(id.empty());
    handNow += std::chrono::seconds(10);
    const tarnivelle::testing::LogCapture log;
    Dispatch("custom_event", "tick");
    const auto lines = Printed(log);
    ASSERT_EQ(lines.size(), c.written.empty() ? 1u : 2u);
    EXPECT_EQ(lines[0].size(), cap - c.room);
    if (!c.written.empty()) {
      EXPECT_EQ(lines[1], c.written);
    }
    EXPECT_EQ(log.count_containing("Mod '" + id + "': " + std::to_string(c.leftOut) + " bytes in 1 messages of print "
                                   "and error left out"),
              1u);
    host_->UnloadMod(id);
  }
}

// The line that says why a call was stopped is written whatever the mod's
// output has left, and is not counted as its output.
TEST_F(Output, TheLineOfAStoppedCallIsAlwaysWritten) {
  host_->RegisterLuaEvent<Ping>("ping");
  const std::string spin = "function() for i = 1, 40 do print(('z'):rep(1024)) end while true do end end";
  struct Case {
    const char* what;
    std::string registers;
    const char* line;
    std::function<void()> deliver;
  };
  const Case cases[] = {
      {"a handler", "vntr.events.register('tick', 'spin', " + spin + ")",
       "DispatchCallback: LUA ERROR: Callback 'spin' for event 'tick'", [this] { Dispatch("custom_event", "tick"); }},
      {"a subscription", "vntr.server.on('ping', " + spin + ")", "(LUA) EVENT CALLBACK ERROR: ",
       [] { tarnivelle::eventmgr::instance().publish(Ping{}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = Load(WriteMod("spin.lua", c.registers + "\n"), true);
    ASSERT_FALSE(id.empty());
    handNow += std::chrono::seconds(10);
    const tarnivelle::testing::LogCapture log;
    c.deliver();
    EXPECT_LE(Bytes(Printed(log)), Limits().logBytesPerCall);
    ASSERT_EQ(log.count_containing(c.line), 1u);
    for (const auto& line : log.lines()) {
      if (line.text.find(c.line) == std::string::npos) continue;
      EXPECT_THAT(line.text, HasSubstr("instruction limit exceeded"));
      EXPECT_EQ(line.level, spdlog::level::err);
      EXPECT_LT(line.text.size(), 512u);
    }
    // What was left out is the prints alone: all but those written whole.
    const auto printed = Printed(log);
    ASSERT_FALSE(printed.empty());
    const auto whole = std::count_if(printed.begin(), printed.end(),
                                     [&](const std::string& line) { return line.size() == printed[0].size(); });
    EXPECT_EQ(log.count_containing("bytes in " + std::to_string(40 - whole) + " messages of print and error left out"),
              1u);
    host_->UnloadMod(id);
  }
}

// All mods together write at most a total for one event and for one
// second, each mod within its own caps; one line a second says what the
// total left out, and the next second they write again.
TEST_F(Output, AllModsOutputIsBoundedPerEventAndPerSecond) {
  const tarnivelle::scriptmgr::Limits limits = Limits();
  // Each mod writes a little less than its cap for a call.
  const std::string body = "local line = ('w'):rep(1000)\n"
                           "vntr.events.register('tick', 'talk', function() for i = 1, 15 do print(line) end end)\n";
  std::vector<std::string> ids;
  for (int i = 0; i < 64; ++i) {
    ids.push_back(Load(WriteMod("talk" + std::to_string(i) + ".lua", body)));
    ASSERT_FALSE(ids.back().empty());
  }
  const std::string summary = "lines of their print and error left out (at most " +
                              std::to_string(limits.allModsLogBytesPerEvent) + " bytes an event, " +
                              std::to_string(limits.allModsLogBytesPerSecond) + " a second for all mods together)";
  handNow += std::chrono::seconds(10);
  std::vector<std::size_t> written;
  std::size_t summaries = 0;
  std::size_t modsLeftOut = 0;
  for (int event = 0; event < 3; ++event) {
    const tarnivelle::testing::LogCapture log;
    Dispatch("custom_event", "tick");
    written.push_back(Bytes(Printed(log)));
    summaries += log.count_containing(summary);
    modsLeftOut += log.count_containing("messages of print and error left out");
  }
  // The first event writes up to the total for an event, the next up to the
  // total for a second, the third nothing.
  EXPECT_GT(written[0], limits.allModsLogBytesPerEvent - 16 * 1100);
  EXPECT_LE(written[0], limits.allModsLogBytesPerEvent);
  EXPECT_GT(written[1], 0u);
  EXPECT_LE(written[0] + written[1], limits.allModsLogBytesPerSecond);
  EXPECT_EQ(written[2], 0u);
  EXPECT_EQ(summaries, 1u);
  // No mod passed its own caps.
  EXPECT_EQ(modsLeftOut, 0u);

  handNow += std::chrono::seconds(1);
  const tarnivelle::testing::LogCapture next;
  Dispatch("custom_event", "tick");
  EXPECT_GT(Bytes(Printed(next)), limits.allModsLogBytesPerEvent - 16 * 1100);
  EXPECT_LE(Bytes(Printed(next)), limits.allModsLogBytesPerEvent);
  EXPECT_EQ(next.count_containing(summary), 1u);
}

}  // namespace
