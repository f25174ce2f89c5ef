#include "intercept/relocator.h"

#include <algorithm>
#include <cstring>

namespace tarnivelle::intercept {
namespace {

constexpr std::uint8_t kJmpRel32 = 0xE9;
constexpr std::uint8_t kCallRel32 = 0xE8;
constexpr std::uint8_t kJmpRel8 = 0xEB;

// True when a branch to `target` would land in the bytes being replaced. A
// call of the function itself is plain recursion and reaches the detour, as
// any other caller does; a jump to it is a loop that would re-enter it.
bool LandsInMovedRange(const Instruction& insn, std::uintptr_t target, std::uintptr_t start,
                       std::size_t moved) {
  if (target < start || target >= start + moved) return false;
  return !(insn.branch == Branch::Call && target == start);
}

// Offset from the function start that a branch may continue at, when it
// stays inside the part of the function that can be swept.
std::size_t ForwardReach(const Instruction& insn, std::uintptr_t target, std::uintptr_t start,
                         std::size_t limit) {
  if (insn.branch == Branch::Call || target <= start || target >= start + limit) return 0;
  return target - start;
}

class Writer {
 public:
  Writer(Relocation& out, std::uintptr_t base) : out_(out), base_(base) {}

  void Mark(std::uintptr_t original) {
    out_.marks[out_.mark_count++] = {static_cast<std::uint8_t>(out_.size), original};
  }
  void Bytes(const std::uint8_t* bytes, std::size_t n) {
    std::memcpy(out_.code.data() + out_.size, bytes, n);
    out_.size += n;
  }
  void Byte(std::uint8_t b) { out_.code[out_.size++] = b; }
  // Relative 32-bit operand that ends the instruction being written.
  void Rel32To(std::uintptr_t target) {
    const std::uintptr_t next = base_ + out_.size + 4;
    const std::uint32_t rel = static_cast<std::uint32_t>(target - next);
    std::memcpy(out_.code.data() + out_.size, &rel, 4);
    out_.size += 4;
  }

 private:
  Relocation& out_;
  std::uintptr_t base_;
};

// Copies one instruction, re-aiming a relative branch at its destination.
void Emit(Writer& w, const std::uint8_t* at, const Instruction& insn) {
  w.Mark(reinterpret_cast<std::uintptr_t>(at));
  if (insn.branch == Branch::None) {
    w.Bytes(at, insn.length);
    return;
  }
  const std::uintptr_t target = insn.Target(at);
  switch (insn.branch) {
    case Branch::Call:
      w.Byte(kCallRel32);
      w.Rel32To(target);
      break;
    case Branch::Jump:
      w.Byte(kJmpRel32);
      w.Rel32To(target);
      break;
    case Branch::Conditional:
      // Short (7x) and near (0F 8x) forms share the condition in the low bits.
      w.Byte(0x0F);
      w.Byte(static_cast<std::uint8_t>(0x80 | (insn.opcode & 0x0F)));
      w.Rel32To(target);
      break;
    case Branch::CountLoop:
      // No long form exists: "loop taken; jmp fall-through; taken: jmp target".
      w.Byte(insn.opcode);
      w.Byte(2);
      w.Mark(reinterpret_cast<std::uintptr_t>(at) + insn.length);
      w.Byte(kJmpRel8);
      w.Byte(5);
      w.Mark(target);
      w.Byte(kJmpRel32);
      w.Rel32To(target);
      break;
    case Branch::None:
      break;
  }
}

struct Located {
  std::size_t at;  // offset from the function start
  Instruction insn;
};

// Looks past the moved bytes, instruction by instruction, for a branch back
// into them, and gives the first one found. The sweep ends at a flow end
// that no earlier branch jumps over, at an instruction it cannot decode, or
// at the scan limit. `furthest` starts at the furthest place the moved
// branches lead to; `flow_ended` tells that the last moved instruction does
// not fall through.

std::optional<Located> CodeAfterJumpsBack(const std::uint8_t* function, std::size_t moved,
                                          std::size_t readable, std::size_t furthest,
                                          bool flow_ended) {
  if (flow_ended && furthest <= moved) return std::nullopt;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(function);
  const std::size_t limit = std::min(readable, kBackJumpScanLimit);
  std::size_t pos = moved;
  while (pos < limit) {
    const auto insn = DecodeInstruction(function + pos, limit - pos);
    if (!insn) break;
    if (insn->branch != Branch::None) {
      const std::uintptr_t target = insn->Target(function + pos);
      if (LandsInMovedRange(*insn, target, start, moved)) return Located{pos, *insn};
      furthest = std::max(furthest, ForwardReach(*insn, target, start, limit));
    }
    pos += insn->length;
    if (insn->ends_flow && pos >= furthest) break;
  }
  return std::nullopt;
}

Relocation Refused(RelocateError error, std::size_t at, std::size_t length) {
  Relocation out;
  out.error = error;
  out.refused_at = at;
  out.refused_length = length;
  return out;
}

}  // namespace

std::optional<std::uintptr_t> Relocation::OriginalAt(std::size_t trampoline_offset) const {
  for (std::size_t i = 0; i < mark_count; ++i) {
    if (marks[i].trampoline_offset == trampoline_offset) return marks[i].original;
  }
  return std::nullopt;
}

std::optional<std::size_t> Relocation::TrampolineOffsetOf(std::uintptr_t original) const {
  for (std::size_t i = 0; i < mark_count; ++i) {
    if (marks[i].original == original) return marks[i].trampoline_offset;
  }
  return std::nullopt;
}

Relocation Relocate(const std::uint8_t* function, std::size_t readable,
                    std::uintptr_t trampoline_address) {
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(function);

  // Decode first: whether the code can move is known before anything is written.
  std::array<Instruction, kJumpSize> moved_insns{};
  std::size_t count = 0;
  std::size_t moved = 0;
  while (moved < kJumpSize) {
    const auto insn = DecodeInstruction(function + moved, readable > moved ? readable - moved : 0);
    if (!insn) return Refused(RelocateError::UnknownInstruction, moved, 0);
    if (insn->ends_flow && moved + insn->length < kJumpSize) {
      return Refused(RelocateError::TooShort, moved, insn->length);
    }
    moved_insns[count++] = *insn;
    moved += insn->length;
  }
  std::size_t at = 0;
  std::size_t furthest = moved;
  const std::size_t limit = std::min(readable, kBackJumpScanLimit);
  for (std::size_t i = 0; i < count; ++i) {
    const Instruction& insn = moved_insns[i];
    if (insn.branch != Branch::None) {
      const std::uintptr_t target = insn.Target(function + at);
      if (LandsInMovedRange(insn, target, start, moved)) {
        return Refused(RelocateError::JumpIntoMovedRange, at, insn.length);
      }
      furthest = std::max(furthest, ForwardReach(insn, target, start, limit));
    }
    at += insn.length;
  }
  if (auto back = CodeAfterJumpsBack(function, moved, readable, furthest,
                                     moved_insns[count - 1].ends_flow)) {
    return Refused(RelocateError::JumpIntoMovedRange, back->at, back->insn.length);
  }

  Relocation out;
  Writer w(out, trampoline_address);
  at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Emit(w, function + at, moved_insns[i]);
    at += moved_insns[i].length;
  }
  w.Mark(start + moved);
  w.Byte(kJmpRel32);
  w.Rel32To(start + moved);
  out.moved = moved;
  return out;
}

}  // namespace tarnivelle::intercept
