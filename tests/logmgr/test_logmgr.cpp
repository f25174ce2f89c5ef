/*
 * Tests of the logging manager: the file it writes, its levels, its threads, its restart and its
 * place among unhandled-exception filters. Most tests start logging with initialize, log through
 * the LOG_ macros, call release, and then read back the lines through the log_files helpers. The
 * configured level comes through cfgmgr once eventmgr is running, so those tests bring up the
 * three singletons in that order. The fixture removes log and settings files before and after each
 * test and releases every singleton, so no test inherits a running logger, subscription or
 * configuration.
 */
#include "core/logmgr/logmgr.h"

#include <gtest/gtest.h>
#include <spdlog/async.h>
#include <windows.h>

#include <fstream>
#include <regex>
#include <string>

#include "cfgmgr/config_files.h"
#include "core/cfgmgr/cfgmgr.h"
#include "core/eventmgr/eventmgr.h"
#include "core/eventmgr/events.h"
#include "core/logmgr/log.h"
#include "core/logmgr/paced_lines.h"
#include "support/log_capture.h"
#include "support/pacing_clock.h"
#include "logmgr/log_files.h"
#include "logmgr/process_threads.h"

namespace tarnivelle::testing {
// Defined in a source file whose name is longer than the file column, so its records show how that
// name is cut.
void LogFromLongFileName();
}

namespace {

using namespace tarnivelle;
using namespace tarnivelle::testing;

// Compares whole messages, so a line only containing the text does not count.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class LogManager : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveLogFiles();
    RemoveConfigFiles();
  }
  void TearDown() override {
    // Many tests already released logging themselves, so release must also work on a logger that
    // is already gone.
    logmgr::instance().release();
    cfgmgr::instance().release();
    eventmgr::instance().release();
    RemoveLogFiles();
    RemoveConfigFiles();
  }
};

TEST_F(LogManager, WritesThePatternWithCrlf) {
  ASSERT_TRUE(logmgr::instance().initialize());
  LOG_INFO("hello {} and {}", 42, "more");
  logmgr::instance().release();

  const std::string bytes = ReadLogBytes();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  // Every line feed in the file must come right after a carriage return; the ASSERT_GT keeps the
  // lookback inside the string.
  for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
    ASSERT_GT(at, 0u);
    EXPECT_EQ(bytes[at - 1], '\r') << "bare line feed at byte " << at;
  }

  const auto lines = ReadLogLines();
  // The first line is a banner and the second the start line, with the test's own line third and
  // the shutdown line last.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(MessageOf(lines[0]), "_.-._.-_.-._.-._.-._.-._.-._.-._.-._.-._.-._.-._.-._.-._");
  EXPECT_EQ(MessageOf(lines[1]), "Logging started.");
  // The file column is 18 characters wide: "test_logmgr.cpp" has 15, so it is padded with three
  // blanks before the separator.
  const std::regex pattern(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d:\d\d\d \|\| info     \|\| test_logmgr\.cpp    \|\| hello 42 and more)");
  EXPECT_TRUE(std::regex_match(lines[2], pattern)) << lines[2];
  EXPECT_EQ(MessageOf(lines[3]), "Shutting down logging.");
}

TEST_F(LogManager, NamesEveryLevelAndCutsLongFileNames) {
  ASSERT_TRUE(logmgr::instance().initialize());
  LOG_TRACE("t");
  LOG_DEBUG("d");
  LOG_INFO("i");
  LOG_WARN("w");
  LOG_ERROR("e");
  LOG_CRITICAL("c");
  LogFromLongFileName();
  logmgr::instance().release();

  const auto lines = ReadLogLines();
  const std::pair<const char*, const char*> expected[] = {
      {"trace   ", "t"}, {"debug   ", "d"}, {"info    ", "i"},
      {"warning ", "w"}, {"error   ", "e"}, {"critical", "c"},
  };
  for (const auto& [level, text] : expected) {
    // The timestamp "dd/dd/dd dd:dd:dd:ddd" is 8 + 1 + 12 = 21 characters, so substr(21) starts at
    // the first " || " separator; level names are padded to the 8 characters of "critical".
    const std::string wanted = std::string(" || ") + level + " || test_logmgr.cpp    || " + text;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.size() > 21 && l.substr(21) == wanted; }))
        << wanted;
  }
  // The longer file name is cut to its first 18 characters, the width of the column.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(" || info     || logging_from_a_lon || from a long file name") != std::string::npos;
  }));
}

