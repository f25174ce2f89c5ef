#include "intercept/code_writes.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "intercept/fault_injection.h"
#include "intercept/relocator.h"

namespace tarnivelle::intercept {
namespace {

constexpr std::uintptr_t kBlock = 8;
// "jmp $": a thread entering while the rest of the entry is written waits
// on it instead of running half-written code.
constexpr std::uint8_t kSpin[2] = {0xEB, 0xFE};

std::atomic<testing::WriteObserver> g_observer{nullptr};

void Observe(const void* address, std::size_t size) {
  if (auto observer = g_observer.load(std::memory_order_acquire)) observer(address, size);
}

// Puts `n` bytes at `at`, all inside one aligned 8-byte block, with one
// locked store of the whole block; the block's other bytes keep their values.
void StoreInBlock(std::uint8_t* at, const std::uint8_t* bytes, std::size_t n) {
  const auto address = reinterpret_cast<std::uintptr_t>(at);
  auto* block = reinterpret_cast<std::uint64_t*>(address & ~(kBlock - 1));
  const std::size_t offset = address & (kBlock - 1);
  std::uint64_t old = __atomic_load_n(block, __ATOMIC_ACQUIRE);
  std::uint64_t wanted = 0;
  do {
    wanted = old;
    std::memcpy(reinterpret_cast<std::uint8_t*>(&wanted) + offset, bytes, n);
  } while (!__atomic_compare_exchange_n(block, &old, wanted, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_ACQUIRE));
  Observe(block, kBlock);
}

// Puts the first two bytes of an entry with one store. Where they straddle
// two blocks, a locked exchange of the unaligned pair is still one store.
void StorePair(std::uint8_t* at, const std::uint8_t* bytes) {
  if ((reinterpret_cast<std::uintptr_t>(at) & (kBlock - 1)) != kBlock - 1) {
    StoreInBlock(at, bytes, 2);
    return;
  }
  std::uint16_t wanted = 0;
  std::memcpy(&wanted, bytes, sizeof(wanted));
  __atomic_exchange_n(reinterpret_cast<std::uint16_t*>(at), wanted, __ATOMIC_SEQ_CST);
  Observe(at, sizeof(wanted));
}

}  // namespace

void testing::ObserveCommitWrites(WriteObserver observer) {
  g_observer.store(observer, std::memory_order_release);
}

void StoreBytes(void* at, const void* bytes, std::size_t n) {
  if (n == 0) return;
  std::memcpy(at, bytes, n);
  Observe(at, n);
}

void StorePointer(void** at, void* value) {
  __atomic_store_n(at, value, __ATOMIC_RELEASE);
  Observe(at, sizeof(value));
}

void ReplaceEntry(std::uint8_t* code, const std::uint8_t* image, std::size_t n, bool to_jump) {
  // The bytes past the jump are not reached from the entry while it holds
  // the jump, so they change while it does: after it goes in, before it
  // comes out.
  const std::size_t offset = reinterpret_cast<std::uintptr_t>(code) & (kBlock - 1);
  if (offset + kJumpSize <= kBlock) {
    const std::size_t head = std::min(n, kBlock - offset);
    if (!to_jump) StoreBytes(code + head, image + head, n - head);
    StoreInBlock(code, image, head);
    if (to_jump) StoreBytes(code + head, image + head, n - head);
    return;
  }
  // The jump would straddle two blocks: park entering threads on a jump to
  // itself, write everything behind it, then release them.
  StorePair(code, kSpin);
  StoreBytes(code + sizeof(kSpin), image + sizeof(kSpin), n - sizeof(kSpin));
  StorePair(code, image);
}

}  // namespace tarnivelle::intercept
