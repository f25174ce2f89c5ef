#pragma once
// Writing a line that outside input causes (a pipe message, a link, a
// backend's answer) as often as a PacedLines lets it: the first few at once,
// then at most one an interval, each written line counting those held back
// before it.
#include <cstddef>
#include <string>

#include "core/ipcbridge/line_rate.h"
#include "core/logmgr/log.h"

namespace tarnivelle {

// What a written line adds when lines were held back before it.
inline std::string HeldBackNote(std::size_t heldBack) {
  if (heldBack == 0) return {};
  return " (" + std::to_string(heldBack) + " more held back since the last such line.)";
}

}  // namespace tarnivelle

// `lines` is a PacedLines; `format` a string literal.
#define TARNIVELLE_PACED_LOG(lines, level, format, ...)                                   \
  do {                                                                                   \
    std::size_t tarnivelle_held_back_ = 0;                                               \
    if ((lines).Admit(tarnivelle_held_back_)) {                                          \
      TARNIVELLE_LOG(level, format "{}" __VA_OPT__(, ) __VA_ARGS__,                      \
                     ::tarnivelle::HeldBackNote(tarnivelle_held_back_));                 \
    }                                                                                    \
  } while (0)
