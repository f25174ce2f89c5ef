#pragma once
// Moves the first instructions of a function into a trampoline so that a
// 5-byte jump can take their place. Relative branches are re-aimed at their
// original destinations (short forms widened); code that cannot be moved
// safely is refused with a reason and nothing is produced.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "intercept/x86_decoder.h"

namespace tarnivelle::intercept {

// jmp rel32, the patch written over a function start.
inline constexpr std::size_t kJumpSize = 5;
// Whole instructions are moved, so the last one may run past the patch.
inline constexpr std::size_t kMaxMoved = kJumpSize - 1 + kMaxInstructionLength;
inline constexpr std::size_t kTrampolineCapacity = 64;
// How far past the moved bytes branches back into them are looked for.
inline constexpr std::size_t kBackJumpScanLimit = 4096;

enum class RelocateError : std::uint8_t {
  None,
  UnknownInstruction,  // the decoder does not know an instruction to move
  TooShort,            // the function ends before the patch would
  JumpIntoMovedRange,  // a branch lands inside the bytes the patch replaces
};

struct Relocation {
  // Where execution at a trampoline offset continues in the original code.
  struct Mark {
    std::uint8_t trampoline_offset;
    std::uintptr_t original;
  };

  RelocateError error = RelocateError::None;
  // For a refusal: the offset of the instruction that was refused, and its
  // length (0 when it could not be decoded).
  std::size_t refused_at = 0;
  std::size_t refused_length = 0;
  std::size_t moved = 0;  // bytes taken from the function start
  std::size_t size = 0;   // trampoline bytes, jump back included
  std::array<std::uint8_t, kTrampolineCapacity> code{};
  std::array<Mark, 20> marks{};
  std::size_t mark_count = 0;

  explicit operator bool() const { return error == RelocateError::None; }

  // Original address matching a trampoline offset, for a thread caught
  // inside the trampoline when it is removed.
  std::optional<std::uintptr_t> OriginalAt(std::size_t trampoline_offset) const;
  // Trampoline offset matching an original address, for a thread caught
  // inside the moved instructions when the patch goes in.
  std::optional<std::size_t> TrampolineOffsetOf(std::uintptr_t original) const;
};

// Relocates the start of `function`, of which `readable` bytes may be read,
// for a trampoline that will live at `trampoline_address`.
Relocation Relocate(const std::uint8_t* function, std::size_t readable,
                    std::uintptr_t trampoline_address);

}  // namespace tarnivelle::intercept
