#pragma once
// Values of the script types show their members and nothing else. The
// binding library keeps each type's machinery (destructor, metamethods, type
// record, cast helpers) in the metatable its values index through, and falls
// back to that metatable for a name it does not know: a mod could fetch the
// destructor of an engine string and run it twice.
#include "core/scriptmgr/sol_config.h"

namespace tarnivelle::lua {

// Puts a guard in front of the indexing of every usertype now registered in
// the state (values and type tables alike): a name starting with "__", or
// naming a metatable entry that is not a method, reads as nil and cannot be
// assigned. Values of a type without a tostring of its own show the name
// mods know the type by (the global it is registered under, or the name
// given to NameUsertype), rather than its C++ name and their address. Run
// once after every usertype is registered.
void HideUsertypeMachinery(lua_State* state);

// Keeps the global `name`'s usertype known by that name, for a type whose
// global is then removed.
void NameUsertype(lua_State* state, const char* name);

}  // namespace tarnivelle::lua
