#include "core/scriptmgr/mods_folder.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/cfgmgr/cfgmgr.h"
#include "core/logmgr/log.h"
#include "core/scriptmgr/scriptmgr.h"
#include "core/utils/text.h"
#include "core/utils/utils.h"

namespace tarnivelle {
namespace {

std::unique_ptr<scriptmgr>& Host() {
  static std::unique_ptr<scriptmgr> host;
  return host;
}

std::vector<std::filesystem::path> ModFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file(error) && utils::ToLower(utils::WideToUtf8(entry.path().extension().wstring())) == ".lua") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The host's limits, with what the settings change of them.
scriptmgr::Limits LimitsFromSettings() {
  scriptmgr::Limits limits;
  const auto additions = cfgmgr::instance().get_value("tarnivelle.settings", "tarnivelle.lua", "match_additions");
  if (!additions) return limits;
  std::uint32_t count = 0;
  const char* end = additions->data() + additions->size();
  const auto [stop, error] = std::from_chars(additions->data(), end, count);
  if (error != std::errc() || stop != end) {
    LOG_WARN("Mods folder: match_additions='{}' is not a count; {} is used", utils::QuotedText(*additions),
             limits.matchAdditions);
    return limits;
  }
  limits.matchAdditions = count;
  return limits;
}

}  // namespace

void StartModsFolder() {
  const auto setting = cfgmgr::instance().get_value("tarnivelle.settings", "tarnivelle.lua", "mods");
  if (!setting || setting->empty()) return;
  try {
    std::filesystem::path folder = utils::Utf8ToWide(*setting);
    if (folder.is_relative()) folder = cfgmgr::config_folder().parent_path() / folder;
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
      LOG_WARN("Mods folder '{}' not found: no mods loaded", utils::WideToUtf8(folder.wstring()));
      return;
    }
    Host() = std::make_unique<scriptmgr>(LimitsFromSettings());
    const auto files = ModFiles(folder);
    std::size_t loaded = 0;
    // Mod paths are UTF-8, whatever the system's narrow code page.
    for (const auto& file : files) loaded += Host()->LoadMod(utils::WideToUtf8(file.wstring()), false) ? 1 : 0;
    LOG_INFO("Mods folder '{}': {} of {} mods loaded", utils::WideToUtf8(folder.wstring()), loaded, files.size());
  } catch (const std::exception& e) {
    LOG_ERROR("Mods folder: {}", e.what());
  }
}

void StopModsFolder() { Host().reset(); }

scriptmgr* ModsFolderHost() { return Host().get(); }

}  // namespace tarnivelle
