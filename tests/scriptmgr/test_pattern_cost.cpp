// The bound of the pattern matcher's steps, through mods: a call whose
// bound is too high is refused before the matcher runs; everyday patterns
// pass. Costs that only long texts show are in test_mod_limits.cpp.
#include <gtest/gtest.h>

#include "scriptmgr/mod_fixture.h"

namespace {

using modtest::ModTest;

class PatternCost : public ModTest {};

TEST_F(PatternCost, ShortTextsWithSeveralRepeatedItemsAreBoundByTheirProduct) {
  struct Case {
    const char* call;
    bool refused;
  };
  const Case cases[] = {
      // The repeated items divide a short text in very many ways: the ways
      // multiply, item by item. (Ordered so that a bound that lets one
      // through stops the test before the one that would run for hours.)
      {"('a'):rep(100):find('a*a*a*b')", true},
      {"('ab'):rep(100):match('(.-)(.-)(.-)c')", true},
      {"('a'):rep(300):find('a*a*a*a*b')", true},
      // gmatch reads a leading '^' as a byte, not as an anchor: every
      // position of the text is a start.
      {"for w in ('^' .. ('x'):rep(1000)):rep(20):gmatch('^x*x*y') do end", true},
      // Cheap ones pass.
      {"('a'):rep(300):find('a*b')", false},
      {"('a'):rep(300):find('^a*a*b')", false},
      {"for w in ('^x'):rep(20):gmatch('^x') do end", false},
      {"('key=value'):match('(%w+)=(%w+)')", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const std::size_t refusals = log_.count_containing("pattern too costly");
    const bool loaded = !Load(WriteMod("pattern.lua", std::string(c.call) + "\n"), true).empty();
    ASSERT_EQ(loaded, !c.refused);
    EXPECT_EQ(log_.count_containing("pattern too costly"), refusals + (c.refused ? 1 : 0));
  }
}

}  // namespace
