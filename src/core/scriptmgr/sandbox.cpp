// Each mod's environment: a table with no metatable that holds only what is
// listed here, so every other name is nil for the mod. What several mods
// share is either immutable (functions, numbers) or reached through a
// read-only view, so that no mod can change what another one sees.
#include "core/scriptmgr/sandbox.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/hookmgr/hookmgr.h"
#include "core/logmgr/log.h"
#include "core/scriptmgr/hidden_machinery.h"
#include "core/scriptmgr/library_cost.h"
#include "core/scriptmgr/registrars.h"
#include "core/utils/text.h"

namespace tarnivelle {
namespace {

constexpr const char* kReadOnlyKey = "tarnivelle.readonly";

constexpr const char* kSharedGlobals[] = {
    "pairs",  "ipairs", "tonumber",    "tostring",    "FPointer",  "FQWord",    "FName",     "FVector",
    "FVector2D", "FQuat", "FRotator",  "FMatrix",     "FColor",    "FLinearColor", "FString", "UObject",
    "UObjectArray", "UClassArray", "FindClass", "GObjects"};
constexpr const char* kMathNames[] = {"abs", "acos", "asin", "atan", "atan2", "ceil", "cos",  "deg",  "exp", "floor",
                                      "fmod", "log", "max",  "min",  "modf",  "rad",  "sin", "sqrt", "tan"};
constexpr const char* kStringNames[] = {"byte", "char", "find", "format", "gmatch", "gsub", "len",
                                        "lower", "match", "rep", "reverse", "sub", "upper"};

// A read-only view of a shared table. It hands out no table and no
// metamethod of what it views, so a mod cannot reach anything writable
// through it; a view of a type can still be called to construct one.
constexpr const char* kReadOnlyMaker = R"(
local setmetatable, error, type, real_sub = setmetatable, error, type, string.sub
return function(real, callable)
  local meta = {
    __index = function(_, key)
      if type(key) == "string" and real_sub(key, 1, 2) == "__" then return nil end
      local value = real[key]
      if type(value) == "table" then return nil end
      return value
    end,
    __newindex = function() error("attempt to change a shared table", 2) end,
    __metatable = false,
  }
  if callable then meta.__call = function(_, ...) return real(...) end end
  return setmetatable({}, meta)
end
)";

// print and error: "LUA (kind): source:line: text " at info, or warning for
// error. Only strings are accepted; error does not raise. What a mod may
// write is capped (upvalue 2: the mod's identifier); a line beyond its
// limits is cut or left out, and the host reports what was left out.
int LuaPrintLog(lua_State* state) {
  const int count = lua_gettop(state);
  for (int i = 1; i <= count; ++i) {
    if (lua_type(state, i) != LUA_TSTRING) return luaL_typeerror(state, i, "string");
  }
  const bool isError = lua_toboolean(state, lua_upvalueindex(1)) != 0;
  std::size_t idLength = 0;
  const char* id = lua_tolstring(state, lua_upvalueindex(2), &idLength);
  lua_Debug caller{};
  const bool known = lua_getstack(state, 1, &caller) != 0 && lua_getinfo(state, "Sl", &caller) != 0;
  // The source is the mod's file name, which may hold any character.
  const std::string source = known ? utils::EscapedText(caller.short_src) : "<unknown>";
  const long long line = known ? caller.currentline : -1;
  std::string text = fmt::format("LUA ({}): {}:{}: ", isError ? "error" : "print", source, line);
  const std::size_t prefix = text.size();
  std::size_t full = prefix;
  for (int i = 1; i <= count; ++i) full += lua_rawlen(state, i) + 1;
  auto* host = *static_cast<scriptmgr**>(lua_getextraspace(state));
  const std::size_t allowed =
      SandboxAccess::AdmitOutput(*host, std::string(id != nullptr ? id : "", idLength), full, prefix + 1);
  if (allowed == 0) return 0;
  // Line breaks and other control characters are escaped, so that one call
  // writes one line and cannot forge another; what the escapes add counts
  // against the cap as well.
  std::size_t taken = prefix;  // of the `allowed` bytes, counted before escaping
  for (int i = 1; i <= count && taken < allowed; ++i) {
    std::size_t length = 0;
    const char* part = lua_tolstring(state, i, &length);
    const std::size_t take = std::min(length, allowed - taken);
    text += utils::EscapedText(std::string_view(part, take));
    taken += take;
    if (taken < allowed) {
      text += ' ';
      ++taken;
    }
  }
  if (text.size() > taken) {
    SandboxAccess::AdmitOutput(*host, std::string(id != nullptr ? id : "", idLength), text.size() - taken, 0);
  }
  if (isError) {
    LOG_WARN("{}", text);
  } else {
    LOG_INFO("{}", text);
  }
  return 0;
}

sol::table GetOrCreate(sol::table parent, const char* key) {
  sol::object value = parent[key];
  if (value.get_type() == sol::type::table) return value.as<sol::table>();
  sol::table made(parent.lua_state(), sol::create);
  parent[key] = made;
  return made;
}

class ReadOnly {
 public:
  explicit ReadOnly(sol::state_view& lua) : maker_(lua.registry()[kReadOnlyKey]) {}
  sol::object operator()(const sol::object& value, bool callable) const {
    if (value.get_type() != sol::type::table) return value;
    return maker_(value, callable);
  }

