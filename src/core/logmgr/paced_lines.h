#pragma once
// The one pacing rule for lines that outside input can repeat (a pipe
// message, a link, a backend's answer, a content file, another player's
// camo index): the first 10 at once, then at most one a second, each written
// line telling how many were held back before it, and the count still held
// back written once when its owner stops.
//
//   PacedLines lines_;  // one per kind of line
//   TARNIVELLE_PACED_LOG(lines_, spdlog::level::warn, "Refused '{}'.", utils::QuotedText(text));
//   PACED_GUARD_NOASSERT(lines_, sender == nullptr);  // a guard that input repeats
//   WriteHeldBack(lines_, "Camo patterns");  // on shut-down
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include "core/logmgr/log.h"

namespace tarnivelle {

class LineRate {
 public:
  using Clock = std::chrono::steady_clock;

  LineRate(std::size_t burst, Clock::duration interval) : burst_(burst), interval_(interval), allowance_(burst) {}

  // Whether a line may be written at `now`. When it may, `heldBack` gets the
  // lines held back since the last written one, and the count starts over.
  bool Admit(Clock::time_point now, std::size_t& heldBack) {
    Refill(now);
    if (allowance_ == 0) {
      ++heldBack_;
      return false;
    }
    --allowance_;
    heldBack = heldBack_;
    heldBack_ = 0;
    return true;
  }

  // The lines held back since the last written one; the count starts over.
  std::size_t TakeHeldBack() {
    const std::size_t count = heldBack_;
    heldBack_ = 0;
    return count;
  }

 private:
  // One more line each interval, up to the burst.
  void Refill(Clock::time_point now) {
    if (!started_) {
      started_ = true;
      since_ = now;
      return;
    }
    if (allowance_ >= burst_) {
      since_ = now;
      return;
    }
    if (now <= since_) return;
    const auto earned = static_cast<std::size_t>((now - since_) / interval_);
    if (earned == 0) return;
    if (allowance_ + earned >= burst_) {
      allowance_ = burst_;
      since_ = now;
    } else {
      allowance_ += earned;
      since_ += interval_ * static_cast<long long>(earned);
    }
  }

  std::size_t burst_;
  Clock::duration interval_;
  std::size_t allowance_;
  std::size_t heldBack_ = 0;
  bool started_ = false;
  Clock::time_point since_{};
};

using PacingClock = LineRate::Clock::time_point (*)();

// The clock that every PacedLines made without its own reads: the steady
// clock. Test programs set their own, to step through the pacing.
inline PacingClock& LinePacingClock() {
  static PacingClock clock = &LineRate::Clock::now;
  return clock;
}
// The time by that clock, as it is set when asked.
inline LineRate::Clock::time_point LinePacingNow() { return LinePacingClock()(); }

// A LineRate that any thread may ask.
class PacedLines {
 public:
  using Now = PacingClock;

  // Lines written at once before one an interval; the interval.
  static constexpr std::size_t kLinesAtOnce = 10;
  static constexpr std::chrono::seconds kInterval{1};

  // The rule, read by LinePacingClock().
  PacedLines() : PacedLines(&LinePacingNow) {}
  // The rule, read by `now`.
  explicit PacedLines(Now now) : PacedLines(kLinesAtOnce, kInterval, now) {}
  PacedLines(std::size_t burst, LineRate::Clock::duration interval, Now now) : rate_(burst, interval), now_(now) {}

  // Whether a line may be written now; as LineRate::Admit.
  bool Admit(std::size_t& heldBack) {
    std::lock_guard lock(mutex_);
    return rate_.Admit(now_(), heldBack);
  }
  // As LineRate::TakeHeldBack.
  std::size_t TakeHeldBack() {
    std::lock_guard lock(mutex_);
    return rate_.TakeHeldBack();
  }

 private:
  std::mutex mutex_;
  LineRate rate_;
  Now now_;
};

// What a written line adds when lines were held back before it.
inline std::string HeldBackNote(std::size_t heldBack) {
  if (heldBack == 0) return {};
  return " (" + std::to_string(heldBack) + " more held back since the last such line.)";
}

// The lines `lines` still holds back, in one line naming their `owner`; for
// an owner that stops. Nothing when none are held back.
inline void WriteHeldBack(PacedLines& lines, const char* owner) {
  if (const std::size_t heldBack = lines.TakeHeldBack(); heldBack != 0) {
    LOG_WARN("{} held back {} more lines since the last such line.", owner, heldBack);
  }
}

// Whether `lines` lets a line of `level` be written now; as PacedLines::Admit.
// A line the logger filters out is not counted by its pacing either, so it
// neither takes a place among the lines written at once nor counts as held
// back. For a line written by other means than TARNIVELLE_PACED_LOG.
inline bool AdmitLine(PacedLines& lines, spdlog::level::level_enum level, std::size_t& heldBack) {
  const auto* logger = spdlog::default_logger_raw();
  return logger != nullptr && logger->should_log(level) && lines.Admit(heldBack);
}

}  // namespace tarnivelle

// `lines` is a PacedLines; `format` a string literal.
#define TARNIVELLE_PACED_LOG(lines, level, format, ...)                                   \
  do {                                                                                   \
    std::size_t tarnivelle_held_back_ = 0;                                               \
    if (::tarnivelle::AdmitLine((lines), (level), tarnivelle_held_back_)) {              \
      TARNIVELLE_LOG(level, format "{}" __VA_OPT__(, ) __VA_ARGS__,                      \
                     ::tarnivelle::HeldBackNote(tarnivelle_held_back_));                 \
    }                                                                                    \
  } while (0)

// GUARD_NOASSERT for a failure that outside input can repeat: its line is
// paced by the PacedLines `lines`.
#define PACED_GUARD_NOASSERT(lines, failure, ...) PACED_GUARD_NOASSERT_TEXT(lines, #failure, failure, __VA_ARGS__)
// The same, its line showing `text` as its condition (GUARD_NOASSERT_TEXT).
#define PACED_GUARD_NOASSERT_TEXT(lines, text, failure, ...)                                     \
  do {                                                                                           \
    if (failure) {                                                                               \
      TARNIVELLE_PACED_LOG(lines, ::spdlog::level::err, TARNIVELLE_GUARD_FORMAT, text, __FILE__, __LINE__); \
      return __VA_ARGS__;                                                                        \
    }                                                                                            \
  } while (0)
