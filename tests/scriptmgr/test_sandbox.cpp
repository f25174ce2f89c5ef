// What a mod can reach, and hostile mods that must not escape, hang the
// game or change what other mods see.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
