#pragma once
// The game actions' guard lines name the condition in the engine's terms
// ("Classes::globals::world_info->GRI == nullptr") whatever expression
// checks it here.
#include <string>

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

#define GAMEMGR_GUARD(text, failure, ...) \
  TARNIVELLE_GUARD((::spdlog::source_loc{__FILE__, __LINE__, TARNIVELLE_FUNCTION}), text, failure, __VA_ARGS__)

namespace Classes {
class UObject;
}

namespace tarnivelle::gamemgr_detail {

// Not null, not being deleted, and in the running world.
bool IsLive(const Classes::UObject* actor);
// Marks an actor as changed by these actions, other bits kept.
void MarkChanged(Classes::UObject* actor);

}  // namespace tarnivelle::gamemgr_detail
