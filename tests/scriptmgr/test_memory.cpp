// What mods may hold: each one's memory, Lua's and the engine's, is its own
// and counted against its own limit; a mod over it is refused and unloaded
// while the others go on; a Lua error inside a binding leaves no lock held.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <tuple>

#include "core/gamemgr/events.h"
#include "scriptmgr/mod_fixture.h"
#include "support/allocation_fault.h"

namespace {

using modtest::ModTest;
using ::testing::HasSubstr;
using tarnivelle::ScriptMemory;

class ModMemory : public ModTest {
 protected:
  tarnivelle::scriptmgr::Limits Limits() const override {
    return WithoutTimeBound({.memoryBytes = 8u << 20, .instructions = 50'000'000});
  }

  static std::size_t EngineBlocks() { return sdktest::Allocator::EngineLiveBlocks(); }
  void Collect() { lua_gc(host_->lua().lua_state(), LUA_GCCOLLECT); }
  void UnloadAll() {
    std::vector<std::string> ids;
    for (const auto& [id, module] : host_->modules()) ids.push_back(id);
    for (const auto& id : ids) host_->UnloadMod(id);
  }
  std::size_t Errors(const std::string& text) {
    std::size_t count = 0;
    for (const auto& line : log_.lines()) count += line.level == spdlog::level::err && line.text.find(text) != std::string::npos;
    return count;
  }
};

// Statements that fill the table `name` with a megabyte of Lua text per ten
// pieces.
std::string Hold(const std::string& name, int pieces) {
  return name + " = {} for i = 1, " + std::to_string(pieces) + " do " + name + "[i] = ('x'):rep(100000) .. i end\n";
}

TEST_F(ModMemory, AModOverItsLimitIsRefusedAndUnloaded) {
  struct Case {
    const char* what;
    std::string body;
    bool loads;
    std::string line;  // logged at error; empty: none
  };
  const Case cases[] = {
      {"held at load", "t = {} for i = 1, 200 do t[i] = FString(('x'):rep(100000)) end", false,
       "not enough memory"},
      {"grown by copies at load",
       "local big = FString(('x'):rep(1000000)) t = {} for i = 1, 20 do t[i] = FString('a') t[i]:CopyFrom(big) end",
       false, "not enough memory"},
      {"held by a callback",
       "t = {} vntr.events.register('tick', 'grow', function() for i = 1, 200 do t[#t + 1] = FString(('x'):rep(100000)) "
       "end end)",
       true, "ran out of script memory and is unloaded"},
      {"made and dropped", "for i = 1, 500 do local s = FString(('x'):rep(100000)) end", true, ""},
      // Lua's own memory, through buffers (no emergency collection) and
      // through tables, is refused the same way.
      {"text built in buffers by a callback",
       "vntr.events.register('tick', 'text', function() local t = {} for i = 1, 100 do t[i] = ('x'):rep(1000000) end "
       "s = table.concat(t) end)",
       true, "ran out of script memory and is unloaded"},
      {"tables made by a callback",
       "t = {} vntr.events.register('tick', 'tables', function() while true do t[#t + 1] = {1, 2, 3, 4} end end)", true,
       "ran out of script memory and is unloaded"},
  };
  const std::size_t blocks = EngineBlocks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t errors = log_.lines().size();
    const std::string path = WriteMod("strings.lua", c.body);
    const std::string id = Load(path, true);
    EXPECT_EQ(!id.empty(), c.loads);
    Dispatch("custom_event", "tick");
    bool logged = false;
    const auto lines = log_.lines();
    for (std::size_t i = errors; i < lines.size(); ++i) {
      logged = logged || (lines[i].level == spdlog::level::err && lines[i].text.find(c.line) != std::string::npos);
    }
    EXPECT_EQ(logged, !c.line.empty());
    if (!c.line.empty()) {
      EXPECT_TRUE(host_->ModulesAt(path).empty());
    }
    UnloadAll();
    Collect();
    EXPECT_EQ(EngineBlocks(), blocks);  // every string the mod made is freed
  }
  // Each one refused in a callback is named.
  EXPECT_EQ(Errors("Mod '"), 3u);
}

