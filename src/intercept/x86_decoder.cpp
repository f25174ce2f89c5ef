#include "intercept/x86_decoder.h"

#include <array>
#include <cstring>

namespace tarnivelle::intercept {
namespace {

// Operand shape of an opcode.
enum : std::uint8_t {
  kNone = 0,
  kModrm = 1 << 0,
  kImm8 = 1 << 1,
  kImm16 = 1 << 2,
  kImmZ = 1 << 3,   // 32 bits, 16 with an operand-size prefix
  kMoffs = 1 << 4,  // 32-bit address, 16 with an address-size prefix
  kRel8 = 1 << 5,
  kRel32 = 1 << 6,
  kUnknown = 1 << 7,
};

using Table = std::array<std::uint8_t, 256>;

constexpr void Fill(Table& t, int first, int last, std::uint8_t shape) {
  for (int op = first; op <= last; ++op) t[op] = shape;
}

constexpr Table kOneByte = [] {
  Table t{};
  // The eight arithmetic groups: r/m forms, then AL/eAX immediates.
  for (int op = 0; op < 0x40; ++op) {
    const int low = op & 7;
    t[op] = low < 4 ? kModrm : low == 4 ? kImm8 : low == 5 ? kImmZ : kNone;
  }
  t[0x0F] = kUnknown;  // escape, handled by the caller
  Fill(t, 0x40, 0x61, kNone);
  Fill(t, 0x62, 0x63, kModrm);
  t[0x68] = kImmZ;
  t[0x69] = kModrm | kImmZ;
  t[0x6A] = kImm8;
  t[0x6B] = kModrm | kImm8;
  Fill(t, 0x6C, 0x6F, kNone);
  Fill(t, 0x70, 0x7F, kRel8);
  t[0x80] = kModrm | kImm8;
  t[0x81] = kModrm | kImmZ;
  Fill(t, 0x82, 0x83, kModrm | kImm8);
  Fill(t, 0x84, 0x8F, kModrm);
  Fill(t, 0x90, 0x99, kNone);
  t[0x9A] = kImmZ | kImm16;  // far call ptr16:32
  Fill(t, 0x9B, 0x9F, kNone);
  Fill(t, 0xA0, 0xA3, kMoffs);
  Fill(t, 0xA4, 0xA7, kNone);
  t[0xA8] = kImm8;
  t[0xA9] = kImmZ;
  Fill(t, 0xAA, 0xAF, kNone);
  Fill(t, 0xB0, 0xB7, kImm8);
  Fill(t, 0xB8, 0xBF, kImmZ);
  Fill(t, 0xC0, 0xC1, kModrm | kImm8);
  t[0xC2] = kImm16;
  t[0xC3] = kNone;
  Fill(t, 0xC4, 0xC5, kModrm);  // les/lds
  t[0xC6] = kModrm | kImm8;
  t[0xC7] = kModrm | kImmZ;
  t[0xC8] = kImm16 | kImm8;  // enter
  t[0xC9] = kNone;
  t[0xCA] = kImm16;
  Fill(t, 0xCB, 0xCC, kNone);
  t[0xCD] = kImm8;
  Fill(t, 0xCE, 0xCF, kNone);
  Fill(t, 0xD0, 0xD3, kModrm);
  Fill(t, 0xD4, 0xD5, kImm8);
  Fill(t, 0xD6, 0xD7, kNone);
  Fill(t, 0xD8, 0xDF, kModrm);  // x87
  Fill(t, 0xE0, 0xE3, kRel8);
  Fill(t, 0xE4, 0xE7, kImm8);
  Fill(t, 0xE8, 0xE9, kRel32);
  t[0xEA] = kImmZ | kImm16;  // far jmp ptr16:32
  t[0xEB] = kRel8;
  Fill(t, 0xEC, 0xEF, kNone);
  t[0xF1] = kNone;
  Fill(t, 0xF4, 0xF5, kNone);
  Fill(t, 0xF6, 0xF7, kModrm);  // test immediates added by reg field
  Fill(t, 0xF8, 0xFD, kNone);
  Fill(t, 0xFE, 0xFF, kModrm);
  // Prefixes never reach the table lookup.
  for (int op : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}) t[op] = kUnknown;
  return t;
}();

constexpr Table kTwoByte = [] {
  Table t{};
  Fill(t, 0x00, 0xFF, kModrm);
  for (int op : {0x04, 0x05, 0x07, 0x0A, 0x0C, 0x0E, 0x0F}) t[op] = kUnknown;
  t[0x06] = kNone;                // clts
  Fill(t, 0x08, 0x09, kNone);     // invd, wbinvd
  t[0x0B] = kNone;                // ud2
  Fill(t, 0x20, 0x27, kUnknown);  // control/debug registers ignore mod
  Fill(t, 0x30, 0x35, kNone);     // wrmsr, rdtsc, rdmsr, rdpmc, sysenter, sysexit
  Fill(t, 0x36, 0x3F, kUnknown);  // 0F 38 and 0F 3A are handled by the caller
  Fill(t, 0x70, 0x73, kModrm | kImm8);
  t[0x77] = kNone;  // emms
  Fill(t, 0x78, 0x7B, kUnknown);
  Fill(t, 0x80, 0x8F, kRel32);
  Fill(t, 0xA0, 0xA2, kNone);  // push fs, pop fs, cpuid
  t[0xA4] = kModrm | kImm8;
  Fill(t, 0xA6, 0xA7, kUnknown);
  Fill(t, 0xA8, 0xAA, kNone);  // push gs, pop gs, rsm
  t[0xAC] = kModrm | kImm8;
  t[0xBA] = kModrm | kImm8;
  t[0xC2] = kModrm | kImm8;
  Fill(t, 0xC4, 0xC6, kModrm | kImm8);
  Fill(t, 0xC8, 0xCF, kNone);  // bswap
  return t;
}();

bool IsPrefix(std::uint8_t b) {
  switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:
      return true;
    default:
      return false;
  }
}

