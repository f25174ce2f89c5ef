#pragma once
// The string and table libraries, and reads of engine values, behind
// charges. Their functions run in C,
// where the instruction count cannot stop them, and one call can touch
// megabytes or millions of elements for a single instruction. So each call
// is charged, before it runs, the bytes or elements it will touch, as
// instructions of the running call; a call that would pass the call's budget
// is refused with the budget's error, before any work is done.
//
// One step of the budget is one byte a function reads and transforms one at
// a time (upper, lower, reverse, format, a number's text, a comparison), or
// kCopiedBytesPerStep bytes it only copies (rep, sub, concat, and every new
// string, counted where it is allocated), so that a whole budget is about
// as long natively whatever a call spends it on.
#include <cstddef>
#include <cstdint>

struct lua_State;

namespace tarnivelle::library_cost {

inline constexpr std::size_t kCopiedBytesPerStep = 8;

// A read or write of an engine value's member or element, by any key, and
// a step of pairs over an engine array: the guard, the binding library's
// lookup and call, the value made for the result and its collection. Most
// take as long as 30 to 60 ordinary instructions natively, one that makes
// a vector or rotator up to about 100, and one the guard answers with nil
// at once about 5.
inline constexpr std::uint64_t kEngineAccessSteps = 50;

// Replaces the functions of the state's `string` and `table` libraries, and
// `tonumber`, with charged ones. Once per state, before any environment is
// built from them.
void Install(lua_State* state);

// Charges one engine access to the running call, or raises the budget's
// error. A light C function that leaves the stack as it was.
int ChargeEngineAccess(lua_State* state);

}  // namespace tarnivelle::library_cost
