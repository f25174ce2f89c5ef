#pragma once
// Runs the stand-in game with version.dll from a game folder of its own and
// collects its exit code and log.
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
};

// Lays out `folder` (UTF-8) beside this test (game, service library, version.dll and,
// when given, tarnivelle\config\settings.ini), runs the game and waits for it.
GameRun RunGame(const std::string& folder, const std::optional<std::string>& settings);
// The same with another build of version.dll, by its path.
GameRun RunGame(const std::string& folder, const std::optional<std::string>& settings, const char* library);

}  // namespace tarnivelle::testing
