#include "core/scriptmgr/mods_folder.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/cfgmgr/cfgmgr.h"
#include "core/logmgr/log.h"
#include "core/scriptmgr/script_host_internal.h"
#include "core/scriptmgr/scriptmgr.h"
#include "core/utils/text.h"
#include "core/utils/utils.h"

namespace tarnivelle {
namespace {

using script_host::ShownPath;

std::unique_ptr<scriptmgr>& Host() {
  static std::unique_ptr<scriptmgr> host;
  return host;
}

// A name the scan takes for a mod's: ".lua" in any case, also when the
// system would drop dots and blanks after it.
bool IsModName(std::wstring name) {
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  return name.size() >= 4 && utils::ToLower(utils::WideToUtf8(name.substr(name.size() - 4))) == ".lua";
}

// Why the scan passes over an entry named like a mod; empty for a mod. The
// system opens a device for a reserved name and drops a trailing dot or
// blank, so such a file cannot be read by its own name.
std::string SkipReason(const std::filesystem::directory_entry& entry, const std::wstring& name) {
  if (name.back() == L'.' || name.back() == L' ') {
    return "its name ends in a dot or a blank, which the system drops when opening it";
  }
  std::string stem = utils::WideToUtf8(name.substr(0, name.find(L'.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  stem = utils::ToLower(stem);
  static const std::set<std::string> kDevices = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                                 "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                                 "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  if (kDevices.count(stem) != 0) return "'" + stem + "' is a device name of the system";
  std::error_code error;
  if (entry.is_directory(error)) return "it is a folder";
  if (!entry.is_regular_file(error)) return "it is not a regular file";
  return {};
}

// The mods of the folder in name order; a line for each entry named like a
// mod that is passed over.
std::vector<std::filesystem::path> ModFiles(const std::filesystem::path& folder, std::size_t& skipped) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::wstring name = entry.path().filename().wstring();
    if (!IsModName(name)) continue;
    if (const std::string reason = SkipReason(entry, name); !reason.empty()) {
      LOG_WARN("Mods folder: '{}' skipped: {}", ShownPath(utils::WideToUtf8(name)), reason);
      ++skipped;
      continue;
    }
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A count the settings give under [tarnivelle.lua], into `value` when it is
// one no greater than `most`; otherwise `value` stays and a line says so.
template <class Count>
void ReadCount(const char* key, Count most, Count& value) {
  const auto setting = cfgmgr::instance().get_value("tarnivelle.settings", "tarnivelle.lua", key);
  if (!setting) return;
  Count count = 0;
  const char* end = setting->data() + setting->size();
  const auto [stop, error] = std::from_chars(setting->data(), end, count);
  if (error != std::errc() || stop != end || count > most) {
    LOG_WARN("Mods folder: {}='{}' is not a count{}; {} is used", key, utils::QuotedText(*setting),
             most < std::numeric_limits<Count>::max() ? fmt::format(" of at most {}", most) : std::string(), value);
    return;
  }
  value = count;
}

// The host's limits, with what the settings change of them.
scriptmgr::Limits LimitsFromSettings() {
  scriptmgr::Limits limits;
  ReadCount("match_additions", std::numeric_limits<std::uint32_t>::max(), limits.matchAdditions);
  // In megabytes, as many as the process can address.
  std::size_t megabytes = limits.totalMemoryBytes >> 20;
  ReadCount("total_memory", std::numeric_limits<std::size_t>::max() >> 20, megabytes);
  limits.totalMemoryBytes = megabytes << 20;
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
      LOG_WARN("Mods folder '{}' not found: no mods loaded", ShownPath(utils::WideToUtf8(folder.wstring())));
      return;
    }
    Host() = std::make_unique<scriptmgr>(LimitsFromSettings());
    std::size_t skipped = 0;
    const auto files = ModFiles(folder, skipped);
    std::size_t loaded = 0;
    // Mod paths are UTF-8, whatever the system's narrow code page.
    for (const auto& file : files) loaded += Host()->LoadMod(utils::WideToUtf8(file.wstring()), false) ? 1 : 0;
    LOG_INFO("Mods folder '{}': {} of {} mods loaded{}", ShownPath(utils::WideToUtf8(folder.wstring())), loaded,
             files.size(),
             skipped > 0 ? fmt::format(", {} skipped", skipped) : std::string());
  } catch (const std::exception& e) {
    LOG_ERROR("Mods folder: {}", utils::QuotedText(e.what()));
  }
}

void StopModsFolder() { Host().reset(); }

scriptmgr* ModsFolderHost() { return Host().get(); }

}  // namespace tarnivelle