// Bytes of SIB and displacement that follow a ModRM byte.
std::size_t AddressingBytes(std::uint8_t modrm, std::uint8_t sib, bool address16) {
  const int mod = modrm >> 6;
  const int rm = modrm & 7;
  if (mod == 3) return 0;
  if (address16) {
    if (mod == 0) return rm == 6 ? 2 : 0;
    return mod == 1 ? 1 : 2;
  }
  std::size_t n = 0;
  if (rm == 4) {
    n = 1;
    if (mod == 0 && (sib & 7) == 5) n += 4;
  }
  if (mod == 0 && rm == 5) n += 4;
  if (mod == 1) n += 1;
  if (mod == 2) n += 4;
  return n;
}

// Whether a one-byte opcode with this ModRM byte is the instruction the
// table describes. Some ModRM values select another encoding (in 32-bit code
// bound and les/lds with a register operand are EVEX and VEX prefixes, pop
// r/m with a reg field other than 0 is XOP), a relative branch (xbegin in
// the mov-immediate group) or nothing at all.
bool OneByteFormExists(std::uint8_t op, std::uint8_t modrm) {
  const int mod = modrm >> 6;
  const int reg = (modrm >> 3) & 7;
  switch (op) {
    case 0x62: case 0xC4: case 0xC5: case 0x8D:  // lea takes an address only
      return mod != 3;
    case 0x8F: case 0xC6: case 0xC7:
      return reg == 0;
    case 0x8C:
      return reg < 6;
    case 0x8E:  // no mov to cs
      return reg < 6 && reg != 1;
    case 0xFE:
      return reg < 2;
    case 0xFF:  // far call and jmp take a memory operand
      return reg != 7 && !(mod == 3 && (reg == 3 || reg == 5));
    default:
      return true;
  }
}

// Whether a lock prefix may stand before the instruction: only the
// read-modify-write forms with a memory destination take one. `modrm` is
// negative when the instruction has no ModRM byte.
bool Lockable(bool two_byte, std::uint8_t op, int modrm) {
  if (modrm < 0 || (modrm >> 6) == 3) return false;
  const int reg = (modrm >> 3) & 7;
  if (two_byte) {
    switch (op) {
      case 0xAB: case 0xB3: case 0xBB:  // bts, btr, btc
      case 0xB0: case 0xB1:             // cmpxchg
      case 0xC0: case 0xC1:             // xadd
        return true;
      case 0xBA:  // bts, btr, btc with an immediate; bt only reads
        return reg >= 5;
      case 0xC7:  // cmpxchg8b
        return reg == 1;
      default:
        return false;
    }
  }
  if (op < 0x38) return (op & 7) < 2;  // add, or, adc, sbb, and, sub, xor into r/m
  switch (op) {
    case 0x80: case 0x81: case 0x82: case 0x83:  // all but cmp
      return reg != 7;
    case 0x86: case 0x87:  // xchg
      return true;
    case 0xF6: case 0xF7:  // not, neg
      return reg == 2 || reg == 3;
    case 0xFE: case 0xFF:  // inc, dec
      return reg < 2;
    default:
      return false;
  }
}

}  // namespace

