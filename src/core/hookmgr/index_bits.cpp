/*
 * Grows and clears the bit table that IndexBits::Test reads without a lock. Set copies the old
 * words into a new table before publishing it with a release store, so a reader sees either the
 * old table or the complete new one.
 */
#include "core/hookmgr/index_bits.h"

#include <algorithm>

namespace tarnivelle {

void IndexBits::Set(std::int32_t index, std::int32_t expected) {
  if (index < 0) return;
  const auto bit = static_cast<std::uint32_t>(index);
  Word* table = table_.load(std::memory_order_relaxed);
  const std::uint32_t size = table[0].load(std::memory_order_relaxed);
  if (bit >= size) {
    // For example, size 64, bit 100 and expected 80 give max(101, 80, 128) = 128 bits, which is 4
    // words.
    const std::uint32_t wanted = std::max({bit + 1, static_cast<std::uint32_t>(std::max(expected, 0)), size * 2});
    const std::uint32_t words = (wanted + 31) / 32;
    auto grown = std::make_unique<Word[]>(1 + words);  // zeroed
    grown[0].store(words * 32, std::memory_order_relaxed);
    // Sizes are always multiples of 32, so size / 32 counts every old word.
    for (std::uint32_t i = 1; i <= size / 32; ++i) grown[i].store(table[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    table = grown.get();
    tables_.push_back(std::move(grown));
    table_.store(table, std::memory_order_release);
  }
  Word& word = table[1 + bit / 32];
  word.store(word.load(std::memory_order_relaxed) | (1u << (bit % 32)), std::memory_order_release);
}

void IndexBits::Clear() {
  Word* table = table_.load(std::memory_order_relaxed);
  const std::uint32_t words = table[0].load(std::memory_order_relaxed) / 32;
  for (std::uint32_t i = 1; i <= words; ++i) table[i].store(0, std::memory_order_release);
}

}  // namespace tarnivelle
