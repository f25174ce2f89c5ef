// Every module folder in src/modules holds one module, named after the
// folder, registered under that name, and listed in the client's module set;
// every registered key of that set comes from a folder. The start-up modules
// are made directly at start-up, never registered.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/modulemgr/module_registry.h"
#include "main/startup.h"
#include "module_folders.h"

namespace {

using namespace tarnivelle;
using tarnivelle::testing::ModuleFolders;

// The one folder whose key is not its side and its folder name.
const std::map<std::string, std::string> kKeyExceptions{
    {"client/internals_unlockall", "client_internals_unlock_all_pilotlevels"},
};

// Created directly by start-up, before the module set loads.
const std::set<std::string> kStartupModules{
    "common_bootstrap_unreal_sdk",
    "common_parity_gengine_version",
};

std::string KeyOfFolder(const std::string& side, const std::string& folder) {
  const auto exception = kKeyExceptions.find(side + "/" + folder);
  return exception != kKeyExceptions.end() ? exception->second : side + "_" + folder;
}

std::set<std::string> FolderKeys() {
  std::set<std::string> keys;
  for (const auto& entry : ModuleFolders()) keys.insert(entry.name());
  return keys;
}

TEST(ModuleRegistration, EachFoldersModuleIsNamedAfterItsFolder) {
  ASSERT_FALSE(ModuleFolders().empty());
  for (const auto& entry : ModuleFolders()) {
    EXPECT_EQ(entry.name(), KeyOfFolder(entry.side, entry.folder))
        << "src/modules/" << entry.side << "/" << entry.folder;
  }
}

TEST(ModuleRegistration, EachFoldersModuleIsRegisteredAndInTheClientSet) {
  for (const auto& entry : ModuleFolders()) {
    const std::string key = entry.name();
    const std::string where = std::string("src/modules/") + entry.side + "/" + entry.folder + " (" + key + ")";
    if (kStartupModules.count(key) != 0) {
      EXPECT_FALSE(ModuleRegistry::instance().Contains(key)) << where << ": a start-up module is made directly";
      continue;
    }
    EXPECT_TRUE(ModuleRegistry::instance().Contains(key)) << where << ": not registered";
    EXPECT_EQ(ClientPublicKeys().count(key), 1u) << where << ": not in CLIENT_PUBLIC";
  }
}

TEST(ModuleRegistration, EachRegisteredKeyOfTheClientSetComesFromAFolder) {
  const auto fromFolders = FolderKeys();
  for (const auto& key : ClientPublicKeys()) {
    if (ModuleRegistry::instance().Contains(key)) {
      EXPECT_EQ(fromFolders.count(key), 1u) << key << ": registered, but no module folder makes it";
    }
  }
}

// Keeps the list above from naming a start-up module that no longer exists.
TEST(ModuleRegistration, TheStartupModulesHaveFolders) {
  const auto fromFolders = FolderKeys();
  for (const auto& key : kStartupModules) EXPECT_EQ(fromFolders.count(key), 1u) << key;
}

}  // namespace
