#pragma once
// How often a line that outside input triggers is written: the first few at
// once, then at most one an interval, each written line telling how many
// were held back before it. No system header, so it also builds natively.
#include <chrono>
#include <cstddef>
#include <mutex>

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

// A LineRate that any thread may ask, reading the clock it was given.
class PacedLines {
 public:
  using Now = LineRate::Clock::time_point (*)();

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

}  // namespace tarnivelle
