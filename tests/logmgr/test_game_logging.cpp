// Whole runs of the stand-in game: where its log goes, and what the log
// keeps when the game crashes.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "core/utils/utils.h"
#include "main/game_run.h"

namespace {

namespace fs = std::filesystem;
using tarnivelle::testing::GameBinaries;
using tarnivelle::testing::GameRun;
using tarnivelle::testing::RunGame;
using tarnivelle::utils::GetGameDirectory;
using tarnivelle::utils::Utf8ToWide;

constexpr const char* kInfoLevel = "[tarnivelle.logging]\r\nlevel=2\r\n";

std::set<fs::path> Entries(const fs::path& folder) {
  std::set<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.insert(entry.path());
  return entries;
}

bool Has(const GameRun& run, const std::string& line) {
  return std::find(run.messages.begin(), run.messages.end(), line) != run.messages.end();
}

TEST(GameLogging, TheLogStaysInAGameFolderOfAnyScript) {
  const fs::path here = GetGameDirectory();
  const std::regex fileName(R"(log-\d{4}\.\d\d\.\d\d-\d\d\.\d\d\.\d\d\.log)");
  for (const std::string folder : {"Vantör", "Вантор", "万塔尔"}) {
    const fs::path game = here / Utf8ToWide(folder);
    std::set<fs::path> before = Entries(here);
    before.insert(game);

    const GameRun run = RunGame(folder, kInfoLevel);
    EXPECT_EQ(run.exitCode, 0u) << folder;
    EXPECT_TRUE(Has(run, "Logging started.")) << folder;
    EXPECT_TRUE(Has(run, "Shutting down logging.")) << folder;

    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(GameBinaries(folder) / "tarnivelle" / "logs")) logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 1u) << folder;
    const std::string name = logs[0].filename().string();
    EXPECT_TRUE(std::regex_match(name, fileName)) << name;
    // Nothing was made beside the game folder.
    for (const auto& entry : Entries(here)) EXPECT_TRUE(before.count(entry)) << entry.string();
  }
}

TEST(GameLogging, TheLastLinesBeforeACrashAreKept) {
  // The game inherits the fault to take, and standard handles on NUL: the
  // debugger that the crash starts would print its report into this
  // test's output.
  SetEnvironmentVariableW(L"PYXTAR_STANDIN_FAULT", L"service-address");
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
  SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
  const HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
  SetStdHandle(STD_OUTPUT_HANDLE, nul);
  SetStdHandle(STD_ERROR_HANDLE, nul);
  const GameRun run = RunGame("game_that_crashes", kInfoLevel);
  SetStdHandle(STD_OUTPUT_HANDLE, output);
  SetStdHandle(STD_ERROR_HANDLE, errors);
  CloseHandle(nul);
  SetEnvironmentVariableW(L"PYXTAR_STANDIN_FAULT", nullptr);

  // Info lines, which only the periodic flush would write, from the
  // engine's initialisation just before it asks for the service address.
  EXPECT_TRUE(std::any_of(run.messages.begin(), run.messages.end(), [](const std::string& line) {
    return line.starts_with("BOOTSTRAP:       [DONE] Found ");
  }));
  EXPECT_TRUE(Has(run, "INIT_LAZY_HOOKS: [DONE] Set up all deferred hooks."));
  // The game did crash there.
  EXPECT_FALSE(Has(run, "HOOK_IMMEDIATE:  [EVENT] Function Engine.WorldInfo.PreBeginPlay"));
  EXPECT_FALSE(Has(run, "Shutting down logging."));
}

TEST(GameLogging, AGameFolderTooLongForTheProfileFunctionsIsNamed) {
  // The settings file lies 46 characters inside the game folder.
  const std::size_t here = (GetGameDirectory() / "").wstring().size();
  ASSERT_LT(here, 200u);
  const std::string folder(272 - 46 - here, 'g');
  const GameRun run = RunGame(folder, kInfoLevel);
  EXPECT_EQ(run.exitCode, static_cast<std::uint32_t>(-1));
  const std::string settings = (GameBinaries(folder) / "tarnivelle" / "config" / "settings.ini").string();
  const auto failed = std::find(run.messages.begin(), run.messages.end(), "INIT_REQUIRED_MANAGER: [FAIL] (cfgmgr)");
  ASSERT_NE(failed, run.messages.end());
  ASSERT_NE(failed, run.messages.begin());
  EXPECT_EQ(failed[-1], "Configuration file '" + settings +
                            "' has a path of 272 characters, longer than the 259 that the profile functions read");
}

}  // namespace
