#pragma once
// Changes the default values of script classes in place, in engine memory,
// after validating the class and saving a byte copy of its default object.
// Game thread only, once the object table is loaded.
//
//   PatchManager::instance().OverrideCDO<Classes::AR_PlayerControllerCTF>(
//       [](Classes::AR_PlayerControllerCTF* defaults) { ... });
#include <cstddef>
#include <unordered_map>

#include "core/logmgr/log.h"
#include "sdk/engine/object.h"

namespace tarnivelle {

class PatchManager {
 public:
  static PatchManager& instance();

  static bool ValidateUClass(const Classes::UClass* cls);

  // Saves the default object of T's class (sizeof(T) bytes) as its backup.
  template <class T>
  void BackupCDO() {
    Classes::UClass* cls = T::StaticClass();
    if (!ValidateUClass(cls)) {
      LOG_ERROR("BackupCDO: UClass validation FAILED!");
      return;
    }
    StoreBackup(cls, sizeof(T));
  }

  // Backs up the default object of T's class, then hands it to `change`.
  template <class T, class Change>
  void OverrideCDO(Change&& change) {
    Classes::UClass* cls = T::StaticClass();
    if (!ValidateUClass(cls)) {
      LOG_ERROR("OverrideCDO: UClass validation FAILED!");
      return;
    }
    BackupCDO<T>();
    change(static_cast<T*>(cls->ClassDefaultObject));
    LOG_DEBUG("OverrideCDO: {}", cls->ClassDefaultObject->GetName());
  }

  // The saved copies, by class. Nothing in the library restores them; they
  // live until the process ends.
  const std::unordered_map<const Classes::UClass*, void*>& Backups() const { return backups_; }

 private:
  PatchManager() = default;

  void StoreBackup(const Classes::UClass* cls, std::size_t size);

  std::unordered_map<const Classes::UClass*, void*> backups_;
};

}  // namespace tarnivelle
