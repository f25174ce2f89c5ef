#pragma once
// The one way the library includes the Lua binding library: every check it
// offers is on (argument types, null self pointers, numeric conversions), so
// a script's wrong call is a Lua error in the script, never a bad read.
#ifndef SOL_ALL_SAFETIES_ON
#define SOL_ALL_SAFETIES_ON 1
#endif
// Numbers written to integer fields are converted, as the engine's own
// script conversions do, rather than refused when they have a fraction.
#ifndef SOL_SAFE_NUMERICS
#define SOL_SAFE_NUMERICS 0
#endif
// Lua is built as C++ (liblua++.a): its errors are exceptions, so one raised
// inside a binding (out of memory while a lock or a string is held) runs the
// destructors of the frames it leaves. The binding library must then not
// catch everything itself: Lua's own exception has to pass through it.
#ifndef SOL_USING_CXX_LUA
#define SOL_USING_CXX_LUA 1
#endif
#ifndef SOL_PRINT_ERRORS
#define SOL_PRINT_ERRORS 0
#endif
#include <sol/sol.hpp>
