#include "core/scriptmgr/hidden_machinery.h"

#include <algorithm>
#include <vector>

namespace tarnivelle::lua {
namespace {

// The upvalues of both guards.
constexpr int kOwn = 1;     // the type's own __index or __newindex
constexpr int kHidden = 2;  // the metatable's entries that are not methods
constexpr int kReader = 3;  // the type's element reader, or nil
constexpr int kCharge = 4;  // the access charge, or nil

// Registry keys of what registrars leave for HideUsertypeMachinery.
constexpr const char* kReadersKey = "tarnivelle.usertype_readers";
constexpr const char* kChargeKey = "tarnivelle.access_charge";

// Light C functions, called in place with the guard's own arguments.
void ChargeAccess(lua_State* state) {
  if (const lua_CFunction charge = lua_tocfunction(state, lua_upvalueindex(kCharge))) charge(state);
}

// The string at stack slot `key` names machinery: it starts with "__", or is
// one of the metatable's entries that are not methods.
bool IsMachinery(lua_State* state, int key) {
  std::size_t length = 0;
  const char* name = lua_tolstring(state, key, &length);
  if (length >= 2 && name[0] == '_' && name[1] == '_') return true;
  lua_pushvalue(state, key);
  const bool hidden = lua_rawget(state, lua_upvalueindex(kHidden)) != LUA_TNIL;
  lua_pop(state, 1);
  return hidden;
}

// __index (self, key).
int GuardedIndex(lua_State* state) {
  ChargeAccess(state);
  if (lua_type(state, 2) != LUA_TSTRING) {
    lua_settop(state, 2);
    if (const lua_CFunction reader = lua_tocfunction(state, lua_upvalueindex(kReader))) return reader(state);
    lua_pushnil(state);
    return 1;
  }
  if (IsMachinery(state, 2)) {
    lua_pushnil(state);
    return 1;
  }
  lua_settop(state, 2);
  lua_pushvalue(state, lua_upvalueindex(kOwn));
  if (lua_type(state, -1) == LUA_TFUNCTION) {
    lua_insert(state, 1);
    lua_call(state, 2, 1);
    return 1;
  }
  lua_pushvalue(state, 2);
  lua_gettable(state, -2);
  return 1;
}

// __newindex (self, key, value).
int GuardedNewIndex(lua_State* state) {
  ChargeAccess(state);
  if (lua_type(state, 2) != LUA_TSTRING) return luaL_error(state, "only a member named by a string can be set");
  if (IsMachinery(state, 2)) return luaL_error(state, "'%s' is not a member that can be set", lua_tostring(state, 2));
  lua_settop(state, 3);
  lua_pushvalue(state, lua_upvalueindex(kOwn));
  if (lua_type(state, -1) == LUA_TFUNCTION) {
    lua_insert(state, 1);
    lua_call(state, 3, 0);
    return 0;
  }
  lua_insert(state, 1);
  lua_settable(state, 1);
  return 0;
}

// The table at `index` is a usertype's metatable: the binding library gives
// each one a type record under "__type".
bool IsUsertypeMetatable(lua_State* state, int index) {
  if (lua_type(state, index) != LUA_TTABLE) return false;
  lua_pushliteral(state, "__type");
  const bool marked = lua_rawget(state, index) == LUA_TTABLE;
  lua_pop(state, 1);
  return marked;
}

// Pushes the registry's table under `key`, made on first use.
int PushRegistryTable(lua_State* state, const char* key) {
  if (lua_getfield(state, LUA_REGISTRYINDEX, key) != LUA_TTABLE) {
    lua_pop(state, 1);
    lua_newtable(state);
    lua_pushvalue(state, -1);
    lua_setfield(state, LUA_REGISTRYINDEX, key);
  }
  return lua_gettop(state);
}

// Pushes the element reader of the usertype whose metatable is at `index`
// (absolute), or nil.
void PushReader(lua_State* state, int index) {
  if (lua_getfield(state, LUA_REGISTRYINDEX, kReadersKey) != LUA_TTABLE) return;
  lua_pushliteral(state, "__type");
  lua_rawget(state, index);
  lua_rawget(state, -2);
  lua_remove(state, -2);
}

// Replaces the metatable's __index and __newindex (at `index`, absolute) by
// guards around them.
void Guard(lua_State* state, int index) {
  lua_createtable(state, 0, 8);  // the entries that are not methods
  const int hidden = lua_gettop(state);
  lua_pushnil(state);
  while (lua_next(state, index) != 0) {
    if (lua_type(state, -2) == LUA_TSTRING && lua_type(state, -1) != LUA_TFUNCTION) {
      lua_pushvalue(state, -2);
      lua_pushboolean(state, 1);
      lua_rawset(state, hidden);
    }
    lua_pop(state, 1);
  }
  const struct {
    const char* name;
    lua_CFunction guard;
  } slots[] = {{"__index", &GuardedIndex}, {"__newindex", &GuardedNewIndex}};
  for (const auto& slot : slots) {
    lua_pushstring(state, slot.name);
    if (lua_rawget(state, index) == LUA_TNIL) {
      lua_pop(state, 1);
      continue;
    }
    lua_pushvalue(state, hidden);
    if (slot.guard == &GuardedIndex) {
      PushReader(state, index);
    } else {
      lua_pushnil(state);
    }
    lua_getfield(state, LUA_REGISTRYINDEX, kChargeKey);
    lua_pushcclosure(state, slot.guard, 4);
    lua_pushstring(state, slot.name);
    lua_insert(state, -2);
    lua_rawset(state, index);
  }
  lua_pop(state, 1);
}

// Usertype records (the binding library's "__type" table, which every
// metatable of one type shares) to the names mods know them by.
constexpr const char* kNamesKey = "tarnivelle.usertype_names";

int PushNames(lua_State* state) { return PushRegistryTable(state, kNamesKey); }

// Pushes the type record of the usertype whose table is the value at
// `index` (a global), or nothing: true when it pushed one.
bool PushTypeRecord(lua_State* state, int index) {
  if (lua_getmetatable(state, index) == 0) return false;
  const int metatable = lua_gettop(state);
  if (!IsUsertypeMetatable(state, metatable)) {
    lua_pop(state, 1);
    return false;
  }
  lua_pushliteral(state, "__type");
  lua_rawget(state, metatable);
  lua_remove(state, metatable);
  return true;
}

// The value at `index` is a usertype's table (a global): it names its type.
void Remember(lua_State* state, int names, int index, int name) {
  if (!PushTypeRecord(state, index)) return;
  lua_pushvalue(state, name);
  lua_rawset(state, names);
}

// __tostring of a usertype's values; upvalue 1 is its name.
int TypeName(lua_State* state) {
  lua_pushvalue(state, lua_upvalueindex(1));
  return 1;
}

// Gives the usertype metatable at `index` (absolute) a __tostring that shows
// its type's name, unless it has one.
void Name(lua_State* state, int names, int index) {
  lua_pushliteral(state, "__tostring");
  const bool own = lua_rawget(state, index) != LUA_TNIL;
  lua_pop(state, 1);
  if (own) return;
  lua_pushliteral(state, "__type");
  lua_rawget(state, index);
  const bool known = lua_rawget(state, names) == LUA_TSTRING;
  if (known) {
    lua_pushcclosure(state, &TypeName, 1);
    lua_pushliteral(state, "__tostring");
    lua_insert(state, -2);
    lua_rawset(state, index);
  } else {
    lua_pop(state, 1);
  }
}

}  // namespace

void NameUsertype(lua_State* state, const char* name) {
  const int names = PushNames(state);
  lua_pushstring(state, name);
  lua_getglobal(state, name);
  Remember(state, names, lua_gettop(state), lua_gettop(state) - 1);
  lua_pop(state, 3);
}

void HideUsertypeMachinery(lua_State* state) {
  const int names = PushNames(state);
  lua_pushglobaltable(state);
  lua_pushnil(state);
  while (lua_next(state, -2) != 0) {
    if (lua_type(state, -2) == LUA_TSTRING && lua_type(state, -1) == LUA_TTABLE) {
      Remember(state, names, lua_gettop(state), lua_gettop(state) - 1);
    }
    lua_pop(state, 1);
  }
  lua_pop(state, 1);
  // The metatables of values sit in the registry; each type's table (the
  // global of its name) is reached through a metatable of its own.
  std::vector<const void*> seen;
  const auto guardOnce = [&](int index) {
    if (!IsUsertypeMetatable(state, index)) return;
    const void* table = lua_topointer(state, index);
    for (const void* other : seen) {
      if (other == table) return;
    }
    seen.push_back(table);
    Name(state, names, index);
    Guard(state, index);
  };
  lua_pushnil(state);
  while (lua_next(state, LUA_REGISTRYINDEX) != 0) {
    if (lua_type(state, -1) == LUA_TTABLE) {
      const int value = lua_gettop(state);
      guardOnce(value);
      if (lua_getmetatable(state, value) != 0) {
        guardOnce(lua_gettop(state));
        lua_pop(state, 1);
      }
    }
    lua_pop(state, 1);
  }
  lua_pop(state, 1);
  for (const char* key : {kNamesKey, kReadersKey, kChargeKey}) {
    lua_pushnil(state);
    lua_setfield(state, LUA_REGISTRYINDEX, key);
  }
}

void ReadElementsWith(lua_State* state, const char* name, lua_CFunction reader) {
  const int readers = PushRegistryTable(state, kReadersKey);
  lua_getglobal(state, name);
  if (PushTypeRecord(state, lua_gettop(state))) {
    lua_pushcfunction(state, reader);
    lua_rawset(state, readers);
  }
  lua_settop(state, readers - 1);
}

void ChargeAccessesWith(lua_State* state, lua_CFunction charge) {
  lua_pushcfunction(state, charge);
  lua_setfield(state, LUA_REGISTRYINDEX, kChargeKey);
}

void ReserveReferences(lua_State* state, int count) {
  // Taken, then given back: the free list holds them for the next takers.
  // A memory error on the way gives back what was taken (Lua's errors are
  // exceptions here).
  struct Taken {
    lua_State* state;
    int refs[8];
    int count = 0;
    ~Taken() {
      while (count > 0) luaL_unref(state, LUA_REGISTRYINDEX, refs[--count]);
    }
  } taken{state, {}};
  count = std::clamp(count, 0, static_cast<int>(std::size(taken.refs)));
  luaL_checkstack(state, 1, "no room to reserve references");
  while (taken.count < count) {
    lua_pushboolean(state, 1);
    taken.refs[taken.count] = luaL_ref(state, LUA_REGISTRYINDEX);
    ++taken.count;
  }
}

namespace {

// upvalue 1: the function, 2: the references it takes.
int Reserving(lua_State* state) {
  ReserveReferences(state, static_cast<int>(lua_tointeger(state, lua_upvalueindex(2))));
  lua_pushvalue(state, lua_upvalueindex(1));
  lua_insert(state, 1);
  lua_call(state, lua_gettop(state) - 1, LUA_MULTRET);
  return lua_gettop(state);
}

}  // namespace

void ReservingReferences(lua_State* state, int table, const char* name, int count) {
  table = lua_absindex(state, table);
  lua_getfield(state, table, name);
  lua_pushinteger(state, count);
  lua_pushcclosure(state, &Reserving, 2);
  lua_setfield(state, table, name);
}

}  // namespace tarnivelle::lua