TEST_F(ModMemory, TheModHoldingTheMemoryIsTheOneRefused) {
  const std::string greedy = Load(WriteMod(
      "greedy.lua", Hold("hog", 50) +
                        "vntr.events.register('drop', 'drop', function() hog = nil end)\n"
                        "vntr.events.register('regrow', 'regrow', function() " + Hold("hog", 50) + " regrown = true end)\n"
                        "vntr.events.register('grow', 'grow', function() for i = 1, 1e9 do hog[#hog + 1] = "
                        "('y'):rep(100000) .. i end end)\n"));
  ASSERT_FALSE(greedy.empty());
  // Another mod holding as much, with the two together over one mod's limit.
  const std::string innocent = Load(WriteMod(
      "innocent.lua", Hold("mine", 40) + "done = 0\n"
                                         "vntr.events.register('work', 'work', function() " +
                          "local t " + Hold("t", 20) + " done = done + 1 end)\n"));
  ASSERT_FALSE(innocent.empty());

  // The greedy mod's blocks, freed by the collector while the other mod
  // runs, go back to the greedy mod.
  Dispatch("custom_event", "drop");
  for (int i = 0; i < 3; ++i) Dispatch("custom_event", "work");
  Dispatch("custom_event", "regrow");
  EXPECT_TRUE(Global(greedy, "regrown").as<bool>());

  Dispatch("custom_event", "grow");
  EXPECT_TRUE(log_.contains_at(spdlog::level::err, "Mod '" + greedy + "' ran out of script memory and is unloaded"));
  EXPECT_FALSE(host_->modules().contains(greedy));
  Dispatch("custom_event", "work");
  EXPECT_EQ(Global(innocent, "done").as<int>(), 4);
  EXPECT_EQ(Errors("ran out of script memory"), 1u);
}

TEST_F(ModMemory, AFailedLoadGivesBackWhatItTookBeforeTheNextModRuns) {
  const std::size_t memory = host_->MemoryInUse();
  const std::size_t blocks = EngineBlocks();
  EXPECT_TRUE(Load(WriteMod("fails.lua", Hold("hog", 50) + "s = FString(('x'):rep(100000))\nno_such_function()\n"))
                  .empty());
  EXPECT_LT(host_->MemoryInUse(), memory + (1u << 20));
  EXPECT_EQ(EngineBlocks(), blocks);
}

// What all mods hold together is bounded as well: a mod whose load or call
// would pass the total is refused with a line that names it and the cause,
// and the mods that hold the memory go on.
class AllModsMemory : public ModMemory {
 protected:
  tarnivelle::scriptmgr::Limits Limits() const override {
    return WithoutTimeBound({.memoryBytes = 8u << 20, .totalMemoryBytes = 10u << 20, .instructions = 50'000'000});
  }
  // Statements that keep a megabyte of Lua text in the table `name` per ten
  // pieces and leave nothing for the collector, so that only what is kept
  // meets the total.
  static std::string Keep(const std::string& name, int pieces) {
    return name + " = {} for i = 1, " + std::to_string(pieces) + " do " + name + "[i] = ('x'):rep(100000 + i) end\n";
  }
  std::size_t Refusals(const std::string& moduleId) {
    std::size_t count = 0;
    for (const auto& line : log_.lines()) {
      count += line.level == spdlog::level::err && line.text.find("Mod '" + moduleId + "'") != std::string::npos &&
               line.text.find("all mods together reached their memory total of 10 MB") != std::string::npos;
    }
    return count;
  }
};

