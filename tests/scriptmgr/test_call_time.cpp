// A call's time: the allowance measured as the host is made, what counts in
// a call's time (whatever it did by the time it ends, seen by the count hook
// or not, and the collections its own allocations brought about), and what
// a call past its allowance costs its mod.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "core/scriptmgr/script_host_internal.h"
#include "scriptmgr/mod_fixture.h"

namespace {

using modtest::ModTest;
using modtest::Ping;
using std::chrono::milliseconds;
using ::testing::HasSubstr;

// The clock and the thread's processor time, moved by the test: each read of
// the clock moves it by the next of `steps` (none left: not at all), and
// what the code under test burns moves both.
struct Clocks {
  static inline std::chrono::steady_clock::time_point wall{};
  static inline milliseconds processor{};
  static inline std::deque<milliseconds> steps;
  static std::chrono::steady_clock::time_point Wall() {
    if (!steps.empty()) {
      wall += steps.front();
      steps.pop_front();
    }
    return wall;
  }
  static milliseconds Processor() { return processor; }
  static void Burn(milliseconds time) {
    wall += time;
    processor += time;
  }
};

// The line of a call stopped by its time bound.
constexpr const char* kTooSlow = "instruction limit exceeded (too slow:";

class CallTime : public ModTest {
 protected:
  // A budget of 20 calibration runs; with a clock that stands still while
  // the host is made, the least allowance, 200 ms.
  tarnivelle::scriptmgr::Limits Limits() const override {
    return {.memoryBytes = 8u << 20, .instructions = 20 * tarnivelle::scriptmgr::kCalibrationInstructions,
            .clock = &Clocks::Wall, .threadTime = &Clocks::Processor};
  }
  void SetUp() override {
    Clocks::steps.clear();
    collectionTime = milliseconds(0);
    ModTest::SetUp();
  }
  void TearDown() override {
    collectionTime = milliseconds(0);
    ModTest::TearDown();
  }

  // A new host whose calibration runs take `runs` by the clock, in order.
  void Calibrated(const std::vector<milliseconds>& runs) {
    host_.reset();
    for (const milliseconds run : runs) {
      Clocks::steps.push_back(milliseconds(0));  // the run starts
      Clocks::steps.push_back(run);              // and ends
    }
    host_ = std::make_unique<tarnivelle::scriptmgr>(Limits());
    EXPECT_TRUE(Clocks::steps.empty()) << "the calibration read the clock other than twice a run";
    Clocks::steps.clear();
  }
  // Gives a loaded mod burn(ms), work the count hook never sees (as one
  // instruction that does a long job), and waited(ms), time the thread
  // spends waiting for a processor.
  void GiveClocks(const std::string& id) {
    sol::table environment = host_->modules().at(id).environment;
    environment.set_function("burn", [](int ms) { Clocks::Burn(milliseconds(ms)); });
    environment.set_function("waited", [](int ms) { Clocks::wall += milliseconds(ms); });
  }
  std::string MustLoad(const std::string& name, const std::string& body) {
    const std::string id = Load(WriteMod(name, body), true);
    EXPECT_FALSE(id.empty()) << name;
    if (!id.empty()) GiveClocks(id);
    return id;
  }

