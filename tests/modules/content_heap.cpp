/*
 * Replaces the global operator new and delete so that every block is counted as it is handed out
 * and freed. Take allocates with malloc, adds the block's measured size to the live total, raises
 * the peak and counts the allocation. Give subtracts that same measured size before freeing.
 * Heap() reads the four counters, and ResetHeapPeak lowers the peak to the current live total.
 */
#include "modules/content_heap.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> allocated{0};

void* Take(std::size_t size) {
  // A zero-byte request asks malloc for one byte, so new never gets the null that malloc(0) may
  // return and then throws.
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) return nullptr;
  // Both Take and Give count _msize rather than the requested size, so every free subtracts
  // exactly what its allocation added.
  const std::size_t bytes = _msize(block);
  const std::size_t now = live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  std::size_t high = peak.load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads high, so the loop ends once another thread has stored
  // a peak at least as large as now.
  while (now > high && !peak.compare_exchange_weak(high, now, std::memory_order_relaxed)) {
  }
  allocations.fetch_add(1, std::memory_order_relaxed);
  allocated.fetch_add(bytes, std::memory_order_relaxed);
  return block;
}

void Give(void* block) noexcept {
  if (block == nullptr) return;
  live.fetch_sub(_msize(block), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

namespace contenttest {

HeapCount Heap() {
  return {live.load(), peak.load(), allocations.load(), allocated.load()};
}

void ResetHeapPeak() { peak.store(live.load()); }

}  // namespace contenttest

void* operator new(std::size_t size) {
  if (void* block = Take(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void operator delete(void* block) noexcept { Give(block); }
void operator delete[](void* block) noexcept { Give(block); }
// The sized forms ignore the size they are given because Give measures the block itself.
void operator delete(void* block, std::size_t) noexcept { Give(block); }
void operator delete[](void* block, std::size_t) noexcept { Give(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Give(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Give(block); }
