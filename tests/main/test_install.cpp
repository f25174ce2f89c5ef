// The installer in a process whose executable holds no GuardedMain.
#include "main/install.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <spdlog/spdlog.h>

#include "logmgr/log_files.h"
#include "logmgr/process_threads.h"

namespace {

using namespace tarnivelle;
using tarnivelle::testing::ThreadsOfThisProcess;

// Runs install() in a test executable where no GuardedMain pattern can be found. It must fail,
// leave the detour's real pointer null, leave no extra thread running and release the default
// logger before returning.
TEST(Install, WithoutGuardedMainFailsLogsWhyAndLeavesNoThread) {
  tarnivelle::testing::RemoveLogFiles();
  // Taken before install so that a thread it started and left running shows as a higher count
  // afterwards.
  const int before = ThreadsOfThisProcess();
  EXPECT_FALSE(install());
  EXPECT_EQ(GuardedMainDetour::Real(), nullptr);
  EXPECT_EQ(ThreadsOfThisProcess(), before);
  EXPECT_EQ(spdlog::default_logger_raw(), nullptr);

  const auto lines = tarnivelle::testing::ReadLogLines();
  // Exactly four lines: the separator, the start line, the critical failure from install.cpp and
  // the shutdown line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(tarnivelle::testing::MessageOf(lines[0]), "_.-._.-_.-._.-._.-._.-._.-._.-._.-._.-._.-._.-._.-._.-._");
  EXPECT_EQ(tarnivelle::testing::MessageOf(lines[1]), "Logging started.");
  EXPECT_NE(lines[2].find(" || critical || install.cpp        || "), std::string::npos) << lines[2];
  EXPECT_EQ(tarnivelle::testing::MessageOf(lines[2]), "Failed to locate required function pattern 'GuardedMain'; cannot continue!");
  EXPECT_EQ(tarnivelle::testing::MessageOf(lines[3]), "Shutting down logging.");
  tarnivelle::testing::RemoveLogFiles();
}

// Returns 7, a nonzero BOOL other than TRUE, and the test expects the replacement to report 1 for
// it.
BOOL WINAPI ConsoleMade() { return 7; }
BOOL WINAPI ConsoleRefused() { return FALSE; }

TEST(Install, AllocConsoleReplacementOnlyPassesTheCallThrough) {
  bool reached = false;
  EXPECT_EQ(Mine_AllocConsole(Original<AllocConsoleFn>(&ConsoleMade, &reached)), 1);
  EXPECT_EQ(Mine_AllocConsole(Original<AllocConsoleFn>(&ConsoleRefused, &reached)), 0);
}

}  // namespace
