// The instruction decoder and the relocator against Zydis, a reference
// x86 decoder, in 32-bit protected mode. The input is machine code, decoded
// instruction by instruction from its first byte. Wherever our decoder
// accepts an instruction the reference decodes, both must agree on its
// length, on its relative operand (a jmp, call, jcc, loop or jecxz, at the
// same offset and of the same size) and on its destination, and our decoder
// may only end the flow where the instruction does not fall through. Where
// ours refuses what the reference decodes, that is safe and counted; so are
// bytes ours takes for an instruction that the reference finds invalid (the
// processor faults on them wherever they are). The input's start is then
// relocated into a trampoline, which the reference decodes back: every moved
// instruction is copied byte for byte or re-aimed at the destination the
// reference computed from the original.
//
// At start the target holds every opcode of the one-, two- and three-byte
// maps, with each ModRM byte and a few prefixes, against the reference, so a
// wrong table entry is found before the first input; and it checks the
// prologue forms of compiled functions (tests/intercept/prologue_forms.h):
// none may be refused or differ from the reference. At exit it prints what
// it counted.
#include <Zydis/Zydis.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "intercept/hex.h"
#include "intercept/prologue_forms.h"
#include "intercept/relocator.h"
#include "intercept/x86_decoder.h"

namespace {

using namespace tarnivelle::intercept;

ZydisDecoder reference;

struct Counts {
  std::uint64_t decoded = 0;  // instructions the reference decoded
  std::uint64_t refused = 0;  // ... of which ours refused
  std::uint64_t invalid = 0;  // accepted by ours, invalid to the reference
  std::uint64_t relocated = 0;
  std::size_t prologue_forms = 0;
  std::size_t prologue_refused = 0;
} counts, sweep;

// Addresses as the 32-bit processor computes them: modulo 2^32.
std::uint32_t Address(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(at));
}

struct Decoded {
  bool valid = false;
  ZydisDecodedInstruction insn{};
  bool relative = false;
  std::uint32_t target = 0;  // of a relative operand, decoded at `address`
};

Decoded Reference(const std::uint8_t* code, std::size_t available, std::uint32_t address) {
  Decoded d;
  d.valid = ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&reference, nullptr, code, available, &d.insn));
  if (!d.valid) return d;
  d.relative = (d.insn.attributes & ZYDIS_ATTRIB_IS_RELATIVE) != 0;
  if (d.relative) {
    d.target = address + d.insn.length + static_cast<std::uint32_t>(d.insn.raw.imm[0].value.s);
  }
  return d;
}

bool IsLoopFamily(ZydisMnemonic m) {
  return m == ZYDIS_MNEMONIC_LOOP || m == ZYDIS_MNEMONIC_LOOPE || m == ZYDIS_MNEMONIC_LOOPNE ||
         m == ZYDIS_MNEMONIC_JECXZ;
}

// What the reference calls the branch ours names.
bool SameBranch(Branch ours, ZydisMnemonic m) {
  switch (ours) {
    case Branch::Jump: return m == ZYDIS_MNEMONIC_JMP;
    case Branch::Call: return m == ZYDIS_MNEMONIC_CALL;
    case Branch::CountLoop: return IsLoopFamily(m);
    case Branch::Conditional:
      return m != ZYDIS_MNEMONIC_JMP && m != ZYDIS_MNEMONIC_CALL && !IsLoopFamily(m) &&
             m != ZYDIS_MNEMONIC_XBEGIN;
    case Branch::None: return false;
  }
  return false;
}

// Instructions after which the processor does not go on to the next one.
bool EndsFlow(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_JMP: case ZYDIS_MNEMONIC_RET: case ZYDIS_MNEMONIC_INT3:
    case ZYDIS_MNEMONIC_IRET: case ZYDIS_MNEMONIC_IRETD: case ZYDIS_MNEMONIC_HLT:
    case ZYDIS_MNEMONIC_UD2:
      return true;
    default:
      return false;
  }
}

