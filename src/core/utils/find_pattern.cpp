/*
 * Parses a pattern of two characters per byte into byte values and a fixed mask, then takes its
 * first and last fixed bytes as anchors. It passes the range to the SSE2 or the AVX2 scan, chosen
 * once from what the CPU and the system support. A pattern of wildcards only needs no scan,
 * because every position matches. The position found, plus the offset, is returned cut to 32 bits.
 */
#include "core/utils/find_pattern.h"

#include <cpuid.h>
#include <emmintrin.h>

#include <vector>

#include "core/utils/find_pattern_scan.h"

namespace tarnivelle::utils {
namespace pattern_scan {
namespace {

// The 16-byte operations Scan expects; Bits gives bit k for byte k of the vector.
struct Sse2Ops {
  static constexpr std::size_t kWidth = 16;
  static __m128i Splat(std::uint8_t value) { return _mm_set1_epi8(static_cast<char>(value)); }
  static __m128i Load(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  }
  static __m128i Candidates(__m128i first, __m128i last, __m128i v1, __m128i v2) {
    return _mm_and_si128(_mm_cmpeq_epi8(first, v1), _mm_cmpeq_epi8(last, v2));
  }
  static bool Any(__m128i a, __m128i b, __m128i c, __m128i d) {
    return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0;
  }
  static std::uint32_t Bits(__m128i candidates) {
    return static_cast<std::uint32_t>(_mm_movemask_epi8(candidates));
  }
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct ParsedPattern {
  std::vector<std::uint8_t> values;
  std::vector<std::uint8_t> fixed;
};

// "??" is any byte; otherwise the pair is read as a hexadecimal number, so a
// second character that is no digit leaves the value of the first alone. A
// pair that does not begin with a digit makes the whole pattern invalid.
bool Parse(std::string_view text, ParsedPattern& out) {
  if (text.empty() || text.size() % 2 != 0) return false;
  const std::size_t count = text.size() / 2;
  out.values.assign(count, 0);
  out.fixed.assign(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const char high = text[2 * i];
    const char low = text[2 * i + 1];
    if (high == '?' && low == '?') continue;
    const int h = HexDigit(high);
    if (h < 0) return false;
    const int l = HexDigit(low);
    // "8B" gives 0x8B, "8?" gives 8 from the first digit alone, and "?8" makes the pattern
    // invalid.
    out.values[i] = static_cast<std::uint8_t>(l < 0 ? h : h * 16 + l);
    out.fixed[i] = 1;
  }
  return true;
}

bool CpuHasAvx2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  constexpr unsigned kOsxsave = 1u << 27, kAvx = 1u << 28;
  // CPUID leaf 1 must report both OSXSAVE and AVX before xgetbv may run.
  if ((ecx & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
  // The system must save the YMM registers on a thread switch.
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  // Bits 1 and 2 of XCR0 mean the system saves the XMM and YMM state; leaf 7 EBX bit 5 then
  // reports AVX2.
  if ((xcr0_low & 0x6) != 0x6) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & (1u << 5)) != 0;
}

}  // namespace

// Realigns the stack on entry, as ScanAvx2 does, because vector values spilled to the stack need
// more than the 4 bytes the system promises.
__attribute__((force_align_arg_pointer)) std::size_t ScanSse2(const ScanRequest& request) {
  return Scan<Sse2Ops>(request);
}

bool Supported(Isa isa) {
  // CPU detection runs once, on the first call; SSE2 is always reported as supported.
  static const bool avx2 = CpuHasAvx2();
  return isa == Isa::Sse2 || avx2;
}

Isa Best() { return Supported(Isa::Avx2) ? Isa::Avx2 : Isa::Sse2; }

std::uintptr_t FindPatternWith(Isa isa, std::uintptr_t start, std::size_t length,
                               std::string_view pattern, std::int32_t offset,
                               std::int32_t match_index) {
  // A null start or an empty range finds nothing, without parsing the pattern.
  if (start == 0 || length == 0) return 0;
  ParsedPattern parsed;
  if (!Parse(pattern, parsed)) return 0;
  const std::size_t pattern_length = parsed.values.size();
  // A negative match index never equals the number of skipped matches.
  if (length < pattern_length || match_index < 0) return 0;

  // The number of start positions where the pattern fits: 10 bytes and a 4-byte pattern give 7.
  const std::size_t positions = length - pattern_length + 1;
  std::size_t first_fixed = pattern_length, last_fixed = 0;
  for (std::size_t i = 0; i < pattern_length; ++i) {
    if (!parsed.fixed[i]) continue;
    if (first_fixed == pattern_length) first_fixed = i;
    last_fixed = i;
  }

  std::size_t position;
  if (first_fixed == pattern_length) {
    // Only wildcards: every position matches.
    position = static_cast<std::size_t>(match_index) < positions
                   ? static_cast<std::size_t>(match_index)
                   : kNoMatch;
  } else {
    const ScanRequest request{reinterpret_cast<const std::uint8_t*>(start),
                              length,
                              parsed.values.data(),
                              parsed.fixed.data(),
                              pattern_length,
                              first_fixed,
                              last_fixed,
                              match_index};
    position = isa == Isa::Avx2 ? ScanAvx2(request) : ScanSse2(request);
  }
  if (position == kNoMatch) return 0;
  // Both the offset and the sum are cut to 32 bits: start 0x1000, position 4 and offset -8 give
  // 0xFFC.
  return static_cast<std::uint32_t>(start + position + static_cast<std::uint32_t>(offset));
}

}  // namespace pattern_scan

std::uintptr_t FindPattern(std::uintptr_t start, std::size_t length, std::string_view pattern,
                           std::int32_t offset, std::int32_t match_index) {
  // The width is chosen on the first call and kept for the rest of the process.
  static const pattern_scan::Isa isa = pattern_scan::Best();
  return pattern_scan::FindPatternWith(isa, start, length, pattern, offset, match_index);
}

}  // namespace tarnivelle::utils
