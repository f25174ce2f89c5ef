// Reading and writing engine values with any key a mod can make: nothing is
// taken that is not given back, no failure inside the binding library ends
// the process, and the reads are charged what they cost.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "core/gamemgr/events.h"
#include "core/scriptmgr/udt_unreal.h"
#include "scriptmgr/mod_fixture.h"
#include "scriptmgr/starving_allocator.h"
#include "scriptmgr/watchdog.h"

namespace {

using modtest::ModTest;
using modtest::Starvation;
using modtest::Watchdog;
using tarnivelle::lua::udt_unreal_utils::ObjectRef;
using ::testing::HasSubstr;

class EngineReads : public ModTest {
 protected:
  tarnivelle::scriptmgr::Limits Limits() const override {
    return WithoutTimeBound({.memoryBytes = 8u << 20, .totalMemoryBytes = 16u << 20, .instructions = 50'000'000});
  }

  void SetUp() override {
    ModTest::SetUp();
    standin::World& world = standin::World::Get();
    if (world.FindClass("Class Engine.Actor") == nullptr) world.AddClass("Class Engine.Actor", {}, 0x200);
    if (actor_ == nullptr) actor_ = sdktest::Sdk<Classes::AActor>(world.AddObject("Actor EngineReads.Level.Thing"));
    if (owner_ == nullptr) owner_ = sdktest::Sdk<Classes::AActor>(world.AddObject("Actor EngineReads.Level.Owner"));
  }

  // A mod holding every kind of engine value, and pcall to go on past the
  // errors its writes raise.
  std::string ValuesMod() {
    const std::string id = Load(WriteMod("values.lua", "vector, text, name = FVector(1, 2, 3), FString('abc'), FName(1)\n"
                                                       "colour, matrix = FColor(), FMatrix()\n"));
    EXPECT_FALSE(id.empty());
    sol::table environment = host_->modules().at(id).environment;
    environment["actor"] = ObjectRef<Classes::AActor>(actor_);
    environment["owner"] = ObjectRef<Classes::AActor>(owner_);
    environment["object"] = ObjectRef<Classes::UObject>(actor_);
    environment["spawn"] = tarnivelle::events::gamemgr_player_spawn{};
    environment["pcall"] = host_->lua().globals()["pcall"];
    return id;
  }

  lua_State* State() { return host_->lua().lua_state(); }
  std::size_t RegistryLength() { return lua_rawlen(State(), LUA_REGISTRYINDEX); }
  void Collect() { lua_gc(State(), LUA_GCCOLLECT); }

  static inline Classes::AActor* actor_ = nullptr;
  static inline Classes::AActor* owner_ = nullptr;
};

// The values a mod reads and writes with keys that are not names.
constexpr const char* kValues[] = {"vector", "text",  "name",   "colour", "matrix",  "actor",
                                   "object", "spawn", "GObjects", "FVector", "FString", "UObject"};
constexpr const char* kKeys[] = {"1", "2.5", "-1", "true", "{}", "print", "FVector()", "GObjects", "0/0"};

TEST_F(EngineReads, NoReadOrWriteWithAnyKeyTakesAReference) {
  const std::string id = ValuesMod();
  for (const char* value : kValues) {
    for (const char* key : kKeys) {
      SCOPED_TRACE(std::string(value) + "[" + key + "]");
      const std::size_t before = RegistryLength();
      EXPECT_EQ(Do(id, std::string("local v, k = ") + value + ", " + key +
                           " for i = 1, 2000 do local x = v[k] end"
                           " for i = 1, 200 do pcall(function() v[k] = 1 end) end"),
                "ok");
      EXPECT_LT(RegistryLength(), before + 100);
    }
  }
}

// What GObjects reads are for: scans by index, ipairs and pairs.
TEST_F(EngineReads, ScansOfTheObjectArrayTakeNothing) {
  const std::string id = ValuesMod();
  const std::size_t before = RegistryLength();
  EXPECT_EQ(Do(id, "for n = 1, 100 do\n"
                   "  for i = 1, #GObjects do local o = GObjects[i] end\n"
                   "  for i, o in ipairs(GObjects) do end\n"
                   "  for i, o in pairs(GObjects) do end\n"
                   "end"),
            "ok");
  EXPECT_LT(RegistryLength(), before + 100);
}

// A key's value, and all it holds, is not kept alive by a read or a write:
// mods that tie memory to such keys and fail their loads give it all back.
TEST_F(EngineReads, MemoryTiedToAKeyComesBackWhenTheModGoes) {
  Collect();
  const std::size_t before = host_->MemoryInUse();
  const char* ties[] = {"local x = GObjects[big]", "local x = FVector()[big]", "FVector()[big] = 1",
                        "local x = FString('a')[big]"};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    // 3 MB each: eight of them are over the mods' total of 16 MB.
    EXPECT_TRUE(Load(WriteMod("tie" + std::to_string(i) + ".lua",
                              "local big = {} for i = 1, 30 do big[i] = ('x'):rep(100000) .. i end\n" +
                                  std::string(ties[i % 4]) + "\nno_such_function()\n"))
                    .empty());
  }
  Collect();
  EXPECT_LT(host_->MemoryInUse(), before + (1u << 20));
  const std::string innocent = Load(WriteMod("innocent.lua", "kept = {} for i = 1, 30 do kept[i] = ('y'):rep(100000) .. i end\n"
                                                             "done = true\n"));
  ASSERT_FALSE(innocent.empty());
  EXPECT_TRUE(Global(innocent, "done").as<bool>());
}