TEST_F(AllModsMemory, AModThatWouldPassTheTotalIsRefusedWithOneLine) {
  const std::string a =
      Load(WriteMod("a.lua", Keep("kept", 30) + "vntr.events.register('drop', 'drop', function() kept = nil end)\n"));
  const std::string b = Load(WriteMod("b.lua", Keep("kept", 30)));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // Each alone within its own limit; a third one's load passes the total.
  const std::string third = WriteMod("c.lua", Keep("kept", 50));
  EXPECT_TRUE(Load(third).empty());
  std::size_t named = 0;
  for (const auto& line : log_.lines()) {
    named += line.text.find("all mods together reached their memory total") != std::string::npos &&
             line.text.find("/c.lua-") != std::string::npos;
  }
  EXPECT_EQ(named, 1u);
  // A mod that grows in a call, by Lua's memory or the engine's, is unloaded.
  for (const std::string& grows :
       {Keep("kept", 50), std::string("kept = {} for i = 1, 25 do kept[i] = FString(('x'):rep(100000 + i)) end")}) {
    SCOPED_TRACE(grows);
    const std::string grower =
        Load(WriteMod("d.lua", "vntr.events.register('grow', 'grow', function() " + grows + " end)\n"), true);
    ASSERT_FALSE(grower.empty());
    Dispatch("custom_event", "grow");
    EXPECT_FALSE(host_->modules().contains(grower));
    EXPECT_EQ(Refusals(grower), 1u);
    Collect();
  }
  EXPECT_TRUE(host_->modules().contains(a));
  EXPECT_TRUE(host_->modules().contains(b));
  // Memory given back makes room again.
  Dispatch("custom_event", "drop");
  Collect();
  EXPECT_FALSE(Load(third).empty());
  EXPECT_EQ(Refusals(a) + Refusals(b), 0u);
}

// The collector paces itself by what the state held after its last cycle,
// so mods that keep little and make garbage fast could pass the mods' total
// with what they no longer hold: they are collected as they near it, and
// go on. Each mod's own limit is far off, so only their total brings that
// collection about.
class ModsGarbage : public ModMemory {
 protected:
  tarnivelle::scriptmgr::Limits Limits() const override {
    return WithoutTimeBound({.memoryBytes = 64u << 20, .totalMemoryBytes = 10u << 20, .instructions = 50'000'000});
  }
};

TEST_F(ModsGarbage, ModsWhoseGarbageWouldPassTheTotalGoOn) {
  // Each keeps 3 MB and, in each call, builds and drops 40 MB of text.
  const std::string body = Hold("kept", 30) +
                           "done = 0\n"
                           "vntr.events.register('tick', 'text', function()\n"
                           "  for i = 1, 200 do local s = ('x'):rep(100000) .. i for j = 1, 300 do end end\n"
                           "  done = done + 1\n"
                           "end)\n";
  const std::string a = Load(WriteMod("a.lua", body));
  const std::string b = Load(WriteMod("b.lua", body));
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  for (int i = 0; i < 3; ++i) Dispatch("custom_event", "tick");
  for (const std::string& id : {a, b}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(host_->modules().contains(id));
    EXPECT_EQ(Global(id, "done").as<int>(), 3);
  }
  EXPECT_EQ(Errors("Mod '"), 0u);
}

// An allocator in front of the host's that fails the next `failures`
// allocations that make or grow a block: the first try and the one Lua makes
// after its emergency collection.
struct FailingAllocator {
  lua_Alloc real = nullptr;
  void* realData = nullptr;
  int failures = 0;

  static void* Allocate(void* self, void* block, std::size_t oldSize, std::size_t newSize) {
    auto& me = *static_cast<FailingAllocator*>(self);
    const bool grows = newSize > 0 && (block == nullptr || newSize > oldSize);
    if (grows && me.failures > 0) {
      --me.failures;
      return nullptr;
    }
    return me.real(me.realData, block, oldSize, newSize);
  }
};

TEST_F(ModMemory, AnAllocationFailureInsideABindingLeavesNoLockHeld) {
  lua_State* state = host_->lua().lua_state();
  FailingAllocator failing;
  failing.real = lua_getallocf(state, &failing.realData);
  lua_setallocf(state, &FailingAllocator::Allocate, &failing);

  const std::string id = Load(WriteMod("locked.lua", "vntr.events.register('tick', 'locked', function() locked() end)\n"));
  ASSERT_FALSE(id.empty());
  // A binding that, as the server bindings do, holds the host's lock while
  // Lua allocates; the allocation fails.
  sol::table environment = host_->modules().at(id).environment;
  environment.set_function("locked", [this, &failing](sol::this_state lua) {
    std::lock_guard lock(host_->mutex());
    failing.failures = 2;
    sol::table made(lua, sol::create);
  });
  Dispatch("custom_event", "tick");
  lua_setallocf(state, failing.real, failing.realData);

  EXPECT_TRUE(log_.contains_at(spdlog::level::err, "Mod '" + id + "' ran out of script memory and is unloaded"));
  const bool otherThreadLocks = std::async(std::launch::async, [this] {
                                  if (!host_->mutex().try_lock()) return false;
                                  host_->mutex().unlock();
                                  return true;
                                }).get();
  EXPECT_TRUE(otherThreadLocks);
  // The host goes on: a mod subscribes to a game event and receives it.
  const std::string after = Load(WriteMod("after.lua", "seen = 0 vntr.server.on('player_spawn', function() seen = seen + 1 end)\n"));
  tarnivelle::eventmgr::instance().publish(tarnivelle::events::gamemgr_player_spawn{});
  EXPECT_EQ(Global(after, "seen").as<int>(), 1);
}

