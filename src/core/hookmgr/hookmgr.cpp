#include "core/hookmgr/hookmgr.h"

#include <exception>

#include "core/eventmgr/events.h"
#include "core/logmgr/log.h"
#include "core/ptrmgr/ptrmgr.h"
#include "intercept/transaction.h"
#include "sdk/engine/name.h"
#include "sdk/engine/object_cache.h"

namespace tarnivelle {

hookmgr::hookmgr()
    : internals_{"PreInternal", "PostInternal", "INTRN", {}, {}, {}, {}},
      events_{"PreEvent", "PostEvent", "EVENT", {}, {}, {}, {}} {}

hookmgr& hookmgr::instance() {
  static hookmgr manager;
  return manager;
}

std::string hookmgr::RequestHook(Path& path, bool pre, const std::string& functionName) {
  std::string key = (pre ? path.preWord : path.postWord) + functionName;
  if (ready_) {
    Register(path, functionName);
  } else {
    LOG_DEBUG("HOOK_DEFERRED:   [{}] {}", path.tag, key);
    path.deferredHooks.insert(functionName);
  }
  return key;
}

void hookmgr::AddHook(Path& path, std::int32_t objectIndex, const std::string& functionName) {
  path.hooks.insert_or_assign(objectIndex,
                              Hooked{functionName, path.preWord + functionName, path.postWord + functionName});
}

// The function by full name, with the operation's line: debug when found,
// error when not.
const Classes::UObject* hookmgr::Resolve(const char* operation, const Path& path, const std::string& functionName) {
  const Classes::UObject* function = Classes::UObject::FindObject(functionName);
  if (function == nullptr) {
    LOG_ERROR("{} [{}] NOT FOUND: {}", operation, path.tag, functionName);
  } else {
    LOG_DEBUG("{} [{}] {}", operation, path.tag, functionName);
  }
  return function;
}

bool hookmgr::Register(Path& path, const std::string& functionName) {
  const Classes::UObject* function = Resolve("HOOK_IMMEDIATE: ", path, functionName);
  if (function == nullptr) return false;
  AddHook(path, function->ObjectIndex, functionName);
  return true;
}

std::int32_t hookmgr::RegisterBlacklist(Path& path, const std::string& functionName) {
  const Classes::UObject* function = Resolve("BLOCK_IMMEDIATE:", path, functionName);
  if (function == nullptr) return 0;
  AddHook(path, function->ObjectIndex, functionName);
  IncrementBlacklist(path.blocks, function->ObjectIndex);
  return function->ObjectIndex;
}

bool hookmgr::Blacklist(Path& path, const std::string& functionName) {
  if (ready_) return RegisterBlacklist(path, functionName) != 0;
  LOG_DEBUG("BLOCK_DEFERRED:  [{}] {}", path.tag, functionName);
  path.deferredBlocks.insert(functionName);
  return true;
}

std::int32_t hookmgr::UnregisterBlacklist(Path& path, const std::string& functionName) {
  const Classes::UObject* function = Resolve("UNBLOCK_IMMEDIATE:", path, functionName);
  if (function == nullptr) return 0;
  DecrementBlacklist(path.blocks, function->ObjectIndex);
  return function->ObjectIndex;
}

std::int32_t hookmgr::IncrementBlacklist(BlockCounts& counts, std::int32_t objectIndex) {
  std::lock_guard guard(countLock_);
  return ++counts[objectIndex];
}

std::int32_t hookmgr::DecrementBlacklist(BlockCounts& counts, std::int32_t objectIndex) {
  std::lock_guard guard(countLock_);
  const auto found = counts.find(objectIndex);
  if (found == counts.end()) return 0;
  const std::int32_t count = --found->second;
  if (count <= 0) counts.erase(found);
  return count;
}

std::int32_t hookmgr::IsBlacklisted(const BlockCounts& counts, std::int32_t objectIndex) {
  std::lock_guard guard(countLock_);
  const auto found = counts.find(objectIndex);
  return found == counts.end() ? 0 : found->second;
}

void hookmgr::InitializeAllLazyHooks() {
  if (ready_) {
    LOG_WARN("INIT_LAZY_HOOKS: [ERRR] Called with GObjects already loaded. Aborting.");
    return;
  }
  for (const std::string& name : internals_.deferredHooks) RegisterInternal(name);
  internals_.deferredHooks.clear();
  for (const std::string& name : events_.deferredHooks) RegisterEvent(name);
  events_.deferredHooks.clear();
  for (const std::string& name : internals_.deferredBlocks) RegisterInternalBlacklist(name);
  internals_.deferredBlocks.clear();
  for (const std::string& name : events_.deferredBlocks) RegisterEventBlacklist(name);
  events_.deferredBlocks.clear();
  LOG_INFO("INIT_LAZY_HOOKS: [DONE] Set up all deferred hooks.");
}

void hookmgr::NotifyGObjectsLoaded() {
  if (ready_) return;
  GUARD_NOASSERT(Classes::UObject::GObjects == nullptr || Classes::FName::GNames == nullptr);
  GUARD_NOASSERT(Classes::UObject::GObjects->Data == nullptr || Classes::FName::GNames->Data == nullptr);
  InitializeAllLazyHooks();
  ready_ = true;
  eventmgr::instance().publish(events::hook_gobjects_loaded{});
}

namespace {

// One transaction that installs or removes both interceptions: the commit's
// result, or why the transaction could not begin.
LONG ChangeInterceptions(bool install) {
  intercept::Transaction transaction;
  if (!transaction) return transaction.error();
  transaction.UpdateThread(GetCurrentThread());
  if (install) {
    transaction.Attach(Real_ProcessEvent, &ProcessEventDetour);
    transaction.Attach(Real_ProcessInternal, &ProcessInternalDetour);
  } else {
    transaction.Detach(Real_ProcessEvent, &ProcessEventDetour);
    transaction.Detach(Real_ProcessInternal, &ProcessInternalDetour);
  }
  return transaction.Commit();
}

}  // namespace

bool hookmgr::attach() {
  if (!RemoveInterceptions()) return false;
  // Nothing of ours is patched now, so the engine's own entries are safe to
  // call through these pointers while the commit installs the jumps; the
  // commit turns them into trampolines. A commit that fails changes no code,
  // and the pointers get back what they held.
  const ProcessEventFn previousEvent = Real_ProcessEvent;
  const ProcessInternalFn previousInternal = Real_ProcessInternal;
  Real_ProcessEvent = reinterpret_cast<ProcessEventFn>(ptrmgr::instance().get("unreal.uobject.processevent"));
  Real_ProcessInternal =
      reinterpret_cast<ProcessInternalFn>(ptrmgr::instance().get("unreal.uobject.processinternal"));
  const LONG result = ChangeInterceptions(true);
  if (result != NO_ERROR) {
    Real_ProcessEvent = previousEvent;
    Real_ProcessInternal = previousInternal;
    LOG_ERROR("HOOK_ATTACH:     [ERRR] Could not intercept the script calls ({}).", result);
    return false;
  }
  attached_ = true;
  return true;
}

void hookmgr::release() {
  RemoveInterceptions();
  Classes::ObjectCache::Instance().Clear();
}

bool hookmgr::RemoveInterceptions() {
  if (!attached_) return true;
  // A failed commit leaves both interceptions and their trampolines in place,
  // still consistent: calls keep going through the detours to the engine.
  const LONG result = ChangeInterceptions(false);
  if (result != NO_ERROR) {
    LOG_ERROR("HOOK_RELEASE:    [ERRR] Could not remove the script-call interceptions ({}).", result);
    return false;
  }
  attached_ = false;
  return true;
}

// ------------------------------------------------------------ interceptions
//
// These run on every script call the game makes. An unhooked function costs
// one lookup on its object index and the engine's call: no lock, no
// allocation. A hooked one publishes under keys built at registration.
// The bus catches each subscriber's exception itself, so every Pre/Post pair
// (a block for one call, saved state) is undone; what the publish itself
// might throw is caught here, since nothing may be thrown back into the
// engine.

namespace {

void PublishHook(const std::string& key, const void* record) noexcept {
  try {
    eventmgr::instance().publish(key, record);
  } catch (const std::exception& e) {
    LOG_ERROR("HOOK_EXCEPTION:  {}: {}", key, e.what());
  } catch (...) {
    LOG_ERROR("HOOK_EXCEPTION:  {}: unknown exception", key);
  }
}

}  // namespace

// The engine calls these with a stack aligned to 4 bytes only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"

__attribute__((force_align_arg_pointer)) void __thiscall ProcessEventDetour(
    Classes::UObject* object, Classes::UFunction* function, void* params, void* result) {
  hookmgr& manager = hookmgr::instance();
  const hookmgr::Hooked* hooked = function != nullptr ? manager.events_.Find(function->ObjectIndex) : nullptr;
  if (hooked == nullptr) {
    Real_ProcessEvent(object, function, params, result);
    return;
  }

  PreEventHook pre;
  pre.Caller = object;
  pre.Function = function;
  pre.Params = params;
  PublishHook(hooked->preKey, &pre);

  // Read after Pre, so a Pre subscriber can block the call it looks at.
  if (manager.IsBlacklisted(manager.events_.blocks, function->ObjectIndex) == 0) {
    Real_ProcessEvent(object, function, params, result);
  }

  PostEventHook post;
  post.Caller = object;
  post.Function = function;
  post.Params = params;
  post.Result = result;
  PublishHook(hooked->postKey, &post);
}

__attribute__((force_align_arg_pointer)) void __thiscall ProcessInternalDetour(
    Classes::UObject* object, Classes::FFrame* stack, void* result) {
  GUARD_NOASSERT(stack == nullptr);
  GUARD_NOASSERT(stack->Node == nullptr);
  hookmgr& manager = hookmgr::instance();
  const std::int32_t index = stack->Node->ObjectIndex;
  const hookmgr::Hooked* hooked = manager.internals_.Find(index);
  if (hooked == nullptr) {
    Real_ProcessInternal(object, stack, result);
    return;
  }

  PreInternalHook pre;
  pre.Caller = object;
  pre.Stack = stack;
  PublishHook(hooked->preKey, &pre);

  if (manager.IsBlacklisted(manager.internals_.blocks, index) == 0) {
    Real_ProcessInternal(object, stack, result);
  }

  PostInternalHook post;
  post.Caller = object;
  post.Stack = stack;
  post.Result = result;
  PublishHook(hooked->postKey, &post);
}

#pragma GCC diagnostic pop

}  // namespace tarnivelle
