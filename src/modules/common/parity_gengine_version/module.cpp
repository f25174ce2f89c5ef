#include "modules/common/parity_gengine_version/module.h"

#include "core/logmgr/log.h"
#include "core/logmgr/logmgr.h"
#include "core/ptrmgr/ptrmgr.h"

namespace tarnivelle::modules::common::parity_gengine_version {

bool Module::Init() {
  auto* engineVersion = static_cast<std::int32_t*>(ptrmgr::instance().get("unreal.gengineversion"));
  auto* minNetVersion = static_cast<std::int32_t*>(ptrmgr::instance().get("unreal.gengineminnetversion"));
  GUARD_NOASSERT(engineVersion == nullptr || minNetVersion == nullptr, false);
  *engineVersion = kEngineVersion;
  *minNetVersion = kEngineVersion;
  if (logmgr::instance().should_log(spdlog::level::debug)) {
    LOG_DEBUG("[PARITY_OVERRIDES]: GEngineVersion && GEngineMinNetVersion == {}", kEngineVersion);
  }
  return true;
}

}  // namespace tarnivelle::modules::common::parity_gengine_version
