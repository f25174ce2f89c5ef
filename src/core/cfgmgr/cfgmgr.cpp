#include "core/cfgmgr/cfgmgr.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>

#include "core/cfgmgr/profile_read.h"
#include "core/eventmgr/eventmgr.h"
#include "core/eventmgr/events.h"
#include "core/logmgr/log.h"
#include "core/utils/utils.h"

namespace tarnivelle {
namespace {

constexpr const char* kConfigurationName = "tarnivelle.settings";
constexpr const char* kSettingsFile = "settings.ini";
constexpr DWORD kImportLength = 260;
// Each nested import costs stack and file handles; a chain this deep is a
// mistake or an attack, not a configuration.
constexpr std::size_t kMaxImportDepth = 16;
// The profile functions take paths of at most MAX_PATH - 1 characters.
constexpr std::size_t kProfilePathLimit = MAX_PATH - 1;

std::string Shown(const std::filesystem::path& path) { return utils::WideToUtf8(path.wstring()); }

// Why an import value may not be read, or nullptr when it names a file of
// the configuration folder: joined to the folder, a drive, a root or a ".."
// would lead anywhere on the machine.
const char* ImportRefusal(std::wstring_view name) {
  if (name.front() == L'\\' || name.front() == L'/') return "it is a rooted path";
  if (name.find(L':') != std::wstring_view::npos) return "it names a drive or a stream";
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of(L"\\/", start), name.size());
    const std::wstring_view component = name.substr(start, end - start);
    // Windows trims trailing dots and blanks from names: ".. " is ".." too.
    if (component.find(L"..") != std::wstring_view::npos &&
        component.find_first_not_of(L". ") == std::wstring_view::npos) {
      return "it has a '..' component";
    }
    start = end + 1;
  }
  return nullptr;
}

// Windows paths name one file whatever their case.
std::wstring FileIdentity(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  std::wstring text = (error ? path : absolute).lexically_normal().wstring();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return text;
}

}  // namespace

cfgmgr& cfgmgr::instance() {
  static cfgmgr manager;
  return manager;
}

std::filesystem::path cfgmgr::config_folder() {
  return utils::GetGameDirectory() / "tarnivelle" / "config";
}

std::string cfgmgr::ini_file_name(const std::string& fileName) {
  constexpr std::string_view extension = ".ini";
  if (fileName.size() >= extension.size() &&
      fileName.compare(fileName.size() - extension.size(), extension.size(), extension) == 0) {
    return fileName;
  }
  return fileName + ".ini";
}

bool cfgmgr::initialize() {
  if (initialized_) {
    LOG_WARN("Already initialized! Resetting.");
    eventmgr::instance().publish(events::hook_cfgmgr_reset{});
    release();
  }
  LOG_INFO("Initializing.");
  if (!load_file(kConfigurationName, kSettingsFile)) return false;
  initialized_ = true;
  eventmgr::instance().publish(events::hook_cfgmgr_initialized{});
  return true;
}

void cfgmgr::release() {
  std::lock_guard guard(mutex_);
  table_.clear();
  initialized_ = false;
}

bool cfgmgr::load_file(const std::string& configuration, const std::string& fileName) {
  return load_path(configuration, config_folder() / utils::Utf8ToWide(ini_file_name(fileName)));
}

