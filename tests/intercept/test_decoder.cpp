// Instruction lengths, branch classification and the relocation of
// instructions into a trampoline, checked on bytes without running them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hex.h"
#include "intercept/relocator.h"
#include "intercept/x86_decoder.h"
#include "prologue_forms.h"

namespace {

using namespace tarnivelle::intercept;
using fixture::Hex;

struct LengthCase {
  const char* bytes;
  int length;  // 0: refused
};

class DecoderLength : public testing::TestWithParam<LengthCase> {};

TEST_P(DecoderLength, DecodesWholeInstruction) {
  auto bytes = Hex(GetParam().bytes);
  const std::size_t encoded = bytes.size();
  bytes.resize(32, 0x90);  // what follows must not be taken in
  const auto insn = DecodeInstruction(bytes.data(), bytes.size());
  if (GetParam().length == 0) {
    EXPECT_FALSE(insn.has_value());
    return;
  }
  ASSERT_TRUE(insn.has_value());
  EXPECT_EQ(insn->length, GetParam().length);
  EXPECT_EQ(insn->length, encoded) << "table entry holds exactly one instruction";
}

INSTANTIATE_TEST_SUITE_P(Forms, DecoderLength, testing::Values(
    // plain and prologue instructions
    LengthCase{"90", 1}, LengthCase{"55", 1}, LengthCase{"8BFF", 2}, LengthCase{"8BEC", 2},
    LengthCase{"83EC18", 3}, LengthCase{"81EC00010000", 6}, LengthCase{"6AFF", 2},
    LengthCase{"6844332211", 5}, LengthCase{"C8080000", 4}, LengthCase{"C20800", 3},
    LengthCase{"CD2E", 2}, LengthCase{"9A443322113300", 7}, LengthCase{"EA443322113300", 7},
    // segment prefixes and memory offsets
    LengthCase{"64A100000000", 6}, LengthCase{"64A300000000", 6}, LengthCase{"A144332211", 5},
    LengthCase{"66A144332211", 6}, LengthCase{"67A14433", 4}, LengthCase{"64890D00000000", 7},
    // ModRM, SIB and displacements
    LengthCase{"8B0424", 3}, LengthCase{"8B442404", 4}, LengthCase{"8B048D44332211", 7},
    LengthCase{"8B0C2544332211", 7}, LengthCase{"8B4500", 3}, LengthCase{"8B8500010000", 6},
    LengthCase{"8B0544332211", 6}, LengthCase{"8BB42480000000", 7}, LengthCase{"C40424", 3},
    LengthCase{"678B4706", 4}, LengthCase{"678B064433", 5},
    // immediates chosen by operand size and group
    LengthCase{"C744240444332211", 8}, LengthCase{"66C74424043412", 7},
    LengthCase{"6605" "3412", 4}, LengthCase{"F6C101", 3}, LengthCase{"F6D1", 2},
    LengthCase{"F7C144332211", 6}, LengthCase{"F7D1", 2}, LengthCase{"66F7C13412", 5},
    LengthCase{"69442404E8030000", 8}, LengthCase{"6BC003", 3},
    // two- and three-byte opcodes, lock and rep
    LengthCase{"0FB6442404", 5}, LengthCase{"0FAFC1", 3}, LengthCase{"0FBAE005", 4},
    LengthCase{"F00FC101", 4}, LengthCase{"F0FF01", 3}, LengthCase{"F3AB", 2},
    LengthCase{"F30F2A442404", 6}, LengthCase{"660F3A0FC108", 6}, LengthCase{"660F3800C1", 5},
    LengthCase{"0F31", 2}, LengthCase{"0FA2", 2}, LengthCase{"0F1F440000", 5},
    LengthCase{"DB442404", 4}, LengthCase{"D9EE", 2},
    // branches, with a branch hint
    LengthCase{"7405", 2}, LengthCase{"2E7405", 3}, LengthCase{"0F8405000000", 6},
    LengthCase{"E905000000", 5}, LengthCase{"E3FE", 2},
    // refused: VEX, 3DNow!, undefined, control registers, 16-bit branches,
    // CX loops, bnd jumps, too many prefixes
    LengthCase{"C5F877", 0}, LengthCase{"0F0FC1B4", 0}, LengthCase{"0F04", 0},
    LengthCase{"0F20C0", 0}, LengthCase{"66E80500", 0}, LengthCase{"67E305", 0},
    LengthCase{"F2E905000000", 0}, LengthCase{"666666666666666666666666666666" "90", 0},
    // refused: xbegin (a relative branch in the C7 group) and xabort; EVEX
    // and XOP, which take the place of bound and pop r/m; group members and
    // register operands that do not exist
    LengthCase{"C7F805000000", 0}, LengthCase{"66C7F80500", 0}, LengthCase{"C6F801", 0},
    LengthCase{"C74C240401000000", 0}, LengthCase{"62F17C481000", 0}, LengthCase{"8FE878C0C101", 0},
    LengthCase{"8FC8", 0}, LengthCase{"8DC0", 0}, LengthCase{"FED0", 0}, LengthCase{"FFF8", 0},
    LengthCase{"FF38", 0}, LengthCase{"FFD8", 0}, LengthCase{"FFE8", 0}, LengthCase{"8EC8", 0},
    LengthCase{"8CF0", 0}, LengthCase{"8E30", 0},
    // ... while their valid neighbours decode
    LengthCase{"627504", 3}, LengthCase{"8F4508", 3}, LengthCase{"8FC0", 2}, LengthCase{"FEC8", 2},
    LengthCase{"FF18", 2}, LengthCase{"FF28", 2}, LengthCase{"8ED8", 2}, LengthCase{"8CC8", 2},
    // lock only before a read-modify-write of memory
    LengthCase{"F00101", 3}, LengthCase{"F0830101", 4}, LengthCase{"F0870E", 3},
    LengthCase{"F00FB10E", 4}, LengthCase{"F00FC70E", 4}, LengthCase{"F00FBA2E05", 5},
    LengthCase{"F0F71E", 3}, LengthCase{"F0FE0E", 3}, LengthCase{"66F00FC101", 5},
    LengthCase{"F090", 0}, LengthCase{"F08901", 0}, LengthCase{"F001C8", 0}, LengthCase{"F0FFC0", 0},
    LengthCase{"F00FC1C1", 0}, LengthCase{"F0833901", 0}, LengthCase{"F00FBA2605", 0},
    LengthCase{"F0F70E01000000", 0}, LengthCase{"F00FC736", 0}));

// The instructions compiled functions start with are never refused.
TEST(Decoder, DecodesEveryPrologueForm) {
  for (const fixture::PrologueForm& form : fixture::kPrologueForms) {
    auto bytes = Hex(form.bytes);
    const std::size_t encoded = bytes.size();
    bytes.resize(32, 0xCC);
    const auto insn = DecodeInstruction(bytes.data(), bytes.size());
    ASSERT_TRUE(insn.has_value()) << form.name;
    EXPECT_EQ(insn->length, encoded) << form.name;
  }
}

TEST(Decoder, RefusesTruncatedInstructions) {
  const auto bytes = Hex("8B442404");
  EXPECT_FALSE(DecodeInstruction(bytes.data(), 3).has_value());
  EXPECT_FALSE(DecodeInstruction(bytes.data(), 0).has_value());
  EXPECT_TRUE(DecodeInstruction(bytes.data(), 4).has_value());
}

struct BranchCase {
  const char* bytes;
  Branch branch;
  int rel_size;
  bool ends_flow;
};

class DecoderBranch : public testing::TestWithParam<BranchCase> {};

TEST_P(DecoderBranch, ClassifiesControlFlow) {
  auto bytes = Hex(GetParam().bytes);
  bytes.resize(16, 0x90);
  const auto insn = DecodeInstruction(bytes.data(), bytes.size());
  ASSERT_TRUE(insn.has_value());
  EXPECT_EQ(insn->branch, GetParam().branch);
  EXPECT_EQ(insn->rel_size, GetParam().rel_size);
  EXPECT_EQ(insn->ends_flow, GetParam().ends_flow);
}

INSTANTIATE_TEST_SUITE_P(Forms, DecoderBranch, testing::Values(
    BranchCase{"7405", Branch::Conditional, 1, false},
    BranchCase{"0F8405000000", Branch::Conditional, 4, false},
    BranchCase{"EB05", Branch::Jump, 1, true},
    BranchCase{"E905000000", Branch::Jump, 4, true},
    BranchCase{"E805000000", Branch::Call, 4, false},
    BranchCase{"E205", Branch::CountLoop, 1, false},
    BranchCase{"E305", Branch::CountLoop, 1, false},
    BranchCase{"C3", Branch::None, 0, true},
    BranchCase{"C21000", Branch::None, 0, true},
    BranchCase{"FFE0", Branch::None, 0, true},            // jmp eax
    BranchCase{"FF2544332211", Branch::None, 0, true},    // jmp [cell]
    BranchCase{"FF1544332211", Branch::None, 0, false},   // call [cell]
    BranchCase{"CC", Branch::None, 0, true},
    BranchCase{"0F0B", Branch::None, 0, true}));

TEST(Decoder, ComputesBranchTargets) {
  const auto bytes = Hex("74FE E9FBFFFFFF");
  const auto short_jcc = DecodeInstruction(bytes.data(), bytes.size());
  const auto near_jmp = DecodeInstruction(bytes.data() + 2, bytes.size() - 2);
  ASSERT_TRUE(short_jcc && near_jmp);
  const auto base = reinterpret_cast<std::uintptr_t>(bytes.data());
  EXPECT_EQ(short_jcc->Target(bytes.data()), base);        // jumps to itself
  EXPECT_EQ(near_jmp->Target(bytes.data() + 2), base + 2);  // likewise
}

// ------------------------------------------------------------ relocation

// Relocates `hex` from a buffer padded with int3, as a linker pads functions,
// for a trampoline 256 MiB away.
struct Relocated {
  std::vector<std::uint8_t> code;
  std::uintptr_t trampoline;
  Relocation result;
  explicit Relocated(const char* hex) : code(Hex(hex)) {
    code.resize(64, 0xCC);
    trampoline = reinterpret_cast<std::uintptr_t>(code.data()) + 0x10000000;
    result = Relocate(code.data(), code.size(), trampoline);
  }
  std::uintptr_t at(std::size_t offset) const {
    return reinterpret_cast<std::uintptr_t>(code.data()) + offset;
  }
  // Destination of the relative branch at a trampoline offset, as it will
  // run from the trampoline's address.
  std::uintptr_t TargetInTrampoline(std::size_t offset) const {
    const auto insn = DecodeInstruction(result.code.data() + offset, result.size - offset);
    EXPECT_TRUE(insn && insn->branch != Branch::None);
    const std::uint8_t* local = result.code.data() + offset;
    return trampoline + offset + (insn->Target(local) - reinterpret_cast<std::uintptr_t>(local));
  }
};

TEST(Relocate, WidensShortConditionalAndJumpsBack) {
  // test ecx, ecx / jz +4 / lea eax, [ecx+3] / ret / mov eax, -1 / ret
  Relocated r("85C9 7404 8D4103 C3 B8FFFFFFFF C3");
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.result.moved, 7u);
  const auto expected_head = Hex("85C9 0F84");
  ASSERT_EQ(r.result.size, 2u + 6u + 3u + 5u);
  EXPECT_EQ(std::memcmp(r.result.code.data(), expected_head.data(), expected_head.size()), 0);
  EXPECT_EQ(r.TargetInTrampoline(2), r.at(8));  // the jz still reaches "mov eax, -1"
  EXPECT_EQ(std::memcmp(r.result.code.data() + 8, r.code.data() + 4, 3), 0);
  EXPECT_EQ(r.result.code[11], 0xE9);
  EXPECT_EQ(r.TargetInTrampoline(11), r.at(7));  // back to "ret"
  // Each original instruction maps to its copy and back.
  EXPECT_EQ(r.result.TrampolineOffsetOf(r.at(4)), 8u);
  EXPECT_EQ(r.result.OriginalAt(8), r.at(4));
  EXPECT_EQ(r.result.OriginalAt(11), r.at(7));
  EXPECT_FALSE(r.result.TrampolineOffsetOf(r.at(3)).has_value());  // inside an instruction
}