  // From now on each collection of the state takes `time` of the thread: an
  // unreachable object of the host's whose finalizer burns it and leaves
  // another like it for the next collection.
  void CollectionsTake(milliseconds time) {
    collectionTime = time;
    Sentinel(host_->lua().lua_state());
  }
  static inline milliseconds collectionTime{};
  static void Sentinel(lua_State* state) {
    lua_newtable(state);
    lua_newtable(state);
    lua_pushcfunction(state, [](lua_State* finalizing) -> int {
      if (collectionTime.count() == 0) return 0;
      Clocks::Burn(collectionTime);
      ++collections;
      Sentinel(finalizing);
      return 0;
    });
    lua_setfield(state, -2, "__gc");
    lua_setmetatable(state, -2);
    lua_pop(state, 1);
  }
  static inline int collections = 0;
};

// ------------------------------------------------------------ calibration

// The calibration's runs are timed by the clock, which also counts any
// time the thread waited: the fastest one, the least disturbed, sets the
// allowance and the start-up line, wherever it comes.
TEST_F(CallTime, TheAllowanceComesFromTheFastestCalibrationRun) {
  struct Case {
    const char* what;
    std::vector<milliseconds> runs;
  };
  const Case cases[] = {
      {"the first run slow", {milliseconds(200), milliseconds(20), milliseconds(20)}},
      {"a middle run slow", {milliseconds(20), milliseconds(200), milliseconds(20)}},
      {"the last run slow", {milliseconds(20), milliseconds(20), milliseconds(200)}},
      {"each run different", {milliseconds(35), milliseconds(20), milliseconds(27)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const tarnivelle::testing::LogCapture log;
    Calibrated(c.runs);
    // Twice a budget of 20 runs of 20 ms.
    EXPECT_EQ(host_->TimeAllowance(), milliseconds(800));
    EXPECT_EQ(log.count("Script host: a call may use 800 ms of processor time (100000 instructions took 20000 us here)"),
              1u);
  }
}

// ------------------------------------------------------------ read as a call ends

// Work the count hook never sees (one instruction's long job; here burn)
// still counts: a call's time is read as it ends, and a call past its
// allowance by then, or whose mod's handlers of the event are past it
// together, is stopped by the time bound as one the hook stopped: one line,
// the mod's other handlers of the event do not run, and three such calls
// among its last ten unload it.
TEST_F(CallTime, ACallPastItsAllowanceWhenItEndsIsStoppedByTheTimeBound) {
  host_->RegisterLuaEvent<Ping>("ping");
  struct Case {
    const char* what;
    int burn;     // ms each handler burns, against 200 ms for the mod's event
    int ran;      // handlers that start in one event
    const char* ending;  // a failure of its own, or none
  };
  const Case cases[] = {
      {"one handler past it, ending", 300, 1, ""},
      {"one handler past it, failing", 300, 1, "local none = nil none.field = 1"},
      {"the second handler takes the event past it, ending", 150, 2, ""},
      {"the second handler takes the event past it, failing", 150, 2, "local none = nil none.field = 1"},
  };
  for (const auto& way : modtest::kEventWays) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << way.what << ": " << c.what);
      const tarnivelle::testing::LogCapture log;
      std::string handlers = "ran = 0\n";
      const std::string handler =
          "function() ran = ran + 1 burn(" + std::to_string(c.burn) + ") " + c.ending + " end";
      for (int i = 1; i <= 3; ++i) handlers += way.registration(i, handler);
      const std::string slow = MustLoad("slow.lua", handlers);
      const std::string other = MustLoad("other.lua", "ran = 0\n" + way.registration(1, "function() ran = ran + 1 end"));
      ASSERT_FALSE(slow.empty());
      ASSERT_FALSE(other.empty());
      for (int event = 1; event <= 2; ++event) {
        way.send(*this);
        EXPECT_EQ(Global(slow, "ran").as<int>(), event * c.ran);
        EXPECT_EQ(log.count_containing(kTooSlow), static_cast<std::size_t>(event));
        // Only the calls within the allowance say how they failed.
        EXPECT_EQ(log.count_containing("attempt to index"),
                  static_cast<std::size_t>(*c.ending != '\0' ? event * (c.ran - 1) : 0));
        ASSERT_TRUE(host_->modules().contains(slow));
      }
      // A third stop among its last ten calls.
      way.send(*this);
      EXPECT_FALSE(host_->modules().contains(slow));
      EXPECT_EQ(log.count_containing(kTooSlow), 3u);
      EXPECT_EQ(log.count(StoppedTooOften(slow)), 1u);
      // The other mod has its own time, and goes on.
      way.send(*this);
      EXPECT_EQ(Global(other, "ran").as<int>(), 4);
      EXPECT_EQ(log.count_containing("Mod '" + other + "'"), 0u);
      host_->UnloadMod(other);
    }
  }
}

