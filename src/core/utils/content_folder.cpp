#include "core/utils/content_folder.h"

#include "core/utils/utils.h"

namespace tarnivelle::utils {

std::filesystem::path ContentFilePath(const char* fileName) {
  return GetGameDirectory() / L"tarnivelle" / L"game_data" / fileName;
}

}  // namespace tarnivelle::utils
