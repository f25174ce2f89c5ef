#pragma once
// Memory services of the interception layer: how much code can be read at an
// address, write access to code pages, and executable slots for trampolines.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace tarnivelle::intercept {

// Bytes readable from `address` on, across adjacent committed regions, up to
// `cap`; 0 when the address is not readable (or not executable, if asked).
std::size_t ReadableBytes(const void* address, std::size_t cap, bool executable);

// Lifts write protection from code ranges and puts every range back, in
// reverse order so shared pages end with their first saved protection.
class ProtectionSet {
 public:
  ProtectionSet() = default;
  ~ProtectionSet();
  ProtectionSet(const ProtectionSet&) = delete;
  ProtectionSet& operator=(const ProtectionSet&) = delete;

  void Reserve(std::size_t n) { lifted_.reserve(n); }
  // NO_ERROR, or the system's error when the range cannot be made writable.
  LONG Lift(void* address, std::size_t size);

 private:
  struct Lifted {
    void* address;
    std::size_t size;
    DWORD previous;
  };
  std::vector<Lifted> lifted_;
};

// Fixed-size executable slots, read-and-execute at all times but while a
// commit writes one. A thread may still be running through a trampoline
// when its interception is removed, so a released slot keeps its bytes: it
// is handed out again only after kReuseDelay later releases, oldest first.
class TrampolinePool {
 public:
  static constexpr std::size_t kSlotSize = 64;
  static constexpr std::size_t kReuseDelay = 64;

  std::uint8_t* Allocate();  // null when no memory is left
  // A slot whose trampoline was live.
  void Release(std::uint8_t* slot);
  // A slot that was never written (an attach aborted or a commit failed):
  // no thread can be in it, so it may be handed out at once.
  void Return(std::uint8_t* slot);

 private:
  std::vector<std::uint8_t*> unused_;
  std::deque<std::uint8_t*> released_;
};

TrampolinePool& Trampolines();

}  // namespace tarnivelle::intercept
