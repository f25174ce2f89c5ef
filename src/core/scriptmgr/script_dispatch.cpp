// The script host's callback dispatch: the index of what mods registered by
// trigger, and the calls into them when a trigger fires.
//
// What the host makes for a call of a mod's handlers (a hooked call's
// arguments, each mod's copy of a dispatch's arguments, a game event's
// record) is made inside a protected call of the host's own (Protected):
// the engine may call a hooked function, or publish an event, inside a
// mod's call, and Lua's errors are C++ exceptions here, so an error raised
// outside a protected call of its own would unwind to that mod's call,
// through whatever lies between (the engine, the bus, the binding library's
// functions that must not raise). What is made stays on the stack, so no
// reference is taken for it. A hooked call's arguments are the host's, paid
// for by its own account whoever's call made the engine call the function;
// every mod gets a copy of its own, paid for by it within its call's
// bounds. A mod without room for what it would get misses that call, with
// one line; the other mods and the caller's call go on.
#include <algorithm>
#include <exception>
#include <new>
#include <string>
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

// Puts the state's stack back to where it was, on every way out.
class StackTop {
 public:
  explicit StackTop(lua_State* state) : state_(state), top_(lua_gettop(state)) {}
  ~StackTop() { lua_settop(state_, top_); }
  StackTop(const StackTop&) = delete;
  StackTop& operator=(const StackTop&) = delete;

 private:
  lua_State* state_;
  int top_;
};

// Makes `account` (null: the host's own) the paying one for a scope.
class Paying {
 public:
  Paying(ScriptMemory& memory, ScriptMemory::Account* account) : memory_(memory), previous_(memory.Enter(account)) {}
  ~Paying() { memory_.Enter(previous_); }
  Paying(const Paying&) = delete;
  Paying& operator=(const Paying&) = delete;

 private:
  ScriptMemory& memory_;
  ScriptMemory::Account* previous_;
};

// What Protected runs: `run` calls `make` (see there).
struct Making {
  void (*run)(const void* make, lua_State* state);
  const void* make;
};

