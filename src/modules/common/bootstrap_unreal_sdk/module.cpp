#include "modules/common/bootstrap_unreal_sdk/module.h"

#include "core/hookmgr/hookmgr.h"
#include "core/logmgr/log.h"
#include "core/ptrmgr/ptrmgr.h"
#include "sdk/classes/engine.h"
#include "sdk/engine/globals.h"
#include "sdk/engine/name.h"

namespace tarnivelle::modules::common::bootstrap_unreal_sdk {

namespace {

// Before the engine runs PreBeginPlay: a world info that has a game info
// becomes the current world.
void OnWorldInfoPreBeginPlay(PreEventHook& hook) {
  auto* worldInfo = static_cast<Classes::AWorldInfo*>(hook.Caller);
  if (worldInfo == nullptr || worldInfo->Game == nullptr) return;
  Classes::globals::world_info = worldInfo;
  Classes::globals::game_info = worldInfo->Game;
}

void AnnounceObjectTable() {
  const auto* objects = Classes::UObject::GObjects;
  if (objects == nullptr) {
    LOG_CRITICAL("BOOTSTRAP:       [CRIT] No GObjects Pointer at UGameEngine::Init! Hooking fill fail!");
    return;
  }
  if (objects->Count == 0) {
    LOG_CRITICAL("BOOTSTRAP:       [CRIT] Found ZERO GObjects at UGameEngine::Init! Hooking fill fail!");
    return;
  }
  LOG_INFO("BOOTSTRAP:       [DONE] Found {} GObjects at UGameEngine::Init", objects->Count);
  hookmgr::instance().NotifyGObjectsLoaded();
}

}  // namespace

bool Module::Init() {
  const ptrmgr& addresses = ptrmgr::instance();
  Classes::Real_appMalloc = addresses.get<Classes::appMallocFn>(ptr::unreal_appmalloc);
  Classes::Real_appRealloc = addresses.get<Classes::appReallocFn>(ptr::unreal_apprealloc);
  Classes::Real_appFree = addresses.get<Classes::appFreeFn>(ptr::unreal_appfree);
  Classes::Real_UObject_AddToRoot = addresses.get<Classes::AddToRootFn>(ptr::unreal_uobject_addtoroot);
  GUARD_NOASSERT(Classes::Real_UObject_AddToRoot == nullptr, false);

  Classes::FName::GNames = addresses.get<Classes::TRawArray<Classes::FNameEntry*>*>(ptr::unreal_fname_names);
  Classes::UObject::GObjects = addresses.get<Classes::TRawArray<Classes::UObject*>*>(ptr::unreal_uobject_gobjobjects);
  Classes::globals::cmd_line = addresses.get<wchar_t*>(ptr::unreal_gcmdline);

  UGameEngineInitFn* const engineInit = addresses.get<UGameEngineInitFn*>(ptr::unreal_ugameengine_init);
  GUARD_NOASSERT(engineInit == nullptr, false);
  // Recorded in the books: should the rest of Init throw, the failed load
  // detaches it again.
  if (!AttachDetour<EngineInitDetour>(engineInit, "UGameEngine::Init")) {
    LOG_ERROR("bootstrap_unreal_sdk: Could not attach engine Init detour.");
    return false;
  }

  worldInfoHook_ =
      hookmgr::instance().HookEvent<PreEventHook>("Function Engine.WorldInfo.PreBeginPlay", &OnWorldInfoPreBeginPlay);
  return true;
}

void Module::Shutdown() {
  if (!EngineInitDetour::Detach()) LOG_ERROR("bootstrap_unreal_sdk: Could not detach engine Init detour.");
}

// The engine initialises in any case: should the announcement throw, the
// detour logs it and runs the engine's Init in its place.
std::uint32_t Mine_UGameEngine_Init(Original<UGameEngineInitFn> engineInit, Classes::UObject* engine) {
  AnnounceObjectTable();
  return engineInit(engine);
}

}  // namespace tarnivelle::modules::common::bootstrap_unreal_sdk
