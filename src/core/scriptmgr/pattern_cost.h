#pragma once
// A bound, computed before Lua's pattern matcher runs, of the steps it can
// take: the matcher runs in C, where the instruction count cannot stop it,
// and it backtracks.
#include <cstddef>
#include <string_view>

namespace tarnivelle::pattern_cost {

// The bound: every start position tried, times every way the repeated
// items can divide the text among them (a repeated item takes at most the
// longest run of text bytes it matches), times the work on each way: the
// bytes of the classes tested (a set is read whole for every byte it is
// tested on), and a pass over the text for a balance (%b) or a back
// reference (%1). The bound's own passes over the text count too. It
// stops early, with a value above `limit`, once it passes it. `anchorable`
// is false for gmatch, which reads a leading '^' as a byte.
double MatchSteps(std::string_view text, std::string_view pattern, bool anchorable, double limit);

// A plain search compares the needle at every position.
double PlainSteps(std::size_t textLength, std::size_t needleLength);

}  // namespace tarnivelle::pattern_cost
