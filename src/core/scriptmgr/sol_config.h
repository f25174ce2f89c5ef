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
#ifndef SOL_PRINT_ERRORS
#define SOL_PRINT_ERRORS 0
#endif
#include <sol/sol.hpp>
