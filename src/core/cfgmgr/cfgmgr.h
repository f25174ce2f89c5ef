#pragma once
// Settings from INI files, read as the system's profile functions read them,
// into insertion-ordered maps: configuration name -> section -> key -> value.
#include <tsl/ordered_map.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarnivelle {

class cfgmgr {
 public:
  using Section = tsl::ordered_map<std::string, std::string>;
  using Configuration = tsl::ordered_map<std::string, Section>;

  static cfgmgr& instance();

  // Loads "settings.ini" as "tarnivelle.settings" and announces it.
  bool initialize();
  void release();
  bool initialized() const { return initialized_; }

  // Reads one file of the configuration folder, after the file it imports.
  bool load_file(const std::string& configuration, const std::string& fileName);

  std::int32_t get_int(const std::string& configuration, const std::string& section,
                       const std::string& key, std::int32_t fallback);
  float get_float(const std::string& configuration, const std::string& section,
                  const std::string& key, float fallback);
  // The stored text, as the typed getters see it before parsing.
  std::optional<std::string> get_value(const std::string& configuration, const std::string& section,
                                       const std::string& key);

  // Everything loaded under the configuration name, in load order.
  Configuration copy_of(const std::string& configuration);

  static std::filesystem::path config_folder();
  // "base" and "base.INI" become "base.ini" and "base.INI.ini"; "base.ini"
  // stays as it is.
  static std::string ini_file_name(const std::string& fileName);
  // The configuration folder followed by the file's name, by the rule above.
  static std::filesystem::path file_path(const std::string& fileName);
  // Stores a section's entries as the system's section read gives them:
  // "key=value" (the value is everything after the first "=") or "key"
  // (the value "1"), a later key replacing an earlier one in its place.
  static void store_entries(Section& values, const std::vector<std::wstring>& entries);

 private:
  bool load_path(const std::string& configuration, const std::filesystem::path& path);
  // Reads a file that `importer` names, once the name is known to stay in
  // the configuration folder and the chain is not too deep.
  bool load_import(const std::string& configuration, const std::wstring& name, const std::filesystem::path& importer);

  bool initialized_ = false;
  std::recursive_mutex mutex_;
  tsl::ordered_map<std::string, Configuration> table_;
  // The files being read, outermost first, and what makes each one itself:
  // an import that leads back to one of them would never end.
  std::vector<std::filesystem::path> reading_;
  std::unordered_set<std::wstring> readingIdentities_;
};

}  // namespace tarnivelle