// ------------------------------------------------------------ engine strings

// What Lua's own tables and strings may differ by between two collections,
// far below the engine memory of the strings these tests make.
constexpr double kLuaSlack = 1024;

TEST_F(ModMemory, AnEngineStringIsChargedTheBytesOfItsWideText) {
  // The first string made warms what Lua keeps for the type; the others
  // are compared with the second.
  const std::string id = Load(WriteMod("charge.lua", "texts = { 'a', 'a', 'bc', ('d'):rep(1000), ('e'):rep(100000) }\n"
                                                      "out = { false, false, false, false, false }\n"));
  ASSERT_FALSE(id.empty());
  const std::size_t lengths[] = {1, 1, 2, 1000, 100000};
  std::size_t charges[5] = {};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(lengths[i]);
    Collect();
    const std::size_t before = host_->MemoryInUse();
    sdktest::Allocator::Requests().clear();
    const std::string k = std::to_string(i + 1);
    ASSERT_EQ(Do(id, "out[" + k + "] = FString(texts[" + k + "])"), "ok");
    Collect();
    charges[i] = host_->MemoryInUse() - before;
    // The engine was asked for the wide text and its NUL...
    ASSERT_EQ(sdktest::Allocator::Requests().size(), 1u);
    EXPECT_EQ(sdktest::Allocator::Requests().front().bytes, (lengths[i] + 1) * sizeof(wchar_t));
    // ...and each string is charged that, beside the same Lua value.
    if (i > 0) {
      EXPECT_EQ(charges[i] - charges[1], (lengths[i] - lengths[1]) * sizeof(wchar_t));
    }
  }
}

TEST_F(ModMemory, ARefusedGrowthOfAnEngineStringKeepsNoCharge) {
  const std::string id = Load(WriteMod("grow.lua", "s = FString('a')\nbig = FString(('x'):rep(100000))\n"));
  ASSERT_FALSE(id.empty());
  Collect();
  const std::size_t before = host_->MemoryInUse();
  sdktest::Allocator::FailNext() = true;
  EXPECT_EQ(Do(id, "s:CopyFrom(big) same = s:ToString()"), "ok");
  EXPECT_EQ(Global(id, "same").as<std::string>(), "a");  // the engine refused: unchanged
  Collect();
  EXPECT_NEAR(host_->MemoryInUse(), before, kLuaSlack);
  // Granted, the growth is charged, and the old buffer's charge goes back.
  EXPECT_EQ(Do(id, "s:CopyFrom(big)"), "ok");
  Collect();
  EXPECT_NEAR(host_->MemoryInUse(), before + (100001 - 2) * sizeof(wchar_t), kLuaSlack);
}

TEST_F(ModMemory, AnEngineStringWhoseMakingFailsKeepsNoCharge) {
  const std::string id = Load(WriteMod("fails.lua", "text = ('x'):rep(100000)\n"));
  ASSERT_FALSE(id.empty());
  // Fails the n-th allocation of the string's making, whichever it is.
  sol::table environment = host_->modules().at(id).environment;
  environment.set_function("arm", [](long n) { tarnivelle::testing::FailAllocation(n); });
  Collect();
  const std::size_t before = host_->MemoryInUse();
  for (long n = 1;; ++n) {
    SCOPED_TRACE(n);
    const std::string result = Do(id, "arm(" + std::to_string(n) + ") local s = FString(text) arm(0)");
    const bool failed = tarnivelle::testing::AllocationFailed();
    Collect();
    EXPECT_NEAR(host_->MemoryInUse(), before, kLuaSlack) << result;
    if (!failed) break;
    EXPECT_NE(result, "ok");
    ASSERT_LT(n, 1000);
  }
}