TEST(Relocate, ExpandsLoopIntoThreeBranches) {
  // loop +6 / mov eax, -1 / ret / lea eax, [ecx+10] / ret
  Relocated r("E206 B8FFFFFFFF C3 8D410A C3");
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.result.moved, 7u);
  // loop +2 / jmp +5 / jmp target / mov eax, -1 / jmp back
  EXPECT_EQ(r.result.code[0], 0xE2);
  EXPECT_EQ(r.result.code[1], 2);
  EXPECT_EQ(r.result.code[2], 0xEB);
  EXPECT_EQ(r.result.code[3], 5);
  EXPECT_EQ(r.TargetInTrampoline(4), r.at(8));
  EXPECT_EQ(r.TargetInTrampoline(14), r.at(7));
  // A thread stopped on either inner jump continues where that jump leads.
  EXPECT_EQ(r.result.OriginalAt(2), r.at(2));
  EXPECT_EQ(r.result.OriginalAt(4), r.at(8));
  EXPECT_EQ(r.result.OriginalAt(9), r.at(2));
}

// A relative branch among the moved bytes, re-aimed so that it reaches the
// same place from the trampoline, which lies far from the function.
struct RebaseCase {
  const char* name;
  const char* bytes;
  std::size_t at;       // trampoline offset of the re-aimed branch
  const char* opcode;   // its opcode bytes there
  std::int64_t lands;   // its destination, as an offset from the function start
};

