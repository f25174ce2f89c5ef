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

}  // namespace

void HideUsertypeMachinery(lua_State* state) {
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
}

}  // namespace tarnivelle::lua
