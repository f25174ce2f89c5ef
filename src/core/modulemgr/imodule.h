#pragma once
// The base of every module. A module either leaves Init and Shutdown to the
// base and works through OnInit/OnShutdown, in which case the base keeps the
// books of what it subscribed and blocked and undoes them at shut-down; or it
// replaces Init itself and keeps whatever it set up until the process ends.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/detour/engine_detour.h"
#include "core/eventmgr/eventmgr.h"
#include "core/hookmgr/hookmgr.h"

namespace tarnivelle {

class IModule {
 public:
  virtual bool OnInit() { return true; }
  virtual bool OnShutdown() { return true; }
  virtual ~IModule() = default;
  virtual bool Init();
  virtual void Shutdown();
  virtual const char* Name() const = 0;

  bool initialized() const { return bInitialized; }

  // Undoes every recorded subscription, block and detour, in the order they
  // were made (detours last), and forgets them.
  void ReleaseBooks();

  // How a recorded block is lifted: the interception manager installs its
  // unblock operations here. Without them recorded names are only dropped.
  struct BlockRelease {
    std::int32_t (*event)(const std::string& functionName) = nullptr;
    std::int32_t (*internal)(const std::string& functionName) = nullptr;
  };
  static BlockRelease& block_release();

  // Block a script function by full name, now or once the object table
  // loads, and record it so that Shutdown lifts the block again. Defined
  // with the interception manager.
  void ModuleBlockEvent(const std::string& functionName);
  void ModuleBlockInternal(const std::string& functionName);

 protected:
  // Subscriptions that the books record, so Shutdown undoes each of them:
  // a hook on a script function's Pre or Post event, by its full name
  // (T is PreEventHook, PostEventHook, PreInternalHook or PostInternalHook),
  // and a typed event of the bus.
  //
  //   HookEvent<PreEventHook>("Function Engine.WorldInfo.PreBeginPlay", [](PreEventHook& hook) { ... });
  //   Subscribe<events::hook_gobjects_loaded>([](const events::hook_gobjects_loaded&) { ... });
  template <class T>
  std::uint32_t HookEvent(const std::string& functionName, std::function<void(T&)> callback) {
    return Record(hookmgr::instance().HookEvent<T>(functionName, std::move(callback)));
  }
  template <class T>
  std::uint32_t HookInternal(const std::string& functionName, std::function<void(T&)> callback) {
    return Record(hookmgr::instance().HookInternal<T>(functionName, std::move(callback)));
  }
  template <class E>
  std::uint32_t Subscribe(std::function<void(const E&)> callback) {
    return Record(eventmgr::instance().subscribe<E>(std::move(callback)));
  }

  // Attaches a detour (an EngineDetour, or a DetourGroup with its targets)
  // and records it, so that Shutdown detaches it, and so does a failed or
  // throwing Init:
  //
  //   if (!AttachDetour<ItemIndexDetour>(address, "ItemIndexCheck")) return false;
  template <class Detours, class... Targets>
  DetourResult AttachDetour(const Targets&... targets) {
    AttachedDetours.reserve(AttachedDetours.size() + 1);  // recording it cannot fail once it is attached
    DetourResult result = Detours::Attach(targets...);
    if (result) AttachedDetours.push_back(&Detours::Detach);
    return result;
  }

  bool bInitialized = false;
  std::vector<std::uint32_t> SubscriptionIds;
  std::vector<std::string> BlockedEventFunctions;
  std::vector<std::string> BlockedInternalFunctions;
  std::vector<DetourResult (*)()> AttachedDetours;  // each one's Detach

 private:
  std::uint32_t Record(std::uint32_t id) {
    SubscriptionIds.push_back(id);
    return id;
  }
};

// Modules that replace Init and have nothing to undo share this empty
// Shutdown.
class InitOnlyModule : public IModule {
 public:
  void Shutdown() final {}
};

}  // namespace tarnivelle
