#pragma once
// A clock for the pacing of the lines that outside input causes
// (core/logmgr/paced_lines.h), for test programs: a second passes at every
// reading, so no line waits, unless a test holds it still.
//
//   const bool installed = (tarnivelle::testing::PacingClock::Install(), true);
//   ...
//   tarnivelle::testing::HeldPacing pacing;  // the pacing starts afresh
//   ...                                       // eleven lines: ten are written
//   pacing.Advance(1);                        // the next one counts one held back
#include <atomic>
#include <chrono>

#include "core/logmgr/paced_lines.h"

namespace tarnivelle::testing {

struct PacingClock {
  static inline std::atomic<long long> seconds{0};
  static inline std::atomic<bool> held{false};

  static std::chrono::steady_clock::time_point Now() {
    const long long now = held ? seconds.load() : ++seconds;
    return std::chrono::steady_clock::time_point(std::chrono::seconds(now));
  }
  // The clock of every paced line of the program that reads LinePacingClock.
  static void Install() { LinePacingClock() = &Now; }
};

// Holds the clock still while it lives, long after what was written before:
// every pacing starts afresh.
class HeldPacing {
 public:
  HeldPacing() {
    PacingClock::seconds += 3600;
    PacingClock::held = true;
  }
  ~HeldPacing() { PacingClock::held = false; }
  HeldPacing(const HeldPacing&) = delete;
  HeldPacing& operator=(const HeldPacing&) = delete;

  void Advance(long long seconds) { PacingClock::seconds += seconds; }
};

}  // namespace tarnivelle::testing
