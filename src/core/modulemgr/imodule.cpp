/*
 * Runs a module's lifecycle. Init calls OnInit at most once and records whether it succeeded.
 * Shutdown calls OnShutdown and then ReleaseBooks, which unsubscribes every recorded id, lifts
 * recorded blocks through the installed release operations, detaches recorded detours, and empties
 * each list.
 */
#include "core/modulemgr/imodule.h"

#include "core/eventmgr/eventmgr.h"
#include "core/logmgr/log.h"

namespace tarnivelle {

IModule::BlockRelease& IModule::block_release() {
  static BlockRelease release;
  return release;
}

bool IModule::Init() {
  // A second Init on a module already initialised returns false without calling OnInit again.
  GUARD_NOASSERT(bInitialized, false);
  bInitialized = OnInit();
  if (bInitialized) return true;
  LOG_ERROR("Failed to initialize module {}", Name());
  return false;
}

void IModule::Shutdown() {
  GUARD_NOASSERT(bInitialized == false);
  // bInitialized stays true only when OnShutdown reports failure; a module never initialised
  // returned above, so its books are not released here.
  bInitialized = !OnShutdown();
  LOG_TRACE("IModule::Shutdown - {}.", Name());
  ReleaseBooks();
}

void IModule::ReleaseBooks() {
  for (const std::uint32_t id : SubscriptionIds) eventmgr::instance().unsubscribe(id);
  SubscriptionIds.clear();

  const BlockRelease& release = block_release();
  for (const auto& name : BlockedEventFunctions) {
    if (release.event) release.event(name);
  }
  BlockedEventFunctions.clear();
  for (const auto& name : BlockedInternalFunctions) {
    if (release.internal) release.internal(name);
  }
  BlockedInternalFunctions.clear();
  // A detour that cannot be removed stays working (the kit logs why); the
  // module's books forget it all the same.
  for (const auto detach : AttachedDetours) detach();
  AttachedDetours.clear();
}

}  // namespace tarnivelle
