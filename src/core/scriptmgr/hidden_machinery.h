#pragma once
// The guards in front of the binding library's usertypes.
//
// Values of the script types show their members and nothing else. The
// binding library keeps each type's machinery (destructor, metamethods, type
// record, cast helpers) in the metatable its values index through, and falls
// back to that metatable for a name it does not know: a mod could fetch the
// destructor of an engine string and run it twice.
//
// Its lookup of a key that is not a string makes a registry reference of
// the key and never releases it, inside a function that must not raise:
// every such read kept the key's value alive, and the one that had to grow
// the registry past the mod's memory ended the process. So only names reach
// it (see the list at the head of udt_unreal.cpp).
#include "core/scriptmgr/sol_config.h"

namespace tarnivelle::lua {

// Puts a guard in front of the indexing of every usertype now registered in
// the state (values and type tables alike):
//  - a name starting with "__", or naming a metatable entry that is not a
//    method, reads as nil and cannot be assigned;
//  - a key that is not a string never reaches the binding library: it reads
//    an element of a type given a reader (ReadElementsWith), nil of any
//    other, and cannot be assigned;
//  - every read and write is first charged with the function given to
//    ChargeAccessesWith, if any.
// Values of a type without a tostring of its own show the name mods know the
// type by (the global it is registered under, or the name given to
// NameUsertype), rather than its C++ name and their address. Run once after
// every usertype is registered.
void HideUsertypeMachinery(lua_State* state);

// Keeps the global `name`'s usertype known by that name, for a type whose
// global is then removed.
void NameUsertype(lua_State* state, const char* name);

// The values of the global `name`'s usertype are read by a key that is not a
// string through `reader`, called with the value and the key as its
// arguments (one result). Before HideUsertypeMachinery.
void ReadElementsWith(lua_State* state, const char* name, lua_CFunction reader);

// Every read and write through a guard first calls `charge` with the
// guard's own arguments in place; it raises its Lua error when the access
// may not be made, and otherwise leaves the stack as it was. Before
// HideUsertypeMachinery.
void ChargeAccessesWith(lua_State* state, lua_CFunction charge);

// Makes room for `count` registry references, so that the next `count` the
// binding library takes (inside its functions that must not raise) reuse
// slots and allocate nothing. A memory error is raised here instead, where
// it is an ordinary Lua error.
void ReserveReferences(lua_State* state, int count);

// Replaces the function `name` of the table at `table` by one that reserves
// `count` references (ReserveReferences) and then calls it: for functions
// the binding library made whose arguments it keeps by reference.
void ReservingReferences(lua_State* state, int table, const char* name, int count);

}  // namespace tarnivelle::lua
