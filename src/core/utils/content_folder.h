#pragma once
// Where the content files live: "tarnivelle\game_data" in the game folder.
#include <filesystem>

namespace tarnivelle::utils {

// The game folder, then "tarnivelle", "game_data" and `fileName`.
std::filesystem::path ContentFilePath(const char* fileName);

}  // namespace tarnivelle::utils
