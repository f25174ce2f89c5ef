/*
 * Helpers that let the interception manager's tests drive the standin engine. ResolveAddresses
 * loads only the requested rows of the engine address table into the pointer manager.
 * DefineFunction registers a native body that records its run in the shared Journal. CallEvent and
 * CallInternal enter the engine through its two script-call entry points. The anonymous Hook
 * template and HookPre turn the manager's typed Pre and Post subscriptions into callbacks that see
 * only the raw parameter block, so kCallPaths can describe the Event and Internal paths in one
 * layout. Journal is a single process-wide vector, so tests clear it before checking an order.
 */
#include "hookmgr/hook_fixture.h"

#include <algorithm>
#include <utility>


namespace hooktest {

bool ResolveAddresses(std::initializer_list<tarnivelle::ptr::Key> keys) {
  std::vector<tarnivelle::ptrmgr::PointerEntry> rows;
  // Copies each requested key's row out of the full address table, so only these addresses reach
  // the loader.
  for (const tarnivelle::ptr::Key key : keys) rows.push_back(tarnivelle::ptrmgr::table()[tarnivelle::ptr::row(key)]);
  // Clearing first drops whatever an earlier call loaded, so the manager holds exactly the keys
  // named here.
  tarnivelle::ptrmgr::instance().clear();
  return tarnivelle::ptrmgr::instance().load(rows, 1);
}

std::vector<std::string>& Journal() {
  // A function-local static, built on first use and shared by every test in the process; entries
  // stay until a test clears them.
  static std::vector<std::string> journal;
  return journal;
}

Classes::UFunction* DefineFunction(const std::string& fullName,
                                   std::function<void(void* params, void* result)> body) {
  standin::World& world = standin::World::Get();
  // The fullName and body are captured by value because the native outlives this call. The native
  // code logs "native " plus the full name before running body, so the tests see the engine's run
  // as that line. A null body is skipped.
  world.RegisterNative(fullName, [fullName, body](standin::UObject*, standin::UFunction*, void* params,
                                                  void* result) {
    Journal().push_back("native " + fullName);
    if (body) body(params, result);
  });
  return sdktest::Sdk<Classes::UFunction>(world.AddFunction(fullName, 0, 4));
}

void CallEvent(Classes::UObject* object, Classes::UFunction* function, void* params, void* result) {
  standin::CallProcessEvent(reinterpret_cast<standin::UObject*>(object),
                            reinterpret_cast<standin::UFunction*>(function), params, result);
}

void CallInternal(Classes::UObject* object, Classes::UFunction* function, void* locals, void* result) {
  // The frame is value-initialised, so every field other than the three set below is zero when the
  // engine reads it.
  standin::FFrame frame{};
  frame.Node = reinterpret_cast<standin::UStruct*>(function);
  frame.Object = reinterpret_cast<standin::UObject*>(object);
  frame.Locals = static_cast<std::uint8_t*>(locals);
  standin::standin_ProcessInternal(reinterpret_cast<standin::UObject*>(object), &frame, result);
}

namespace {

// Picks the Pre or Post subscription member and wraps callback so it receives only what params
// extracts from the record. The same extractor is applied to Post records, so a Post record must
// be accepted where its Pre record type is.
template <class Pre, class Post, class Read>
std::uint32_t Hook(std::uint32_t (tarnivelle::hookmgr::*subscribePre)(const std::string&, std::function<void(Pre&)>),
                   std::uint32_t (tarnivelle::hookmgr::*subscribePost)(const std::string&, std::function<void(Post&)>),
                   Read params, bool pre, const std::string& functionName,
                   std::function<void(void*)> callback) {
  tarnivelle::hookmgr& hooks = tarnivelle::hookmgr::instance();
  if (pre) {
    // The captures are by value because the subscription runs long after this function returns.
    return (hooks.*subscribePre)(functionName, [=](Pre& hook) { callback(params(hook)); });
  }
  return (hooks.*subscribePost)(functionName, [=](Post& hook) { callback(params(hook)); });
}

}  // namespace

using tarnivelle::hookmgr;
using tarnivelle::PostEventHook;
using tarnivelle::PostInternalHook;
using tarnivelle::PreEventHook;
using tarnivelle::PreInternalHook;

// On the Event path the parameter block is the record's Params. On the Internal path it is the
// frame's Locals.
void* ParamsOf(const PreEventHook& hook) { return hook.Params; }
void* ParamsOf(const PreInternalHook& hook) { return hook.Stack->Locals; }

template <class Pre>
std::uint32_t HookPre(std::uint32_t (hookmgr::*subscribe)(const std::string&, std::function<void(Pre&)>),
                      const std::string& functionName,
                      std::function<void(const std::function<bool()>&, void*)> callback) {
  // The closure handed to callback borrows hook by reference, so calling it is only meaningful
  // while this subscriber is still running.
  return (hookmgr::instance().*subscribe)(functionName, [=](Pre& hook) {
    callback([&hook] { return hook.BlockThisCall(); }, ParamsOf(hook));
  });
}

// The fields follow CallPath's order: tag, kind, call, hook, hookPre, then the manager's count,
// block, unblock and block-by-name members. Tests that index kCallPaths alongside their own
// vectors rely on this Event-then-Internal order.
const CallPath kCallPaths[2] = {
    {"EVENT", "Event", &CallEvent,
     [](bool pre, const std::string& name, std::function<void(void*)> callback) {
       return Hook(&hookmgr::HookEvent<PreEventHook>, &hookmgr::HookEvent<PostEventHook>,
                   [](const PreEventHook& hook) { return ParamsOf(hook); }, pre, name, std::move(callback));
     },
     [](const std::string& name, std::function<void(const std::function<bool()>&, void*)> callback) {
       return HookPre(&hookmgr::HookEvent<PreEventHook>, name, std::move(callback));
     },
     &hookmgr::EventBlockCount, &hookmgr::RegisterEventBlacklist, &hookmgr::UnregisterEventBlacklist,
     &hookmgr::BlacklistEvent},
    {"INTRN", "Internal", &CallInternal,
     [](bool pre, const std::string& name, std::function<void(void*)> callback) {
       return Hook(&hookmgr::HookInternal<PreInternalHook>, &hookmgr::HookInternal<PostInternalHook>,
                   [](const PreInternalHook& hook) { return ParamsOf(hook); }, pre, name, std::move(callback));
     },
     [](const std::string& name, std::function<void(const std::function<bool()>&, void*)> callback) {
       return HookPre(&hookmgr::HookInternal<PreInternalHook>, name, std::move(callback));
     },
     &hookmgr::InternalBlockCount, &hookmgr::RegisterInternalBlacklist, &hookmgr::UnregisterInternalBlacklist,
     &hookmgr::BlacklistInternal},
};

}  // namespace hooktest
