#pragma once
// Instruction-length decoder for the IA-32 code found at function starts:
// prefixes, one-, two- and three-byte opcodes, ModRM, SIB, displacements and
// immediates. It tells the relocator how long each instruction is and which
// ones are relative branches; anything it does not know is refused rather
// than guessed, so an unknown instruction is never moved.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarnivelle::intercept {

// The longest instruction the processor accepts.
inline constexpr std::size_t kMaxInstructionLength = 15;

enum class Branch : std::uint8_t {
  None,
  Jump,         // jmp rel8 / rel32
  Call,         // call rel32
  Conditional,  // jcc rel8 / rel32
  CountLoop,    // loop, loope, loopne, jecxz (rel8 only, no long form)
};

struct Instruction {
  std::uint8_t length = 0;
  Branch branch = Branch::None;
  // For relative branches: the opcode byte that selects the branch (the
  // condition for jcc) and the relative operand's offset and size (1 or 4).
  std::uint8_t opcode = 0;
  std::uint8_t rel_offset = 0;
  std::uint8_t rel_size = 0;
  // Control never falls through to the next instruction (ret, jmp, int3...).
  bool ends_flow = false;

  // Absolute destination of a relative branch decoded at `at`.
  std::uintptr_t Target(const std::uint8_t* at) const;
};

// Decodes the instruction at `code`, reading at most `available` bytes.
// Empty for an unknown or truncated instruction.
std::optional<Instruction> DecodeInstruction(const std::uint8_t* code,
                                             std::size_t available = kMaxInstructionLength);

}  // namespace tarnivelle::intercept
