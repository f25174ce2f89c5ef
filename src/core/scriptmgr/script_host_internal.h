#pragma once
// What the script host's own files share. Internal to the host.
#include <string>

#include "core/scriptmgr/sol_config.h"

namespace tarnivelle::script_host {

// How often the instruction budget is checked.
inline constexpr int kCountHookStep = 1000;

// The Lua error of a failed call, empty for one that succeeded.
inline std::string ErrorText(const sol::protected_function_result& result) {
  if (result.valid()) return {};
  const sol::error error = result;
  return error.what();
}

}  // namespace tarnivelle::script_host
