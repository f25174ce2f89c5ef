#pragma once
// Byte-pattern search over executable images.
//
// A pattern is two characters per byte without blanks: "??" matches any
// byte, any other pair is a hexadecimal byte ("8B0D????????85C9").
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnivelle::utils {

// Scans [start, start + length) forward for the pattern, skipping
// `match_index` earlier matches (matches may overlap), and returns the
// address of the qualifying match plus `offset` (wrapping in 32 bits).
// 0 when nothing qualifies or the pattern is invalid.
std::uintptr_t FindPattern(std::uintptr_t start, std::size_t length, std::string_view pattern,
                           std::int32_t offset, std::int32_t match_index);

namespace pattern_scan {

// The vector widths the scan can use; FindPattern takes the widest one the
// CPU and the system support. Results never depend on the choice.
enum class Isa { Sse2, Avx2 };

bool Supported(Isa isa);
Isa Best();

// FindPattern with a fixed vector width (false Supported(isa) is the
// caller's fault).
std::uintptr_t FindPatternWith(Isa isa, std::uintptr_t start, std::size_t length,
                               std::string_view pattern, std::int32_t offset,
                               std::int32_t match_index);

}  // namespace pattern_scan
}  // namespace tarnivelle::utils
