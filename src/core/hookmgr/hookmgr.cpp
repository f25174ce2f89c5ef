#include "core/hookmgr/hookmgr.h"

#include <exception>

#include "core/eventmgr/events.h"
#include "core/logmgr/log.h"
#include "core/logmgr/paced_lines.h"
#include "core/ptrmgr/ptrmgr.h"
#include "core/utils/text.h"
#include "sdk/engine/name.h"
#include "sdk/engine/object_cache.h"

namespace tarnivelle {

thread_local hookmgr::OpenPre hookmgr::openPre_;
thread_local std::uint64_t hookmgr::lastCall_ = 0;

hookmgr::hookmgr()
    : internals_{"PreInternal", "PostInternal", "INTRN", {}, {}, {}, {}, {}},
      events_{"PreEvent", "PostEvent", "EVENT", {}, {}, {}, {}, {}} {}

hookmgr& hookmgr::instance() {
  static hookmgr manager;
  return manager;
}

std::string hookmgr::RequestHook(Path& path, bool pre, const std::string& functionName) {
  std::string key = (pre ? path.preWord : path.postWord) + functionName;
  if (ready_) {
    Register(path, functionName);
  } else {
    LOG_DEBUG("HOOK_DEFERRED:   [{}] {}", path.tag, utils::QuotedText(key));
    path.deferredHooks.insert(functionName);
  }
  return key;
}

void hookmgr::AddHook(Path& path, std::int32_t objectIndex, const std::string& functionName) {
  eventmgr& bus = eventmgr::instance();
  path.hooks.insert_or_assign(
      objectIndex, Hooked{&bus.channel(path.preWord + functionName), &bus.channel(path.postWord + functionName)});
  const auto* objects = Classes::UObject::GObjects;
  path.hooked.Set(objectIndex, objects != nullptr ? objects->Count : 0);
}

// The function by full name, with the operation's line: debug when found,
// error when not. A name may come from a mod, so the lines quote it escaped.
const Classes::UObject* hookmgr::Resolve(const char* operation, const Path& path, const std::string& functionName) {
  const Classes::UObject* function = Classes::UObject::FindObject(functionName);
  if (function == nullptr) {
    LOG_ERROR("{} [{}] NOT FOUND: {}", operation, path.tag, utils::QuotedText(functionName));
  } else {
    LOG_DEBUG("{} [{}] {}", operation, path.tag, utils::QuotedText(functionName));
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
  LOG_DEBUG("BLOCK_DEFERRED:  [{}] {}", path.tag, utils::QuotedText(functionName));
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

using ScriptCalls = DetourGroup<hookmgr::ProcessEventInterception, hookmgr::ProcessInternalInterception>;

}  // namespace

bool hookmgr::attach() {
  if (!RemoveInterceptions()) return false;
  const ptrmgr& addresses = ptrmgr::instance();
  if (!ScriptCalls::Attach({addresses.get<ProcessEventFn*>(ptr::unreal_uobject_processevent), "ProcessEvent"},
                           {addresses.get<ProcessInternalFn*>(ptr::unreal_uobject_processinternal), "ProcessInternal"})) {
    LOG_ERROR("HOOK_ATTACH:     [ERRR] Could not intercept the script calls.");
    return false;
  }
  return true;
}

namespace {

// The lines of publishes that threw (see PublishHook): one that fails does
// so on every call of its function.
PacedLines& PublishLines() {
  static PacedLines lines;
  return lines;
}

}  // namespace

void hookmgr::release() {
  RemoveInterceptions();
  Classes::ObjectCache::Instance().Clear();
  WriteHeldBack(PublishLines(), "The hook manager's publishes");
}

bool hookmgr::clear() {
  GUARD_NOASSERT(ProcessEventInterception::attached() || ProcessInternalInterception::attached(), false);
  for (Path* path : {&events_, &internals_}) {
    path->hooks.clear();
    path->hooked.Clear();
    path->deferredHooks.clear();
    path->deferredBlocks.clear();
    std::lock_guard guard(countLock_);
    path->blocks.clear();
  }
  ready_ = false;
  return true;
}

bool hookmgr::RemoveInterceptions() {
  // A failure leaves both interceptions in place, still working.
  if (!ScriptCalls::Detach()) {
    LOG_ERROR("HOOK_RELEASE:    [ERRR] Could not remove the script-call interceptions.");
    return false;
  }
  return true;
}

bool BaseHook::BlockThisCall() const { return hookmgr::BlockOpenCall(call_); }

bool hookmgr::BlockOpenCall(std::uint64_t call) {
  GUARD_NOASSERT(call == 0 || call != openPre_.call, false);
  *openPre_.blocked = true;
  return true;
}

// ------------------------------------------------------------ interceptions
//
// These run on every script call the game makes, behind the thunk that
// realigns the stack and keeps exceptions from the engine. An unhooked
// function costs one bit test on its object index and the engine's call: no
// lock, no allocation. A hooked one publishes through channels found at registration.
// The bus catches each subscriber's exception itself, so every Pre/Post pair
// (a block for one call, saved state) is undone; what the publish itself
// might throw is caught here, since nothing may be thrown back into the
// engine.

namespace {

void PublishHook(eventmgr::Channel& channel, const void* record) noexcept {
  try {
    eventmgr::instance().publish(channel, record);
  } catch (const std::exception& e) {
    TARNIVELLE_PACED_LOG(PublishLines(), spdlog::level::err, "HOOK_EXCEPTION:  {}: {}",
                         utils::QuotedText(channel.key()), utils::QuotedText(e.what()));
  } catch (...) {
    TARNIVELLE_PACED_LOG(PublishLines(), spdlog::level::err, "HOOK_EXCEPTION:  {}: unknown exception",
                         utils::QuotedText(channel.key()));
  }
}

}  // namespace

// Publishes a call's Pre event with the call open for BlockThisCall;
// nested calls open their own and give this one back. Calls are numbered,
// not named by an address: the next call at the same stack depth would have
// the same one. True when a subscriber blocked the call.
template <class Record>
bool hookmgr::PublishPre(eventmgr::Channel& channel, Record& record) noexcept {
  bool blocked = false;
  record.call_ = ++lastCall_;
  const OpenPre outer = std::exchange(openPre_, OpenPre{record.call_, &blocked});
  PublishHook(channel, &record);
  openPre_ = outer;
  return blocked;
}

// The path of every call: one bit test, then the engine. Kept small so it
// is compiled into the thunk; the hooked path is a call of its own.
void hookmgr::ProcessEventDetour(Original<ProcessEventFn> engine, Classes::UObject* object,
                                 Classes::UFunction* function, void* params, void* result) {
  if (function != nullptr && instance().events_.hooked.Test(function->ObjectIndex)) {
    HookedEvent(engine, object, function, params, result);
  } else {
    engine(object, function, params, result);
  }
}

void hookmgr::ProcessInternalDetour(Original<ProcessInternalFn> engine, Classes::UObject* object,
                                    Classes::FFrame* stack, void* result) {
  GUARD_NOASSERT(stack == nullptr);
  GUARD_NOASSERT(stack->Node == nullptr);
  if (instance().internals_.hooked.Test(stack->Node->ObjectIndex)) {
    HookedInternal(engine, object, stack, result);
  } else {
    engine(object, stack, result);
  }
}

void hookmgr::HookedEvent(Original<ProcessEventFn> engine, Classes::UObject* object, Classes::UFunction* function,
                          void* params, void* result) {
  hookmgr& manager = instance();
  const Hooked* hooked = manager.events_.Find(function->ObjectIndex);
  if (hooked == nullptr) {
    engine(object, function, params, result);
    return;
  }

  PreEventHook pre;
  pre.Caller = object;
  pre.Function = function;
  pre.Params = params;
  // The count is read after Pre, so a Pre subscriber's block counts at once.
  if (!PublishPre(*hooked->pre, pre) && manager.IsBlacklisted(manager.events_.blocks, function->ObjectIndex) == 0) {
    engine(object, function, params, result);
  }

  PostEventHook post;
  post.Caller = object;
  post.Function = function;
  post.Params = params;
  post.Result = result;
  PublishHook(*hooked->post, &post);
}

void hookmgr::HookedInternal(Original<ProcessInternalFn> engine, Classes::UObject* object, Classes::FFrame* stack,
                             void* result) {
  hookmgr& manager = instance();
  const std::int32_t index = stack->Node->ObjectIndex;
  const Hooked* hooked = manager.internals_.Find(index);
  if (hooked == nullptr) {
    engine(object, stack, result);
    return;
  }

  PreInternalHook pre;
  pre.Caller = object;
  pre.Stack = stack;
  if (!PublishPre(*hooked->pre, pre) && manager.IsBlacklisted(manager.internals_.blocks, index) == 0) {
    engine(object, stack, result);
  }

  PostInternalHook post;
  post.Caller = object;
  post.Stack = stack;
  post.Result = result;
  PublishHook(*hooked->post, &post);
}

}  // namespace tarnivelle