class RelocateRebase : public testing::TestWithParam<RebaseCase> {};

TEST_P(RelocateRebase, BranchLandsWhereItDidFromTheFunction) {
  const RebaseCase& c = GetParam();
  Relocated r(c.bytes);
  ASSERT_TRUE(r.result);
  const auto opcode = Hex(c.opcode);
  EXPECT_EQ(std::memcmp(r.result.code.data() + c.at, opcode.data(), opcode.size()), 0);
  EXPECT_EQ(r.TargetInTrampoline(c.at), r.at(0) + static_cast<std::uintptr_t>(c.lands));
  EXPECT_EQ(r.TargetInTrampoline(r.result.size - 5), r.at(r.result.moved)) << "jump back";
}

INSTANTIATE_TEST_SUITE_P(Cases, RelocateRebase, testing::Values(
    RebaseCase{"call_first", "E800010000 C3", 0, "E8", 5 + 0x100},
    RebaseCase{"call_after_push", "55 E8FC000000 5D C3", 1, "E8", 6 + 0xFC},
    RebaseCase{"jmp_near_forward", "31C0 E902000000 0F0B 8D4106 C3", 2, "E9", 9},
    RebaseCase{"jmp_near_backward", "31C0 E9F0FFFFFF", 2, "E9", 7 - 0x10},
    RebaseCase{"jcc_near", "85C9 0F8404000000 8D4104 C3", 2, "0F84", 12},
    RebaseCase{"call_far_away", "E800000010 C3", 0, "E8", 5 + 0x10000000}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  const char* bytes;
  RelocateError error;
  std::size_t at;  // offset of the refused instruction
};

class RelocateRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(RelocateRefusal, ProducesNoTrampolineAndNamesTheInstruction) {
  Relocated r(GetParam().bytes);
  EXPECT_EQ(r.result.error, GetParam().error);
  EXPECT_EQ(r.result.refused_at, GetParam().at);
  EXPECT_EQ(r.result.size, 0u);
  EXPECT_FALSE(r.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, RelocateRefusal, testing::Values(
    RefusalCase{"ret", "C3", RelocateError::TooShort, 0},
    RefusalCase{"xor_ret", "31C0 C3", RelocateError::TooShort, 2},
    RefusalCase{"jmp_register", "FFE0", RelocateError::TooShort, 0},
    RefusalCase{"short_jump_first", "31C0 EB10", RelocateError::TooShort, 2},
    RefusalCase{"vex", "C5F877 C3", RelocateError::UnknownInstruction, 0},
    RefusalCase{"three_d_now", "0F0FC1B4 C3", RelocateError::UnknownInstruction, 0},
    RefusalCase{"unknown_second", "55 C5F877 C3", RelocateError::UnknownInstruction, 1},
    RefusalCase{"moved_branch_into_moved", "85C9 7400 40 C3", RelocateError::JumpIntoMovedRange,
                2},
    RefusalCase{"loop_back_after", "31C0 40 39C8 7CFB C3", RelocateError::JumpIntoMovedRange, 5},
    RefusalCase{"jump_to_start_after", "31C0 404040 EBF9", RelocateError::JumpIntoMovedRange, 5},
    // the sweep goes on past a ret that an earlier jnz jumps over
    RefusalCase{"back_jump_behind_ret", "55 89E5 85C9 7503 5D C3 90 EBF5",
                RelocateError::JumpIntoMovedRange, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Relocate, AcceptsRecursionAndJumpsToTheEnd) {
  // call to the start is recursion, reached through the detour like any call
  EXPECT_TRUE(Relocated("55 89E5 E8F8FFFFFF 5D C3").result);
  // a jump to the first byte after the moved ones
  EXPECT_TRUE(Relocated("31C0 4840 EB02 0F0B 8D4105 C3").result);
  // a ret ends the sweep, also as the last moved instruction: the bytes
  // after it belong to another function
  EXPECT_TRUE(Relocated("55 89E5 5D C3 EBFA").result);
  EXPECT_TRUE(Relocated("55 89E5 85C9 5D C3 EBF8").result);
}

}  // namespace
