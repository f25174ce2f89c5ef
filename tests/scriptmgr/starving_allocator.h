#pragma once
// Failing the host's Lua allocations one by one: every path through which
// the host or the binding library allocates for a mod is tried with the n-th
// block refused, for every n, and with the registry full, so that any
// reference taken must grow it.
#include <cstddef>
#include <vector>

#include "core/scriptmgr/sol_config.h"

namespace modtest {

// An allocator in front of the host's that, while armed, lets `allowed`
// more blocks be made or grown and fails every one after them (Lua's
// emergency collection and retry included).
struct StarvingAllocator {
  lua_Alloc real = nullptr;
  void* realData = nullptr;
  bool armed = false;
  int allowed = 0;

  static void* Allocate(void* self, void* block, std::size_t oldSize, std::size_t newSize) {
    auto& me = *static_cast<StarvingAllocator*>(self);
    const bool grows = newSize > 0 && (block == nullptr || newSize > oldSize);
    if (grows && me.armed && me.allowed-- <= 0) return nullptr;
    return me.real(me.realData, block, oldSize, newSize);
  }
};

inline int TakeRegistrySlot(lua_State* state) {
  lua_pushboolean(state, 1);
  lua_pushinteger(state, luaL_ref(state, LUA_REGISTRYINDEX));
  return 1;
}

// The starving allocator put in front of a state's for a scope. Starve,
// called inside a running call, fills the registry and arms it; what it took
// is given back as the scope ends.
class Starvation {
 public:
  explicit Starvation(lua_State* state) : state_(state) {
    allocator_.real = lua_getallocf(state, &allocator_.realData);
    lua_setallocf(state, &StarvingAllocator::Allocate, &allocator_);
  }
  ~Starvation() {
    allocator_.armed = false;
    lua_setallocf(state_, allocator_.real, allocator_.realData);
    for (const int ref : taken_) luaL_unref(state_, LUA_REGISTRYINDEX, ref);
  }
  Starvation(const Starvation&) = delete;
  Starvation& operator=(const Starvation&) = delete;

  // Takes registry slots until one more would need a block, then lets
  // `allowed` more blocks be made. A first call unarmed makes the call
  // record and the stack room that the calls after it use.
  void Starve(lua_State* running, int allowed) {
    lua_pushcfunction(running, &TakeRegistrySlot);
    lua_call(running, 0, 1);
    luaL_unref(running, LUA_REGISTRYINDEX, static_cast<int>(lua_tointeger(running, -1)));
    lua_pop(running, 1);
    allocator_.armed = true;
    allocator_.allowed = 0;
    for (;;) {
      lua_pushcfunction(running, &TakeRegistrySlot);
      if (lua_pcall(running, 0, 1, 0) != LUA_OK) {
        lua_pop(running, 1);
        break;
      }
      taken_.push_back(static_cast<int>(lua_tointeger(running, -1)));
      lua_pop(running, 1);
    }
    allocator_.allowed = allowed;
  }
  void Disarm() { allocator_.armed = false; }

 private:
  lua_State* state_;
  StarvingAllocator allocator_;
  std::vector<int> taken_;
};

}  // namespace modtest