int RunMaking(lua_State* state) {
  const Making& making = *static_cast<const Making*>(lua_touserdata(state, 1));
  lua_remove(state, 1);
  std::string failure;
  try {
    making.run(making.make, state);
    return 1;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  lua_pushlstring(state, failure.data(), failure.size());
  return lua_error(state);
}

// Room on the stack for what is made and its making (the function, its
// input), and then for a handler's call with it (the function, an error
// handler, the argument): the binding library's pushes then never have to
// grow the stack, which they would do where no error may be raised.
constexpr int kCallRoom = 8;

// Runs `make(state)`, which pushes one value, inside a protected call of its
// own, given the `inputs` values on the top of the stack (which it takes) at
// its indices from 1. A Lua error inside it (out of memory above all) ends
// there, whatever Lua call runs around it, and a C++ exception becomes such
// an error. The value made is left on the top of the stack; false, with the
// error's text, when it was not made.
template <class Make>
bool Protected(lua_State* state, const Make& make, std::string& error, int inputs = 0) {
  if (!lua_checkstack(state, kCallRoom)) {
    lua_pop(state, inputs);
    error = "no room on the stack";
    return false;
  }
  Making making{[](const void* self, lua_State* running) { (*static_cast<const Make*>(self))(running); }, &make};
  lua_pushcfunction(state, &RunMaking);
  lua_pushlightuserdata(state, &making);
  lua_rotate(state, -(inputs + 2), 2);
  if (lua_pcall(state, inputs + 1, 1, 0) == LUA_OK) return true;
  const char* text = lua_type(state, -1) == LUA_TSTRING ? lua_tostring(state, -1) : nullptr;
  error = text != nullptr ? text : "an error that is not text";
  lua_pop(state, 1);
  return false;
}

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
// copied to its copy. Until a table in it is met, `visited` holds nil and
// the outermost copy is entered in it only then: arguments are mostly flat.
void PushCopy(lua_State* state, int source, int visited, int depth) {
  if (depth > kMaxArgumentDepth || !lua_checkstack(state, 8)) {
    luaL_error(state, "the arguments nest too deeply to be copied");
  }
  int entries = 0;
  lua_pushnil(state);
  while (lua_next(state, source) != 0) {
    lua_pop(state, 1);
    ++entries;
  }
  const int sequence = static_cast<int>(std::min<lua_Unsigned>(lua_rawlen(state, source), entries));
  lua_createtable(state, sequence, entries - sequence);
  const int copy = lua_gettop(state);
  if (!lua_isnil(state, visited)) {
    lua_pushvalue(state, source);
    lua_pushvalue(state, copy);
    lua_rawset(state, visited);
  }
  lua_pushnil(state);
  while (lua_next(state, source) != 0) {
    if (lua_type(state, -1) == LUA_TTABLE || lua_type(state, -2) == LUA_TTABLE) {
      if (lua_isnil(state, visited)) {
        lua_createtable(state, 0, 4);
        lua_pushvalue(state, source);
        lua_pushvalue(state, copy);
        lua_rawset(state, -3);
        lua_replace(state, visited);
      }
      if (lua_type(state, -1) == LUA_TTABLE) ReplaceByCopy(state, visited, depth + 1);
    }
    lua_pushvalue(state, -2);  // the key, kept for lua_next
    if (lua_type(state, -1) == LUA_TTABLE) ReplaceByCopy(state, visited, depth + 1);
    lua_insert(state, -2);
    lua_rawset(state, copy);
  }
}

// Pushes a copy of the table at 1, for one mod (see DispatchCallback).
void PushCopyOfFirst(lua_State* state) {
  lua_pushnil(state);  // each table copied so far, to its copy (made when needed)
  PushCopy(state, 1, 2, 0);
}

// A mod's own copy of a dispatch's arguments, held on the top of the stack
// for the mod's handlers while they run.
class HeldCopy {
 public:
  explicit HeldCopy(lua_State* state) : state_(state) {}
  ~HeldCopy() { Drop(); }
  HeldCopy(const HeldCopy&) = delete;
  HeldCopy& operator=(const HeldCopy&) = delete;

  int index() const { return base_ + 1; }
  void Drop() {
    if (base_ >= 0) lua_settop(state_, std::exchange(base_, -1));
  }
  // Makes and holds a copy of `arguments` (see Protected); false, with the
  // error, when it could not be made. Off the path of a dispatch to one mod.
  template <class Arguments>
  [[gnu::noinline]] bool Make(const Arguments& arguments, std::string& error) {
    if (!lua_checkstack(state_, kCallRoom)) {
      error = "no room on the stack";
      return false;
    }
    const int base = lua_gettop(state_);
    arguments.push();
    if (!Protected(state_, &PushCopyOfFirst, error, 1)) return false;
    base_ = base;
    return true;
  }

 private:
  lua_State* state_;
  int base_ = -1;  // the top below the copy, -1 while none is held
};

}  // namespace

// The books of each call into a mod, kept beside the dispatch that makes
// most such calls, where they are inlined into it.

scriptmgr::LuaCall::LuaCall(scriptmgr& host, ScriptMemory::Account* account, Spent spent)
    : host_(host), previous_(host.memory_.Enter(account)) {
  if (host_.callDepth_++ == 0) {
    host_.executed_ = spent.instructions;
    host_.time_.before = spent.time;
    host_.time_.clockStart = host_.CallClock();
    host_.time_.onProcessor = false;
    host_.budgetSpent_ = false;
    ++host_.callSerial_;
  }
  // A collection here is the call's time too: its mod's allocations, or all
  // mods', brought it about.
  if (account != nullptr && account != previous_) {
    account->refused = false;
    host_.memory_.CollectIfNearLimit(host_.state_);
  }
}

scriptmgr::LuaCall::~LuaCall() {
  host_.memory_.Enter(previous_);
  if (--host_.callDepth_ != 0) return;
  host_.RestoreCountHook();
  host_.EndCallTime();
  if (!host_.leftOutPending_) return;
  try {
    host_.ReportLeftOutOutput();
  } catch (...) {
    // Only a log line was lost.
  }
}

