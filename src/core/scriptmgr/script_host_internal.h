#pragma once
// What the script host's own files share. Internal to the host.
#include <cstdint>
#include <string>

#include "core/scriptmgr/sol_config.h"
#include "core/utils/text.h"

namespace tarnivelle::script_host {

// How often the instruction budget is checked.
inline constexpr int kCountHookStep = 1000;

// The Lua error of a failed call, empty for one that succeeded. It may
// quote a mod's text (a name from its source), so it is given as a short
// escaped prefix, fit for one log line.
inline std::string ErrorText(const sol::protected_function_result& result) {
  if (result.valid()) return {};
  const sol::error error = result;
  return utils::QuotedText(error.what());
}

// The system's tick count in milliseconds, as GetTickCount64 gives it, read
// where the system keeps it (see script_limits.cpp).
std::uint64_t TickCount();
// Whether TickCount reads it there, rather than asking the system.
bool TickCountRead();

}  // namespace tarnivelle::script_host
