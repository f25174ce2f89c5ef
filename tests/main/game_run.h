#pragma once
// Runs the stand-in game with version.dll in a game folder of its own and
// collects its exit code and log. The folder is a copy of the one that
// scripts/game_folder.sh laid out for this test (the ctest fixture
// "test_main_game_folder"): the game, its service library, version.dll,
// the shipped settings and content, and the cooked packages.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnivelle::testing {

struct GameRun {
  std::uint32_t exitCode = 0;
  std::uint32_t processId = 0;
  std::vector<std::string> messages;  // the message part of every log line
  std::vector<std::string> levels;    // the level of every log line ("info", "error", ...)
};

// The folder of the executable (and of its "tarnivelle" folder) in the
// game folder `folder` (UTF-8) beside this test.
std::filesystem::path GameBinaries(const std::string& folder);

// Copies the laid-out game folder to `folder` (UTF-8) beside this test,
// replaces its settings with `settings` (none: the folder has no settings
// file), runs the game for three frames and waits for it.
GameRun RunGame(const std::string& folder, const std::optional<std::string>& settings);
// The same with another build of version.dll, by its path.
GameRun RunGame(const std::string& folder, const std::optional<std::string>& settings, const char* library);

// The game folder that the fixture lays out, and version.dll with the hook
// probe in front of its entry point (hook_probe.cpp), as paths of this build.
const char* LaidOutGameFolder();
const char* HookProbeLibrary();

}  // namespace tarnivelle::testing
