#pragma once
// FindPattern as its rules state it, one byte at a time: what the vector
// scans are compared with, in the tests and by the differential fuzzer.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tarnivelle::testing {

// Written apart from the product's parser: through the C library.
inline int PatternDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) ? static_cast<int>(std::strtol(std::string(1, c).c_str(), nullptr, 16)) : -1;
}

// The address of the qualifying match plus `offset`, wrapped in 32 bits as
// the product wraps it; 0 when nothing qualifies or the pattern is invalid.
inline std::uintptr_t ReferenceFindPattern(std::uintptr_t start, std::size_t length, std::string_view pattern,
                                           std::int32_t offset, std::int32_t match_index) {
  if (start == 0 || length == 0 || pattern.empty() || pattern.size() % 2 != 0) return 0;
  std::vector<int> bytes;  // -1: any
  for (std::size_t i = 0; i < pattern.size(); i += 2) {
    const int high = PatternDigit(pattern[i]);
    const int low = PatternDigit(pattern[i + 1]);
    if (pattern[i] == '?' && pattern[i + 1] == '?') {
      bytes.push_back(-1);
    } else if (high < 0) {
      return 0;
    } else {
      bytes.push_back(low < 0 ? high : high * 16 + low);
    }
  }
  if (length < bytes.size()) return 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(start);
  std::int32_t skipped = 0;
  for (std::size_t p = 0; p + bytes.size() <= length; ++p) {
    bool match = true;
    for (std::size_t i = 0; i < bytes.size() && match; ++i) match = bytes[i] < 0 || data[p + i] == bytes[i];
    if (!match) continue;
    if (match_index == 0 || skipped == match_index) return static_cast<std::uint32_t>(start + p + offset);
    ++skipped;
  }
  return 0;
}

}  // namespace tarnivelle::testing
