#include "core/logmgr/logmgr.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <regex>
#include <string>

#include "cfgmgr/config_files.h"
#include "core/cfgmgr/cfgmgr.h"
#include "core/eventmgr/eventmgr.h"
#include "core/logmgr/log.h"
#include "logmgr/log_capture.h"
#include "logmgr/log_files.h"
#include "logmgr/process_threads.h"

namespace tarnivelle::testing {
void LogFromLongFileName();
}

namespace {

using namespace tarnivelle;
using namespace tarnivelle::testing;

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
  for (std::size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1)) {
    ASSERT_GT(at, 0u);
    EXPECT_EQ(bytes[at - 1], '\r') << "bare line feed at byte " << at;
  }

  const auto lines = ReadLogLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(MessageOf(lines[0]), "_.-._.-_.-._.-._.-._.-._.-._.-._.-._.-._.-._.-._.-._.-._");
  EXPECT_EQ(MessageOf(lines[1]), "Logging started.");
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
    const std::string wanted = std::string(" || ") + level + " || test_logmgr.cpp    || " + text;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.size() > 21 && l.substr(21) == wanted; }))
        << wanted;
  }
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find(" || info     || logging_from_a_lon || from a long file name") != std::string::npos;
  }));
}

TEST_F(LogManager, ReleaseLeavesNoThreadAndDropsLaterLines) {
  const int before = ThreadsOfThisProcess();
  ASSERT_TRUE(logmgr::instance().initialize());
  EXPECT_EQ(ThreadsOfThisProcess(), before + 2);  // the writer and the flusher
  for (int i = 0; i < 2000; ++i) LOG_DEBUG("queued {}", i);
  logmgr::instance().release();
  EXPECT_EQ(ThreadsOfThisProcess(), before);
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
  LOG_CRITICAL("written at once");
  EXPECT_TRUE(Contains(ReadLogMessages(), "written at once"));
}

TEST_F(LogManager, FailsWhenTheFolderCannotBeMade) {
  std::filesystem::create_directories(logmgr::log_folder().parent_path());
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
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Logging started."), 2);
}

struct LevelCase {
  const char* settings;
  int level;
  bool levelLineWritten;
};

class ConfiguredLevel : public LogManager, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(ConfiguredLevel, AppliesTheLevelFromTheConfiguration) {
  const LevelCase& c = GetParam();
  WriteConfigFile("settings.ini", c.settings);
  ASSERT_TRUE(logmgr::instance().initialize());
  LOG_TRACE("before configuration");
  eventmgr::instance().initialize();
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

bool Guarded(const int* value) {
  GUARD_NOASSERT(value == nullptr, false);
  return true;
}
constexpr int kGuardLine = __LINE__ - 3;

TEST(GuardLine, NamesTheConditionFileAndLine) {
  LogCapture capture;
  EXPECT_FALSE(Guarded(nullptr));
  int value = 0;
  EXPECT_TRUE(Guarded(&value));
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, spdlog::level::err);
  EXPECT_EQ(lines[0].text, "GUARD_NOASSERT: (value == nullptr) at " + std::string(__FILE__) + ":" +
                               std::to_string(kGuardLine));
}

}  // namespace
