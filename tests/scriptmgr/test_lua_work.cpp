// The work our Lua build reports of itself, as the script host charges it:
// each kind at its documented steps per unit, a compile's bytes and tokens
// among them; and the line an error names, which the build finds by halves
// in a function's absolute line entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "scriptmgr/mod_fixture.h"
#include "scriptmgr/watchdog.h"

namespace {

using modtest::ModTest;
using modtest::Watchdog;
using ::testing::Contains;
using ::testing::HasSubstr;

class LuaWork : public ModTest {
 protected:
  static constexpr std::uint64_t kBudget = 2'000'000;
  tarnivelle::scriptmgr::Limits Limits() const override {
    return WithoutTimeBound({.memoryBytes = 256u << 20, .instructions = kBudget});
  }
  // report(kind, amount): reports work through the state's work function,
  // as the virtual machine does where it may raise.
  static int Report(lua_State* state) {
    lua_getworkf(state)(state, static_cast<int>(luaL_checkinteger(state, 1)),
                        static_cast<std::size_t>(luaL_checkinteger(state, 2)), 1);
    return 0;
  }
  void GiveReport(const std::string& id) {
    lua_State* state = host_->lua().lua_state();
    host_->modules().at(id).environment.push();
    lua_pushcfunction(state, &Report);
    lua_setfield(state, -2, "report");
    lua_pop(state, 1);
  }
};

// Each kind's units are reported in one call: 95% of the budget's worth at
// the kind's documented cost finishes, 105% is stopped. A compile's bytes
// and tokens are also counted by the compiler itself: a long comment is
// many bytes and few tokens, empty statements a token of one byte each.
TEST_F(LuaWork, EachKindCostsItsDocumentedSteps) {
  enum class Way { kReported, kCommentBytes, kEmptyStatements };
  struct Case {
    Way way;
    int kind;
    double steps;  // per unit
    const char* what;
  };
  const Case cases[] = {
      {Way::kReported, LUA_WORKCOMPARE, 1.0 / 8, "a comparison of texts"},  // compared as a block
      {Way::kReported, LUA_WORKCOLLATE, 1, "a comparison of texts"},
      {Way::kReported, LUA_WORKHASH, 1, "hashing a text"},
      {Way::kReported, LUA_WORKNUMBER, 1, "reading a number"},
      {Way::kReported, LUA_WORKNEXT, 1, "walking a table"},
      {Way::kReported, LUA_WORKREHASH, 32, "resizing a table"},
      {Way::kReported, LUA_WORKCODE, 1, "compiling"},
      {Way::kReported, LUA_WORKMOVE, 1, "passing values"},
      {Way::kReported, LUA_WORKCHAIN, 32, "looking up a key"},
      {Way::kReported, LUA_WORKFREE, 1, "adding a key"},
      {Way::kReported, LUA_WORKTOKEN, 64, "compiling"},
      {Way::kReported, LUA_WORKSOURCE, 8, "compiling"},
      {Way::kCommentBytes, LUA_WORKSOURCE, 8, "compiling"},
      {Way::kEmptyStatements, LUA_WORKTOKEN, 64 + 8, "compiling"},
  };
  for (const auto& c : cases) {
    for (const double share : {0.95, 1.05}) {
      const auto units = static_cast<std::uint64_t>(share * static_cast<double>(kBudget) / c.steps);
      SCOPED_TRACE(std::string(c.what) + ", kind " + std::to_string(c.kind) + ": " + std::to_string(units) +
                   " units");
      const std::size_t stopsBefore = log_.count_containing(std::string("instruction limit exceeded (in ") + c.what);
      std::string id;
      if (c.way == Way::kReported) {
        id = Load(WriteMod("work.lua", "vntr.events.register('tick', 'work', function() report(" +
                                           std::to_string(c.kind) + ", " + std::to_string(units) +
                                           ") finished = true end)\n"),
                  true);
        ASSERT_FALSE(id.empty());
        GiveReport(id);
        Dispatch("custom_event", "tick");
        EXPECT_EQ(Global(id, "finished").get_type() == sol::type::boolean, share < 1);
      } else {
        const std::string text = c.way == Way::kCommentBytes ? "--[[" + std::string(units, 'x') + "]]\n"
                                                             : std::string(units, ';');
        id = Load(WriteMod("compiled.lua", text), true);
        EXPECT_EQ(!id.empty(), share < 1);
      }
      EXPECT_EQ(log_.count_containing(std::string("instruction limit exceeded (in ") + c.what),
                stopsBefore + (share < 1 ? 0 : 1));
      if (!id.empty()) host_->UnloadMod(id);
    }
  }
}

// The line of an error is found among the function's absolute line entries
// (one every 128 instructions, and one for each instruction far from the
// line before it): the last at or before the instruction, which may be its
// own.
TEST_F(LuaWork, AnErrorNamesTheLineOfItsInstruction) {
  struct Case {
    const char* what;
    std::string source;  // its error at `line`
    int line;
  };
  const auto repeat = [](const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
  };
  const Case cases[] = {
      {"one line", "local x = 1 return x.y\n", 1},
      {"an instruction between entries", "local x\n" + repeat("x = 1\n", 150) + "x.y = 1\n" + repeat("x = 1\n", 150),
       152},
      {"an instruction with an entry of its own",
       "local x\n" + repeat("x = 1\n", 300) + std::string(200, '\n') + "return x.y.z\n", 502},
      {"after an entry for every instruction", "local x\n" + repeat("x = 1\n" + std::string(200, '\n'), 300) + "x.y = 1\n",
       60'302},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      Watchdog watchdog(c.what);
      EXPECT_TRUE(Load(Write("lines.lua", c.source)).empty());
    }
    EXPECT_THAT(log_.texts(), Contains(HasSubstr("lines.lua:" + std::to_string(c.line) + ": attempt to index")));
  }
}

}  // namespace
