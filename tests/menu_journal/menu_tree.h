#pragma once
// A menu tree as text for comparing a menu before and after: the stand-in's
// snapshot, where a member that holds undefined reads as an absent one. The
// menu API writes undefined but cannot remove a member, and to the menu's
// own code the two are the same. Array elements keep their undefined lines:
// a length that changed shows.
#include <sstream>
#include <string>

#include "standin/gfx.h"

namespace menujournal {

inline std::string Tree(const standin::gfx::AsRef& root) {
  std::istringstream in(standin::gfx::Snapshot(root));
  std::string out;
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.rfind(" = undefined");
    const bool undefinedMember = at != std::string::npos && at + 12 == line.size() && at > 0 && line[at - 1] != ']';
    if (!undefinedMember) out += line + "\n";
  }
  return out;
}

}  // namespace menujournal
