#include "core/scriptmgr/hidden_machinery.h"

#include <vector>

namespace tarnivelle::lua {
namespace {

// The stack slot `key` names machinery: a string starting with "__", or one
// of the metatable's entries that are not methods (upvalue 2 of the guard).
bool IsMachinery(lua_State* state, int key) {
  if (lua_type(state, key) != LUA_TSTRING) return false;
  std::size_t length = 0;
  const char* name = lua_tolstring(state, key, &length);
  if (length >= 2 && name[0] == '_' && name[1] == '_') return true;
  lua_pushvalue(state, key);
  const bool hidden = lua_rawget(state, lua_upvalueindex(2)) != LUA_TNIL;
  lua_pop(state, 1);
  return hidden;
}

// __index (self, key); upvalue 1 is the type's own __index.
int GuardedIndex(lua_State* state) {
  if (IsMachinery(state, 2)) {
    lua_pushnil(state);
    return 1;
  }
  lua_settop(state, 2);
  lua_pushvalue(state, lua_upvalueindex(1));
  if (lua_type(state, -1) == LUA_TFUNCTION) {
    lua_insert(state, 1);
    lua_call(state, 2, 1);
    return 1;
  }
  lua_pushvalue(state, 2);
  lua_gettable(state, -2);
  return 1;
}

// __newindex (self, key, value); upvalue 1 is the type's own __newindex.
int GuardedNewIndex(lua_State* state) {
  if (IsMachinery(state, 2)) return luaL_error(state, "'%s' is not a member that can be set", lua_tostring(state, 2));
  lua_settop(state, 3);
  lua_pushvalue(state, lua_upvalueindex(1));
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
    lua_pushcclosure(state, slot.guard, 2);
    lua_pushstring(state, slot.name);
    lua_insert(state, -2);
    lua_rawset(state, index);
  }
  lua_pop(state, 1);
}

// Usertype records (the binding library's "__type" table, which every
// metatable of one type shares) to the names mods know them by.
constexpr const char* kNamesKey = "tarnivelle.usertype_names";

// Pushes the names table, made on first use.
int PushNames(lua_State* state) {
  if (lua_getfield(state, LUA_REGISTRYINDEX, kNamesKey) != LUA_TTABLE) {
    lua_pop(state, 1);
    lua_newtable(state);
    lua_pushvalue(state, -1);
    lua_setfield(state, LUA_REGISTRYINDEX, kNamesKey);
  }
  return lua_gettop(state);
}

// The value at `index` is a usertype's table (a global): it names its type.
void Remember(lua_State* state, int names, int index, int name) {
  if (lua_getmetatable(state, index) == 0) return;
  const int metatable = lua_gettop(state);
  if (IsUsertypeMetatable(state, metatable)) {
    lua_pushliteral(state, "__type");
    lua_rawget(state, metatable);
    lua_pushvalue(state, name);
    lua_rawset(state, names);
  }
  lua_pop(state, 1);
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
  lua_pushnil(state);
  lua_setfield(state, LUA_REGISTRYINDEX, kNamesKey);
}

}  // namespace tarnivelle::lua
