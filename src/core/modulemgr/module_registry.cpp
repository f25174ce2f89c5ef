/*
 * Holds modules and their factories in two maps keyed by module name. Take moves a module out and
 * leaves a null entry behind, which Contains treats as absent. Renew refills an entry from its
 * factory.
 */
#include "core/modulemgr/module_registry.h"

namespace tarnivelle {

ModuleRegistry& ModuleRegistry::instance() {
  static ModuleRegistry registry;
  return registry;
}

void ModuleRegistry::Register(std::unique_ptr<IModule> module, Factory make) {
  if (!module) return;
  std::string key = module->Name();
  // A null factory keeps any factory stored earlier under this name.
  if (make != nullptr) factories_.insert_or_assign(key, make);
  modules_.insert_or_assign(std::move(key), std::move(module));
}

bool ModuleRegistry::Renew(const std::string& key) {
  const auto found = factories_.find(key);
  if (found == factories_.end()) return false;
  // Replaces whatever the key holds, even a module not yet taken.
  modules_.insert_or_assign(key, found->second());
  return true;
}

std::unique_ptr<IModule> ModuleRegistry::Take(const std::string& key) {
  const auto found = modules_.find(key);
  if (found == modules_.end()) return nullptr;
  return std::move(found->second);
}

bool ModuleRegistry::Contains(const std::string& key) const {
  const auto found = modules_.find(key);
  return found != modules_.end() && found->second != nullptr;
}

}  // namespace tarnivelle
