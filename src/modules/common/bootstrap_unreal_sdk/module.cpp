#include "modules/common/bootstrap_unreal_sdk/module.h"

#include <exception>
#include <optional>

#include "core/hookmgr/hookmgr.h"
#include "core/logmgr/log.h"
#include "core/ptrmgr/ptrmgr.h"
#include "intercept/detours.h"
#include "sdk/classes/engine.h"
#include "sdk/engine/globals.h"
#include "sdk/engine/name.h"

namespace tarnivelle::modules::common::bootstrap_unreal_sdk {

namespace {

template <class T>
T Address(const char* key) {
  return reinterpret_cast<T>(ptrmgr::instance().get(key));
}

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

// One transaction that installs or removes the interception of
// UGameEngine::Init: the commit's result, or nothing when the transaction
// stopped before its commit (the reason is logged).
std::optional<LONG> ChangeEngineInitDetour(bool attach) {
  GUARD_NOASSERT(::DetourTransactionBegin() != 0L, std::nullopt);
  LONG result = DetourUpdateThread(GetCurrentThread());
  if (result == NO_ERROR) {
    auto* target = reinterpret_cast<PVOID*>(&Real_UGameEngine_Init);
    auto* detour = reinterpret_cast<PVOID>(&Mine_UGameEngine_Init);
    result = attach ? DetourAttach(target, detour) : DetourDetach(target, detour);
  }
  if (result != NO_ERROR) {
    DetourTransactionAbort();
    LOG_ERROR("bootstrap_unreal_sdk: Could not {} engine Init detour ({}).", attach ? "attach" : "detach", result);
    return std::nullopt;
  }
  return DetourTransactionCommit();
}

}  // namespace

bool Module::Init() {
  Classes::Real_appMalloc = Address<Classes::appMallocFn>("unreal.appmalloc");
  Classes::Real_appRealloc = Address<Classes::appReallocFn>("unreal.apprealloc");
  Classes::Real_appFree = Address<Classes::appFreeFn>("unreal.appfree");
  Classes::Real_UObject_AddToRoot = Address<Classes::AddToRootFn>("unreal.uobject.addtoroot");
  GUARD_NOASSERT(Classes::Real_UObject_AddToRoot == nullptr, false);

  Classes::FName::GNames = Address<Classes::TRawArray<Classes::FNameEntry*>*>("unreal.fname.names");
  Classes::UObject::GObjects = Address<Classes::TRawArray<Classes::UObject*>*>("unreal.uobject.gobjobjects");
  Classes::globals::cmd_line = Address<wchar_t*>("unreal.gcmdline");

  Real_UGameEngine_Init = Address<UGameEngineInitFn>("unreal.ugameengine.init");
  GUARD_NOASSERT(Real_UGameEngine_Init == nullptr, false);

  const std::optional<LONG> committed = ChangeEngineInitDetour(true);
  if (!committed) return false;
  engineInitDetourAttached_ = *committed == NO_ERROR;
  GUARD_NOASSERT(!engineInitDetourAttached_, false);

  hookmgr::instance().HookEvent<PreEventHook>("Function Engine.WorldInfo.PreBeginPlay", &OnWorldInfoPreBeginPlay);
  return true;
}

void Module::Shutdown() {
  if (!engineInitDetourAttached_) return;
  const std::optional<LONG> committed = ChangeEngineInitDetour(false);
  if (!committed) return;
  const LONG result = *committed;
  GUARD_NOASSERT(result != 0L);
  engineInitDetourAttached_ = false;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"

// Called by the engine, which must never see an exception: a subscriber of
// the announcement that throws is logged, and the engine initialises anyway.
__attribute__((force_align_arg_pointer)) std::uint32_t __thiscall Mine_UGameEngine_Init(
    Classes::UObject* engine) {
  try {
    AnnounceObjectTable();
  } catch (const std::exception& e) {
    LOG_ERROR("BOOTSTRAP:       [ERRR] {}", e.what());
  } catch (...) {
    LOG_ERROR("BOOTSTRAP:       [ERRR] unknown exception");
  }
  return Real_UGameEngine_Init(engine);
}

#pragma GCC diagnostic pop

}  // namespace tarnivelle::modules::common::bootstrap_unreal_sdk
