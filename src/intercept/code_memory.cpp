/*
 * Memory services for interception: ReadableBytes walks VirtualQuery regions forward from an
 * address, ProtectionSet records each VirtualProtect it applies and undoes them newest first when
 * destroyed, and TrampolinePool carves 64 KiB executable chunks into slots, handing out unused
 * slots in address order and a released slot only once more than kReuseDelay are waiting.
 */
#include "intercept/code_memory.h"

namespace tarnivelle::intercept {
namespace {

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kExecutable = PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr std::size_t kChunkSize = 64 * 1024;

}  // namespace

std::size_t ReadableBytes(const void* address, std::size_t cap, bool executable) {
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  std::uintptr_t at = start;
  const DWORD wanted = executable ? kExecutable : kReadable;
  while (at - start < cap) {
    MEMORY_BASIC_INFORMATION info{};
    // Each region is tested at its start and then skipped whole; an uncommitted, guard, no-access
    // or wrongly protected region ends the count.
    if (VirtualQuery(reinterpret_cast<const void*>(at), &info, sizeof(info)) == 0) break;
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0 ||
        (info.Protect & wanted) == 0) {
      break;
    }
    const auto end = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (end <= at) break;  // wrapped at the top of the address space
    at = end;
  }
  const std::size_t n = at - start;
  // The last region can run past cap, so the total is clipped: an address 100 bytes before its
  // region's end with cap 32 gives 100, returned as 32.
  return n < cap ? n : cap;
}

ProtectionSet::~ProtectionSet() {
  for (auto it = lifted_.rbegin(); it != lifted_.rend(); ++it) {
    DWORD ignored = 0;
    VirtualProtect(it->address, it->size, it->previous, &ignored);
  }
}

LONG ProtectionSet::Lift(void* address, std::size_t size) {
  DWORD previous = 0;
  // Every range becomes read-write-execute whatever it was, and its old protection is saved for
  // the destructor to put back.
  if (!VirtualProtect(address, size, PAGE_EXECUTE_READWRITE, &previous)) {
    return static_cast<LONG>(GetLastError());
  }
  lifted_.push_back({address, size, previous});
  return NO_ERROR;
}

std::uint8_t* TrampolinePool::Allocate() {
  // Reuse needs 65 waiting slots, so the oldest one, taken here, has 64 later releases behind it.
  if (released_.size() > kReuseDelay) {
    std::uint8_t* slot = released_.front();
    released_.pop_front();
    return slot;
  }
  if (unused_.empty()) {
    auto* chunk = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, kChunkSize, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READ));
    if (chunk == nullptr) return nullptr;
    // A 65536-byte chunk gives 1024 slots of 64 bytes; pushed highest first, the lowest sits at
    // the back and is taken first.
    unused_.reserve(kChunkSize / kSlotSize);
    // Highest first, so slots are handed out in address order.
    for (std::size_t off = kChunkSize; off >= kSlotSize; off -= kSlotSize) {
      unused_.push_back(chunk + off - kSlotSize);
    }
  }
  std::uint8_t* slot = unused_.back();
  unused_.pop_back();
  return slot;
}

void TrampolinePool::Release(std::uint8_t* slot) { released_.push_back(slot); }

void TrampolinePool::Return(std::uint8_t* slot) { unused_.push_back(slot); }

TrampolinePool& Trampolines() {
  // Never destroyed, like the interceptions that use it.
  static TrampolinePool* pool = new TrampolinePool;
  return *pool;
}

}  // namespace tarnivelle::intercept