// Mods that read millions of times at load are stopped (by their budget, or
// for the room their results take), and a mod after them loads and runs as
// it would alone.
TEST_F(EngineReads, ModsReadingMillionsOfTimesAtLoadLeaveTheNextOneAlone) {
  const char* readers[] = {"table.move(GObjects, 1, 3e6, 1, {})", "for i = 1, 250 do table.unpack(FVector(), 1, 2e5) end",
                           "local v = FVector() for i = 1, 1e7 do local x = v[i] end",
                           "for i = 1, 3e6 do local x = GObjects[i % 50 + 1] end"};
  {
    Watchdog watchdog("mods reading millions of times at load");
    for (const char* reader : readers) {
      SCOPED_TRACE(reader);
      const std::size_t stopped = log_.count_containing("LoadMod: Script load error");
      EXPECT_TRUE(Load(WriteMod("reader.lua", std::string(reader) + "\n"), true).empty());
      EXPECT_EQ(log_.count_containing("LoadMod: Script load error"), stopped + 1);
    }
  }
  std::string handlers = "count = 0\n";
  for (int i = 0; i < 30; ++i) {
    handlers += "vntr.events.register('tick', 'h" + std::to_string(i) + "', function() count = count + 1 end)\n";
  }
  const std::string innocent = Load(WriteMod("innocent.lua", handlers));
  ASSERT_FALSE(innocent.empty());
  Dispatch("custom_event", "tick");
  EXPECT_EQ(Global(innocent, "count").as<int>(), 30);
}

// ------------------------------------------------------------ the budget

class ChargedReads : public EngineReads {
 protected:
  tarnivelle::scriptmgr::Limits Limits() const override {
    return WithoutTimeBound({.memoryBytes = 64u << 20, .instructions = kBudget});
  }
  static constexpr std::uint64_t kBudget = 2'000'000;
};

// A read runs tens of instructions' worth of C: a handler's loop of 100,000
// reads, a few hundred thousand instructions, is stopped by a budget of two
// million, as it would be if each read were charged at least 20; a quarter
// of them are not, as they would be if each were charged 75.
TEST_F(ChargedReads, EngineReadsAreChargedWhatTheyCost) {
  // A handler that runs `code` and then sets `finished`: whether it did.
  // Each case is a mod file of its own, on an event of its own: a mod's
  // stops follow its file, and three of them would unload it.
  int file = 0;
  const auto finishes = [this, &file](const std::string& code) {
    const std::string event = "tick" + std::to_string(++file);
    const std::string id = Load(WriteMod("reads" + std::to_string(file) + ".lua",
                                         "vector = FVector(1, 2, 3)\n"
                                         "vntr.events.register('" + event + "', 'reads', function()\n" +
                                             code + "\nfinished = true\nend)\n"),
                                true);
    EXPECT_FALSE(id.empty());
    Dispatch("custom_event", event);
    return Global(id, "finished").get_type() == sol::type::boolean;
  };
  const char* cases[] = {
      "for i = 1, 100000 do local o = GObjects[1] end",
      "for i = 1, 100000 do local x = vector[i] end",
      "for i = 1, 100000 do local x = vector.X end",
      "for i = 1, 100000 do vector.X = i end",
      "table.move(GObjects, 1, 100000, 1, {})",
      "for i = 1, 20 do table.unpack(vector, 1, 5000) end",
      "for n = 1, 100000 // #GObjects + 1 do for i, o in ipairs(GObjects) do end end",
      "for n = 1, 100000 // #GObjects + 1 do for i, o in pairs(GObjects) do end end",
  };
  for (const char* code : cases) {
    SCOPED_TRACE(code);
    const std::size_t stopped = log_.count_containing("instruction limit exceeded");
    EXPECT_FALSE(finishes(code));
    EXPECT_EQ(log_.count_containing("instruction limit exceeded"), stopped + 1);
  }
  EXPECT_TRUE(finishes("local t = {1} for i = 1, 100000 do local x = t[1] end"));
  EXPECT_TRUE(finishes("for i = 1, 25000 do local o = GObjects[1] end"));
  EXPECT_TRUE(finishes("for n = 1, 25000 // #GObjects do for i, o in pairs(GObjects) do end end"));
}

