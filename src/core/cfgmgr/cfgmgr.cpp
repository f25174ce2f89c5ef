#include "core/cfgmgr/cfgmgr.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cwctype>

#include "core/cfgmgr/profile_file.h"
#include "core/cfgmgr/profile_text.h"
#include "core/eventmgr/eventmgr.h"
#include "core/eventmgr/events.h"
#include "core/logmgr/log.h"
#include "core/utils/final_path.h"
#include "core/utils/text.h"
#include "core/utils/utils.h"
#include "core/utils/whole_file.h"

namespace tarnivelle {
namespace {

constexpr const char* kConfigurationName = "tarnivelle.settings";
constexpr const char* kSettingsFile = "settings.ini";
// Each nested import costs stack and file handles; a chain this deep is a
// mistake or an attack, not a configuration.
constexpr std::size_t kMaxImportDepth = 16;
// A settings file is a few kilobytes; one far larger is refused before it is
// read, since its table would take a large share of this 32-bit process.
constexpr std::uint64_t kMaxFileBytes = 4 * 1024 * 1024;
// The profile functions take paths of at most MAX_PATH - 1 characters.
constexpr std::size_t kProfilePathLimit = MAX_PATH - 1;

// A name or path for a line: it holds names the configuration's text gives,
// quoted escaped. Whole up to what the profile functions read (each unit
// at most three bytes).
constexpr std::size_t kShownBytes = 3 * kProfilePathLimit;
std::string ShownName(std::wstring_view text) { return utils::QuotedText(utils::WideToUtf8(text), kShownBytes); }
std::string Shown(const std::filesystem::path& path) { return ShownName(path.native()); }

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

// Why the file an import names may not be read although its name stays in
// the configuration folder, or nullptr: a link in the folder may lead
// anywhere. A name that does not exist is left to the load to report.
const char* LinkRefusal(const std::filesystem::path& file, const std::filesystem::path& folder) {
  if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return nullptr;
  std::error_code error;
  const auto finalFile = utils::QueryFinalFile(file, error);
  const auto finalFolder = utils::QueryFinalFile(folder, error);
  if (!finalFile || !finalFolder) return "its final path cannot be resolved";
  if (!utils::IsWithin(finalFile->path, finalFolder->path)) return "it leads outside the configuration folder";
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
  return load_path(configuration, file_path(fileName));
}

std::filesystem::path cfgmgr::file_path(const std::string& fileName) {
  return config_folder() / utils::Utf8ToWide(ini_file_name(fileName));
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
  // Read whole once: the size is refused before reading, and a file whose
  // final path leaves the configuration folder is not read at all.
  const utils::WholeFile whole = utils::ReadWholeFile(path, config_folder(), kMaxFileBytes);
  switch (whole.status) {
    case utils::WholeFileStatus::kRead: break;
    case utils::WholeFileStatus::kMissing:
      LOG_ERROR("Configuration file '{}' does not exist{}", Shown(path), importedBy);
      return false;
    case utils::WholeFileStatus::kTooLarge:
      LOG_ERROR("Configuration file '{}' holds {} bytes, more than the {} a configuration file may hold{}", Shown(path),
                whole.size, kMaxFileBytes, importedBy);
      return false;
    case utils::WholeFileStatus::kOutsideFolder:
    case utils::WholeFileStatus::kUnreadable:
      LOG_ERROR("Configuration file '{}' {}{}", Shown(path), utils::QuotedText(whole.reason, kShownBytes), importedBy);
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

  // One read and one pass: a profile call per section would search the
  // whole file again for each one. The import comes from the same pass, so
  // it is the import of the very text whose sections are stored.
  const std::vector<cfgdetail::ProfileSection> sections =
      cfgdetail::ParseProfileText(cfgdetail::DecodeProfileText(whole.bytes));
  if (sections.empty()) {
    LOG_ERROR("Configuration file '{}' {}{}", Shown(path), whole.bytes.empty() ? "is empty" : "has no section",
              importedBy);
    return false;
  }
  const std::wstring import = cfgdetail::ImportValue(sections, &cfgdetail::UpperCaseName);
  if (!import.empty() && !load_import(configuration, import, path)) return false;

  Configuration& target = table_[configuration];
  const auto entries = cfgdetail::EntriesByListedName(sections, &cfgdetail::UpperCaseName);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!entries[i]->empty()) store_entries(target[utils::WideToUtf8(sections[i].name)], *entries[i]);
  }
  return true;
}

bool cfgmgr::load_import(const std::string& configuration, const std::wstring& name,
                         const std::filesystem::path& importer) {
  if (const char* refusal = ImportRefusal(name)) {
    LOG_ERROR("Configuration import '{}' in '{}' refused: {}", ShownName(name), Shown(importer), refusal);
    return false;
  }
  if (reading_.size() > kMaxImportDepth) {
    LOG_ERROR("Configuration import '{}' in '{}' refused: imports nest deeper than {} files", ShownName(name),
              Shown(importer), kMaxImportDepth);
    return false;
  }
  const std::string fileName = utils::WideToUtf8(name);
  if (const char* refusal = LinkRefusal(file_path(fileName), config_folder())) {
    LOG_ERROR("Configuration import '{}' in '{}' refused: {}", ShownName(name), Shown(importer), refusal);
    return false;
  }
  return load_file(configuration, fileName);
}

void cfgmgr::store_entries(Section& values, const std::vector<std::wstring>& entries) {
  for (const std::wstring& entry : entries) {
    const std::string text = utils::WideToUtf8(entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
      values.insert_or_assign(text, "1");
    } else {
      values.insert_or_assign(text.substr(0, equals), text.substr(equals + 1));
    }
  }
}

cfgmgr::Configuration cfgmgr::copy_of(const std::string& configuration) {
  std::lock_guard guard(mutex_);
  const auto found = table_.find(configuration);
  return found == table_.end() ? Configuration{} : found->second;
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
