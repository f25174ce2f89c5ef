#pragma once
// The game actions' guard lines name the condition in the engine's terms
// ("Classes::globals::world_info->GRI == nullptr") whatever expression
// checks it here.
#include <string>

#include "core/gamemgr/gamemgr.h"
#include "core/logmgr/log.h"
#include "core/utils/text.h"

// A line that quotes a caller's text as its first value: the text bounded
// and escaped, the line written only when the open gate admits it.
#define GAMEMGR_QUOTING(LOG, pattern, text, ...)                                                    \
  do {                                                                                             \
    const std::string gamemgrLine =                                                                \
        fmt::format(pattern, ::tarnivelle::utils::QuotedText(text) __VA_OPT__(, ) __VA_ARGS__);    \
    if (::tarnivelle::QuotingGate::Admit(gamemgrLine.size())) LOG("{}", gamemgrLine);              \
  } while (false)

// The guard line passes the open gate as well: a mod that calls an action
// in a loop cannot flood the log with its failures.
#define GAMEMGR_GUARD(text, failure, ...)                                                              \
  do {                                                                                                 \
    if (failure) {                                                                                     \
      const ::spdlog::source_loc gamemgrGuardAt{__FILE__, __LINE__, TARNIVELLE_FUNCTION};              \
      if (::tarnivelle::QuotingGate::Admit(::fmt::formatted_size("GUARD_NOASSERT: ({}) at {}:{}", text, \
                                                                 gamemgrGuardAt.filename,             \
                                                                 gamemgrGuardAt.line))) {             \
        TARNIVELLE_LOG_AT(gamemgrGuardAt, ::spdlog::level::err, "GUARD_NOASSERT: ({}) at {}:{}", text,  \
                          gamemgrGuardAt.filename, gamemgrGuardAt.line);                              \
      }                                                                                                \
      return __VA_ARGS__;                                                                              \
    }                                                                                                  \
  } while (0)

namespace Classes {
class UObject;
}

namespace tarnivelle::gamemgr_detail {

// Not null, not being deleted, and in the running world.
bool IsLive(const Classes::UObject* actor);
// Marks an actor as changed by these actions, other bits kept.
void MarkChanged(Classes::UObject* actor);

}  // namespace tarnivelle::gamemgr_detail