 private:
  sol::protected_function maker_;
};

// A new table with every key of `source`; tables inside are given as views.
sol::table ShallowCopy(sol::state_view& lua, const ReadOnly& readOnly, sol::table source) {
  sol::table copy(lua, sol::create);
  for (const auto& [key, value] : source) copy[key] = readOnly(value, false);
  return copy;
}

}  // namespace

void SandboxAccess::Prepare(scriptmgr& host) {
  lua_State* state = host.state_;
  // Made before the libraries are charged: the views' own use of
  // string.sub is the host's, not a mod's.
  sol::protected_function maker = host.lua_.load(kReadOnlyMaker, "=readonly", sol::load_mode::text);
  sol::protected_function made = maker().get<sol::protected_function>();
  host.lua_.registry()[kReadOnlyKey] = made;
  library_cost::Install(state);

  // Methods of string values: only the whitelisted ones, read-only, and the
  // metatable hides itself.
  sol::table strings = host.lua_["string"];
  sol::table allowed(host.lua_, sol::create);
  for (const char* name : kStringNames) allowed[name] = strings[name];
  sol::object view = made(allowed, false).get<sol::object>();
  lua_pushliteral(state, "");
  lua_getmetatable(state, -1);
  sol::stack::push(state, view);
  lua_setfield(state, -2, "__index");
  lua_pushboolean(state, 0);
  lua_setfield(state, -2, "__metatable");
  lua_pop(state, 2);
}

void SandboxAccess::Forget(scriptmgr& host) { host.lua_.registry()[kReadOnlyKey] = sol::lua_nil; }

