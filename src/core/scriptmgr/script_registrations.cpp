// What the script host keeps for a mod between its calls: the game events it
// subscribed to and its hooks, each kind bounded per mod, names capped, and
// the lines that quote a mod's text counted against its output.
#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "core/hookmgr/hookmgr.h"
#include "core/logmgr/log.h"
#include "core/scriptmgr/sandbox.h"
#include "core/scriptmgr/scriptmgr.h"
#include "core/utils/text.h"
#include "sdk/engine/object_cache.h"
#include "sdk/sdk.h"

namespace tarnivelle {
namespace {

constexpr const char* kKindNames[] = {"handlers", "hooks", "event subscriptions"};

}  // namespace

std::size_t& scriptmgr::CountOf(LuaModule& module, Registration kind) {
  switch (kind) {
    case Registration::kHook: return module.registered.hooks;
    case Registration::kSubscription: return module.registered.subscriptions;
    case Registration::kHandler: break;
  }
  return module.registered.handlers;
}

scriptmgr::Registration scriptmgr::KindOf(const std::string& type) {
  return type == "post_internal" ? Registration::kHook : Registration::kHandler;
}

bool scriptmgr::AdmitLine(const std::string& moduleId, std::size_t bytes) {
  return SandboxAccess::AdmitOutput(*this, moduleId, bytes, bytes) == bytes;
}

// The running call's account is its mod's, and knows the mod's record while
// it is loaded (the host's own account is no mod's).
scriptmgr::LuaModule* scriptmgr::RunningRecord() const { return static_cast<LuaModule*>(memory_.current()->user); }

const std::string* scriptmgr::RunningMod() const {
  const LuaModule* running = RunningRecord();
  return running != nullptr ? running->key : nullptr;
}

ModLedger* scriptmgr::RunningLedger() const {
  const LuaModule* running = RunningRecord();
  return running != nullptr ? running->ledger : nullptr;
}

bool scriptmgr::AdmitRunningModLine(std::size_t bytes) {
  LuaModule* running = RunningRecord();
  return running == nullptr || AdmitOutput(*running, bytes, bytes) == bytes;
}

bool scriptmgr::AdmitName(const std::string& moduleId, const std::string& name) {
  if (name.size() <= kMaxNameBytes) return true;
  const std::string line = fmt::format("Mod '{}': a name of {} bytes is refused (at most {}): '{}'", moduleId,
                                       name.size(), kMaxNameBytes, utils::QuotedText(name));
  if (AdmitLine(moduleId, line.size())) LOG_WARN("{}", line);
  return false;
}

bool scriptmgr::AdmitRegistration(const std::string& moduleId, LuaModule& module, Registration kind) {
  if (CountOf(module, kind) < kMaxRegistrations) return true;
  bool& reported = module.registered.reported[static_cast<int>(kind)];
  if (!reported) {
    reported = true;
    LOG_WARN("Mod '{}' reached its bound of {} {}: further ones are refused", moduleId, kMaxRegistrations,
             kKindNames[static_cast<int>(kind)]);
  }
  return false;
}

// ------------------------------------------------------------ game events

void scriptmgr::PublishLuaEvent(LuaEvent& event, const LuaEventRecord& record) {
  std::lock_guard lock(mutex_);
  Busy busy(*this);
  // Handlers may subscribe and unload while the event runs: walk a copy,
  // which also keeps a removed handler's function until the walk is over.
  const std::vector<std::shared_ptr<LuaHandler>> handlers = event.handlers;
  EventBudget budget(*this);
  for (const auto& handler : handlers) {
    if (handler->live) HandleLuaEvent(handler->moduleId, handler->function, record, budget);
  }
}

void scriptmgr::RemoveLuaHandlers(LuaModule& module) {
  for (const auto& handler : module.handlers) {
    handler->live = false;
    ++*handler->dead;
  }
  module.handlers.clear();
  // An event whose list is half handlers of unloaded mods drops them: each
  // unload pays for its own handlers, whatever the other mods subscribed.
  for (auto& [name, event] : luaEvents_) {
    if (event.dead == 0 || 2 * event.dead < event.handlers.size()) continue;
    std::erase_if(event.handlers, [](const std::shared_ptr<LuaHandler>& handler) { return !handler->live; });
    event.dead = 0;
  }
}

void SandboxAccess::ServerOn(scriptmgr& host, const std::string& moduleId, const std::string& eventName,
                             sol::protected_function handler) {
  std::lock_guard lock(host.mutex_);
  const auto module = host.modules_.find(moduleId);
  if (module == host.modules_.end()) return;
  const auto event = host.luaEvents_.find(eventName);
  if (event == host.luaEvents_.end()) {
    const std::string line = "Unknown Lua event '" + utils::QuotedText(eventName) + "'";
    if (host.AdmitLine(moduleId, line.size())) LOG_WARN("{}", line);
    return;
  }
  if (!host.AdmitRegistration(moduleId, module->second, scriptmgr::Registration::kSubscription)) return;
  auto record = std::make_shared<scriptmgr::LuaHandler>();
  record->moduleId = moduleId;
  record->function = std::move(handler);
  record->dead = &event->second.dead;
  auto& handlers = event->second.handlers;
  auto& own = module->second.handlers;
  if (own.size() == own.capacity()) own.reserve(2 * own.size() + 4);  // so that its push cannot fail
  handlers.push_back(record);
  try {
    if (event->second.busId == 0) event->second.busId = event->second.subscribe();
  } catch (...) {
    handlers.pop_back();
    throw;
  }
  own.push_back(std::move(record));
  ++module->second.registered.subscriptions;
}

// ------------------------------------------------------------ hooks

void SandboxAccess::HookPost(scriptmgr& host, const std::string& moduleId, const std::string& functionName,
                             const std::string& callbackName, sol::protected_function function) {
  std::lock_guard lock(host.mutex_);
  const auto module = host.modules_.find(moduleId);
  if (module == host.modules_.end()) return;
  const std::string fullName = "Function " + functionName;
  if (!host.hooks_.contains(functionName) && hookmgr::instance().ready()) {
    if (!host.AdmitName(moduleId, functionName)) return;
    // A name the engine does not know is looked for through the whole
    // object table: the mod pays for the walk, and hears of it once.
    if (Classes::ObjectCache::Instance().Get(fullName) == nullptr) {
      host.ChargeWork(static_cast<std::uint64_t>(
          Classes::UObject::GObjects != nullptr ? std::max(Classes::UObject::GObjects->Count, 0) : 0));
    }
    if (Classes::UObject::FindObject(fullName) == nullptr) {
      auto& unknown = module->second.registered.unknownFunctions;
      if (std::find(unknown.begin(), unknown.end(), functionName) != unknown.end()) return;
      if (!host.AdmitRegistration(moduleId, module->second, scriptmgr::Registration::kHook)) return;
      unknown.push_back(functionName);
      ++module->second.registered.hooks;
      const std::string line =
          "vntr.hook.post: no function '" + utils::QuotedText(functionName) + "' to hook for mod '" + moduleId + "'";
      if (host.AdmitLine(moduleId, line.size())) LOG_WARN("{}", line);
      return;
    }
  }
  // A refused callback (the mod's bound, a long name) has its own line.
  if (!host.RegisterCallback(moduleId, "post_internal", functionName, callbackName, std::move(function))) return;
  if (host.hooks_.contains(functionName)) return;
  host.hooks_[functionName] = hookmgr::instance().HookInternal<PostInternalHook>(
      fullName, [self = host.self_, functionName](PostInternalHook& record) {
        if (scriptmgr* target = self->load()) target->PostInternalDispatch(functionName, record);
      });
}

}  // namespace tarnivelle
