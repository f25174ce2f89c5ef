#pragma once
// The scan loop shared by the vector widths of FindPattern. Included by one
// translation unit per width, each compiled for its own instruction set, so
// everything here has internal linkage and uses no library templates.
#include <cstddef>
#include <cstdint>

namespace tarnivelle::utils::pattern_scan {

// A parsed pattern over one range. `fixed[i]` is 1 where byte i must equal
// `values[i]`. The range holds at least `pattern_length` bytes and the
// pattern at least one fixed byte; `first_fixed` and `last_fixed` are its
// first and last fixed positions.
struct ScanRequest {
  const std::uint8_t* data;
  std::size_t length;
  const std::uint8_t* values;
  const std::uint8_t* fixed;
  std::size_t pattern_length;
  std::size_t first_fixed;
  std::size_t last_fixed;
  std::int32_t match_index;  // >= 0
};

inline constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);

std::size_t ScanSse2(const ScanRequest& request);
std::size_t ScanAvx2(const ScanRequest& request);

namespace {

// Counts full matches at candidate positions and tells which one qualifies.
class MatchCounter {
 public:
  explicit MatchCounter(const ScanRequest& request) : r_(request) {}

  bool Qualifies(std::size_t position) {
    const std::uint8_t* at = r_.data + position;
    for (std::size_t i = r_.first_fixed; i <= r_.last_fixed; ++i) {
      if (r_.fixed[i] && at[i] != r_.values[i]) return false;
    }
    if (skipped_ == r_.match_index) return true;
    ++skipped_;
    return false;
  }

 private:
  const ScanRequest& r_;
  std::int32_t skipped_ = 0;
};

// Candidates are the positions whose first and last fixed bytes both match,
// found a block of four vectors at a time; each is then checked in full, in
// ascending order, so the result is exactly that of a byte-by-byte scan.
// Ops supplies kWidth, Splat, Load, Candidates (both anchor bytes equal),
// Any (a set byte in any of four vectors) and Bits (one bit per position).
// Both anchors are tested at once: a block then holds a candidate about once
// in a thousand on random bytes, so the branch is predictable, whereas one
// anchor alone passes about one block in five, each a likely misprediction
// that costs more than the second compare saves.
template <class Ops>
std::size_t Scan(const ScanRequest& r) {
  constexpr std::size_t kWidth = Ops::kWidth;
  constexpr std::size_t kBlock = 4 * kWidth;
  const std::size_t last = r.length - r.pattern_length;
  const std::size_t a1 = r.first_fixed;
  const std::size_t a2 = r.last_fixed;
  const auto v1 = Ops::Splat(r.values[a1]);
  const auto v2 = Ops::Splat(r.values[a2]);
  MatchCounter counter(r);

  std::size_t p = 0;
  // Reads of a block reach data[p + a2 + kBlock - 1], which must lie in range.
  while (p <= last && p + a2 + kBlock <= r.length) {
    const std::uint8_t* d = r.data + p;
    const auto c0 = Ops::Candidates(Ops::Load(d + a1), Ops::Load(d + a2), v1, v2);
    const auto c1 = Ops::Candidates(Ops::Load(d + a1 + kWidth), Ops::Load(d + a2 + kWidth), v1, v2);
    const auto c2 =
        Ops::Candidates(Ops::Load(d + a1 + 2 * kWidth), Ops::Load(d + a2 + 2 * kWidth), v1, v2);
    const auto c3 =
        Ops::Candidates(Ops::Load(d + a1 + 3 * kWidth), Ops::Load(d + a2 + 3 * kWidth), v1, v2);
    if (Ops::Any(c0, c1, c2, c3)) {
      const std::uint32_t masks[4] = {Ops::Bits(c0), Ops::Bits(c1), Ops::Bits(c2), Ops::Bits(c3)};
      for (std::size_t k = 0; k < 4; ++k) {
        for (std::uint32_t bits = masks[k]; bits != 0; bits &= bits - 1) {
          const std::size_t position = p + k * kWidth + static_cast<std::size_t>(__builtin_ctz(bits));
          if (position > last) return kNoMatch;
          if (counter.Qualifies(position)) return position;
        }
      }
    }
    p += kBlock;
  }
  for (; p <= last; ++p) {
    if (r.data[p + a1] == r.values[a1] && r.data[p + a2] == r.values[a2] && counter.Qualifies(p)) {
      return p;
    }
  }
  return kNoMatch;
}

}  // namespace
}  // namespace tarnivelle::utils::pattern_scan