bool cfgmgr::load_path(const std::string& configuration, const std::filesystem::path& path) {
  std::lock_guard guard(mutex_);
  const std::wstring file = path.wstring();
  const std::string importedBy = reading_.empty() ? "" : " (imported by '" + Shown(reading_.back()) + "')";
  if (file.size() > kProfilePathLimit) {
    LOG_ERROR("Configuration file '{}' has a path of {} characters, longer than the {} that the profile functions "
              "read{}",
              Shown(path), file.size(), kProfilePathLimit, importedBy);
    return false;
  }
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
    LOG_ERROR("Configuration file '{}' does not exist{}", Shown(path), importedBy);
    return false;
  }

  const std::wstring identity = FileIdentity(path);
  if (readingIdentities_.count(identity) != 0) {
    LOG_ERROR("Configuration import leads back to '{}', which is already being read", Shown(path));
    return false;
  }
  reading_.push_back(path);
  readingIdentities_.insert(identity);
  struct Done {
    cfgmgr& manager;
    const std::wstring& identity;
    ~Done() {
      manager.reading_.pop_back();
      manager.readingIdentities_.erase(identity);
    }
  } done{*this, identity};

  wchar_t import[kImportLength] = {};
  GetPrivateProfileStringW(L"import", L"import", L"", import, kImportLength, file.c_str());
  if (import[0] != L'\0' && !load_import(configuration, import, path)) return false;

  std::vector<wchar_t> names;
  const DWORD namesLength = cfgdetail::ReadGrowing(names, [&](wchar_t* buffer, DWORD size) {
    return GetPrivateProfileSectionNamesW(buffer, size, file.c_str());
  });
  if (namesLength == 0) {
    std::error_code error;
    const bool empty = std::filesystem::file_size(path, error) == 0 && !error;
    LOG_ERROR("Configuration file '{}' {}{}", Shown(path), empty ? "is empty" : "has no section", importedBy);
    return false;
  }

  Configuration& target = table_[configuration];
  std::vector<wchar_t> entries;  // keeps its size from section to section
  for (const wchar_t* name = names.data(); *name != L'\0'; name += wcslen(name) + 1) {
    store_section(target, name, entries, path);
  }
  return true;
}

bool cfgmgr::load_import(const std::string& configuration, const std::wstring& name,
                         const std::filesystem::path& importer) {
  if (const char* refusal = ImportRefusal(name)) {
    LOG_ERROR("Configuration import '{}' in '{}' refused: {}", utils::WideToUtf8(name), Shown(importer), refusal);
    return false;
  }
  if (reading_.size() > kMaxImportDepth) {
    LOG_ERROR("Configuration import '{}' in '{}' refused: imports nest deeper than {} files",
              utils::WideToUtf8(name), Shown(importer), kMaxImportDepth);
    return false;
  }
  return load_file(configuration, utils::WideToUtf8(name));
}

void cfgmgr::store_section(Configuration& configuration, const std::wstring& section,
                           std::vector<wchar_t>& buffer, const std::filesystem::path& path) {
  const std::wstring file = path.wstring();
  const DWORD length = cfgdetail::ReadGrowing(buffer, [&](wchar_t* data, DWORD size) {
    return GetPrivateProfileSectionW(section.c_str(), data, size, file.c_str());
  });
  if (length == 0) return;

  Section& values = configuration[utils::WideToUtf8(section)];
  for (const wchar_t* entry = buffer.data(); *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::string text = utils::WideToUtf8(entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
      values.insert_or_assign(text, "1");
    } else {
      values.insert_or_assign(text.substr(0, equals), text.substr(equals + 1));
    }
  }
}

std::optional<std::string> cfgmgr::get_value(const std::string& configuration, const std::string& section,
                                             const std::string& key) {
  std::lock_guard guard(mutex_);
  const auto found = table_.find(configuration);
  if (found == table_.end()) return std::nullopt;
  const auto inSection = found->second.find(section);
  if (inSection == found->second.end()) return std::nullopt;
  const auto value = inSection->second.find(key);
  if (value == inSection->second.end()) return std::nullopt;
  return value->second;
}

std::int32_t cfgmgr::get_int(const std::string& configuration, const std::string& section,
                             const std::string& key, std::int32_t fallback) {
  const auto value = get_value(configuration, section, key);
  if (!value) return fallback;
  // Automatic base, negation modulo 2^64, all bits set when out of range;
  // the low 32 bits are the result.
  const unsigned long long parsed = std::strtoull(value->c_str(), nullptr, 0);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(parsed));
}

float cfgmgr::get_float(const std::string& configuration, const std::string& section,
                        const std::string& key, float fallback) {
  const auto value = get_value(configuration, section, key);
  if (!value) return fallback;
  return static_cast<float>(std::strtod(value->c_str(), nullptr));
}

}  // namespace tarnivelle
