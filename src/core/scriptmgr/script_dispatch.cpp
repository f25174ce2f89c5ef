// The script host's callback dispatch: the index of what mods registered by
// trigger, and the calls into them when a trigger fires.
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/logmgr/log.h"
#include "core/scriptmgr/script_host_internal.h"
#include "core/scriptmgr/scriptmgr.h"
#include "core/utils/text.h"

namespace tarnivelle {
namespace {

using script_host::ErrorText;

constexpr const char* kPostInternal = "post_internal";

// The dispatch's trace lines would cost a call each, trace on or not: the
// path that runs every frame asks first.
bool Tracing() {
  const auto* logger = spdlog::default_logger_raw();
  return logger != nullptr && logger->should_log(spdlog::level::trace);
}

// How deep the tables of a dispatch's arguments may nest: the host's
// converters make flat ones.
constexpr int kMaxArgumentDepth = 16;

void PushCopy(lua_State* state, int source, int visited, int depth);

// Replaces the table at the top of the stack by its copy.
void ReplaceByCopy(lua_State* state, int visited, int depth) {
  lua_pushvalue(state, -1);
  lua_rawget(state, visited);
  if (lua_isnil(state, -1)) {
    lua_pop(state, 1);
    PushCopy(state, lua_gettop(state), visited, depth);
  }
  lua_replace(state, -2);
}

// Pushes a copy of the table at `source`, the tables in it (keys and
// values) copied too, each once: `visited` (a stack index) maps each table
// copied to its copy.
void PushCopy(lua_State* state, int source, int visited, int depth) {
  if (depth > kMaxArgumentDepth || !lua_checkstack(state, 8)) {
    throw std::runtime_error("the arguments nest too deeply to be copied");
  }
  lua_createtable(state, 0, 0);
  const int copy = lua_gettop(state);
  lua_pushvalue(state, source);
  lua_pushvalue(state, copy);
  lua_rawset(state, visited);
  lua_pushnil(state);
  while (lua_next(state, source) != 0) {
    if (lua_type(state, -1) == LUA_TTABLE) ReplaceByCopy(state, visited, depth + 1);
    lua_pushvalue(state, -2);  // the key, kept for lua_next
    if (lua_type(state, -1) == LUA_TTABLE) ReplaceByCopy(state, visited, depth + 1);
    lua_insert(state, -2);
    lua_rawset(state, copy);
  }
}

// A copy of a dispatch's arguments for one mod (see DispatchCallback).
sol::table CopyOf(const sol::table& arguments) {
  lua_State* state = arguments.lua_state();
  const int top = lua_gettop(state);
  lua_createtable(state, 0, 0);
  arguments.push();
  PushCopy(state, top + 2, top + 1, 0);
  sol::table copy(state, -1);
  lua_settop(state, top);
  return copy;
}

}  // namespace

bool scriptmgr::RegisterCallback(const std::string& moduleId, const std::string& type, const std::string& trigger,
                                 const std::string& name, sol::protected_function function) {
  std::lock_guard lock(mutex_);
  const auto module = modules_.find(moduleId);
  if (module == modules_.end()) {
    LOG_WARN("RegisterCallback: No module '{}'", moduleId);
    return false;
  }
  if (!AdmitName(moduleId, trigger) || !AdmitName(moduleId, name)) return false;
  auto& byName = module->second.callbacksByName;
  const Registration kind = KindOf(type);
  auto old = byName.find(name);
  // A name new to the mod, or of another kind, counts against its bound.
  const bool adds = old == byName.end() || KindOf(old->second->type) != kind;
  if (adds && !AdmitRegistration(moduleId, module->second, kind)) return false;
  auto record = std::make_shared<LuaCallback>();
  record->type = type;
  record->trigger = trigger;
  record->name = name;
  record->moduleId = moduleId;
  record->function = std::move(function);
  record->module = &module->second;
  record->live = true;
  // A name reused under another type or trigger must not leave its old
  // index entry behind.
  if (old != byName.end()) {
    RemoveIndexEntry(moduleId, *old->second);
    Retire(old->second);
    --CountOf(module->second, KindOf(old->second->type));
    old->second = record;
  } else {
    byName.emplace(name, record);
  }
  ++CountOf(module->second, kind);
  callbacks_[type][trigger][moduleId][name] = std::move(record);
  LOG_DEBUG("RegisterCallback: Callback: '{}' / Trigger '{}' / Module '{}'", utils::QuotedText(name),
            utils::QuotedText(trigger), moduleId);
  return true;
}

bool scriptmgr::PassedTimeUnstopped(const sol::protected_function_result& result) {
  // A call made inside a running one is that call's time; a limit's own
  // error already says why the call ended.
  if (callDepth_ != 0 || time_.used <= timeAllowance_ || (!result.valid() && budgetSpent_)) return false;
  StopForTime(time_.used);
  return true;
}

scriptmgr::LuaModule* scriptmgr::StillLoaded(const std::string& moduleId, LuaModule& module,
                                             std::uint64_t unloadsBefore) {
  if (unloads_ == unloadsBefore) return &module;
  const auto found = modules_.find(moduleId);
  return found != modules_.end() ? &found->second : nullptr;
}

template <class Line>
void scriptmgr::LogFailedCall(const std::string& moduleId, const Line& line) {
  try {
    const std::string text = line();
    // A mod that is gone writes no more lines of its own. The line of a
    // call that its limits stopped says why, and is written whatever the
    // mod's output left: one short line for the call.
    if (budgetSpent_ || !modules_.contains(moduleId) || AdmitLine(moduleId, text.size())) {
      LOG_ERROR("{}", text);
    } else if (callDepth_ == 0) {
      ReportLeftOutOutput();  // no call's end will
    }
  } catch (const std::exception&) {
    // Only a log line was lost.
  }
}

// The path of every call, kept small; a failed or late call's is out of it.
template <class Line>
void scriptmgr::EndHandlerCall(const std::string& moduleId, LuaModule& module, std::uint64_t unloads,
                               const sol::protected_function_result& result, EventBudget& budget, const Line& line) {
  LuaModule* still = StillLoaded(moduleId, module, unloads);
  if (still != nullptr) budget.Record(*still);
  const bool late = PassedTimeUnstopped(result);
  if (!result.valid() || late) {
    FailedHandlerCall(moduleId, result, late, line);
  } else if (still != nullptr && still->ledger->stoppedCalls != 0) {
    CountLimitStops(moduleId, false);
  }
}

template <class Line>
void scriptmgr::FailedHandlerCall(const std::string& moduleId, const sol::protected_function_result& result, bool late,
                                  const Line& line) {
  LogFailedCall(moduleId, [&] { return line(late ? TooSlowText() : ErrorText(result)); });
  if (!result.valid()) AfterFailedCall(moduleId, result);
  CountLimitStops(moduleId, budgetSpent_);
}

void scriptmgr::Retire(const CallbackRecord& record) {
  record->live = false;
  if (dispatchDepth_ > 0) retired_.push_back(record);
}

void scriptmgr::RemoveIndexEntry(const std::string& moduleId, const LuaCallback& callback) {
  const auto type = callbacks_.find(callback.type);
  if (type == callbacks_.end()) return;
  const auto trigger = type->second.find(callback.trigger);
  if (trigger == type->second.end()) return;
  const auto module = trigger->second.find(moduleId);
  if (module == trigger->second.end()) return;
  module->second.erase(callback.name);
  if (module->second.empty()) trigger->second.erase(module);
  if (trigger->second.empty()) {
    type->second.erase(trigger);
    ++triggerRemovals_;
  }
  if (type->second.empty()) callbacks_.erase(type);
}

bool scriptmgr::ClearCallback(const std::string& moduleId, const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto module = modules_.find(moduleId);
  if (module == modules_.end()) {
    LOG_WARN("ClearCallback: No module '{}'", moduleId);
    return false;
  }
  auto& byName = module->second.callbacksByName;
  const auto record = byName.find(name);
  if (record == byName.end()) {
    const std::string line =
        "ClearCallback: Module '" + moduleId + "' has no callback '" + utils::QuotedText(name) + "'";
    if (AdmitLine(moduleId, line.size())) LOG_WARN("{}", line);
    return false;
  }
  RemoveIndexEntry(moduleId, *record->second);
  Retire(record->second);
  --CountOf(module->second, KindOf(record->second->type));
  LOG_DEBUG("ClearCallback: Callback: '{}' / Trigger: '{}' / Mod: '{}'", utils::QuotedText(name),
            utils::QuotedText(record->second->trigger), moduleId);
  byName.erase(record);
  return true;
}

void scriptmgr::DispatchCallback(const std::string& type, const std::string& trigger, const sol::table& arguments) {
  std::lock_guard lock(mutex_);
  Busy busy(*this);
  const bool tracing = Tracing();
  if (tracing) LOG_TRACE("DispatchCallback: Start dispatch of ({}) {}", type, utils::QuotedText(trigger));
  const bool again = lastTrigger_.callbacks != nullptr && lastTrigger_.removals == triggerRemovals_ &&
                     lastTrigger_.trigger == trigger && lastTrigger_.type == type;
  const TriggerCallbacks* byTrigger = lastTrigger_.callbacks;
  if (!again) {
    const auto byType = callbacks_.find(type);
    if (byType == callbacks_.end()) {
      LOG_WARN("DispatchCallback: No listeners for type '{}'", utils::QuotedText(type));
      return;
    }
    const auto found = byType->second.find(trigger);
    if (found == byType->second.end()) {
      LOG_WARN("DispatchCallback: No listeners for trigger ({}) '{}' ", type, utils::QuotedText(trigger));
      return;
    }
    try {
      lastTrigger_ = {type, trigger, &found->second, triggerRemovals_};
    } catch (const std::bad_alloc&) {
      lastTrigger_.callbacks = nullptr;  // only the shortcut is lost
    }
    byTrigger = &found->second;
  }
  // Callbacks may register, clear and unload while the dispatch runs: walk
  // a copy, and skip each record that has left the index or whose mod is
  // not loaded by the time its turn comes. Removed records stay alive until
  // the outermost dispatch ends.
  struct Walk {
    explicit Walk(scriptmgr& host) : host_(host) {
      if (host_.dispatchDepth_++ == 0) {
        records.swap(host_.walk_);
        records.clear();
      }
    }
    ~Walk() {
      if (--host_.dispatchDepth_ == 0) {
        host_.retired_.clear();
        records.swap(host_.walk_);
      }
    }
    scriptmgr& host_;
    std::vector<LuaCallback*> records;
  } walk(*this);
  for (const auto& [moduleId, names] : *byTrigger) {
    for (const auto& [name, record] : names) walk.records.push_back(record.get());
  }
  // Mods are strangers to each other: each gets arguments no other mod can
  // have written. The mod whose handlers run last gets the table itself;
  // every other mod, its own copy of it, made before that one runs (a mod's
  // handlers are next to each other in the walk, and share the mod's table).
  const LuaModule* const last = walk.records.empty() ? nullptr : walk.records.back()->module;
  const LuaModule* copiedFor = nullptr;
  sol::table copy;
  EventBudget budget(*this);
  for (LuaCallback* record : walk.records) {
    if (!record->live || record->module->state != 1) continue;
    LuaModule& module = *record->module;
    const Spent spent = budget.SpentBy(module);
    if (budget.SpentOut(spent)) continue;
    if (tracing) {
      LOG_TRACE("DispatchCallback: ({}) '{}' -> '{}'", type, utils::QuotedText(trigger),
                utils::QuotedText(record->name));
    }
    try {
      sol::protected_function_result result;
      const std::uint64_t unloads = unloads_;
      const sol::table* given = &arguments;
      if (&module != last) {
        if (copiedFor != &module) {
          copy = CopyOf(arguments);
          copiedFor = &module;
        }
        given = &copy;
      }
      {
        LuaCall call(*this, module.memory, spent);
        result = record->function(*given);
      }
      EndHandlerCall(record->moduleId, module, unloads, result, budget, [&](const std::string& why) {
        return fmt::format("DispatchCallback: LUA ERROR: Callback '{}' for event '{}' in module '{}': {}",
                           utils::QuotedText(record->name), utils::QuotedText(trigger), record->moduleId, why);
      });
    } catch (const std::exception& e) {
      LogFailedCall(record->moduleId, [&] {
        return fmt::format("DispatchCallback: LUA ERROR: Exception for callback '{}' for event '{}' in module '{}': {}",
                           utils::QuotedText(record->name), utils::QuotedText(trigger), record->moduleId,
                           utils::QuotedText(e.what()));
      });
    }
  }
}

bool scriptmgr::HasCallbacksForType(const std::string& type) {
  std::lock_guard lock(mutex_);
  return callbacks_.contains(type);
}

bool scriptmgr::HasCallbacks(const std::string& type, const std::string& trigger) {
  std::lock_guard lock(mutex_);
  const auto byType = callbacks_.find(type);
  return byType != callbacks_.end() && byType->second.contains(trigger);
}

sol::table scriptmgr::BuildHookArgs(const std::string& functionName, const PostInternalHook& hook) {
  std::lock_guard lock(mutex_);
  const auto converter = returnDefs_.find(functionName);
  if (converter != returnDefs_.end()) return converter->second(hook);
  return NewTable();
}

sol::table scriptmgr::NewTable() { return sol::table(lua_, sol::create); }

void scriptmgr::SetReturnDef(const std::string& functionName, ReturnDef converter) {
  std::lock_guard lock(mutex_);
  returnDefs_[functionName] = std::move(converter);
}

void scriptmgr::PostInternalDispatch(const std::string& functionName, const PostInternalHook& hook) {
  std::lock_guard lock(mutex_);
  if (!HasCallbacks(kPostInternal, functionName)) return;
  try {
    sol::table arguments = BuildHookArgs(functionName, hook);
    DispatchCallback(kPostInternal, functionName, arguments);
  } catch (const std::exception& e) {
    LOG_ERROR("DispatchCallback: LUA ERROR: Exception for hook '{}': {}", utils::QuotedText(functionName),
              utils::QuotedText(e.what()));
  }
}

void scriptmgr::HandleLuaEvent(const std::string& moduleId, const sol::protected_function& handler,
                               const std::function<sol::protected_function_result(const sol::protected_function&)>& call,
                               EventBudget& budget) {
  std::lock_guard lock(mutex_);
  Busy busy(*this);
  const auto module = modules_.find(moduleId);
  if (module == modules_.end() || module->second.state != 1) return;
  LuaModule& mod = module->second;
  const Spent spent = budget.SpentBy(mod);
  if (budget.SpentOut(spent)) return;
  try {
    sol::protected_function_result result;
    const std::uint64_t unloads = unloads_;
    {
      LuaCall guard(*this, mod.memory, spent);
      result = call(handler);
    }
    EndHandlerCall(moduleId, mod, unloads, result, budget,
                   [](const std::string& why) { return "(LUA) EVENT CALLBACK ERROR: " + why; });
  } catch (const std::exception& e) {
    LogFailedCall(moduleId, [&] { return "(LUA) EVENT CALLBACK ERROR: " + utils::QuotedText(e.what()); });
  }
}

}  // namespace tarnivelle
