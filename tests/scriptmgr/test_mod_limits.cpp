// What one mod may take from the game: the pattern matcher's work, log
// output, and calls that keep running into the instruction limit; and mod
// files whose names are not ASCII.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/utils/utils.h"
#include "scriptmgr/mod_fixture.h"

namespace {

using modtest::ModTest;
using modtest::Ping;
using ::testing::HasSubstr;
using tarnivelle::utils::WideToUtf8;

// Fixture for these tests: the ModTest host with tighter limits, plus a helper that measures how
// much the mods have written.
class ModLimits : public ModTest {
 protected:
  // 16u << 20 is 16 MiB per mod and 5,000,000 instructions per call; the clock is HandClock, and
  // the tests move time by adding to handNow.
  tarnivelle::scriptmgr::Limits Limits() const override {
    return {.memoryBytes = 16u << 20, .instructions = 5'000'000, .clock = &HandClock};
  }

  // Loads a mod and fails the test when it does not load.
  std::string Must(const std::string& name, const std::string& body) {
    // Load returns an empty identifier when the mod is refused, and the expectation turns that
    // into a failure tagged with the file name.
    std::string id = Load(WriteMod(name, body), true);
    EXPECT_FALSE(id.empty()) << name;
    return id;
  }
  // Sums the length of every captured line that begins with "LUA (", so both print and error
  // output count; rfind(..., 0) tests only the prefix. Callers subtract an earlier reading to get
  // what one dispatch wrote.
  std::size_t PrintedBytes() const {
    std::size_t bytes = 0;
    for (const auto& line : log_.lines()) {
      if (line.text.rfind("LUA (", 0) == 0) bytes += line.text.size();
    }
    return bytes;
  }
};

// ------------------------------------------------------------ patterns

TEST_F(ModLimits, OneCostlyPatternIsRefusedBeforeItRuns) {
  // Each of these once ran for seconds to minutes inside one call.
  const char* costly[] = {
      "('a'):rep(30000):find('a*b')",
      "('a'):rep(10000):match('.-b')",
      "('a'):rep(3000):find('a*a*a*b')",
      "('ab'):rep(5000):gsub('(.-)(.-)c', '')",
      "for w in ('x'):rep(5000):gmatch('x*y') do end",
      "('a'):rep(100000):find(('a'):rep(50000) .. 'b', 1, true)",
      "('a'):rep(100000):find(('a'):rep(50000) .. 'b')",
      // Costs that do not come from backtracking: a long set tested at every
      // byte, a long replacement read for every match, many repeated items.
      "('a'):rep(100000):find('[' .. ('b'):rep(100000) .. ']')",
      "('a'):rep(100000):find('%f[' .. ('b'):rep(100000) .. ']')",
      "('a'):rep(20000):gsub('', ('%0'):rep(100000))",
      "('b'):rep(100000):find(('a*'):rep(1000) .. 'c')",
  };
  // Each costly call is written as its own mod named costly.lua and must be refused while it
  // loads, so the host is never kept busy inside it.
  for (const char* call : costly) {
    SCOPED_TRACE(call);
    // Only lines logged after this index are scanned, so refusals from earlier iterations are not
    // counted again.
    const std::size_t seen = log_.lines().size();
    const std::string path = WriteMod("costly.lua", std::string(call) + "\n");
    EXPECT_TRUE(Load(path, true).empty());
    // Its own refusal, not any failure of the load.
    std::size_t refusals = 0;
    const auto lines = log_.lines();
    // A line counts only at error level and only when it starts with the load error for this path
    // that reports "pattern too costly"; expecting exactly one rules out both a different failure
    // and a doubled report.
    for (std::size_t i = seen; i < lines.size(); ++i) {
      refusals += lines[i].level == spdlog::level::err &&
                  lines[i].text.find("LoadMod: Script load error: '" + path + "': costly.lua:2: pattern too costly") == 0;
    }
    EXPECT_EQ(refusals, 1u);
  }
  // The host goes on.
  EXPECT_FALSE(Must("after.lua", "x = ('a b'):gsub(' ', '-')\n").empty());
}

// Both handlers search 300 'a's for 'a*b', which fails after trying every start. Three searches
// fit in the call's 5,000,000-instruction budget, but 1000 do not, so only the first dispatch
// reaches done = done + 1.
TEST_F(ModLimits, PatternWorkCountsAgainstTheCallsInstructionBudget) {
  // Each find is cheap enough alone and costs a few instructions of Lua
  // code; together their matching passes the call's budget.
  const std::string id = Must("loop.lua",
                              "done = 0\n"
                              "local s = ('a'):rep(300)\n"
                              "vntr.events.register('few', 'f', function() for i = 1, 3 do s:find('a*b') end done = done + 1 end)\n"
                              "vntr.events.register('many', 'm', function() for i = 1, 1000 do s:find('a*b') end done = done + 1 end)\n");
  Dispatch("custom_event", "few");
  EXPECT_EQ(Global(id, "done").as<int>(), 1);
  // The second dispatch is stopped before it increments done, which therefore stays 1, and the
  // stop is logged at error level.
  Dispatch("custom_event", "many");
  EXPECT_EQ(Global(id, "done").as<int>(), 1);
  EXPECT_TRUE(log_.contains_at(spdlog::level::err, "instruction limit exceeded"));
}

// Ordinary patterns over 58,000 bytes of text (a 29-byte phrase repeated 2000 times) must still
// load and give Lua's usual results under the cost check.
TEST_F(ModLimits, EverydayPatternsOverLongTextsStillWork) {
  const std::string checked = Must("checks.lua",
                                   "local words = ('lorem ipsum  dolor\\tsit amet, '):rep(2000)\n"
                                   "local _, n = words:gsub('%s+', ' ')\n"
                                   "collapsed = n\n"
                                   "count = 0 for w in words:gmatch('%a+') do count = count + 1 end\n"
                                   "key, value = ('name = some value'):match('^(%w+)%s*=%s*(.-)%s*$')\n"
                                   "at = words:find('amet', 1, true)\n"
                                   "anchored = ('^x'):gmatch('^x')()\n"
                                   "balanced = ('f(a(b)c) d'):match('%b()')\n"
                                   "frontier = ('THE (quick) fox'):find('%f[%a]%a+')\n"
                                   "local _, q = ('say \"hi\" now'):match('([\"\\'])(.-)%1')\n"
                                   "back = q\n");
  // Each 29-byte repeat holds five whitespace runs (" ", "  ", "\t", " ", " ") and five words.
  // Runs never join across repeats, because each repeat starts with a letter, so both counts are 5
  // × 2000 = 10,000.
  EXPECT_EQ(Global(checked, "collapsed").as<int>(), 10000);
  EXPECT_EQ(Global(checked, "count").as<int>(), 10000);
  EXPECT_EQ(Global(checked, "key").as<std::string>(), "name");
  EXPECT_EQ(Global(checked, "value").as<std::string>(), "some value");
  // In the first repeat, "amet" comes after "lorem ipsum  dolor\tsit ", which is 23 bytes long, so
  // the plain find returns 24.
  EXPECT_EQ(Global(checked, "at").as<int>(), 24);
  // This gmatch takes the caret literally, so the first match is the whole "^x".
  EXPECT_EQ(Global(checked, "anchored").as<std::string>(), "^x");
  EXPECT_EQ(Global(checked, "balanced").as<std::string>(), "(a(b)c)");
  // %f[%a] matches where a letter follows a non-letter, which is true at the very start, so "THE"
  // is found at 1.
  EXPECT_EQ(Global(checked, "frontier").as<int>(), 1);
  // The first capture takes the opening quote, and %1 requires the same quote to close, so the
  // second capture is hi.
  EXPECT_EQ(Global(checked, "back").as<std::string>(), "hi");
}

// ------------------------------------------------------------ log volume

TEST_F(ModLimits, OneCallsPrintsAndErrorsAreCappedWithOneLineForTheRest) {
  // A 1 MiB string is printed and passed to error 40 times in one handler call, making 80
  // messages; error writes a warn line here rather than ending the loop, as the escaping test
  // shows.
  const std::string id = Must("loud.lua",
                              "local big = ('x'):rep(1 << 20)\n"
                              "vntr.events.register('tick', 'shout', function()\n"
                              "  for i = 1, 40 do print(big) error(big) end\n"
                              "end)\n");
  const std::size_t before = PrintedBytes();
  Dispatch("custom_event", "tick");
  const std::size_t written = PrintedBytes() - before;
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, 64u << 10);
  // ASSERT so the loop below checks exactly one summary line, which must name the mod and the
  // count of 80.
  ASSERT_EQ(log_.count_containing("left out"), 1u);
  for (const auto& line : log_.lines()) {
    if (line.text.find("left out") == std::string::npos) continue;
    EXPECT_THAT(line.text, HasSubstr(id));
    EXPECT_THAT(line.text, HasSubstr("80 messages"));
    EXPECT_EQ(line.level, spdlog::level::warn);
  }
}