// ------------------------------------------------------------ out of memory

// Every way a mod's values reach the binding library, tried with the
// registry full, so that any reference taken must grow it, and with the
// n-th block made or grown after that refused, for every n until nothing
// the code needs is: the mod gets a Lua error (or its result), and the
// process and the host go on.
struct Starved {
  const char* what;
  const char* code;  // run after `starve()`
};

class StarvedBinding : public EngineReads, public ::testing::WithParamInterface<Starved> {};

TEST_P(StarvedBinding, FailsInTheModAndNothingElse) {
  const std::string id = ValuesMod();
  sol::table environment = host_->modules().at(id).environment;
  for (int allowed = 0;; ++allowed) {
    SCOPED_TRACE(allowed);
    std::string result;
    {
      Starvation starvation(State());
      environment.set_function("starve", [&starvation, allowed](sol::this_state lua) { starvation.Starve(lua, allowed); });
      result = Do(id, std::string("local f, k = function() end, {} starve() ") + GetParam().code);
    }
    // The code's own result once nothing it needs is refused.
    if (result.find("not enough memory") == std::string::npos) break;
    ASSERT_LT(allowed, 100);
  }
  EXPECT_EQ(Do(id, "x = FVector(1, 2, 3).Y + GObjects[1]:GetName():len()"), "ok");
}

const Starved kStarved[] = {
    {"ReadByNumber", "for i = 1, 1000 do local x = vector[i] end"},
    {"ReadByTable", "for i = 1, 1000 do local x = text[k] end"},
    {"WriteByTable", "vector[k] = 1"},
    {"ReadTypeTableByTable", "for i = 1, 1000 do local x = FVector[k] end"},
    {"ReadElement", "local o = GObjects[1]"},
    {"ReadElementByTable", "for i = 1, 1000 do local x = GObjects[k] end"},
    {"Pairs", "for i, o in pairs(GObjects) do if i == 3 then break end end"},
    {"Ipairs", "for i, o in ipairs(GObjects) do if i == 3 then break end end"},
    {"Length", "local n = #GObjects + GObjects:size()"},
    {"Unpack", "local a, b = table.unpack(vector, 1, 2)"},
    {"Member", "local x = vector.X"},
    {"ValueMember", "local l = actor.Location"},
    {"ArrayMember", "local c = actor.Components"},
    {"TypeTableMember", "local x = FVector.X"},
    {"Method", "local m = text.ToString"},
    {"MethodCall", "local s = text:ToString()"},
    {"SetField", "vector.X = 5"},
    {"SetValueField", "actor.Location = vector"},
    {"SetLink", "actor.Owner = owner"},
    {"SetLinkToNil", "actor.Owner = nil"},
    {"SetReadOnly", "object.Name = name"},
    {"Construct", "local v = FVector(1, 2, 3)"},
    {"ConstructText", "local s = FString('abc')"},
    {"ConstructName", "local n = FName('abc')"},
    {"Equal", "local same = vector == vector and text == text"},
    {"Less", "local less = text < text"},
    {"ToString", "local s = tostring(text) .. tostring(vector)"},
    {"FindClass", "local c = FindClass('Class Engine.Actor')"},
    {"EventField", "local p = spawn.playerId"},
    {"EventValueField", "local l = spawn.playerLoc"},
    {"SetEventField", "spawn.playerId = 'abc'"},
    {"Register", "vntr.events.register('tick', 'starved', f)"},
    {"On", "vntr.server.on('player_spawn', f)"},
    {"Hook", "vntr.hook.post('Engine.Actor.Tick', 'starved', f)"},
    {"Server", "vntr.server.GameSetGravity(-520)"},
};

INSTANTIATE_TEST_SUITE_P(Paths, StarvedBinding, ::testing::ValuesIn(kStarved),
                         [](const ::testing::TestParamInfo<Starved>& info) { return info.param.what; });

}  // namespace