// ------------------------------------------------------------ accounts

TEST(ScriptMemoryBlocks, TheModsTogetherStayWithinTheirTotal) {
  constexpr std::size_t kHeader = 8;
  ScriptMemory memory(1000 + kHeader, 1500 + 2 * kHeader);
  ScriptMemory::Account* first = memory.Open();
  ScriptMemory::Account* second = memory.Open();
  memory.Enter(nullptr);
  void* own = ScriptMemory::Allocate(&memory, nullptr, 0, 4000);  // the host's own counts in no total
  ASSERT_NE(own, nullptr);
  memory.Enter(first);
  void* a = ScriptMemory::Allocate(&memory, nullptr, 0, 1000);
  ASSERT_NE(a, nullptr);
  memory.Enter(second);
  EXPECT_EQ(ScriptMemory::Allocate(&memory, nullptr, 0, 501), nullptr);
  EXPECT_TRUE(second->overTotal);
  void* b = ScriptMemory::Allocate(&memory, nullptr, 0, 500);
  ASSERT_NE(b, nullptr);
  // Refused by its own limit, the cause is that limit.
  EXPECT_EQ(ScriptMemory::Allocate(&memory, b, 500, 1001), nullptr);
  EXPECT_FALSE(second->overTotal);
  // What the first gives back, the second may take.
  memory.Enter(first);
  a = ScriptMemory::Allocate(&memory, a, 1000, 100);
  memory.Enter(second);
  b = ScriptMemory::Allocate(&memory, b, 500, 1000);
  EXPECT_NE(b, nullptr);
  for (auto [owner, block, size] : {std::tuple{first, a, 100}, std::tuple{second, b, 1000}}) {
    memory.Enter(owner);
    ScriptMemory::Allocate(&memory, block, size, 0);
  }
  memory.Enter(nullptr);
  ScriptMemory::Allocate(&memory, own, 4000, 0);
  EXPECT_EQ(memory.used(), 0u);
}

TEST(ScriptMemoryBlocks, AShrinkingBlockStaysItsOwnersWhoeverRuns) {
  ScriptMemory memory(1u << 20);
  ScriptMemory::Account* owner = memory.Open();
  ScriptMemory::Account* other = memory.Open();
  constexpr std::size_t kHeader = 8;
  memory.Enter(owner);
  void* block = ScriptMemory::Allocate(&memory, nullptr, 0, 1000);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(owner->used, 1000 + kHeader);
  // Shrunk while another mod runs (the collector resizing a table): still
  // the owner's, and never refused.
  memory.Enter(other);
  block = ScriptMemory::Allocate(&memory, block, 1000, 100);
  EXPECT_EQ(owner->used, 100 + kHeader);
  EXPECT_EQ(other->used, 0u);
  // Grown, it is paid for by the one that runs.
  block = ScriptMemory::Allocate(&memory, block, 100, 2000);
  EXPECT_EQ(owner->used, 0u);
  EXPECT_EQ(other->used, 2000 + kHeader);
  memory.Enter(owner);
  EXPECT_EQ(ScriptMemory::Allocate(&memory, block, 2000, 0), nullptr);
  EXPECT_EQ(other->used, 0u);
  EXPECT_EQ(memory.used(), 0u);
  memory.Enter(nullptr);
}

TEST_F(ModMemory, ClosedAccountsDoNotPileUpAcrossReloads) {
  for (const char* name : {"a.lua", "b.lua", "c.lua"}) ASSERT_FALSE(Load(WriteMod(name, Hold("t", 5))).empty());
  const auto reload = [this](int times) {
    for (int i = 0; i < times; ++i) {
      ASSERT_TRUE(host_->ReloadAllMods(true));
      Collect();
    }
  };
  // A few closed ones may hold text the new mods still use (Lua shares
  // equal short strings); their number does not grow with reloads, which
  // each close three.
  reload(5);
  const std::size_t accounts = host_->memory().accounts();
  reload(30);
  EXPECT_EQ(host_->modules().size(), 3u);
  EXPECT_LE(host_->memory().accounts(), accounts + 2);
}

}  // namespace
