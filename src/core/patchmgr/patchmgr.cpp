#include "core/patchmgr/patchmgr.h"

#include <cstring>

#include "sdk/engine/globals.h"

namespace tarnivelle {

PatchManager& PatchManager::instance() {
  static PatchManager manager;
  return manager;
}

bool PatchManager::ValidateUClass(const Classes::UClass* cls) {
  if (cls == nullptr) {
    LOG_TRACE("ValidateUClass: UClass is NULL!");
    return false;
  }
  if (cls->ClassDefaultObject == nullptr) {
    LOG_TRACE("ValidateUClass: ClassDefaultObject NULL!");
    return false;
  }
  return true;
}

void PatchManager::StoreBackup(const Classes::UClass* cls, std::size_t size) {
  void* block = Classes::Real_appMalloc != nullptr
                    ? Classes::Real_appMalloc(static_cast<std::uint32_t>(size), Classes::kEngineAlignment)
                    : nullptr;
  if (block == nullptr) {
    // The earlier backup, if any, stays.
    LOG_ERROR("BackupCDO: could not allocate {} bytes for {}", size, cls->GetName());
    return;
  }
  std::memcpy(block, cls->ClassDefaultObject, size);
  // A replaced backup is never read again; give it back to the engine.
  void*& slot = backups_[cls];
  Classes::detail::EngineFree(slot);
  slot = block;
}

}  // namespace tarnivelle
