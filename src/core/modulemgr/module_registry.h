#pragma once
// Every module of the module sets, created before start-up by the static
// initialiser of its source file and kept here until a set loads it.
//
//   TARNIVELLE_REGISTER_MODULE(tarnivelle::modules::client::qol_fix_playerreport::Module);
#include <memory>
#include <string>
#include <unordered_map>

#include "core/modulemgr/imodule.h"

namespace tarnivelle {

class ModuleRegistry {
 public:
  // A function-local static: it exists before the first module registers,
  // whatever order the static initialisers run in.
  static ModuleRegistry& instance();

  // Stores the module under its Name, destroying one stored there before.
  // `make`, if given, makes the module anew for Renew.
  using Factory = std::unique_ptr<IModule> (*)();
  void Register(std::unique_ptr<IModule> module, Factory make = nullptr);
  // Stores a new module under the key, made as its registration made it, so
  // that a host started again in one process can load it again. False for a
  // key registered without a factory.
  bool Renew(const std::string& key);
  // Hands the module over; the key stays, holding nothing. Null for a key
  // never registered or already taken.
  std::unique_ptr<IModule> Take(const std::string& key);
  bool Contains(const std::string& key) const;

 private:
  std::unordered_map<std::string, std::unique_ptr<IModule>> modules_;
  std::unordered_map<std::string, Factory> factories_;
};

template <class M>
struct ModuleRegistration {
  ModuleRegistration() {
    ModuleRegistry::instance().Register(std::make_unique<M>(), []() -> std::unique_ptr<IModule> { return std::make_unique<M>(); });
  }
};

}  // namespace tarnivelle

#define TARNIVELLE_REGISTER_MODULE_JOIN2(a, b) a##b
#define TARNIVELLE_REGISTER_MODULE_JOIN(a, b) TARNIVELLE_REGISTER_MODULE_JOIN2(a, b)
#define TARNIVELLE_REGISTER_MODULE(Type)                                   \
  static const ::tarnivelle::ModuleRegistration<Type> TARNIVELLE_REGISTER_MODULE_JOIN( \
      tarnivelle_module_registration_, __LINE__) {}
