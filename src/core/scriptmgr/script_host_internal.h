#pragma once
// What the script host's own files share. Internal to the host.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// A path for a log line: it holds file and folder names of the player's,
// escaped, whole up to what the system's longest ordinary path (259 units,
// each at most three bytes in UTF-8) takes.
inline constexpr std::size_t kShownPathBytes = 3 * 259;
inline std::string ShownPath(std::string_view path) { return utils::QuotedText(path, kShownPathBytes); }

// The system's tick count in milliseconds, as GetTickCount64 gives it, read
// where the system keeps it (see script_limits.cpp).
std::uint64_t TickCount();
// Whether TickCount reads it there, rather than asking the system.
bool TickCountRead();

}  // namespace tarnivelle::script_host