std::uintptr_t Instruction::Target(const std::uint8_t* at) const {
  const std::uint8_t* operand = at + rel_offset;
  std::int32_t rel = 0;
  if (rel_size == 1) {
    rel = static_cast<std::int8_t>(*operand);
  } else {
    std::memcpy(&rel, operand, sizeof(rel));
  }
  return reinterpret_cast<std::uintptr_t>(at) + length +
         static_cast<std::uintptr_t>(static_cast<std::intptr_t>(rel));
}

std::optional<Instruction> DecodeInstruction(const std::uint8_t* code, std::size_t available) {
  if (available > kMaxInstructionLength) available = kMaxInstructionLength;
  std::size_t pos = 0;
  auto have = [&](std::size_t n) { return pos + n <= available; };

  bool operand16 = false;
  bool address16 = false;
  bool lock = false;
  bool other_prefix = false;  // anything but a branch hint, for branch checks
  while (have(1) && IsPrefix(code[pos])) {
    const std::uint8_t p = code[pos++];
    if (p == 0x66) operand16 = true;
    if (p == 0x67) address16 = true;
    if (p == 0xF0) lock = true;
    if (p != 0x2E && p != 0x3E) other_prefix = true;
  }
  if (!have(1)) return std::nullopt;

  Instruction insn;
  std::uint8_t shape = 0;
  std::uint8_t op = code[pos++];
  bool two_byte = false;
  if (op == 0x0F) {
    if (!have(1)) return std::nullopt;
    op = code[pos++];
    two_byte = true;
    if (op == 0x38 || op == 0x3A) {
      if (!have(1)) return std::nullopt;
      ++pos;  // third opcode byte
      shape = op == 0x38 ? kModrm : kModrm | kImm8;
    } else {
      shape = kTwoByte[op];
    }
  } else {
    shape = kOneByte[op];
  }
  if (shape & kUnknown) return std::nullopt;

  int modrm_byte = -1;
  if (shape & kModrm) {
    if (!have(1)) return std::nullopt;
    const std::uint8_t modrm = code[pos++];
    modrm_byte = modrm;
    if (!two_byte && !OneByteFormExists(op, modrm)) return std::nullopt;
    const std::uint8_t sib = have(1) ? code[pos] : 0;
    pos += AddressingBytes(modrm, sib, address16);
    const int reg = (modrm >> 3) & 7;
    if (!two_byte && op == 0xF6 && reg < 2) shape |= kImm8;
    if (!two_byte && op == 0xF7 && reg < 2) shape |= kImmZ;
    if (!two_byte && op == 0xFF && (reg == 4 || reg == 5)) insn.ends_flow = true;  // jmp r/m
  }
  if (lock && !Lockable(two_byte, op, modrm_byte)) return std::nullopt;
  if (shape & kImm8) pos += 1;
  if (shape & kImm16) pos += 2;
  if (shape & kImmZ) pos += operand16 ? 2 : 4;
  if (shape & kMoffs) pos += address16 ? 2 : 4;

  if (shape & (kRel8 | kRel32)) {
    // 16-bit branch forms truncate the instruction pointer and loops with an
    // address-size prefix count in CX: neither occurs in 32-bit prologues.
    if (other_prefix) return std::nullopt;
    insn.opcode = op;
    insn.rel_offset = static_cast<std::uint8_t>(pos);
    insn.rel_size = (shape & kRel8) ? 1 : 4;
    pos += insn.rel_size;
    if (two_byte || (op >= 0x70 && op <= 0x7F)) {
      insn.branch = Branch::Conditional;
    } else if (op >= 0xE0 && op <= 0xE3) {
      insn.branch = Branch::CountLoop;
    } else if (op == 0xE8) {
      insn.branch = Branch::Call;
    } else {
      insn.branch = Branch::Jump;
      insn.ends_flow = true;
    }
  }
  if (!two_byte) {
    switch (op) {
      case 0xC2: case 0xC3: case 0xCA: case 0xCB: case 0xCC: case 0xCF: case 0xEA: case 0xF4:
        insn.ends_flow = true;
        break;
      default:
        break;
    }
  } else if (op == 0x0B) {
    insn.ends_flow = true;  // ud2
  }

  if (pos > available) return std::nullopt;
  insn.length = static_cast<std::uint8_t>(pos);
  return insn;
}

}  // namespace tarnivelle::intercept
