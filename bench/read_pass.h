#pragma once
// The baseline of the pattern-scan benchmarks: one SSE2 read of every byte,
// four vectors at a time, the limit any scan of the same bytes can reach.
// `data` is 16-byte aligned and `size` a multiple of 64.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

// The system only promises 4-byte stack alignment on entry on 32-bit Windows.
__attribute__((force_align_arg_pointer, noinline)) inline int OrReduce(const std::uint8_t* data, std::size_t size) {
  __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
  for (std::size_t i = 0; i < size; i += 64) {
    a = _mm_or_si128(a, _mm_load_si128(reinterpret_cast<const __m128i*>(data + i)));
    b = _mm_or_si128(b, _mm_load_si128(reinterpret_cast<const __m128i*>(data + i + 16)));
    c = _mm_or_si128(c, _mm_load_si128(reinterpret_cast<const __m128i*>(data + i + 32)));
    d = _mm_or_si128(d, _mm_load_si128(reinterpret_cast<const __m128i*>(data + i + 48)));
  }
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
}
