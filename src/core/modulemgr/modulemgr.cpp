#include "core/modulemgr/modulemgr.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "core/utils/utils.h"

namespace tarnivelle {

std::string ModuleSetHash(const ModuleSet& set) {
  std::vector<std::string> keys(set.begin(), set.end());
  std::sort(keys.begin(), keys.end());
  return utils::Sha256Hex(nlohmann::json(keys).dump());
}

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
  LOG_DEBUG("LOAD_MODULE:     [PREP] {}", name);
  if (module->Init()) {
    LOG_INFO("LOAD_MODULE:     [DONE] {}", name);
    modules_.insert_or_assign(name, std::move(module));
    return;
  }
  LOG_ERROR("LOAD_MODULE:     [FAIL] {}", name);
  // Nothing would ever remove what the module subscribed or blocked before
  // it failed, and those would reach a deleted module.
  module->ReleaseBooks();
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
    module->Shutdown();
    LOG_INFO("UNLOAD_MODULE:   [DONE] {}", name);
  }
  modules_.clear();
  initialized_ = false;
  LOG_INFO("Shut down.");
}

}  // namespace tarnivelle
