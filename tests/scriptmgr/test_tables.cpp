// Where a table puts its keys: each state places integer, float, pointer
// and string keys by a key of its own, drawn from the system's random
// source, so that no mod can choose keys that share one slot; and ordinary
// tables still find every key they hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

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

}  // namespace
