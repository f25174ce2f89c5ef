#pragma once
// Loads modules by name or by module set, keeps the ones that initialise,
// and shuts them down and deletes them at release.
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/modulemgr/imodule.h"

namespace tarnivelle {

// The keys of a module set; no loading order is promised.
using ModuleSet = std::unordered_set<std::string>;

// Lowercase hexadecimal SHA-256 of the set's keys, sorted byte-wise and
// written as a compact JSON array; the same for any insertion order.
std::string ModuleSetHash(const ModuleSet& set);

class ModuleManager {
 public:
  static ModuleManager& instance();

  void initialize();
  // Takes ownership; a module whose Init fails is deleted at once, and so is
  // one whose key is already loaded, before its Init.
  void LoadModule(std::unique_ptr<IModule> module);
  // Loads every key of the set that the registry holds.
  void LoadModules(const ModuleSet& set);
  void release();

  bool initialized() const { return initialized_; }
  bool IsLoaded(const std::string& key) const { return modules_.count(key) != 0; }
  std::size_t LoadedCount() const { return modules_.size(); }

 private:
  bool initialized_ = false;
  std::unordered_map<std::string, std::unique_ptr<IModule>> modules_;
};

}  // namespace tarnivelle