TEST_F(ModLimits, AModsOutputPerSecondIsCappedAndItsNeighboursStillSpeak) {
  // chatty prints three 4000-byte lines per tick, so 40 ticks within one second would come to
  // 480,000 bytes; the cap must keep that under 80 KiB while all 40 of quiet's hello lines still
  // appear.
  const std::string chatty = Must("chatty.lua",
       "local line = ('y'):rep(4000)\n"
       "vntr.events.register('tick', 'talk', function() for i = 1, 3 do print(line) end end)\n");
  const std::string quiet = Must("quiet.lua", "vntr.events.register('tick', 'hello', function() print('hello') end)\n");
  handNow += std::chrono::seconds(10);
  const std::size_t before = PrintedBytes();
  for (int i = 0; i < 40; ++i) Dispatch("custom_event", "tick");
  const std::size_t inOneSecond = PrintedBytes() - before;
  EXPECT_LT(inOneSecond, 80u << 10);
  EXPECT_EQ(log_.count_containing("LUA (print): quiet.lua:2: hello "), 40u);
  EXPECT_GE(log_.count_containing("left out"), 1u);
  // The next second the mod speaks again.
  handNow += std::chrono::seconds(1);
  // Counted before the tick, so the check below requires exactly chatty's three lines in the new
  // second.
  const std::size_t lines = log_.count_containing("LUA (print): chatty.lua:3: yyyy");
  Dispatch("custom_event", "tick");
  EXPECT_EQ(log_.count_containing("LUA (print): chatty.lua:3: yyyy"), lines + 3);
  // Only the chatty one was cut.
  EXPECT_EQ(log_.count_containing("left out"), log_.count_containing("Mod '" + chatty + "': "));
  EXPECT_EQ(log_.count_containing("Mod '" + quiet + "'"), 0u);
  EXPECT_TRUE(host_->modules().contains(quiet));
}

