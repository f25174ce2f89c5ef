// Where a table puts its keys: each state places integer, float, pointer
// and string keys by a key of its own, drawn from the system's random
// source, so that no mod can choose keys that share one slot; ordinary
// tables still find every key they hold; and every walk along a chain that
// keys of a known key build is reported as work.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scriptmgr/mod_fixture.h"
#include "scriptmgr/watchdog.h"

namespace {

using modtest::ModTest;
using modtest::Watchdog;

class Tables : public ModTest {
 protected:
  tarnivelle::scriptmgr::Limits Limits() const override {
    return WithoutTimeBound({.memoryBytes = 256u << 20});
  }
  // A new host in place of the test's.
  void NewHost() {
    host_.reset();
    host_ = std::make_unique<tarnivelle::scriptmgr>(Limits());
  }
};

// pairs walks a table in the order of its slots: the same keys, put in the
// same way into a table in two states made one after the other, lie in
// another order. (Lua placed numbers by a remainder, and seeded strings with
// the time and the state's address, the same for a state made where the
// last one was, within the same second.)
TEST_F(Tables, EachStatePlacesKeysByItsOwnRandomKey) {
  struct Case {
    const char* what;
    std::string key;  // of j
  };
  const Case cases[] = {
      {"integers", "(1 << 40) + j * 8191"},
      {"floats", "2^51 + 2^21 * j * 8191 + 0.5"},
      {"short strings", "'key' .. j"},
      {"tables", "objects[j]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string orders[2];
    for (auto& order : orders) {
      NewHost();
      const std::string id = Load(WriteMod("order.lua",
                                           "objects = {} for j = 1, 64 do objects[j] = {} end\n"
                                           "local t = {} for j = 1, 64 do t[" +
                                               c.key +
                                               "] = j end\n"
                                               "local seen = {} for _, j in pairs(t) do seen[#seen + 1] = j end\n"
                                               "order = table.concat(seen, ',')\n"),
                                  true);
      ASSERT_FALSE(id.empty());
      order = Global(id, "order").as<std::string>();
      EXPECT_EQ(std::count(order.begin(), order.end(), ','), 63) << order;
    }
    EXPECT_NE(orders[0], orders[1]);
  }
}

// Keys c + j * (2^k - 1) fell in distinct slots while a table had 2^(k-1)
// of them and all in one once it had 2^k: the insertion that grew the
// table walked that chain once for every key, about 2^(2k-3) steps in one
// instruction (minutes for k = 19 under the emulator), and so did a
// compile of that many such constants, whose table is the same kind.
TEST_F(Tables, KeysChosenToShareASlotDoNotHoldTheGame) {
  {
    // k = 19: 2^18 keys at load, one more in the handler.
    const std::string id = Load(WriteMod("chained.lua",
                                         "t = {} for j = 0, (1 << 18) - 1 do t[(1 << 40) + j * 524287] = j end\n"
                                         "vntr.events.register('tick', 'insert', function()\n"
                                         "  t[(1 << 40) + (1 << 18) * 524287] = true inserted = true\n"
                                         "end)\n"),
                                true);
    ASSERT_FALSE(id.empty());
    {
      Watchdog watchdog("an insertion that grows a table of chosen keys");
      Dispatch("custom_event", "tick");
    }
    EXPECT_TRUE(Global(id, "inserted").get_type() == sol::type::boolean);
    EXPECT_EQ(Run(id, "local n = 0 for _ in pairs(t) do n = n + 1 end return n").get<int>(), (1 << 18) + 1);
  }
  {
    // k = 18: a constructor of 2^17 + 8 such constants.
    std::string source = "t = {";
    for (std::int64_t j = 0; j < (1 << 17) + 8; ++j) source += std::to_string((std::int64_t{1} << 40) + j * 262143) + ",";
    source += "}\n";
    std::string id;
    {
      Watchdog watchdog("a compile of constants chosen to share a slot");
      id = Load(WriteMod("constants.lua", source), true);
    }
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(Run(id, "return #t").get<int>(), (1 << 17) + 8);
  }
}

// Lookups of every kind of key, in small tables and in large ones, before
// and after half the keys are removed; integral floats are the integers.
TEST_F(Tables, OrdinaryTablesFindEveryKeyTheyHold) {
  const std::string id = Load(WriteMod("ordinary.lua", R"(
local bad = {}
local function expect(ok, what) if not ok then bad[#bad + 1] = what end end
local maxint, minint = 0x7fffffffffffffff, -0x7fffffffffffffff - 1
local function f() end
local keys = {1, 2, 3, 100, 0, -1, -(1 << 62), 1 << 62, maxint, minint,
              0.5, -0.5, 1 / 3, 1e300, -1e300, 1 / 0, -1 / 0, 2^51 + 0.5,
              '', 'a', 'key', ('long'):rep(20), true, false, f, print, {}}
local t = {}
for i, k in ipairs(keys) do t[k] = i end
for i, k in ipairs(keys) do expect(t[k] == i, 'key ' .. i) end
expect(t[1.0] == 1 and t[-0.0] == t[0] and t[2^62] == 8 and t[100.0] == 4, 'integral floats')
local objects = {}
for j = 1, 10000 do
  objects[j] = {}
  t[j * 7919] = j t[j + 0.25] = -j t['s' .. j] = 2 * j t[objects[j]] = 3 * j
end
local function present(j)
  return t[j * 7919] == j and t[j + 0.25] == -j and t['s' .. j] == 2 * j and t[objects[j]] == 3 * j
end
for j = 1, 10000 do expect(present(j), 'the ' .. j .. 'th of each kind') end
local n = 0 for _ in pairs(t) do n = n + 1 end
expect(n == #keys + 40000, 'pairs found ' .. n)
for j = 1, 10000, 2 do t[j * 7919] = nil t[j + 0.25] = nil t['s' .. j] = nil t[objects[j]] = nil end
for j = 1, 10000 do
  local gone = t[j * 7919] == nil and t[j + 0.25] == nil and t['s' .. j] == nil and t[objects[j]] == nil
  expect(j % 2 == 1 and gone or j % 2 == 0 and present(j), 'after removals, the ' .. j .. 'th')
end
expect(t[7919.5] == nil and t[-7] == nil and t.absent == nil and t[{}] == nil, 'absent keys')
local list = {} for i = 1, 1000 do list[i] = i end
local sparse = {} for i = 1, 1000 do sparse[1001 - i] = i end
expect(#list == 1000 and #sparse == 1000, 'lengths')
problems = table.concat(bad, '; ')
)"),
                              true);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(Global(id, "problems").as<std::string>(), "");
}

// A bare state of our Lua build whose hashes have keys the test chose, its
// work reports recorded: chains of a known length, which no script can
// build (its keys are random), and the report of every walk along them.
class KnownKeys : public ::testing::Test {
 protected:
  using Report = std::pair<int, std::size_t>;  // a kind, its amount
  // The keys, and a replica of how the build places a key by them.
  static constexpr std::uint32_t kSeed = 0x2545f491;
  static constexpr std::uint32_t kKey[2] = {0x9e3779b9, 0x7f4a7c15};
  static std::uint32_t Rotate(std::uint32_t x, int bits) { return (x << bits) | (x >> (32 - bits)); }
  // Integers, floats (their bits) and pointers: the rounds of HalfSipHash-1-3.
  static std::uint32_t KeyedHash(std::uint64_t x) {
    std::uint32_t v0 = kKey[0], v1 = kKey[1], v2 = 0x6c796765 ^ kKey[0], v3 = 0x74656462 ^ kKey[1];
    const auto round = [&] {
      v0 += v1, v1 = Rotate(v1, 5), v1 ^= v0, v0 = Rotate(v0, 16);
      v2 += v3, v3 = Rotate(v3, 8), v3 ^= v2;
      v0 += v3, v3 = Rotate(v3, 7), v3 ^= v0;
      v2 += v1, v1 = Rotate(v1, 13), v1 ^= v2, v2 = Rotate(v2, 16);
    };
    for (const std::uint32_t word : {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(x >> 32), 8u << 24}) {
      v3 ^= word;
      round();
      v0 ^= word;
    }
    v2 ^= 0xff;
    round(), round(), round();
    return v1 ^ v3;
  }
  // Short strings: Lua's own hash, seeded.
  static std::uint32_t StringHash(const std::string& text) {
    std::uint32_t h = kSeed ^ static_cast<std::uint32_t>(text.size());
    for (std::size_t l = text.size(); l > 0; --l) h ^= (h << 5) + (h >> 2) + static_cast<unsigned char>(text[l - 1]);
    return h;
  }
  // Tables of kNodes nodes, the size the string table starts at (a new
  // state's strings and kChain + 1 more fit in it, so it keeps that size);
  // chains of kChain keys at kSlot.
  static constexpr std::uint32_t kNodes = 128;
  static constexpr std::uint32_t kSlot = 5;
  static constexpr int kChain = 70;

  void SetUp() override {
    candidate_ = 0;
    state_ = luaL_newstate();
    ASSERT_NE(state_, nullptr);
    lua_sethashkeys(state_, kSeed, kKey[0], kKey[1]);
    lua_gc(state_, LUA_GCSTOP);  // nothing goes: no address is used twice
    *static_cast<KnownKeys**>(lua_getextraspace(state_)) = this;
    lua_setworkf(state_, [](lua_State* state, int kind, std::size_t amount, int) {
      (*static_cast<KnownKeys**>(lua_getextraspace(state)))->reports_.push_back({kind, amount});
    });
  }
  void TearDown() override {
    if (state_ != nullptr) lua_close(state_);
  }

  enum class Key { kInteger, kFloat, kShortString, kTable, kFunction };
  // Appends to the array at `keys` (an index of the stack) `count` keys of
  // `kind` that a table of kNodes nodes places at `slot`. Values are made
  // only once chosen: a string made is in the string table.
  void MakeKeys(int keys, Key kind, std::uint32_t slot, int count) {
    const auto at = [slot](std::uint32_t hash) { return hash % kNodes == slot; };
    for (; count > 0; ++candidate_) {
      const std::int64_t i = candidate_;
      switch (kind) {
        case Key::kInteger: {
          const std::int64_t key = (std::int64_t{1} << 40) + i;
          if (!at(KeyedHash(static_cast<std::uint64_t>(key)))) continue;
          lua_pushinteger(state_, key);
          break;
        }
        case Key::kFloat: {
          const double key = static_cast<double>(i) / 3 + 0.25;  // bits in both words
          std::uint64_t bits = 0;
          std::memcpy(&bits, &key, sizeof bits);
          if (!at(KeyedHash(bits))) continue;
          lua_pushnumber(state_, key);
          break;
        }
        case Key::kShortString: {
          const std::string key = "key" + std::to_string(i);
          if (!at(StringHash(key))) continue;
          lua_pushlstring(state_, key.data(), key.size());
          break;
        }
        case Key::kTable:
        case Key::kFunction: {
          // Objects made one after another: where each lies is the
          // allocator's, where it goes in a table the state's key's (placed
          // by their addresses, the ones chosen would not share a slot).
          if (kind == Key::kTable) {
            lua_newtable(state_);
          } else {
            lua_pushinteger(state_, i);
            lua_pushcclosure(state_, [](lua_State*) { return 0; }, 1);
          }
          if (!at(KeyedHash(reinterpret_cast<std::uintptr_t>(lua_topointer(state_, -1))))) {
            lua_pop(state_, 1);
            continue;
          }
          break;
        }
      }
      lua_rawseti(state_, keys, static_cast<lua_Integer>(lua_rawlen(state_, keys)) + 1);
      --count;
    }
  }
  // t[keys[i]] = true for `from` <= i <= `to`, t at `table`.
  void Insert(int table, int keys, int from, int to) {
    for (int i = from; i <= to; ++i) {
      lua_rawgeti(state_, keys, i);
      lua_pushboolean(state_, 1);
      lua_rawset(state_, table);
    }
  }

  lua_State* state_ = nullptr;
  std::vector<Report> reports_;
  std::int64_t candidate_ = 0;  // the next value MakeKeys tries
};

// Every exit of a walk along a chain (the lookups, the interned strings,
// the colliding node's chain) or down to a free node reports the nodes it
// passed. Keys 1 to kChain share the main position kSlot of a table of
// kNodes nodes: the first is there, each other in a free node taken from
// the top and linked after it, the newest first, so key 2 is the chain's
// last. The probe's key is the one made after them.
TEST_F(KnownKeys, EveryWalkAlongAChainReportsItsNodes) {
  enum class Probe {
    kAbsent,         // a key of the same slot, not in the table
    kLast,           // key 2
    kInternedAgain,  // key 1's text made again: kChain newer strings before it
    kInternedNew,    // a string of the same slot made new (no string of the state's own is there)
    kFreeNode,       // the keys one at each slot from the top down, then one more at the top
    kNoFreeNode,     // the same with every slot taken
    kCollidingNode,  // one more at the top, where key 2 lies
  };
  struct Case {
    const char* what;
    Key key;
    Probe probe;
    Report expected;
  };
  const Case cases[] = {
      {"an absent integer", Key::kInteger, Probe::kAbsent, {LUA_WORKCHAIN, kChain - 1}},
      {"an integer found", Key::kInteger, Probe::kLast, {LUA_WORKCHAIN, kChain - 1}},
      {"an absent float", Key::kFloat, Probe::kAbsent, {LUA_WORKCHAIN, kChain - 1}},
      {"a float found", Key::kFloat, Probe::kLast, {LUA_WORKCHAIN, kChain - 1}},
      {"an absent short string", Key::kShortString, Probe::kAbsent, {LUA_WORKCHAIN, kChain - 1}},
      {"a short string found", Key::kShortString, Probe::kLast, {LUA_WORKCHAIN, kChain - 1}},
      {"a short string interned again", Key::kShortString, Probe::kInternedAgain, {LUA_WORKCHAIN, kChain}},
      {"a short string interned new", Key::kShortString, Probe::kInternedNew, {LUA_WORKCHAIN, kChain}},
      {"an absent table", Key::kTable, Probe::kAbsent, {LUA_WORKCHAIN, kChain - 1}},
      {"a table found", Key::kTable, Probe::kLast, {LUA_WORKCHAIN, kChain - 1}},
      {"an absent function", Key::kFunction, Probe::kAbsent, {LUA_WORKCHAIN, kChain - 1}},
      {"a function found", Key::kFunction, Probe::kLast, {LUA_WORKCHAIN, kChain - 1}},
      {"a free node below occupied ones", Key::kInteger, Probe::kFreeNode, {LUA_WORKFREE, kChain + 1}},
      // The table then grows, its keys in short chains.
      {"no free node", Key::kInteger, Probe::kNoFreeNode, {LUA_WORKFREE, kNodes}},
      // From the main position to the node before key 2: past the other
      // kChain - 2.
      {"the chain of a colliding node", Key::kInteger, Probe::kCollidingNode, {LUA_WORKCHAIN, kChain - 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    lua_createtable(state_, 0, kNodes);
    const int table = lua_gettop(state_);
    lua_createtable(state_, kNodes + 1, 0);
    const int keys = lua_gettop(state_);
    const bool eachSlot = c.probe == Probe::kFreeNode || c.probe == Probe::kNoFreeNode;
    const int count = c.probe == Probe::kNoFreeNode ? static_cast<int>(kNodes) : kChain;
    if (eachSlot) {
      for (int i = 0; i < count; ++i) MakeKeys(keys, c.key, kNodes - 1 - static_cast<std::uint32_t>(i), 1);
    } else {
      MakeKeys(keys, c.key, kSlot, count);
    }
    Insert(table, keys, 1, count);
    const auto makeProbe = [&] {
      MakeKeys(keys, c.key, eachSlot || c.probe == Probe::kCollidingNode ? kNodes - 1 : kSlot, 1);
    };
    if (c.probe != Probe::kInternedNew) makeProbe();
    std::string text;
    if (c.probe == Probe::kInternedAgain) {
      lua_rawgeti(state_, keys, 1);
      text = lua_tostring(state_, -1);
      lua_pop(state_, 1);
    }
    reports_.clear();
    switch (c.probe) {
      case Probe::kAbsent:
      case Probe::kLast:
        lua_rawgeti(state_, keys, c.probe == Probe::kAbsent ? count + 1 : 2);
        lua_rawget(state_, table);
        EXPECT_EQ(lua_isnil(state_, -1), c.probe == Probe::kAbsent);
        break;
      case Probe::kInternedAgain:
        lua_pushlstring(state_, text.data(), text.size());
        break;
      case Probe::kInternedNew:
        makeProbe();
        break;
      case Probe::kFreeNode:
      case Probe::kNoFreeNode:
      case Probe::kCollidingNode:
        Insert(table, keys, count + 1, count + 1);
        break;
    }
    EXPECT_EQ(reports_, std::vector<Report>{c.expected});
  }
}

}  // namespace
