// All mods' lines share one room an event and one a second: loud mods fill
// it, and a mod that writes little still has every line written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "scriptmgr/mod_fixture.h"

namespace {

using modtest::ModTest;

// The per-second rooms count by the hand clock; the processor time stands
// still, so only the instruction budget stops a call.
class OutputShare : public ModTest {
 protected:
  tarnivelle::scriptmgr::Limits Limits() const override { return WithHandClock({.instructions = 2'000'000}); }

  // The bytes of the lines mods wrote through print and error.
  static std::size_t Printed(const tarnivelle::testing::LogCapture& log) {
    std::size_t bytes = 0;
    for (const auto& line : log.lines()) {
      if (line.text.rfind("LUA (", 0) == 0) bytes += line.text.size();
    }
    return bytes;
  }
};

// Sixty-four mods write as much as each may in a call, event after event,
// until all mods' room for the second is spent; three quiet mods among them
// write one short line an event, and every one of those lines is written,
// whichever order the host calls the mods in. All of it stays within the
// rooms for an event and for a second, and the line that says why a call
// was stopped is written too.
TEST_F(OutputShare, AQuietModsLinesAreWrittenWhateverTheLoudOnesWrite) {
  const tarnivelle::scriptmgr::Limits limits = Limits();
  const std::string loud = "local line = ('w'):rep(1000)\n"
                           "vntr.events.register('tick', 'talk', function() for i = 1, 15 do print(line) end end)\n";
  for (int i = 0; i < 64; ++i) ASSERT_FALSE(Load(WriteMod("loud" + std::to_string(i) + ".lua", loud)).empty());
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(Load(WriteMod("quiet" + std::to_string(i) + ".lua",
                               "vntr.events.register('tick', 'hello', function() print('hello') end)\n"))
                     .empty());
  }
  // Stopped on its first event, and the line says so.
  const std::string spinner =
      Load(WriteMod("spin.lua", "vntr.events.register('spin', 'spin', function() print(('s'):rep(900)) while true do end end)\n"));
  ASSERT_FALSE(spinner.empty());

  for (int second = 0; second < 2; ++second) {
    SCOPED_TRACE(second);
    handNow += std::chrono::seconds(10);
    std::size_t inSecond = 0;
    for (int event = 0; event < 5; ++event) {
      SCOPED_TRACE(event);
      const tarnivelle::testing::LogCapture log;
      Dispatch("custom_event", "tick");
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log.count_containing("LUA (print): quiet" + std::to_string(i) + ".lua:2: hello "), 1u);
      }
      EXPECT_LE(Printed(log), limits.allModsLogBytesPerEvent);
      inSecond += Printed(log);
    }
    EXPECT_LE(inSecond, limits.allModsLogBytesPerSecond);
    EXPECT_GT(inSecond, limits.allModsLogBytesPerEvent);
    const tarnivelle::testing::LogCapture log;
    Dispatch("custom_event", "spin");
    EXPECT_EQ(log.count_containing("Callback 'spin' for event 'spin' in module '" + spinner +
                                   "': instruction limit exceeded"),
              1u);
  }
}

}  // namespace
