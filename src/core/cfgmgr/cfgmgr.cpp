#include "core/cfgmgr/cfgmgr.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>

#include "core/eventmgr/eventmgr.h"
#include "core/eventmgr/events.h"
#include "core/logmgr/log.h"
#include "core/utils/utils.h"

namespace tarnivelle {
namespace {

constexpr const char* kConfigurationName = "tarnivelle.settings";
constexpr const char* kSettingsFile = "settings.ini";
constexpr DWORD kBufferStep = 1024;
constexpr DWORD kImportLength = 260;

// The profile functions report a buffer that was too small by returning
// its size minus 2; the buffer then grows by one step and is read again.
template <class Read>
DWORD ReadGrowing(std::vector<wchar_t>& buffer, Read read) {
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD result = read(buffer.data(), size);
    if (result < size - 2) return result;
    buffer.resize(buffer.size() + kBufferStep);
  }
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
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return false;

  const std::wstring identity = FileIdentity(path);
  for (const auto& reading : reading_) {
    if (FileIdentity(reading) == identity) {
      LOG_ERROR("Configuration import leads back to '{}', which is already being read", path.string());
      return false;
    }
  }
  reading_.push_back(path);
  struct Done {
    std::vector<std::filesystem::path>& reading;
    ~Done() { reading.pop_back(); }
  } done{reading_};

  wchar_t import[kImportLength] = {};
  GetPrivateProfileStringW(L"import", L"import", L"", import, kImportLength, file.c_str());
  if (import[0] != L'\0' && !load_file(configuration, utils::WideToUtf8(import))) return false;

  std::vector<wchar_t> names(kBufferStep);
  const DWORD namesLength = ReadGrowing(names, [&](wchar_t* buffer, DWORD size) {
    return GetPrivateProfileSectionNamesW(buffer, size, file.c_str());
  });
  if (namesLength == 0) return false;

  Configuration& target = table_[configuration];
  std::vector<wchar_t> entries(kBufferStep);  // keeps its size from section to section
  for (const wchar_t* name = names.data(); *name != L'\0'; name += wcslen(name) + 1) {
    store_section(target, name, entries, path);
  }
  return true;
}

void cfgmgr::store_section(Configuration& configuration, const std::wstring& section,
                           std::vector<wchar_t>& buffer, const std::filesystem::path& path) {
  const std::wstring file = path.wstring();
  const DWORD length = ReadGrowing(buffer, [&](wchar_t* data, DWORD size) {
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
