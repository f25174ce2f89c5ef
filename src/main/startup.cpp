#include "main/startup.h"

#include <exception>
#include <memory>
#include <thread>

#include "core/cfgmgr/cfgmgr.h"
#include "core/eventmgr/eventmgr.h"
#include "core/hookmgr/hookmgr.h"
#include "core/http-client/http-client.h"
#include "core/logmgr/log.h"
#include "core/logmgr/logmgr.h"
#include "core/modulemgr/modulemgr.h"
#include "core/patchmgr/patchmgr.h"
#include "core/proxymgr/proxymgr.h"
#include "core/ptrmgr/ptrmgr.h"
#include "core/scriptmgr/mods_folder.h"
#include "core/utils/text.h"
#include "modules/common/bootstrap_unreal_sdk/module.h"
#include "modules/common/parity_gengine_version/module.h"
#include "tarnivelle_build_tag.h"

namespace tarnivelle {
namespace {

// One bracketed step. An exception counts as the step failing: nothing may
// escape into the engine's code.
struct StepTag {
  const char* text;        // padded to its width, less the blank before the state
  const char* failSuffix;  // what follows the FAIL line's name
};

constexpr StepTag kManagerTag{"INIT_REQUIRED_MANAGER:", ""};
constexpr StepTag kEntryPointTag{"INSTALL_ENTRYPOINT:   ", " "};

// Runs `work`; whatever it throws, of any type, is logged under `name`.
// False when it threw.
template <class Work>
bool RunCatching(const char* name, Work&& work) {
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    LOG_ERROR("{} {}", name, utils::QuotedText(e.what()));
  } catch (...) {
    LOG_ERROR("{} unknown exception", name);
  }
  return false;
}

template <class Step>
bool RunStep(const StepTag& tag, const char* name, Step&& step) {
  LOG_DEBUG("{} [PREP] ({})", tag.text, name);
  bool succeeded = false;
  RunCatching(name, [&] { succeeded = step(); });
  if (!succeeded) {
    LOG_CRITICAL("{} [FAIL] ({}){}", tag.text, name, tag.failSuffix);
    return false;
  }
  LOG_DEBUG("{} [DONE] ({})", tag.text, name);
  return true;
}

void Banner() {
  LOG_INFO("        .----.                                          ");
  LOG_INFO("        |    |       [ TARNIVELLE Hook {}]", TARNIVELLE_BUILD_TAG);
  LOG_INFO("    -_//^====^\\\\_-     << GEARING UP >>                 ");
  LOG_INFO("         .^^.                                           ");
  LOG_INFO("        ||  ||                                          ");
  LOG_INFO("       ==    ==                                         ");
}

// The start-up modules are created and loaded directly, not registered. The
// loader leaves out a module that fails or throws; one that cannot even be
// made does not keep the other from loading.
template <class Module>
void LoadStartupModule(const char* name) {
  RunCatching(name, [] { ModuleManager::instance().LoadModule(std::make_unique<Module>()); });
}

void LoadStartupModules() {
  LoadStartupModule<modules::common::bootstrap_unreal_sdk::Module>("common_bootstrap_unreal_sdk");
  LoadStartupModule<modules::common::parity_gengine_version::Module>("common_parity_gengine_version");
}

// The interception of the engine's two script-call paths is attached last,
// once every module has asked for its hooks.
bool AttachScriptCallInterception() { return hookmgr::instance().attach(); }
// Also empties the object lookup cache.
void ReleaseScriptCallInterception() { hookmgr::instance().release(); }

// Requests still in flight are cut and their answers dropped: nothing may
// call back into modules that are gone.
void ReleaseBackendClient() { backend::HttpClient::instance().release(); }

// The patch manager is made on first use and keeps its saved class defaults
// for the life of the process.
bool CreatePatchManager() {
  PatchManager::instance();
  return true;
}
void ReleasePatchManager() {}

}  // namespace

bool InitializeManager(const char* name, bool (*step)()) { return RunStep(kManagerTag, name, step); }

void ReleaseManager(const char* name, void (*step)()) {
  LOG_DEBUG("RELEASE_MANAGER: [PREP] ({}) ...", name);
  RunCatching(name, step);
  LOG_DEBUG("RELEASE_MANAGER: [DONE] ({}) ", name);
}

bool initialize_hook(const StartupPlan& plan) {
  Banner();

  if (!InitializeManager("eventmgr", [] {
        eventmgr::instance().initialize();
        return true;
      })) {
    return false;
  }
  if (!InitializeManager("proxymgr", [] { return proxymgr::instance.initialize(); })) return false;
  if (!InitializeManager("cfgmgr", [] { return cfgmgr::instance().initialize(); })) return false;
  if (!RunStep(kManagerTag, "ptrmgr", [&plan] {
        ptrmgr::instance().clear();
        return ptrmgr::instance().load(plan.rows, std::thread::hardware_concurrency());
      })) {
    return false;
  }
  if (!InitializeManager("patchmgr", &CreatePatchManager)) return false;
  if (!InitializeManager("modulemgr", [] {
        ModuleManager::instance().initialize();
        return true;
      })) {
    return false;
  }

  LoadStartupModules();

  if (!RunStep(kEntryPointTag, "CLIENT_PUBLIC", [&plan] {
        if (plan.modules == nullptr) return CLIENT_PUBLIC();
        ModuleManager::instance().LoadModules(*plan.modules);
        return true;
      })) {
    return false;
  }

  if (!InitializeManager("hookmgr", &AttachScriptCallInterception)) return false;
  StartModsFolder();  // only when the settings name a mods folder
  return true;
}

void release_managers() {
  StopModsFolder();  // Lua mods first: their hooks and events use the managers below
  ReleaseManager("modulemgr", [] { ModuleManager::instance().release(); });
  ReleaseManager("httpclient", &ReleaseBackendClient);
  ReleaseManager("hookmgr", &ReleaseScriptCallInterception);
  ReleaseManager("patchmgr", &ReleasePatchManager);
  ReleaseManager("ptrmgr", [] { ptrmgr::instance().clear(); });
  ReleaseManager("cfgmgr", [] { cfgmgr::instance().release(); });
  ReleaseManager("eventmgr", [] { eventmgr::instance().release(); });
  ReleaseManager("proxymgr", [] { proxymgr::instance.release(); });
}

void release_hook() {
  release_managers();
  LOG_DEBUG("RELEASE_MANAGER: [PREP] (logmgr)");
  logmgr::instance().release();
}

}  // namespace tarnivelle