// The line of each failed call counts against its mod's output as its print
// does: 256 handlers or subscriptions failing on one event write no more
// than a mod may write in a second, and one line says what was left out.
class FailedCalls : public ModLimits {
 protected:
  // Less than 256 of the shortest such lines.
  tarnivelle::scriptmgr::Limits Limits() const override {
    tarnivelle::scriptmgr::Limits limits = ModLimits::Limits();
    // 32u << 10 is 32,768 bytes, an average of 128 per line across 256 lines; the handler names
    // alone carry 200 'n's, and the failing code holds a 200-character key.
    limits.logBytesPerSecond = 32u << 10;
    return limits;
  }
};

TEST_F(FailedCalls, TheirLinesCountAgainstTheModsOutput) {
  // Registering Ping as "ping" lets vntr.server.on('ping', ...) subscribe, and publishing Ping
  // reaches those subscriptions.
  host_->RegisterLuaEvent<Ping>("ping");
  // Calls a missing field of an empty table, so every call of this function fails.
  const std::string failing = "function() local t = {} t['" + std::string(200, 'k') + "']() end";
  struct Case {
    const char* what;
    std::string registers;  // one failing function, numbered i
    const char* line;
    std::function<void()> deliver;
  };
  const Case cases[] = {
      {"handlers", "vntr.events.register('tick', 'handler_' .. i .. ('n'):rep(200), " + failing + ")",
       "DispatchCallback: LUA ERROR: Callback '", [this] { Dispatch("custom_event", "tick"); }},
      {"subscriptions", "vntr.server.on('ping', " + failing + ")", "(LUA) EVENT CALLBACK ERROR: ",
       [] { tarnivelle::eventmgr::instance().publish(Ping{}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case loads fresh mods with the same file names and unloads both at its end, so the
    // second case never sees the first case's 256 functions.
    const std::string id = Must("failing.lua", "for i = 1, 256 do " + c.registers + " end\n");
    const std::string quiet = Must("quiet.lua", "vntr.events.register('tick', 'hello', function() print('hello') end)\n"
                                                "vntr.server.on('ping', function() print('hello') end)\n");
    handNow += std::chrono::seconds(10);
    const tarnivelle::testing::LogCapture log;
    c.deliver();
    std::size_t bytes = 0;
    for (const auto& line : log.lines()) {
      if (line.text.find(c.line) != std::string::npos) bytes += line.text.size();
    }
    EXPECT_GT(bytes, 0u);
    EXPECT_LE(bytes, Limits().logBytesPerSecond);
    // One summary line for the failing mod and one left-out line, while quiet's print is still
    // written once, since each case delivers the event of only one of quiet's two functions.
    EXPECT_EQ(log.count_containing("Mod '" + id + "': "), 1u);
    EXPECT_EQ(log.count_containing("left out"), 1u);
    EXPECT_EQ(log.count_containing("LUA (print): quiet.lua"), 1u);
    host_->UnloadMod(id);
    host_->UnloadMod(quiet);
  }
}

// Each call's text must come out as one line: newline, NUL, CR, tab, ESC, DEL, U+2028 and invalid
// bytes are shown as escapes, arguments are joined by spaces, and a space ends the line. print
// logs at info and error at warn.
TEST_F(ModLimits, WhatAModWritesIsOneLineWithItsControlCharactersEscaped) {
  struct Case {
    std::string call;  // Lua source
    spdlog::level::level_enum level;
    std::string line;
  };
  // The Lua escapes \27, \127 and \226\128\168 are decimal: ESC, DEL and the UTF-8 bytes of
  // U+2028. \255 alone is not valid UTF-8 and shows as \xFF.
  const Case cases[] = {
      {"print('hello\\n12/15/26 06:30:00:000 || error || scriptmgr.cpp || forged')", spdlog::level::info,
       "LUA (print): forge.lua:2: hello\\n12/15/26 06:30:00:000 || error || scriptmgr.cpp || forged "},
      {"print('a\\0b', 'c\\r\\nd')", spdlog::level::info, "LUA (print): forge.lua:2: a\\x00b c\\r\\nd "},
      {"error('tab\\there\\27[31mred\\127')", spdlog::level::warn,
       "LUA (error): forge.lua:2: tab\\there\\x1B[31mred\\x7F "},
      {"print('\\226\\128\\168', '\\255')", spdlog::level::info, "LUA (print): forge.lua:2: \\u2028 \\xFF "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const std::size_t seen = log_.lines().size();
    Must("forge.lua", c.call + "\n");
    const auto lines = log_.lines();
    std::vector<std::string> written;
    for (std::size_t i = seen; i < lines.size(); ++i) {
      if (lines[i].text.rfind("LUA (", 0) == 0) {
        written.push_back(lines[i].text);
        EXPECT_EQ(lines[i].level, c.level);
      }
    }
    // A single element: the forged timestamp text stays inside the mod's own line and never
    // becomes a second entry.
    EXPECT_THAT(written, ::testing::ElementsAre(c.line));
  }
}

// ------------------------------------------------------------ the instruction limit, again and again

// Stops spread out, even alternating with calls that end, used to keep a
// mod loaded: one stopped on three of its last ten calls is unloaded.
TEST_F(ModLimits, AModStoppedOnThreeOfItsLastTenCallsIsUnloaded) {
  host_->RegisterLuaEvent<Ping>("ping");
  // Spins happen on tick calls 1, 12, 23 and 31. Any ten consecutive calls hold at most two of
  // them; for example, calls 22 to 31 hold 23 and 31.
  const std::string spinner = Must("spinner.lua",
                                   "calls = 0\n"
                                   "local spins = {[1] = true, [12] = true, [23] = true, [31] = true}\n"
                                   "vntr.events.register('tick', 'spin', function()\n"
                                   "  calls = calls + 1\n"
                                   "  if spins[calls] then while true do end end\n"
                                   "end)\n"
                                   "vntr.server.on('ping', function() while true do end end)\n");
  const std::string good = Must("good.lua", "hits = 0\nvntr.events.register('tick', 'count', function() hits = hits + 1 end)\n");
  // Stops on calls 1, 12, 23 and 31: never three among ten.
  for (int i = 0; i < 31; ++i) Dispatch("custom_event", "tick");
  ASSERT_TRUE(host_->modules().contains(spinner));
  EXPECT_EQ(log_.count_containing("instruction limit exceeded"), 4u);
  // A third among its last ten (23, 31, 32), from a game event.
  tarnivelle::eventmgr::instance().publish(Ping{});
  // The ping subscription always spins. As the mod's 32nd call, it makes 23, 31 and 32 three stops
  // among calls 23 to 32, so the mod is gone by the time publish returns.
  EXPECT_FALSE(host_->modules().contains(spinner));
  ASSERT_EQ(log_.count_containing("unloaded: its calls were stopped by the instruction limit"), 1u);
  EXPECT_EQ(log_.count_containing(StoppedTooOften(spinner)), 1u);
  // The other mod goes on.
  Dispatch("custom_event", "tick");
  // good saw the 31 earlier ticks plus this one, for 32.
  EXPECT_EQ(Global(good, "hits").as<int>(), 32);
}

// ------------------------------------------------------------ file names

TEST_F(ModLimits, ModFilesWithNamesOutsideASCIILoadByTheirWideNames) {
  // Each file is written by its wide path and handed to LoadMod as UTF-8; the identifier must
  // contain "/<name>-" with the name in UTF-8, and the print line must name the file.
  const wchar_t* names[] = {L"\u00e9_accent.lua", L"\u65e5\u672c.lua", L"\uff46\uff55\uff4c\uff4c.lua"};
  for (const wchar_t* name : names) {
    const std::filesystem::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << "modinfo = { name = 'n', version = '1', author = 'a' }\nprint('here')\n";
    const std::string utf8 = WideToUtf8(path.wstring());
    SCOPED_TRACE(utf8);
    ASSERT_TRUE(host_->LoadMod(utf8, false));
    const auto ids = host_->ModulesAt(utf8);
    ASSERT_EQ(ids.size(), 1u);
    const std::string file = WideToUtf8(name);
    EXPECT_THAT(ids.front(), HasSubstr("/" + file + "-"));
    EXPECT_TRUE(log_.contains_at(spdlog::level::info, "LUA (print): " + file + ":2: here "));
    // Unchanged, it is the same mod.
    EXPECT_TRUE(host_->LoadMod(utf8, false));
    // Loading the unchanged file again must return the same list of identifiers.
    EXPECT_EQ(host_->ModulesAt(utf8), ids);
  }
}

TEST_F(ModLimits, AFileThatCannotBeOpenedIsReportedWithTheReason) {
  // The missing file's name is also outside ASCII; the error line must end with the reason "does
  // not exist".
  const std::string missing = WideToUtf8((folder_ / L"\u65e5\u672c-missing.lua").wstring());
  EXPECT_FALSE(host_->LoadMod(missing, false));
  EXPECT_TRUE(log_.contains_at(spdlog::level::err, "LoadMod: Could not open script file: " + missing + ": does not exist"));
}

}  // namespace
