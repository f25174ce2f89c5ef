// What one call of a mod may spend: the string and table libraries are
// charged the bytes and elements they touch, text built in the virtual
// machine counts, so does the work the virtual machine and the compiler do
// on long input, a call's processor time is bounded by what its budget
// takes here, and one event's budget and time are the mod's across all its
// handlers of that event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "scriptmgr/mod_fixture.h"
#include "scriptmgr/watchdog.h"

namespace {

using modtest::ModTest;
using modtest::Ping;
using modtest::Watchdog;
using ::testing::HasSubstr;

class Budget : public ModTest {
 protected:
  tarnivelle::scriptmgr::Limits Limits() const override {
    return WithoutTimeBound({.memoryBytes = 256u << 20, .instructions = 2'000'000});
  }

  // A mod whose 'tick' callback runs `body` and then sets `finished`. The
  // mod's identifier, "" when it did not load.
  std::string TickMod(const std::string& setup, const std::string& body) {
    return Load(WriteMod("tick.lua", setup + "\nvntr.events.register('tick', 'work', function()\n" + body +
                                         "\nfinished = true\nend)\n"),
                true);
  }
  // The same with one tick dispatched.
  std::string Tick(const std::string& setup, const std::string& body) {
    const std::string id = TickMod(setup, body);
    if (!id.empty()) Dispatch("custom_event", "tick");
    return id;
  }
  bool Finished(const std::string& id) { return Global(id, "finished").get_type() == sol::type::boolean; }
  // Loads a 'tick' mod (Tick) under a watchdog, expects its callback
  // stopped with an error line holding `line`, unloads it, and returns the
  // error lines the case wrote.
  std::string StoppedTick(const char* what, const std::string& setup, const std::string& body,
                          const std::string& line) {
    const std::size_t from = log_.lines().size();
    std::string id;
    {
      Watchdog watchdog(what);
      id = Tick(setup, body);
    }
    EXPECT_FALSE(id.empty());
    if (id.empty()) return {};
    EXPECT_FALSE(Finished(id));
    const std::string errors = ErrorsSince(from);
    EXPECT_THAT(errors, HasSubstr("Callback 'work'"));
    EXPECT_THAT(errors, HasSubstr(line));
    host_->UnloadMod(id);
    return errors;
  }
  // The error lines logged since `from`.
  std::string ErrorsSince(std::size_t from) {
    std::string text;
    const auto lines = log_.lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].level == spdlog::level::err) text += lines[i].text + "\n";
    }
    return text;
  }
};