scriptmgr::EventBudget::EventBudget(scriptmgr& host)
    : host_(host), event_(host.callDepth_ == 0 ? ++host.events_ : 0) {}

scriptmgr::Spent scriptmgr::EventBudget::SpentBy(const LuaModule& module) const {
  const ModLedger::Spent& spent = module.ledger->spent;
  if (event_ == 0 || spent.event != event_) return {};
  return {spent.instructions, spent.time};
}

bool scriptmgr::EventBudget::SpentOut(const Spent& spent) const {
  return spent.instructions > host_.limits_.instructions || spent.time > host_.timeAllowance_;
}

void scriptmgr::EventBudget::Record(LuaModule& module) {
  if (event_ == 0) return;
  module.ledger->spent = {event_, host_.executed_, host_.time_.used};
}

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
  TARNIVELLE_PACED_LOG(registerLines_, spdlog::level::debug,
                       "RegisterCallback: Callback: '{}' / Trigger '{}' / Module '{}'", utils::QuotedText(name),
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

void scriptmgr::ArgumentsUnmade(const std::string& moduleId, const std::string& trigger, const std::string& error) {
  LogFailedCall(moduleId, [&] {
    return fmt::format(
        "DispatchCallback: LUA ERROR: Callbacks for event '{}' in module '{}' not called: their arguments could not be "
        "made: {}",
        utils::QuotedText(trigger), moduleId, utils::QuotedText(error));
  });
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
  TARNIVELLE_PACED_LOG(clearLines_, spdlog::level::debug,
                       "ClearCallback: Callback: '{}' / Trigger: '{}' / Mod: '{}'", utils::QuotedText(name),
                       utils::QuotedText(record->second->trigger), moduleId);
  byName.erase(record);
  return true;
}

void scriptmgr::DispatchCallback(const std::string& type, const std::string& trigger, const sol::table& arguments) {
  std::lock_guard lock(mutex_);
  Busy busy(*this);
  Dispatch(type, trigger, arguments, false);
}

template <bool kCopies, class Arguments>
[[gnu::always_inline]] inline void scriptmgr::CallEach(const std::vector<LuaCallback*>& records, const std::string& type,
                                                       const std::string& trigger, const Arguments& arguments,
                                                       const LuaModule* last, bool tracing) {
  HeldCopy held(state_);
  const LuaModule* copiedFor = nullptr;  // the mod whose copy is held, or could not be made
  bool unmade = false;                   // it could not be made
  std::string error;                     // why
  EventBudget budget(*this);
  for (LuaCallback* record : records) {
    if (!record->live || record->module->state != 1) continue;
    LuaModule& module = *record->module;
    const bool own = !kCopies || &module == last;
    if (!own && &module == copiedFor && unmade) continue;
    const Spent spent = budget.SpentBy(module);
    if (budget.SpentOut(spent)) continue;
    if (tracing) {
      LOG_TRACE("DispatchCallback: ({}) '{}' -> '{}'", type, utils::QuotedText(trigger),
                utils::QuotedText(record->name));
    }
    try {
      sol::protected_function_result result;
      const std::uint64_t unloads = unloads_;
      {
        LuaCall call(*this, module.memory, spent);
        if (own) {
          result = record->function(arguments);
        } else if constexpr (kCopies) {
          if (&module != copiedFor) {
            copiedFor = &module;
            held.Drop();
            unmade = true;  // until made, whatever throws
            unmade = !held.Make(arguments, error);
          }
          if (!unmade) result = record->function(sol::stack_reference(state_, held.index()));
        }
      }
      if (!own && unmade) {
        ArgumentsUnmade(record->moduleId, trigger, error);
        continue;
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

template <class Arguments>
[[gnu::always_inline]] inline void scriptmgr::Dispatch(const std::string& type, const std::string& trigger, const Arguments& arguments,
                         bool copyForEvery) {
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
  // have written. The mod whose handlers run last gets the table itself
  // (unless `copyForEvery`); every other mod, its own copy of it, made as its
  // first handler's call starts and held on the stack for its other handlers
  // (a mod's handlers are next to each other in the walk). A walk of one
  // mod's handlers, the common case, has no copying in its path at all.
  if (walk.records.empty()) return;
  if (copyForEvery || walk.records.front()->module != walk.records.back()->module) {
    CallEach<true>(walk.records, type, trigger, arguments, copyForEvery ? nullptr : walk.records.back()->module, tracing);
  } else {
    CallEach<false>(walk.records, type, trigger, arguments, walk.records.back()->module, tracing);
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

bool scriptmgr::PushHookArgs(const std::string& functionName, const PostInternalHook& hook, std::string& error) {
  const auto converter = returnDefs_.find(functionName);
  const ReturnDef* fill = converter != returnDefs_.end() ? &converter->second : nullptr;
  // The host's own, whoever's call made the engine call the function: no
  // mod's limit refuses them, and no mod gets them, only its own copy.
  const Paying host(memory_, nullptr);
  return Protected(
      state_,
      [fill, &hook](lua_State* state) {
        lua_createtable(state, 0, 2);
        if (fill == nullptr) return;
        sol::stack_table arguments(state, -1);
        (*fill)(arguments, hook);
      },
      error);
}

sol::table scriptmgr::NewTable() { return sol::table(lua_, sol::create); }

void scriptmgr::SetReturnDef(const std::string& functionName, ReturnDef converter) {
  std::lock_guard lock(mutex_);
  returnDefs_[functionName] = std::move(converter);
}

void scriptmgr::PostInternalDispatch(const std::string& functionName, const PostInternalHook& hook) {
  std::lock_guard lock(mutex_);
  if (!HasCallbacks(kPostInternal, functionName)) return;
  Busy busy(*this);
  const StackTop restore(state_);
  try {
    std::string error;
    if (PushHookArgs(functionName, hook, error)) {
      Dispatch(kPostInternal, functionName, sol::stack_reference(state_, -1), true);
      return;
    }
    // A line for the call that set it off, counted against that mod's output.
    const std::string line = fmt::format("DispatchCallback: LUA ERROR: Exception for hook '{}': {}",
                                         utils::QuotedText(functionName), utils::QuotedText(error));
    if (AdmitRunningModLine(line.size())) LOG_ERROR("{}", line);
  } catch (const std::exception& e) {
    LOG_ERROR("DispatchCallback: LUA ERROR: Exception for hook '{}': {}", utils::QuotedText(functionName),
              utils::QuotedText(e.what()));
  }
}

void scriptmgr::HandleLuaEvent(const std::string& moduleId, const sol::protected_function& handler,
                               const LuaEventRecord& record, EventBudget& budget) {
  std::lock_guard lock(mutex_);
  Busy busy(*this);
  const auto module = modules_.find(moduleId);
  if (module == modules_.end() || module->second.state != 1) return;
  LuaModule& mod = module->second;
  const Spent spent = budget.SpentBy(mod);
  if (budget.SpentOut(spent)) return;
  try {
    // Before the result, which leaves the stack first.
    const StackTop restore(state_);
    sol::protected_function_result result;
    const std::uint64_t unloads = unloads_;
    std::string error;
    bool made = false;
    {
      LuaCall guard(*this, mod.memory, spent);
      made = Protected(state_, record, error);
      if (made) result = handler(sol::stack_reference(state_, -1));
    }
    if (!made) {
      LogFailedCall(moduleId, [&] {
        return "(LUA) EVENT CALLBACK ERROR: Mod '" + moduleId + "': a handler not called: its event could not be made: " +
               utils::QuotedText(error);
      });
      return;
    }
    EndHandlerCall(moduleId, mod, unloads, result, budget,
                   [](const std::string& why) { return "(LUA) EVENT CALLBACK ERROR: " + why; });
  } catch (const std::exception& e) {
    LogFailedCall(moduleId, [&] { return "(LUA) EVENT CALLBACK ERROR: " + utils::QuotedText(e.what()); });
  }
}

}  // namespace tarnivelle