// A mod's load (its chunk, and the reading of its modinfo, which may run
// its own metamethods) is judged by its time at its end as a call is: one
// that passed its allowance in work no count hook saw is refused with one
// line, and the next mod loads. A short load reads the clock only as each
// of its two calls starts and ends.
TEST_F(CallTime, ALoadPastItsAllowanceWhenItEndsIsRefused) {
  struct Case {
    const char* what;
    std::vector<milliseconds> reads;  // how far each read moves the clock
    const char* line;
  };
  const Case cases[] = {
      {"running its chunk", {milliseconds(0), milliseconds(300)}, "LoadMod: Script load error: "},
      {"reading its modinfo",
       {milliseconds(0), milliseconds(0), milliseconds(0), milliseconds(300)},
       "LoadMod: Invalid metadata for "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const tarnivelle::testing::LogCapture log;
    Clocks::steps.assign(c.reads.begin(), c.reads.end());
    EXPECT_TRUE(Load(WriteMod("late.lua", "x = 1\n")).empty());
    EXPECT_TRUE(Clocks::steps.empty()) << "the load read the clock fewer times than the case expects";
    Clocks::steps.clear();
    EXPECT_EQ(log.count_containing(kTooSlow), 1u);
    EXPECT_EQ(log.count_containing(c.line), 1u);
    const std::string next = MustLoad("next.lua", "x = 1\n");
    if (!next.empty()) host_->UnloadMod(next);
  }
}

// ------------------------------------------------------------ collections

// Statements that keep well over half the mod's 8 MB alive in small tables,
// so that the host collects once the mod has grown by an eighth of it.
const std::string kKeepsSmallTables = "live = {} for i = 1, 60000 do live[i] = {i} end\n";

// A collection that the call's own allocations brought about is the call's
// time. A mod that keeps a large set of small tables alive and makes
// garbage fast used to have each collection given back, and held the game
// for many allowances until its budget stopped it; now its time bound stops
// it, within about twice its allowance whatever it allocates: whether it
// makes its garbage in a loop, so that the count hook collects, or in one
// instruction in each of many handlers of an event, so that each next call
// collects as it starts.
TEST_F(CallTime, CollectionsACallsGarbageBringsAboutAreItsTime) {
  struct Case {
    const char* what;
    std::string handlers;
  };
  const Case cases[] = {
      {"in a loop",
       "vntr.events.register('tick', 'garbage', function()\n"
       "  while true do local g = {} for i = 1, 64 do g[i] = i end end\n"
       "end)\n"},
      {"in one instruction of each handler",
       "for i = 1, 40 do vntr.events.register('tick', 'h' .. i, function() local s = ('x'):rep(1 << 20) end) end\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = MustLoad("garbage.lua", kKeepsSmallTables + c.handlers);
    ASSERT_FALSE(id.empty());
    ASSERT_GT(host_->MemoryInUse(), Limits().memoryBytes / 2);
    CollectionsTake(milliseconds(100));
    collections = 0;
    const tarnivelle::testing::LogCapture log;
    const milliseconds from = Clocks::processor;
    Dispatch("custom_event", "tick");
    const milliseconds held = Clocks::processor - from;
    EXPECT_GE(collections, 2);
    EXPECT_EQ(log.count_containing(kTooSlow), 1u);
    EXPECT_EQ(log.count_containing("instruction limit exceeded"), 1u);
    EXPECT_LE(held, 2 * host_->TimeAllowance());
    collectionTime = milliseconds(0);
    host_->UnloadMod(id);
  }
}

// Nothing of a collection's time is given back: a call that keeps spinning
// after a long collection its allocations brought about is stopped as soon
// as the two together pass its allowance, whether the collection came while
// the call was still judged by the clock or already by its processor time.
TEST_F(CallTime, ACallSpinningAfterALongCollectionIsStoppedAtItsAllowance) {
  // Runs of 100 ms: a 4 s allowance, of which the collection takes 3 s.
  Calibrated({milliseconds(100), milliseconds(100), milliseconds(100)});
  ASSERT_EQ(host_->TimeAllowance(), milliseconds(4000));
  struct Case {
    const char* what;
    int waits;  // ms by the clock alone before the call fills its memory
  };
  const Case cases[] = {
      {"judged by the clock when the collection comes", 0},
      {"judged by processor time when the collection comes", 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = MustLoad(
        "spinner.lua", kKeepsSmallTables +
                           "vntr.events.register('tick', 'spin', function()\n"
                           "  waited(" + std::to_string(c.waits) + ") for i = 1, 3000 do end\n"
                           "  local g = {} for i = 1, 1 << 16 do g[i] = i end\n"
                           "  while true do burn(10) for j = 1, 1000 do end end\n"
                           "end)\n");
    ASSERT_FALSE(id.empty());
    CollectionsTake(milliseconds(3000));
    collections = 0;
    const tarnivelle::testing::LogCapture log;
    const milliseconds from = Clocks::processor;
    Dispatch("custom_event", "tick");
    // The call's time: the clock's wait, then processor time.
    const milliseconds used = Clocks::processor - from + milliseconds(c.waits);
    EXPECT_EQ(collections, 1);
    EXPECT_EQ(log.count_containing(kTooSlow), 1u);
    // Stopped at the count hook's first look at the processor time past
    // the allowance: at most a read's interval (100 ms) and a turn of the
    // loop late.
    EXPECT_GT(used, host_->TimeAllowance());
    EXPECT_LE(used, host_->TimeAllowance() + milliseconds(110));
    collectionTime = milliseconds(0);
    host_->UnloadMod(id);
    lua_gc(host_->lua().lua_state(), LUA_GCCOLLECT);
  }
}

// With the system's clock a call's time is read by the tick count where the
// system keeps it, without a call into its library: the count it reads is
// the one GetTickCount64 gives, as it advances.
TEST(CallClock, TheTickCountIsReadWhereTheSystemKeepsIt) {
  ASSERT_TRUE(tarnivelle::script_host::TickCountRead());
  std::uint64_t last = 0;
  for (int read = 0; read < 4; ++read) {
    const std::uint64_t before = GetTickCount64();
    const std::uint64_t count = tarnivelle::script_host::TickCount();
    const std::uint64_t after = GetTickCount64();
    // The two may differ by the step of one tick.
    EXPECT_LE(before, count + 16);
    EXPECT_LE(count, after + 16);
    EXPECT_GE(count, last);
    last = count;
    Sleep(40);
  }
}

}  // namespace
