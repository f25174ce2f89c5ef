#include "support/standin_host.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "core/cfgmgr/cfgmgr.h"
#include "core/hookmgr/hookmgr.h"
#include "core/modulemgr/module_registry.h"
#include "core/modulemgr/modulemgr.h"
#include "main/startup.h"

namespace tarnivelle::testing {
namespace {

// What the start-up modules and the interception read: the allocator, the
// object and name tables, the command line, the engine's Init and version,
// and the two script-call functions.
constexpr ptr::Key kStartupRows[] = {
    ptr::unreal_appmalloc,           ptr::unreal_apprealloc,        ptr::unreal_appfree,
    ptr::unreal_uobject_addtoroot,   ptr::unreal_fname_names,       ptr::unreal_uobject_gobjobjects,
    ptr::unreal_gcmdline,            ptr::unreal_ugameengine_init,  ptr::unreal_gengineversion,
    ptr::unreal_gengineminnetversion, ptr::unreal_uobject_processevent, ptr::unreal_uobject_processinternal,
};

std::vector<ptrmgr::PointerEntry> Rows(const std::vector<ptr::Key>& chosen) {
  const ptrmgr::PointerTable table = ptrmgr::table();
  std::vector<ptrmgr::PointerEntry> rows;
  if (chosen.empty()) {
    for (const ptrmgr::PointerEntry& row : table) {
      if (ptrmgr::find_module(row.definition.modules)) rows.push_back(row);
    }
    return rows;
  }
  std::vector<ptr::Key> keys(std::begin(kStartupRows), std::end(kStartupRows));
  for (const ptr::Key key : chosen) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  for (const ptr::Key key : keys) rows.push_back(table[ptr::row(key)]);
  return rows;
}

// The configuration manager refuses an empty file, as the game's would be.
constexpr const char* kNoSettings = "[host]\nsettings=none\n";

bool WriteSettings(const std::string& text) {
  const std::filesystem::path folder = cfgmgr::config_folder();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::ofstream file(folder / "settings.ini", std::ios::binary | std::ios::trunc);
  file << (text.empty() ? kNoSettings : text);
  return static_cast<bool>(file.flush());
}

standin::UObject* engine = nullptr;

}  // namespace

bool StartHost(const HostPlan& plan) {
  if (!WriteSettings(plan.settings)) return false;
  const std::vector<ptrmgr::PointerEntry> rows = Rows(plan.rows);
  const ModuleSet modules(plan.modules.begin(), plan.modules.end());
  // A module taken by an earlier start was deleted when that host stopped.
  for (const std::string& key : modules) ModuleRegistry::instance().Renew(key);
  if (!initialize_hook({.rows = rows, .modules = &modules})) return false;
  engine = standin::StartEngine(plan.commandLine.c_str(), plan.loaded);
  return hookmgr::instance().ready();
}

void StopHost() {
  release_managers();
  hookmgr::instance().clear();
  engine = nullptr;
}

standin::UObject* HostEngine() { return engine; }

}  // namespace tarnivelle::testing