sol::table scriptmgr::CreateModuleEnv(const std::string& moduleId) {
  std::lock_guard lock(mutex_);
  const ReadOnly readOnly(lua_);
  sol::table globals = lua_.globals();
  sol::table environment(lua_, sol::create);

  for (const char* name : kSharedGlobals) environment[name] = readOnly(globals[name], true);
  LOG_TRACE("CreateModuleEnv: Whitelisted core modules.");

  // Libraries are the mod's own copies: what it changes in them stays its own.
  environment["table"] = ShallowCopy(lua_, readOnly, globals["table"]);
  const auto copyPartial = [&](const char* library, const auto& names) {
    sol::table source = globals[library];
    sol::table copy(lua_, sol::create);
    for (const char* name : names) copy[name] = source[name];
    environment[library] = copy;
  };
  copyPartial("math", kMathNames);
  copyPartial("string", kStringNames);
  LOG_TRACE("CreateModuleEnv: Whitelisted partial modules.");

  lua_State* state = state_;
  for (const bool isError : {false, true}) {
    lua_pushboolean(state, isError ? 1 : 0);
    lua_pushlstring(state, moduleId.data(), moduleId.size());
    lua_pushcclosure(state, &LuaPrintLog, 2);
    environment[isError ? "error" : "print"] = sol::stack::pop<sol::object>(state);
  }
  LOG_TRACE("CreateModuleEnv: Set up lua logging forwarding.");

  sol::table globalVntr = GetOrCreate(globals, "vntr");
  sol::table vntr = ShallowCopy(lua_, readOnly, globalVntr);
  for (const char* part : {"events", "hook", "server"}) vntr[part] = ShallowCopy(lua_, readOnly, GetOrCreate(globalVntr, part));
  environment["vntr"] = vntr;
  sol::table server = vntr["server"];
  sol::table events = vntr["events"];
  sol::table hook = vntr["hook"];

  scriptmgr* host = this;
  // Each function below is a userdata that Lua's collector destroys, and the
  // binding library makes it collectable before it copies the function in:
  // a copy that failed for want of memory would later be destroyed all the
  // same. So what they keep copies without allocating (a shared identifier).
  const auto id = std::make_shared<const std::string>(moduleId);
  const auto reload = [host, id](sol::variadic_args arguments) {
    const bool force = arguments.size() > 0 && arguments[0].get_type() == sol::type::boolean && arguments[0].as<bool>();
    return host->ModAsksReload(*id, force);
  };
  environment.set_function("LUAReload", reload);
  server.set_function("LUAReload", reload);

  server.set_function("on", [host, id](const std::string& eventName, sol::protected_function handler) {
    SandboxAccess::ServerOn(*host, *id, eventName, std::move(handler));
  });
  events.set_function("register", [host, id](const std::string& eventName, const std::string& callbackName,
                                             sol::protected_function function) {
    host->RegisterCallback(*id, "custom_event", eventName, callbackName, std::move(function));
  });
  events.set_function("unregister", [host, id](const std::string&, const std::string& callbackName) {
    host->ClearCallback(*id, callbackName);
  });
  LOG_TRACE("CreateModuleEnv: Set up event api bindings.");

  hook.set_function("post", [host, id](const std::string& functionName, const std::string& callbackName,
                                       sol::protected_function function) {
    SandboxAccess::HookPost(*host, *id, functionName, callbackName, std::move(function));
  });
  // The binding library takes the mod's function (and its error handler) by
  // reference where no error may be raised: the room is made before it runs.
  for (auto [table, name] : {std::pair{&server, "on"}, {&events, "register"}, {&hook, "post"}}) {
    table->push();
    lua::ReservingReferences(state, -1, name, 2);
    lua_pop(state, 1);
  }
  LOG_TRACE("CreateModuleEnv: Set up hook bindings.");
  LOG_TRACE("CreateModuleEnv: Environment creation finished.");
  return environment;
}

// ------------------------------------------------------------ registrars

namespace lua::usertypes {
std::vector<udt_registrar*>& get_registrars() {
  static std::vector<udt_registrar*> registrars;
  return registrars;
}
}  // namespace lua::usertypes

namespace lua::returndefs {
std::vector<rdt_registrar*>& get_registrars() {
  static std::vector<rdt_registrar*> registrars;
  return registrars;
}
}  // namespace lua::returndefs

namespace {

// The global `vntr` with its `events` and `hook` tables, copied into every
// mod's environment.
class vntr_core_registrar final : public lua::usertypes::udt_registrar {
 public:
  vntr_core_registrar() { lua::usertypes::get_registrars().push_back(this); }
  void apply(sol::state_view& state, scriptmgr&) override {
    sol::table vntr = GetOrCreate(state.globals(), "vntr");
    GetOrCreate(vntr, "events");
    GetOrCreate(vntr, "hook");
  }
};
vntr_core_registrar vntrCoreRegistrar;

}  // namespace

}  // namespace tarnivelle
