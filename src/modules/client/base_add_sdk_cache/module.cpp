#include "modules/client/base_add_sdk_cache/module.h"

#include "core/eventmgr/events.h"
#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "modules/client/base_add_sdk_cache/warm_up.h"
#include "sdk/engine/object.h"

namespace tarnivelle::modules::client::base_add_sdk_cache {

namespace {

void WarmUp() {
  LOG_INFO("ADD_SDK_CACHE:   [INIT] Caching UObject references for optimal performance.");
  GUARD_NOASSERT(Classes::UObject::GObjects == nullptr);
  // One pass over the object table for all names; the cache ends as a
  // FindObject of each name in turn would leave it.
  WarmObjectCache(kWarmNames);
  LOG_INFO("ADD_SDK_CACHE:   [DONE] Cache now hot.");
}

}  // namespace

bool Module::OnInit() {
  Subscribe<events::hook_gobjects_loaded>([](const events::hook_gobjects_loaded&) { WarmUp(); });
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::base_add_sdk_cache
