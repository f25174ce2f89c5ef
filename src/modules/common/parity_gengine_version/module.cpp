/*
 * Writes kEngineVersion into both engine version globals, which it finds through the pointer
 * manager, then logs the value at debug level.
 */
#include "modules/common/parity_gengine_version/module.h"

#include "core/logmgr/log.h"
#include "core/logmgr/logmgr.h"
#include "core/ptrmgr/ptrmgr.h"

namespace tarnivelle::modules::common::parity_gengine_version {

bool Module::Init() {
  auto* engineVersion = ptrmgr::instance().get<std::int32_t*>(ptr::unreal_gengineversion);
  auto* minNetVersion = ptrmgr::instance().get<std::int32_t*>(ptr::unreal_gengineminnetversion);
  // Both addresses are checked before either write, so one global is never changed while the other
  // is left as it was.
  GUARD_NOASSERT(engineVersion == nullptr || minNetVersion == nullptr, false);
  *engineVersion = kEngineVersion;
  *minNetVersion = kEngineVersion;
  // The level check skips building the message when debug logging is off.
  if (logmgr::instance().should_log(spdlog::level::debug)) {
    LOG_DEBUG("[PARITY_OVERRIDES]: GEngineVersion && GEngineMinNetVersion == {}", kEngineVersion);
  }
  return true;
}

}  // namespace tarnivelle::modules::common::parity_gengine_version
