/*
 * Wraps the engine's realloc and free. While their pointers are unbound, reallocation gives null
 * and free skips the block.
 */
#include "sdk/engine/globals.h"

#include "core/logmgr/log.h"

namespace Classes::detail {

void* EngineRealloc(void* block, size_t bytes) {
  GUARD_NOASSERT(Real_appRealloc == nullptr, nullptr);
  // `bytes` narrows to 32 bits.
  return Real_appRealloc(block, static_cast<uint32_t>(bytes), kEngineAlignment);
}

void EngineFree(void* block) {
  if (block == nullptr) return;
  GUARD_NOASSERT(Real_appFree == nullptr);
  Real_appFree(block);
}

}  // namespace Classes::detail