TEST_F(LogManager, ReleaseLeavesNoThreadAndDropsLaterLines) {
  const int before = ThreadsOfThisProcess();
  ASSERT_TRUE(logmgr::instance().initialize());
  EXPECT_EQ(ThreadsOfThisProcess(), before + 2);  // the writer and the flusher
  // 2000 lines give the writer thread a backlog, so release is shown to drain the queue before the
  // thread ends.
  for (int i = 0; i < 2000; ++i) LOG_DEBUG("queued {}", i);
  logmgr::instance().release();
  EXPECT_EQ(ThreadsOfThisProcess(), before);
  // With no default logger left, a later LOG_ macro must drop its line instead of writing through
  // a dangling logger.
  EXPECT_EQ(spdlog::default_logger_raw(), nullptr);
  LOG_CRITICAL("nowhere to go");

  // Everything queued was written before the writer ended.
  const auto messages = ReadLogMessages();
  EXPECT_TRUE(Contains(messages, "queued 1999"));
  EXPECT_FALSE(Contains(messages, "nowhere to go"));
}

TEST_F(LogManager, SynchronousWriterStartsNoThread) {
  const int before = ThreadsOfThisProcess();
  ASSERT_TRUE(logmgr::instance().initialize(logmgr::writer::synchronous));
  EXPECT_EQ(ThreadsOfThisProcess(), before);
  // No release and no wait: in synchronous mode the line is already in the file when the macro
  // returns.
  LOG_CRITICAL("written at once");
  EXPECT_TRUE(Contains(ReadLogMessages(), "written at once"));
}

TEST_F(LogManager, FailsWhenTheFolderCannotBeMade) {
  std::filesystem::create_directories(logmgr::log_folder().parent_path());
  // A plain file standing where the log folder belongs makes creating the folder fail, and
  // initialize must then return false.
  std::ofstream(logmgr::log_folder()) << "a file where the folder belongs";
  EXPECT_FALSE(logmgr::instance().initialize());
  std::filesystem::remove(logmgr::log_folder());
}

TEST_F(LogManager, SecondInitializeStartsAgain) {
  ASSERT_TRUE(logmgr::instance().initialize());
  LOG_INFO("first run");
  ASSERT_TRUE(logmgr::instance().initialize());
  LOG_INFO("second run");
  logmgr::instance().release();
  const auto messages = ReadLogMessages();
  EXPECT_TRUE(Contains(messages, "first run"));
  EXPECT_TRUE(Contains(messages, "second run"));
  // Initialize while already running starts logging again, and the earlier run's lines are still
  // there to read.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Logging started."), 2);
}

TEST_F(LogManager, AWarningReachesTheFileAtOnce) {
  ASSERT_TRUE(logmgr::instance().initialize());
  LOG_INFO("an info line");
  LOG_WARN("a warning");
  LOG_INFO("after the warning");
  // The one writer takes lines in order: once it has taken the last one, the
  // warning and its flush are done. The periodic flush is 10 s away.
  while (spdlog::thread_pool()->queue_size() != 0) Sleep(1);
  const auto messages = ReadLogMessages();
  EXPECT_TRUE(Contains(messages, "an info line"));
  EXPECT_TRUE(Contains(messages, "a warning"));
}

// Unhandled-exception filters as the system keeps them, one at a time.
LPTOP_LEVEL_EXCEPTION_FILTER CurrentFilter() {
  // SetUnhandledExceptionFilter returns the filter it replaces, so this reads the current filter
  // by swapping in null and putting the old one straight back.
  const auto current = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(current);
  return current;
}

int g_earlierCalls = 0;
LONG WINAPI EarlierFilter(EXCEPTION_POINTERS*) {
  ++g_earlierCalls;
  return EXCEPTION_EXECUTE_HANDLER;
}

// Installed after logging's own filter, calling it in turn.
LPTOP_LEVEL_EXCEPTION_FILTER g_beforeLater = nullptr;
// Forwards to whatever was on top when it was installed; in these tests that is logging's filter.
LONG WINAPI LaterFilter(EXCEPTION_POINTERS* fault) { return g_beforeLater(fault); }

class CrashFilter : public LogManager {
 protected:
  void SetUp() override {
    LogManager::SetUp();
    // The runner's own filter is put back only after LogManager::TearDown, so logging's release
    // has already restored EarlierFilter by then.
    runners_ = SetUnhandledExceptionFilter(&EarlierFilter);
    g_earlierCalls = 0;
  }
  void TearDown() override {
    LogManager::TearDown();
    SetUnhandledExceptionFilter(runners_);
  }
  // Calls the top filter directly with an access-violation record and an empty context; no
  // exception is raised, so the test goes on after the filter returns.
  LONG Fault() {
    EXCEPTION_RECORD record{};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    CONTEXT context{};
    EXCEPTION_POINTERS fault{&record, &context};
    return CurrentFilter()(&fault);
  }

 private:
  LPTOP_LEVEL_EXCEPTION_FILTER runners_ = nullptr;
};