// A disagreement: names the instruction's bytes, then stops.
[[noreturn]] void Disagree(const std::uint8_t* code, std::size_t available, const char* what) {
  std::fprintf(stderr, "instruction bytes:");
  for (std::size_t i = 0; i < available && i < kMaxInstructionLength; ++i) std::fprintf(stderr, " %02X", code[i]);
  std::fprintf(stderr, "\n");
  fuzz::Fail(what);
}
#define AGREE(condition) \
  do {                   \
    if (!(condition)) Disagree(code, available, #condition); \
  } while (0)

// Our decoder on one instruction against the reference; empty when ours
// refuses it.
std::optional<Instruction> Compare(const std::uint8_t* code, std::size_t available, const Decoded& ref) {
  const auto ours = DecodeInstruction(code, available);
  if (!ours) return std::nullopt;
  if (!ref.valid) {
    ++counts.invalid;
    return ours;
  }
  AGREE(ours->length == ref.insn.length);
  AGREE((ours->branch != Branch::None) == ref.relative);
  if (ref.relative) {
    AGREE(SameBranch(ours->branch, ref.insn.mnemonic));
    AGREE(ours->rel_offset == ref.insn.raw.imm[0].offset);
    AGREE(ours->rel_size * 8 == ref.insn.raw.imm[0].size);
    AGREE(static_cast<std::uint32_t>(ours->Target(code)) == ref.target);
  }
  if (ours->ends_flow) AGREE(EndsFlow(ref.insn.mnemonic));
  return ours;
}

// Decodes the trampoline's instruction at `offset` with the reference.
Decoded TrampolineAt(const Relocation& r, std::uint32_t base, std::size_t offset) {
  FUZZ_CHECK(offset < r.size);
  const Decoded d = Reference(r.code.data() + offset, r.size - offset, base + static_cast<std::uint32_t>(offset));
  FUZZ_CHECK(d.valid);
  return d;
}

// The trampoline, decoded back by the reference, must run the moved
// instructions to the same effect and then jump back behind them.
void CheckTrampoline(const std::uint8_t* function, std::size_t size, const Relocation& r,
                     std::uintptr_t trampoline) {
  const auto base = static_cast<std::uint32_t>(trampoline);
  std::size_t at = 0;   // in the function
  std::size_t out = 0;  // in the trampoline
  while (at < r.moved) {
    const std::uint8_t* original = function + at;
    const auto insn = DecodeInstruction(original, size - at);
    FUZZ_CHECK(insn.has_value());
    const Decoded ref = Reference(original, size - at, Address(original));
    if (!ref.valid) return;  // nothing to hold the copy against
    FUZZ_CHECK(r.OriginalAt(out) == reinterpret_cast<std::uintptr_t>(original));
    const Decoded copy = TrampolineAt(r, base, out);
    if (!ref.relative) {
      FUZZ_CHECK(out + insn->length <= r.size);
      FUZZ_CHECK(std::memcmp(r.code.data() + out, original, insn->length) == 0);
      out += insn->length;
    } else if (!IsLoopFamily(ref.insn.mnemonic)) {
      FUZZ_CHECK(copy.insn.mnemonic == ref.insn.mnemonic);
      FUZZ_CHECK(copy.relative && copy.target == ref.target);
      out += copy.insn.length;
    } else {
      // No long form: "loop taken; jmp next; taken: jmp destination".
      FUZZ_CHECK(copy.insn.mnemonic == ref.insn.mnemonic);
      const std::size_t skip = out + copy.insn.length;
      const Decoded over = TrampolineAt(r, base, skip);
      const std::size_t taken = skip + over.insn.length;
      const Decoded away = TrampolineAt(r, base, taken);
      out = taken + away.insn.length;
      FUZZ_CHECK(copy.target == base + taken);
      FUZZ_CHECK(over.insn.mnemonic == ZYDIS_MNEMONIC_JMP && over.target == base + out);
      FUZZ_CHECK(away.insn.mnemonic == ZYDIS_MNEMONIC_JMP && away.target == ref.target);
    }
    at += insn->length;
  }
  FUZZ_CHECK(at == r.moved && r.moved >= kJumpSize);
  const Decoded back = TrampolineAt(r, base, out);
  FUZZ_CHECK(back.insn.mnemonic == ZYDIS_MNEMONIC_JMP && back.target == Address(function + r.moved));
  FUZZ_CHECK(out + back.insn.length == r.size);
}

// Every opcode with every ModRM byte, without a prefix and with an
// operand-size, address-size, repeat or lock prefix; what follows the ModRM byte
// is once a SIB byte asking for a 32-bit displacement.
void SweepOpcodeMaps() {
  const std::uint8_t prefixes[] = {0x00, 0x66, 0x67, 0xF3, 0xF0};
  for (const std::uint8_t prefix : prefixes) {
    for (int map = 0; map < 4; ++map) {  // one byte, 0F, 0F 38, 0F 3A
      for (int op = 0; op < 256; ++op) {
        for (int modrm = 0; modrm < 256; ++modrm) {
          for (const std::uint8_t fill : {0x00, 0x25}) {
            std::uint8_t code[kMaxInstructionLength];
            std::memset(code, fill, sizeof(code));
            std::size_t n = 0;
            if (prefix != 0) code[n++] = prefix;
            if (map > 0) code[n++] = 0x0F;
            if (map == 2) code[n++] = 0x38;
            if (map == 3) code[n++] = 0x3A;
            code[n++] = static_cast<std::uint8_t>(op);
            code[n++] = static_cast<std::uint8_t>(modrm);
            const Decoded ref = Reference(code, sizeof(code), Address(code));
            if (ref.valid) ++counts.decoded;
            if (!Compare(code, sizeof(code), ref) && ref.valid) ++counts.refused;
          }
        }
      }
    }
  }
}

void CheckPrologueForms() {
  for (const fixture::PrologueForm& form : fixture::kPrologueForms) {
    const auto bytes = fixture::Hex(form.bytes);
    const Decoded ref = Reference(bytes.data(), bytes.size(), Address(bytes.data()));
    ++counts.prologue_forms;
    if (!Compare(bytes.data(), bytes.size(), ref)) {
      ++counts.prologue_refused;
      std::fprintf(stderr, "prologue form refused: %s (%s)\n", form.name, form.bytes);
    }
    FUZZ_CHECK(ref.valid && ref.insn.length == bytes.size());
  }
}

double Percent(std::uint64_t part, std::uint64_t whole) {
  return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

void PrintCounts() {
  std::fprintf(stderr,
               "fuzz summary: sweep: %" PRIu64 " forms decoded by the reference, %" PRIu64
               " refused by ours (%.1f%%), %" PRIu64 " invalid to the reference taken by ours; inputs: %" PRIu64
               " instructions decoded by the reference, %" PRIu64 " refused by ours (%.2f%%), %" PRIu64
               " invalid to the reference taken by ours, %" PRIu64
               " relocations checked; prologue forms: %zu, refused %zu\n",
               sweep.decoded, sweep.refused, Percent(sweep.refused, sweep.decoded), sweep.invalid,
               counts.decoded, counts.refused, Percent(counts.refused, counts.decoded), counts.invalid,
               counts.relocated, counts.prologue_forms, counts.prologue_refused);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!ZYAN_SUCCESS(ZydisDecoderInit(&reference, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32))) {
    fuzz::Fail("the reference decoder did not start");
  }
  SweepOpcodeMaps();
  sweep = counts;
  counts = {};
  CheckPrologueForms();
  FUZZ_CHECK(counts.prologue_refused == 0);
  std::atexit(PrintCounts);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at < size;) {
    const std::size_t available = size - at;
    const Decoded ref = Reference(data + at, available, Address(data + at));
    if (ref.valid) ++counts.decoded;
    if (const auto ours = Compare(data + at, available, ref)) {
      at += ours->length;
    } else if (ref.valid) {
      ++counts.refused;
      at += ref.insn.length;
    } else {
      ++at;
    }
  }

  // A trampoline far from the function, as the product's may be; the
  // relocator works modulo 2^32 as the processor does.
  const std::uintptr_t trampoline = reinterpret_cast<std::uintptr_t>(data) + 0x40000000u;
  const Relocation r = Relocate(data, size, trampoline);
  if (r) {
    ++counts.relocated;
    CheckTrampoline(data, size, r, trampoline);
  }
  return 0;
}
