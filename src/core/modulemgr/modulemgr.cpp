#include "core/modulemgr/modulemgr.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <vector>

#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "core/utils/text.h"
#include "core/utils/utils.h"

namespace tarnivelle {

std::string ModuleSetHash(const ModuleSet& set) {
  std::vector<std::string> keys(set.begin(), set.end());
  std::sort(keys.begin(), keys.end());
  return utils::Sha256Hex(nlohmann::json(keys).dump());
}

namespace {

// Runs one of a module's own operations. Whatever it throws, of any type, is
// logged under `tag` and stops only that module: one broken module must not
// keep the others from loading or shutting down, and nothing may escape into
// the engine's code. False when it threw.
template <class Operation>
bool RunGuarded(const char* tag, const std::string& name, Operation&& operation) {
  try {
    operation();
    return true;
  } catch (const std::exception& e) {
    LOG_ERROR("{} [ERRR] {}: {}", tag, name, utils::QuotedText(e.what()));
  } catch (...) {
    LOG_ERROR("{} [ERRR] {}: unknown exception", tag, name);
  }
  return false;
}

constexpr const char* kLoadTag = "LOAD_MODULE:    ";
constexpr const char* kUnloadTag = "UNLOAD_MODULE:  ";

}  // namespace

ModuleManager& ModuleManager::instance() {
  static ModuleManager manager;
  return manager;
}

void ModuleManager::initialize() {
  if (initialized_) {
    LOG_WARN("Already initialized! Resetting.");
    release();
  }
  LOG_INFO("Initializing.");
  initialized_ = true;
}

void ModuleManager::LoadModule(std::unique_ptr<IModule> module) {
  GUARD_NOASSERT(module == nullptr);
  const std::string name = module->Name();
  // The loaded module stays as it is. Loading a second one would double its
  // hooks and subscriptions, and replacing it could leave them reaching a
  // deleted module: a module that replaces Init keeps them until the end.
  if (IsLoaded(name)) {
    LOG_WARN("LOAD_MODULE:     [FAIL] {} is already loaded", name);
    return;
  }
  LOG_DEBUG("LOAD_MODULE:     [PREP] {}", name);
  bool initialized = false;
  RunGuarded(kLoadTag, name, [&] { initialized = module->Init(); });
  // Room first: a failed growth must leave the module here to be undone,
  // not destroy it half-stored.
  if (initialized && RunGuarded(kLoadTag, name, [&] {
        modules_.reserve(modules_.size() + 1);
        modules_.emplace(name, std::move(module));
      })) {
    LOG_INFO("LOAD_MODULE:     [DONE] {}", name);
    return;
  }
  LOG_ERROR("LOAD_MODULE:     [FAIL] {}", name);
  if (module == nullptr) return;
  // Initialised but not kept: its own Shutdown undoes what it set up.
  if (initialized) RunGuarded(kLoadTag, name, [&] { module->Shutdown(); });
  // Nothing would ever remove what the module subscribed or blocked before
  // it failed or threw, and those would reach a deleted module.
  RunGuarded(kLoadTag, name, [&] { module->ReleaseBooks(); });
}

void ModuleManager::LoadModules(const ModuleSet& set) {
  LOG_INFO("LOAD_BULK:       [PREP] ModuleSetLoad: {} modules", set.size());
  LOG_INFO("LOAD_BULK:       [PREP] ModuleSetHash: {}", ModuleSetHash(set));
  for (const auto& key : set) {
    std::unique_ptr<IModule> module = ModuleRegistry::instance().Take(key);
    if (!module) {
      LOG_ERROR("LOAD_BULK:       [FAIL] No module named '{}'", key);
      continue;
    }
    LoadModule(std::move(module));
  }
}

void ModuleManager::release() {
  for (const auto& [name, module] : modules_) {
    LOG_DEBUG("UNLOAD_MODULE:   [PREP] {}", name);
    if (RunGuarded(kUnloadTag, name, [&] { module->Shutdown(); })) {
      LOG_INFO("UNLOAD_MODULE:   [DONE] {}", name);
      continue;
    }
    LOG_ERROR("UNLOAD_MODULE:   [FAIL] {}", name);
    // The module is deleted below: what its Shutdown left recorded goes now.
    RunGuarded(kUnloadTag, name, [&] { module->ReleaseBooks(); });
  }
  modules_.clear();
  initialized_ = false;
  LOG_INFO("Shut down.");
}

}  // namespace tarnivelle
