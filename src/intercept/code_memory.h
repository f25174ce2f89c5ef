#pragma once
// Memory services of the interception layer: how much code can be read at an
// address, write access to code pages, and executable slots for trampolines.
#include <windows.h>

#include <cstddef>
#include <cstdint>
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

// Fixed-size executable slots. A released slot keeps its bytes until it is
// handed out again, so a thread that was still running through a removed
// trampoline finishes in valid code.
class TrampolinePool {
 public:
  static constexpr std::size_t kSlotSize = 64;

  std::uint8_t* Allocate();  // null when no memory is left
  void Release(std::uint8_t* slot);
  // Copies code into a slot and flushes the instruction cache for it.
  LONG Write(std::uint8_t* slot, const std::uint8_t* code, std::size_t size);

 private:
  std::vector<std::uint8_t*> free_;
};

TrampolinePool& Trampolines();

}  // namespace tarnivelle::intercept