// Each call here was cheap in instructions and did megabytes or millions of
// elements of work in C, so that one callback ran for many budgets' time.
TEST_F(Budget, LibraryWorkIsChargedAndStopsTheCall) {
  struct Case {
    const char* what;
    std::string setup;  // at load
    std::string body;   // in the callback, well past its budget
    std::string line;   // the error names the budget, and where it was spent
  };
  const std::string text = "s = ('x'):rep(1 << 20)\n";
  const std::string list = "list = {} for i = 1, 200000 do list[i] = i end\n";
  const Case cases[] = {
      {"upper", text, "for i = 1, 20 do s:upper() end", "(in string.upper)"},
      {"lower", text, "for i = 1, 20 do s:lower() end", "(in string.lower)"},
      {"reverse", text, "for i = 1, 20 do s:reverse() end", "(in string.reverse)"},
      {"byte", text, "for i = 1, 200 do s:byte(1, 100000) end", "(in string.byte)"},
      {"format", text, "for i = 1, 20 do local x = ('%s'):format(s) end", "(in string.format)"},
      {"tonumber", "digits = ('1'):rep(1 << 20)\n", "for i = 1, 20 do tonumber(digits) end", "(in reading a number)"},
      {"tonumber with a base", "digits = ('1'):rep(1 << 20)\n", "for i = 1, 20 do tonumber(digits, 16) end",
       "(in tonumber)"},
      {"sub", text, "for i = 1, 200 do local x = s:sub(2) end", "instruction limit exceeded"},
      {"rep", "", "for i = 1, 200 do local x = ('x'):rep(1 << 20) end", "instruction limit exceeded"},
      {"char", "codes = {} for i = 1, 100000 do codes[i] = 65 end\n",
       "for i = 1, 100 do string.char(table.unpack(codes)) end", "instruction limit exceeded"},
      {"concatenation", text, "for i = 1, 200 do local x = s .. s end", "instruction limit exceeded"},
      {"table.concat", text + "parts = {} for i = 1, 64 do parts[i] = s end\n", "local x = table.concat(parts)",
       "(in table.concat)"},
      {"table.sort", text + "same = {} for i = 1, 64 do same[i] = s end\n", "table.sort(same)",
       "(in a comparison of texts)"},
      // About n log n comparisons of numbers, none of which the virtual
      // machine reports: five sorts would pass the budget if each were
      // charged n.
      {"table.sort of numbers", list, "for i = 1, 5 do table.sort(list) end", "(in table.sort)"},
      {"table.move", "", "table.move({}, 1, 20000000, 1)", "(in table.move)"},
      {"table.insert", list, "for i = 1, 100 do table.insert(list, 1, i) end", "(in table.insert)"},
      {"table.remove", list, "for i = 1, 100 do table.remove(list, 1) end", "(in table.remove)"},
      {"table.unpack", list, "for i = 1, 100 do local t = {table.unpack(list)} end", "(in table.unpack)"},
      // Engine strings are read and written in C++.
      {"FString", text, "for i = 1, 100 do local f = FString(s) end", "instruction limit exceeded"},
      {"FString methods", "local t = ('x'):rep(1 << 18) a = FString(t) b = FString(t)\n",
       "for i = 1, 20 do local same = a:Equals(b) and a == b and not (a < b) and a:ToString() end",
       "instruction limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(StoppedTick(c.what, c.setup, c.body, c.line), HasSubstr("instruction limit exceeded"));
  }
}

TEST_F(Budget, EverydayLibraryUseStaysWellInsideTheBudget) {
  const std::string id = Tick("",
                              "local words = {}\n"
                              "for i = 1, 2000 do words[#words + 1] = ('word %d'):format(i):upper():lower() end\n"
                              "table.sort(words)\n"
                              "text = table.concat(words, ' ')\n"
                              "table.insert(words, 1, 'first') table.remove(words, 1)\n"
                              "moved = table.move(words, 1, #words, 1, {})\n"
                              "local n = 0 for i = 1, #words do n = n + #words[i]:sub(2, 3):rep(2) end\n"
                              "bytes = n\n"
                              "number = tonumber(('9'):rep(10))\n");
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(Finished(id));
  EXPECT_EQ(Global(id, "bytes").as<int>(), 2000 * 4);
  EXPECT_EQ(Global(id, "number").as<double>(), 9999999999.0);
}

// Each of these ran for hours inside one C call.
TEST_F(Budget, HugeRangesEndAtOnce) {
  struct Case {
    const char* what;
    std::string body;
    std::string line;  // "" when the call succeeds
  };
  const Case cases[] = {
      {"move over 2^40 elements", "table.move({}, 1, 1 << 40, 1)", "(in table.move)"},
      {"move of 2^40 elements into a far place", "table.move({}, 1, 1 << 40, 1 << 50, {})", "(in table.move)"},
      {"an empty text repeated 2^60 times", "empty = ('') : rep(1 << 60)", ""},
      {"an empty text with an empty separator", "empty = string.rep('', 1 << 60, '')", ""},
      // Comparing two long texts is one instruction of the virtual machine,
      // whatever their length: the machine reports the bytes it compares.
      {"long texts compared for equality", "while true do local same = a == b end", "(in a comparison of texts)"},
      {"long texts compared for order", "while true do local less = a < b end", "(in a comparison of texts)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t from = log_.lines().size();
    std::string id;
    {
      Watchdog watchdog(c.what);
      id = Tick("a, b = ('x'):rep(1 << 20), ('x'):rep(1 << 20)", c.body);
    }
    ASSERT_FALSE(id.empty());
    if (c.line.empty()) {
      EXPECT_TRUE(Finished(id));
      EXPECT_EQ(Global(id, "empty").as<std::string>(), "");
      EXPECT_EQ(ErrorsSince(from), "");
    } else {
      EXPECT_FALSE(Finished(id));
      EXPECT_THAT(ErrorsSince(from), HasSubstr(c.line));
    }
    host_->UnloadMod(id);
  }
}

// Four handlers that each stayed inside the budget used to get four
// budgets for one event, registered for a mod's event or for a game event.
TEST_F(Budget, OneEventsBudgetIsTheModsAcrossAllItsHandlers) {
  host_->RegisterLuaEvent<Ping>("ping");
  // About 600,000 instructions each: three fit in one budget, four do not.
  const std::string spin = "function() local x = 0 for i = 1, 300000 do x = x + i end ran = ran + 1 end";
  for (const auto& way : modtest::kEventWays) {
    SCOPED_TRACE(way.what);
    std::string handlers = "ran = 0\n";
    for (int i = 1; i <= 4; ++i) handlers += way.registration(i, spin);
    const std::string greedy = Load(WriteMod("greedy.lua", handlers), true);
    const std::string other = Load(WriteMod("other.lua", "ran = 0\n" + way.registration(1, spin)), true);
    ASSERT_FALSE(greedy.empty());
    ASSERT_FALSE(other.empty());
    const std::size_t stops = log_.count_containing("instruction limit exceeded");

    way.send(*this);
    const int ran = Global(greedy, "ran").as<int>();
    EXPECT_GE(ran, 1);
    EXPECT_LT(ran, 4);
    EXPECT_EQ(log_.count_containing("instruction limit exceeded"), stops + 1);
    // Another mod's handler has its own budget.
    EXPECT_EQ(Global(other, "ran").as<int>(), 1);
    // The next event brings a fresh budget.
    way.send(*this);
    EXPECT_EQ(Global(greedy, "ran").as<int>(), 2 * ran);
    EXPECT_TRUE(host_->modules().contains(greedy));
    host_->UnloadMod(greedy);
    host_->UnloadMod(other);
  }
}

TEST_F(Budget, OrdinaryErrorsNeverUnloadAMod) {
  const std::string id =
      Load(WriteMod("faulty.lua", "calls = 0\nvntr.events.register('tick', 'fail', function() calls = calls + 1 "
                                  "error_here() end)\n"));
  ASSERT_FALSE(id.empty());
  for (int i = 0; i < 4; ++i) Dispatch("custom_event", "tick");
  EXPECT_TRUE(host_->modules().contains(id));
  EXPECT_EQ(Global(id, "calls").as<int>(), 4);
  EXPECT_EQ(log_.count_containing("DispatchCallback: LUA ERROR: Callback 'fail'"), 4u);
  EXPECT_EQ(log_.count_containing("stopped by the instruction limit"), 0u);
}

// Work the virtual machine does itself, which no instruction shows: each
// of these ran far longer than its budget's time and finished (several at
// the pace the old check allowed, 4,000 loop steps to each comparison), or
// would have for a larger text.
TEST_F(Budget, TheVirtualMachinesOwnWorkIsCharged) {
  struct Case {
    const char* what;
    std::string setup;  // at load
    std::string body;   // in the callback
    std::string line;
  };
  const std::string texts = "a, b = ('x'):rep(1 << 20), ('x'):rep(1 << 20)\n";
  const std::string paced = "for j = 1, 4000 do end";
  const std::string number = "n = ('1'):rep(1 << 20)\n";
  const Case cases[] = {
      {"== of long texts", texts, "for i = 1, 300 do local same = a == b " + paced + " end",
       "(in a comparison of texts)"},
      {"~= of long texts", texts, "for i = 1, 300 do local differ = a ~= b " + paced + " end",
       "(in a comparison of texts)"},
      {"== of a long text and a constant", "a = ('y'):rep(100)\n",
       "for i = 1, 300000 do local same = a == '" + std::string(100, 'y') + "' end", "(in a comparison of texts)"},
      {"one < of two huge texts", "a, b = ('x'):rep(3 << 20), ('x'):rep(3 << 20)\n", "local less = a < b",
       "(in a comparison of texts)"},
      {"one <= of two huge texts", "a, b = ('x'):rep(3 << 20), ('x'):rep(3 << 20)\n", "local less = a <= b",
       "(in a comparison of texts)"},
      // A collation may read the longer text whole, whatever the other's
      // length.
      {"< of a huge text and a short one", "a, b = ('x'):rep(3 << 20), 'y'\n",
       "for i = 1, 100 do local less = a < b end", "(in a comparison of texts)"},
      // A lookup compares its key with the table's; no error is raised
      // inside a table, so the next instruction's is.
      {"a lookup by a long key", texts + "t = {[a] = 1}\n", "for i = 1, 300 do local v = t[b] " + paced + " end",
       "instruction limit exceeded"},
      {"long keys hashed", "keys = {} for i = 1, 3 do keys[i] = ('h'):rep(1 << 20) .. i end\n",
       "local t = {} for i = 1, 3 do t[keys[i]] = true end", "instruction limit exceeded"},
      {"a text read as a number by arithmetic", number, "for i = 1, 3 do local x = n + 0 end", "(in reading a number)"},
      {"a text read as a number by the math library", number, "for i = 1, 3 do local x = math.floor(n) end",
       "(in reading a number)"},
      {"a text read as a loop's limit", number, "for i = 1, 3 do for j = n, 0 do end end", "(in reading a number)"},
      {"next over emptied slots",
       "sparse = {} for i = 1, 1 << 17 do sparse[i] = true end for i = 1, (1 << 17) - 1 do sparse[i] = nil end\n",
       "local step = pairs(sparse) for i = 1, 100 do step(sparse) end", "(in walking a table)"},
      // A full table that loses a key and gains another moves every slot,
      // again and again.
      {"a table rehashed without growing", "full = {} for i = 1, 1 << 15 do full['k' .. i] = i end\n",
       "full.k1 = nil for i = 1, 30 do local key = 'x' .. i full[key] = true full[key] = nil end",
       "(in resizing a table)"},
      // Values paid for once, by table.unpack, and copied by every '...'.
      {"'...' copied again and again", "list = {} for i = 1, 100000 do list[i] = i end\n",
       "local function f(...) for i = 1, 300 do local most = math.max(...) end end f(table.unpack(list))",
       "(in passing values)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoppedTick(c.what, c.setup, c.body, c.line);
  }
}

TEST_F(Budget, EverydayComparisonsAndTablesStayWellInsideTheBudget) {
  const std::string id =
      Tick("",
           "local names = {}\n"
           "for i = 1, 500 do names[i] = ('a long enough name of a thing, number %05d'):format(i) end\n"
           "table.sort(names, function(x, y) return x > y end)\n"
           "local index = {} for i, name in ipairs(names) do index[name] = i end\n"
           "local found = 0 for i = 1, 500 do if index[names[i]] == i then found = found + 1 end end\n"
           "local t = {} for i = 1, 20000 do t[i] = i t[-i] = i end for k in pairs(t) do t[k] = nil end\n"
           "sum = found + tonumber('12') + ('3' + 4)\n");
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(Finished(id));
  EXPECT_EQ(Global(id, "sum").as<int>(), 500 + 12 + 7);
}

// The compiler's work on some inputs grows with their square, and with its
// tokens on all; compiling is charged to the load's budget, and a mod past
// it is refused with one line.
TEST_F(Budget, CompilingIsChargedAndAModPastItsBudgetIsRefused) {
  struct Case {
    const char* what;
    std::string source;
  };
  std::string chain = "local x = 1 local y = x";
  std::string labels = "do ";
  std::string gotos = "do ";
  for (int i = 1; i <= 3000; ++i) {
    chain += " and x";
    labels += "::l" + std::to_string(i) + ":: do end ";
    gotos += "goto e ";
  }
  const Case cases[] = {
      {"a chain of 3,000 'and's", chain + "\n"},
      {"3,000 labels in one block", labels + "end\n"},
      {"3,000 gotos to one label", gotos + "::e:: end\n"},
      // Tokens and the bytes of the text are charged: statements that make
      // no code.
      {"40,000 empty statements", std::string(40'000, ';')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t from = log_.lines().size();
    const std::string path = WriteMod("compiled.lua", c.source);
    {
      Watchdog watchdog(c.what);
      EXPECT_TRUE(Load(path, true).empty());
    }
    EXPECT_EQ(ErrorsSince(from),
              "LoadMod: Script load error: '" + path + "': instruction limit exceeded (in compiling)\n");
    // The host goes on, and a mod of the same size without such a walk loads.
    std::string plain = "local x = 1\n";
    for (int i = 0; i < 3000; ++i) plain += "x = x + 1 ";
    EXPECT_FALSE(Load(WriteMod("next.lua", plain + "\nsum = x\n"), true).empty());
  }
}

// Clocks the time-bound tests move: each read of the clock advances it by
// `wallStep`, each read of the thread's processor time by `processorStep`;
// a mod's burn(ms) is work of its own (both advance), its wait(ms) the
// thread waiting for a processor (the clock alone).
struct FakeClocks {
  static inline std::chrono::steady_clock::time_point wall{};
  static inline std::chrono::milliseconds processor{};
  static inline std::chrono::milliseconds wallStep{};
  static inline std::chrono::milliseconds processorStep{};
  static inline int processorReads = 0;
  static std::chrono::steady_clock::time_point Wall() { return wall += wallStep; }
  static std::chrono::milliseconds Processor() {
    ++processorReads;
    return processor += processorStep;
  }
  static void Burn(std::chrono::milliseconds time) {
    wall += time;
    processor += time;
  }
};

class TimeBound : public Budget {
 protected:
  tarnivelle::scriptmgr::Limits Limits() const override {
    auto limits = Budget::Limits();
    limits.memoryBytes = 8u << 20;
    limits.clock = &FakeClocks::Wall;
    limits.threadTime = &FakeClocks::Processor;
    return limits;
  }
  void SetUp() override {
    FakeClocks::wallStep = FakeClocks::processorStep = std::chrono::milliseconds(0);
    Budget::SetUp();
  }
  // A new host whose calibration runs each take `run` by the clock.
  void Calibrated(std::chrono::milliseconds run) {
    host_.reset();
    FakeClocks::wallStep = run;
    host_ = std::make_unique<tarnivelle::scriptmgr>(Limits());
    FakeClocks::wallStep = std::chrono::milliseconds(0);
  }
  // Gives a loaded mod burn(ms) and wait(ms).
  void GiveClocks(const std::string& id) {
    sol::table environment = host_->modules().at(id).environment;
    environment.set_function("burn", [](int ms) { FakeClocks::Burn(std::chrono::milliseconds(ms)); });
    environment.set_function("wait", [](int ms) { FakeClocks::wall += std::chrono::milliseconds(ms); });
  }
  // Runs `body` in a tick with burn and wait, and reports whether it finished.
  bool TickWithClocks(const std::string& body) {
    const std::string id = TickMod("", body);
    EXPECT_FALSE(id.empty());
    if (id.empty()) return false;
    GiveClocks(id);
    Dispatch("custom_event", "tick");
    const bool finished = Finished(id);
    host_->UnloadMod(id);
    return finished;
  }
};

// A call's own time is measured from the count hook's first run in it.
const std::string kMeasured = "for i = 1, 2000 do end\n";
// `ms` of the call's own work, with the count hook running through it.
std::string Work(int ms) {
  return "for r = 1, " + std::to_string(ms / 10) + " do burn(10) for j = 1, 1000 do end end\n";
}

// A call may use twice the processor time that its whole budget of ordinary
// instructions takes here: the host measures a short run of them when it is
// made and extrapolates. Here the budget is 20 such runs.
TEST_F(TimeBound, ACallMayUseTwiceTheTimeItsBudgetTakesHere) {
  using std::chrono::milliseconds;
  ASSERT_EQ(Limits().instructions, 20 * tarnivelle::scriptmgr::kCalibrationInstructions);
  struct Case {
    milliseconds run;  // one calibration run, by the clock
    int work;          // the call's own work, ms
    bool finishes;
  };
  const Case cases[] = {
      {milliseconds(20), 240, true},   // 800 ms allowed
      {milliseconds(20), 1200, false},
      {milliseconds(40), 1200, true},  // 1,600 ms allowed
      {milliseconds(40), 2400, false},
      // A machine too fast to measure gets the least allowance, 200 ms.
      {milliseconds(0), 120, true},
      {milliseconds(0), 400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "calibration run " << c.run.count() << " ms, work " << c.work << " ms");
    Calibrated(c.run);
    const std::size_t from = log_.lines().size();
    EXPECT_EQ(TickWithClocks(kMeasured + Work(c.work)), c.finishes);
    if (c.finishes) {
      EXPECT_EQ(ErrorsSince(from), "");
    } else {
      EXPECT_THAT(ErrorsSince(from), HasSubstr("instruction limit exceeded (too slow:"));
    }
  }
}

// A call is judged by the processor time its thread used: on a loaded
// machine the clock also counts the time the game's thread waited for a
// processor, and ordinary work must not be stopped for it.
TEST_F(TimeBound, ACallIsJudgedByItsThreadsProcessorTimeNotByTheClock) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    milliseconds wallStep;
    milliseconds processorStep;
    bool finishes;
  };
  const Case cases[] = {
      // Past its allowance by the clock, not by the processor: the thread waited.
      {"the thread waited for a processor", milliseconds(10), milliseconds(0), true},
      // Past it by both: the work itself is slow.
      {"the work itself is slow", milliseconds(10), milliseconds(100), false},
      // Within it by the clock: the processor time is never asked for.
      {"within its allowance by the clock", milliseconds(0), milliseconds(100), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeClocks::wallStep = c.wallStep;
    FakeClocks::processorStep = c.processorStep;
    FakeClocks::processorReads = 0;
    const auto wallFrom = FakeClocks::wall;
    const std::size_t from = log_.lines().size();
    // About 1,500 runs of the count hook, well inside the budget.
    const std::string id = Tick("", "local n = 0 for i = 1, 500000 do n = n + i end");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(Finished(id), c.finishes);
    if (c.finishes) {
      EXPECT_EQ(ErrorsSince(from), "");
    } else {
      EXPECT_THAT(ErrorsSince(from), HasSubstr("too slow"));
    }
    // Read only once the clock says the call has run a while, and then at
    // most every 100 ms of it.
    if (c.wallStep.count() == 0) {
      EXPECT_EQ(FakeClocks::processorReads, 0);
    } else {
      EXPECT_GT(FakeClocks::processorReads, 0);
      EXPECT_LE(FakeClocks::processorReads, (FakeClocks::wall - wallFrom) / milliseconds(100) + 1);
    }
    host_->UnloadMod(id);
  }
}

// Compiling runs no count hook: the compiler's steps read the clock, and a
// compile past the allowance (here the least, 200 ms) is refused with one
// line; the next mod loads.
TEST_F(TimeBound, ACompilePastItsTimeIsRefused) {
  FakeClocks::wallStep = std::chrono::milliseconds(20);
  FakeClocks::processorStep = std::chrono::milliseconds(200);
  // 300,000 tokens, far inside the budget, in a function never called: the
  // time is the compile's.
  std::string source = "local function never()\n";
  for (int i = 0; i < 100'000; ++i) source += "x = 1 ";
  source += "\nend\n";
  const std::string path = WriteMod("slow.lua", source);
  const std::size_t from = log_.lines().size();
  EXPECT_TRUE(Load(path, true).empty());
  const std::string errors = ErrorsSince(from);
  EXPECT_THAT(errors, ::testing::StartsWith("LoadMod: Script load error: '" + path +
                                            "': instruction limit exceeded (too slow in compiling: "));
  EXPECT_THAT(errors, ::testing::EndsWith(" ms used, at most 200 ms)\n"));
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
  EXPECT_FALSE(Load(WriteMod("next.lua", "loaded = true\n"), true).empty());
}

// Each handler used to start a fresh measure: the time bound of one event is
// the mod's across all its handlers, and a handler stopped by it spends the
// mod's event, so its other handlers do not run.
TEST_F(TimeBound, OneEventsTimeIsTheModsAcrossAllItsHandlers) {
  // The least allowance, 200 ms; each handler works 80 ms.
  const std::string id =
      Load(WriteMod("handlers.lua", "ran = 0\nfor i = 1, 6 do vntr.events.register('tick', 'h' .. i, function()\n" +
                                        kMeasured + Work(80) + "ran = ran + 1\nend) end\n"),
           true);
  const std::string other =
      Load(WriteMod("other.lua", "ran = 0\nvntr.events.register('tick', 'h', function()\n" + kMeasured + Work(80) +
                                     "ran = ran + 1\nend)\n"),
           true);
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(other.empty());
  GiveClocks(id);
  GiveClocks(other);
  Dispatch("custom_event", "tick");
  EXPECT_EQ(Global(id, "ran").as<int>(), 2);
  EXPECT_EQ(log_.count_containing("instruction limit exceeded (too slow:"), 1u);
  // Another mod's handler has its own time.
  EXPECT_EQ(Global(other, "ran").as<int>(), 1);
  // The next event brings a fresh allowance.
  Dispatch("custom_event", "tick");
  EXPECT_EQ(Global(id, "ran").as<int>(), 4);
}

// Every other call of a mod too slow, spread over its handlers of one
// event: each stop spends the mod's event, and three stops among its last
// ten calls unload it, however they alternate with calls that end.
TEST_F(TimeBound, AlternatingSlowHandlersSpendTheEventAndGetTheModUnloaded) {
  const std::string id = Load(WriteMod("alternating.lua",
                                       "calls, ran = 0, 0\n"
                                       "local function handler()\n"
                                       "  calls = calls + 1\n"
                                       "  if calls % 2 == 0 then\n" +
                                           kMeasured +
                                           "    while true do burn(10) for j = 1, 1000 do end end\n"
                                           "  end\n"
                                           "  ran = ran + 1\n"
                                           "end\n"
                                           "for i = 1, 8 do vntr.events.register('tick', 'h' .. i, handler) end\n"),
                              true);
  const std::string good = Load(
      WriteMod("good.lua", "hits = 0\nvntr.events.register('tick', 'count', function() hits = hits + 1 end)\n"), true);
  ASSERT_FALSE(id.empty());
  ASSERT_FALSE(good.empty());
  GiveClocks(id);
  for (int event = 1; event <= 2; ++event) {
    SCOPED_TRACE(event);
    Dispatch("custom_event", "tick");
    // One call that ended and one stopped; the stop spent the event.
    EXPECT_EQ(Global(id, "calls").as<int>(), 2 * event);
    EXPECT_EQ(Global(id, "ran").as<int>(), event);
    ASSERT_TRUE(host_->modules().contains(id));
  }
  Dispatch("custom_event", "tick");
  EXPECT_FALSE(host_->modules().contains(id));
  EXPECT_EQ(log_.count_containing("instruction limit exceeded (too slow:"), 3u);
  EXPECT_EQ(log_.count_containing(StoppedTooOften(id)), 1u);
  // The other mod goes on.
  Dispatch("custom_event", "tick");
  EXPECT_EQ(Global(good, "hits").as<int>(), 4);
}

}  // namespace
