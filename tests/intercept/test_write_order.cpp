// What a thread that was not named for the transaction could meet when it
// enters a function while the commit writes: the commit is recorded store by
// store, and after every store the entry must hold the old code, the whole
// jump or a jump to itself that waits for the rest, and a jump to the detour
// may only be seen once the trampoline and the caller's pointer are complete.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "intercept/fault_injection.h"
#include "passthrough.h"
#include "support.h"

namespace {

using namespace fixture;
namespace testing_seam = tarnivelle::intercept::testing;

struct Moment {
  std::array<std::uint8_t, 16> entry;
  void* pointer;
  std::array<std::uint8_t, 16> behind_pointer;  // the bytes the pointer names
  const void* store;
  std::size_t store_size;
};

constexpr int kMaxMoments = 64;
Moment g_moments[kMaxMoments];
int g_moment_count = 0;
const std::uint8_t* g_entry = nullptr;

// Runs inside the commit: copies only, no allocation.
void Record(const void* address, std::size_t size) {
  if (g_moment_count == kMaxMoments) return;
  Moment& m = g_moments[g_moment_count++];
  std::memcpy(m.entry.data(), g_entry, m.entry.size());
  m.pointer = g_real;
  std::memcpy(m.behind_pointer.data(), g_real, m.behind_pointer.size());
  m.store = address;
  m.store_size = size;
}

LONG RecordedTransact(bool attach, const std::uint8_t* entry) {
  g_entry = entry;
  g_moment_count = 0;
  testing_seam::ObserveCommitWrites(&Record);
  const LONG error = Transact(attach, reinterpret_cast<void*>(&CdeclDetour));
  testing_seam::ObserveCommitWrites(nullptr);
  return error;
}

enum class Entry { Old, Jump, Spin, Torn };

struct WriteCase {
  const char* name;
  const char* bytes;     // a cdecl int(int) function
  int (*expect)(int x);
  std::size_t offset;    // of the function from a 16-byte boundary
  std::size_t moved;     // bytes the jump displaces
  bool one_store;        // the jump fits in one aligned 8-byte block
};

class WriteOrder : public testing::TestWithParam<WriteCase> {
 protected:
  void SetUp() override {
    const WriteCase& c = GetParam();
    auto bytes = Hex(c.bytes);
    bytes.insert(bytes.begin(), c.offset, 0xCC);
    code_ = std::make_unique<ExecutableCode>(bytes);
    fn_ = code_->get() + c.offset;
    original_ = Snapshot(fn_, c.moved);
  }

  Entry Classify(const std::array<std::uint8_t, 16>& entry) const {
    const std::size_t moved = GetParam().moved;
    if (std::memcmp(entry.data(), original_.data(), moved) == 0) return Entry::Old;
    if (entry[0] == 0xEB && entry[1] == 0xFE) return Entry::Spin;
    if (PatchTarget(entry.data()) != nullptr &&
        std::memcmp(entry.data(), jump_.data(), kJump) == 0) {
      return Entry::Jump;
    }
    return Entry::Torn;
  }

  static constexpr std::size_t kJump = 5;
  std::unique_ptr<ExecutableCode> code_;
  std::uint8_t* fn_ = nullptr;
  std::vector<std::uint8_t> original_;
  std::vector<std::uint8_t> jump_;  // the entry's first bytes once attached
};

TEST_P(WriteOrder, EnteringThreadSeesOldCodeOrTheWholeJump) {
  const WriteCase& c = GetParam();
  g_real = fn_;
  g_hits = 0;

  ASSERT_EQ(RecordedTransact(true, fn_), NO_ERROR);
  void* const trampoline = g_real;
  const auto trampoline_bytes = Snapshot(trampoline, 16);
  jump_ = Snapshot(fn_, kJump);
  ASSERT_EQ(PatchTarget(fn_), reinterpret_cast<void*>(&CdeclDetour));
  for (std::size_t i = kJump; i < c.moved; ++i) EXPECT_EQ(fn_[i], 0xCC) << "tail byte " << i;
  ASSERT_GT(g_moment_count, 0);
  ASSERT_LT(g_moment_count, kMaxMoments);
  int jump_stores = 0;
  for (int i = 0; i < g_moment_count; ++i) {
    const Moment& m = g_moments[i];
    const Entry entry = Classify(m.entry);
    EXPECT_NE(entry, Entry::Torn) << "attach, after store " << i;
    if (entry == Entry::Jump) {
      EXPECT_EQ(m.pointer, trampoline) << "jump seen before the pointer, store " << i;
      EXPECT_TRUE(std::equal(m.behind_pointer.begin(), m.behind_pointer.end(),
                             trampoline_bytes.begin()))
          << "jump seen before the trampoline was complete, store " << i;
    }
    if (c.one_store) {
      EXPECT_NE(entry, Entry::Spin);
    }
    const bool became_jump =
        entry == Entry::Jump && (i == 0 || Classify(g_moments[i - 1].entry) != Entry::Jump);
    if (became_jump && c.one_store) {
      ++jump_stores;
      const auto at = reinterpret_cast<std::uintptr_t>(m.store);
      EXPECT_EQ(at % 8, 0u) << "one aligned store puts the jump in";
      EXPECT_EQ(m.store_size, 8u);
      EXPECT_LE(at, reinterpret_cast<std::uintptr_t>(fn_));
      EXPECT_GE(at + m.store_size, reinterpret_cast<std::uintptr_t>(fn_) + kJump);
    }
  }
  if (c.one_store) {
    EXPECT_EQ(jump_stores, 1);
  }
  EXPECT_EQ(reinterpret_cast<Cdecl>(fn_)(4), c.expect(4));
  EXPECT_EQ(g_hits, 1);

  ASSERT_EQ(RecordedTransact(false, fn_), NO_ERROR);
  EXPECT_EQ(g_real, fn_);
  EXPECT_EQ(Snapshot(fn_, c.moved), original_);
  ASSERT_GT(g_moment_count, 0);
  for (int i = 0; i < g_moment_count; ++i) {
    const Moment& m = g_moments[i];
    const Entry entry = Classify(m.entry);
    EXPECT_NE(entry, Entry::Torn) << "detach, after store " << i;
    if (entry == Entry::Jump) {
      EXPECT_EQ(m.pointer, trampoline) << "pointer given back while the jump stands, store " << i;
    }
  }
  EXPECT_EQ(reinterpret_cast<Cdecl>(fn_)(4), c.expect(4));
  EXPECT_EQ(g_hits, 1);
}

constexpr const char* kHotPatchBytes = "8BFF 55 8BEC 8B4508 83C00B 5D C3";   // x + 11
constexpr const char* kFrameBytes = "55 8BEC 83EC10 8B4508 8945FC 0345FC C9 C3";  // 2x

INSTANTIATE_TEST_SUITE_P(Cases, WriteOrder, testing::Values(
    WriteCase{"Aligned", kHotPatchBytes, [](int x) { return x + 11; }, 0, 5, true},
    WriteCase{"AlignedWithTail", kFrameBytes, [](int x) { return 2 * x; }, 0, 6, true},
    WriteCase{"TailPastTheBlock", kFrameBytes, [](int x) { return 2 * x; }, 3, 6, true},
    WriteCase{"AcrossABlock", kFrameBytes, [](int x) { return 2 * x; }, 5, 6, false},
    WriteCase{"SpinAcrossABlock", kHotPatchBytes, [](int x) { return x + 11; }, 7, 5, false},
    WriteCase{"AcrossALine", kFrameBytes, [](int x) { return 2 * x; }, 13, 6, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