TEST_F(CrashFilter, WritesTheQueueOutThenCallsTheEarlierFilter) {
  for (const auto mode : {logmgr::writer::asynchronous, logmgr::writer::synchronous}) {
    RemoveLogFiles();
    g_earlierCalls = 0;
    ASSERT_TRUE(logmgr::instance().initialize(mode));
    // Logging puts its own filter above EarlierFilter during initialize.
    ASSERT_NE(CurrentFilter(), &EarlierFilter);
    LOG_INFO("the last line before the fault");
    // Logging's filter writes out what is still queued, then returns whatever EarlierFilter
    // returns.
    EXPECT_EQ(Fault(), EXCEPTION_EXECUTE_HANDLER);
    EXPECT_EQ(g_earlierCalls, 1);
    EXPECT_TRUE(Contains(ReadLogMessages(), "the last line before the fault"));
    logmgr::instance().release();
    EXPECT_EQ(CurrentFilter(), &EarlierFilter);
  }
}

// Once a later filter sits above logging's, release cannot take logging's filter out without
// cutting LaterFilter off from what lies below it, so the chain stays as it is and a fault still
// reaches EarlierFilter.
TEST_F(CrashFilter, StaysChainedUnderALaterFilter) {
  ASSERT_TRUE(logmgr::instance().initialize());
  g_beforeLater = SetUnhandledExceptionFilter(&LaterFilter);
  ASSERT_NE(g_beforeLater, &EarlierFilter);
  logmgr::instance().release();
  EXPECT_EQ(CurrentFilter(), &LaterFilter);  // its chain is kept whole
  EXPECT_EQ(Fault(), EXCEPTION_EXECUTE_HANDLER);

  // Started again, logging writes out through the same place in the chain.
  ASSERT_TRUE(logmgr::instance().initialize());
  EXPECT_EQ(CurrentFilter(), &LaterFilter);
  LOG_INFO("under a later filter");
  EXPECT_EQ(Fault(), EXCEPTION_EXECUTE_HANDLER);
  // One call from the fault after release and one from the fault after restarting.
  EXPECT_EQ(g_earlierCalls, 2);
  EXPECT_TRUE(Contains(ReadLogMessages(), "under a later filter"));
  logmgr::instance().release();
  // Puts back what was on top before LaterFilter, undoing this test's own change.
  SetUnhandledExceptionFilter(g_beforeLater);
}

struct LevelCase {
  const char* settings;
  int level;
  // Whether "Set log level from cfgmgr" is expected in the file for that case.
  bool levelLineWritten;
};

class ConfiguredLevel : public LogManager, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(ConfiguredLevel, AppliesTheLevelFromTheConfiguration) {
  const LevelCase& c = GetParam();
  WriteConfigFile("settings.ini", c.settings);
  ASSERT_TRUE(logmgr::instance().initialize());
  // Written at trace before any configuration, so the logger starts out letting every level
  // through.
  LOG_TRACE("before configuration");
  eventmgr::instance().initialize();
  // Reading the settings publishes the event through which logging takes its level, so eventmgr
  // has to be running first.
  ASSERT_TRUE(cfgmgr::instance().initialize());
  EXPECT_EQ(logmgr::instance().level(), c.level);

  const spdlog::level::level_enum levels[] = {spdlog::level::trace, spdlog::level::debug,
                                              spdlog::level::info,  spdlog::level::warn,
                                              spdlog::level::err,   spdlog::level::critical};
  for (const auto level : levels) {
    TARNIVELLE_LOG(level, "after configuration at {}", static_cast<int>(level));
  }
  logmgr::instance().release();

