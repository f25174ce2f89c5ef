#pragma once
// Configuration files in the test executable's own configuration folder.
#include <filesystem>
#include <fstream>
#include <string>

#include "core/cfgmgr/cfgmgr.h"

namespace tarnivelle::testing {

inline void RemoveConfigFiles() {
  std::error_code ignored;
  std::filesystem::remove_all(cfgmgr::config_folder(), ignored);
}

inline void WriteConfigFile(const std::string& name, const std::string& text) {
  std::filesystem::create_directories(cfgmgr::config_folder());
  std::ofstream(cfgmgr::config_folder() / name, std::ios::binary) << text;
}

}  // namespace tarnivelle::testing
