#pragma once
// One bit per object index, tested on every script call the game makes:
// without a lock, without a branch into a hash table. Only one thread sets
// bits (the game thread, which owns the hook tables); any thread may test.
// A bit, once set, stays set until the whole table is cleared.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarnivelle {

class IndexBits {
 public:
  IndexBits() = default;
  IndexBits(const IndexBits&) = delete;
  IndexBits& operator=(const IndexBits&) = delete;

  bool Test(std::int32_t index) const noexcept {
    const Word* table = table_.load(std::memory_order_acquire);
    const auto bit = static_cast<std::uint32_t>(index);  // a negative index is out of range
    return bit < table[0].load(std::memory_order_relaxed) &&
           ((table[1 + bit / 32].load(std::memory_order_relaxed) >> (bit % 32)) & 1u) != 0;
  }

  // Sets the index's bit. A table too small for it is replaced by one of at
  // least `expected` bits (the object table's size), and at least twice as
  // large as before.
  void Set(std::int32_t index, std::int32_t expected);
  // Clears every bit; the table keeps its size.
  void Clear();

 private:
  using Word = std::atomic<std::uint32_t>;  // [0]: the number of bits, then the bits

  static inline Word kEmpty[1] = {};

  std::atomic<Word*> table_{kEmpty};
  // Every table made. A reader may still be testing an older one, so none is
  // freed before the process ends; growth by doubling keeps them all together
  // under twice the size of the last.
  std::vector<std::unique_ptr<Word[]>> tables_;
};

}  // namespace tarnivelle