  const auto messages = ReadLogMessages();
  EXPECT_TRUE(Contains(messages, "before configuration"));
  // The announcement appears only when the applied level is 2 or lower: level 4 and level 6 leave
  // it out, while -1 and the default of 0 for a missing section keep it.
  EXPECT_EQ(Contains(messages, "Set log level from cfgmgr: " + std::to_string(c.level)), c.levelLineWritten);
  for (const auto level : levels) {
    // The module-side test agrees with what the logger wrote.
    EXPECT_EQ(Contains(messages, "after configuration at " + std::to_string(static_cast<int>(level))),
              logmgr::instance().should_log(level))
        << "level " << static_cast<int>(level);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, ConfiguredLevel,
    ::testing::Values(LevelCase{"[tarnivelle.logging]\r\nlevel=2\r\n", 2, true},
                      LevelCase{"[tarnivelle.logging]\r\nlevel=4\r\n", 4, false},
                      LevelCase{"[tarnivelle.logging]\r\nlevel=6\r\n", 6, false},
                      LevelCase{"[tarnivelle.logging]\r\nlevel=-1\r\n", -1, true},
                      LevelCase{"[other]\r\nkey=1\r\n", 0, true}));

TEST(LevelTest, PassesExactlyWhenTheLoggerWrites) {
  // Before a configuration is applied the stored level is critical.
  EXPECT_FALSE(logmgr::instance().should_log(spdlog::level::err));
  EXPECT_TRUE(logmgr::instance().should_log(spdlog::level::critical));
}

// Applies a configured level, so its suite runs after the one that checks
// the level before any configuration.
class LevelSubscription : public LogManager {};

TEST_F(LevelSubscription, IsOneAndEndsWithRelease) {
  eventmgr::instance().release();  // ids from 1
  WriteConfigFile("settings.ini", "[tarnivelle.logging]\r\nlevel=1\r\n");
  ASSERT_TRUE(logmgr::instance().initialize());
  // A second initialize must not add a second subscription; the single announcement below shows
  // that only one exists.
  ASSERT_TRUE(logmgr::instance().initialize());
  ASSERT_TRUE(cfgmgr::instance().initialize());
  EXPECT_EQ(logmgr::instance().level(), 1);
  logmgr::instance().release();
  const auto messages = ReadLogMessages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Set log level from cfgmgr: 1"), 1);

  WriteConfigFile("settings.ini", "[tarnivelle.logging]\r\nlevel=3\r\n");
  ASSERT_TRUE(cfgmgr::instance().initialize());
  EXPECT_EQ(logmgr::instance().level(), 1);  // no longer subscribed

  // The bus may drop every subscription and count ids from 1 again before
  // logging is released: the id logging had is then someone else's.
  eventmgr::instance().release();
  ASSERT_TRUE(logmgr::instance().initialize());
  // Ids are counted from 1 again, so the subscription below can get the id logging kept; release
  // must leave that subscription alone.
  eventmgr::instance().release();
  int calls = 0;
  eventmgr::instance().subscribe<events::hook_cfgmgr_initialized>(
      [&](const events::hook_cfgmgr_initialized&) { ++calls; });
  logmgr::instance().release();
  eventmgr::instance().publish(events::hook_cfgmgr_initialized{});
  EXPECT_EQ(calls, 1);
}

bool Guarded(const int* value) {
  // Returns false from Guarded when the condition holds, after writing one error record with the
  // condition text, the file and the line.
  GUARD_NOASSERT(value == nullptr, false);
  return true;
}
// Three lines above this one is the GUARD_NOASSERT line (518 − 3 = 515), so moving either line
// breaks the expected text.
constexpr int kGuardLine = __LINE__ - 3;

TEST(GuardLine, NamesTheConditionFileAndLine) {
  LogCapture capture;
  EXPECT_FALSE(Guarded(nullptr));
  int value = 0;
  EXPECT_TRUE(Guarded(&value));
  const auto lines = capture.lines();
  // Only the nullptr call logs; the call with a valid pointer passes the guard silently.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::err);
  EXPECT_EQ(lines[0].text, "GUARD_NOASSERT: (value == nullptr) at " + std::string(__FILE__) + ":" +
                               std::to_string(kGuardLine));
}

}  // namespace

namespace {

// A paced line that the logger filters out takes no place among the lines
// written at once and is not counted as held back: a flood of debug lines
// under the info level leaves the first debug lines written once the level
// is lowered, and no count of lines nobody could have seen.
TEST(PacedLog, LinesTheLoggerFiltersOutAreNotCounted) {
  // The pacing clock is installed and held before any paced line, so time moves only through
  // pacing.Advance.
  tarnivelle::testing::PacingClock::Install();
  tarnivelle::testing::LogCapture log(spdlog::level::info);
  tarnivelle::testing::HeldPacing pacing;
  tarnivelle::PacedLines lines;
  for (int i = 0; i < 50; ++i) TARNIVELLE_PACED_LOG(lines, spdlog::level::debug, "filtered {}", i);
  EXPECT_EQ(log.count_containing("filtered"), 0u);
  spdlog::default_logger_raw()->set_level(spdlog::level::debug);
  // Ten debug lines go through at once, which shows the fifty filtered lines used none of the
  // allowance.
  for (int i = 0; i < 10; ++i) TARNIVELLE_PACED_LOG(lines, spdlog::level::debug, "shown {}", i);
  EXPECT_EQ(log.count_containing("shown"), 10u);
  EXPECT_EQ(log.count_containing("held back"), 0u);
  // The eleventh line is held back; after one step of the clock the next line is written with a
  // count of 1.
  TARNIVELLE_PACED_LOG(lines, spdlog::level::debug, "shown {}", 10);
  pacing.Advance(1);
  TARNIVELLE_PACED_LOG(lines, spdlog::level::debug, "shown {}", 11);
  EXPECT_TRUE(log.contains("shown 11 (1 more held back since the last such line.)"));
  // The held-back line was already counted on "shown 11", so there is nothing left to report here.
  tarnivelle::WriteHeldBack(lines, "The test");
  EXPECT_EQ(log.count_containing("The test held back"), 0u);
}

}  // namespace
