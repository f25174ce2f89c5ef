#pragma once
// The string and table libraries behind charges. Their functions run in C,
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

struct lua_State;

namespace tarnivelle::library_cost {

inline constexpr std::size_t kCopiedBytesPerStep = 8;

// Replaces the functions of the state's `string` and `table` libraries, and
// `tonumber`, with charged ones. Once per state, before any environment is
// built from them.
void Install(lua_State* state);

}  // namespace tarnivelle::library_cost
