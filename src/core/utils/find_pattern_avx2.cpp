// The 32-byte scan. Only this file is compiled for AVX2, and it includes no
// library code after the target switch, so no AVX2 instruction can leak
// into shared inline functions.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#pragma GCC push_options
#pragma GCC target("avx2")

#include "core/utils/find_pattern_scan.h"

namespace tarnivelle::utils::pattern_scan {
namespace {

struct Avx2Ops {
  static constexpr std::size_t kWidth = 32;
  static __m256i Splat(std::uint8_t value) { return _mm256_set1_epi8(static_cast<char>(value)); }
  static __m256i Load(const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }
  static __m256i Candidates(__m256i first, __m256i last, __m256i v1, __m256i v2) {
    return _mm256_and_si256(_mm256_cmpeq_epi8(first, v1), _mm256_cmpeq_epi8(last, v2));
  }
  static bool Any(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i all = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    return !_mm256_testz_si256(all, all);
  }
  static std::uint32_t Bits(__m256i candidates) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(candidates));
  }
};

}  // namespace

// The system only promises 4-byte stack alignment on entry.
__attribute__((force_align_arg_pointer)) std::size_t ScanAvx2(const ScanRequest& request) {
  const std::size_t result = Scan<Avx2Ops>(request);
  _mm256_zeroupper();
  return result;
}

}  // namespace tarnivelle::utils::pattern_scan

#pragma GCC pop_options
