#include "core/utils/find_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/guarded_buffer.h"
#include "support/reference_find_pattern.h"

namespace {

using tarnivelle::testing::GuardedBuffer;
using tarnivelle::testing::ReferenceFindPattern;
using tarnivelle::utils::FindPattern;
namespace pattern_scan = tarnivelle::utils::pattern_scan;

std::vector<pattern_scan::Isa> SupportedIsas() {
  std::vector<pattern_scan::Isa> isas{pattern_scan::Isa::Sse2};
  if (pattern_scan::Supported(pattern_scan::Isa::Avx2)) isas.push_back(pattern_scan::Isa::Avx2);
  return isas;
}

struct PatternCase {
  const char* name;
  std::vector<std::uint8_t> data;
  const char* pattern;
  std::int32_t offset;
  std::int32_t match_index;
  std::optional<std::size_t> expected;  // position of the qualifying match
};

std::vector<std::uint8_t> Repeat(std::vector<std::uint8_t> unit, std::size_t times, std::size_t gap) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < times; ++i) {
    out.insert(out.end(), gap, 0x11);
    out.insert(out.end(), unit.begin(), unit.end());
  }
  out.insert(out.end(), gap, 0x11);
  return out;
}

std::vector<std::uint8_t> At(std::size_t size, std::size_t at, std::vector<std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(size, 0x90);
  std::copy(bytes.begin(), bytes.end(), out.begin() + at);
  return out;
}

TEST(FindPattern, FollowsThePatternRules) {
  const std::vector<std::uint8_t> three = Repeat({0x8B, 0x0D, 0x42}, 3, 40);
  const std::vector<PatternCase> cases = {
      {"third of three matches", three, "8B0D42", 0, 2, 40 * 3 + 3 * 2},
      {"match index beyond the matches", Repeat({0x8B, 0x0D, 0x42}, 2, 40), "8B0D42", 0, 2, std::nullopt},
      {"overlapping matches count", {0xAA, 0xAA, 0xAA}, "AAAA", 0, 1, 1},
      {"?? alone matches the first byte", {0x37, 0x00}, "??", 0, 0, 0},
      {"?? with a match index", {0x37, 0x00, 0x01}, "??", 0, 2, 2},
      {"negative offset", At(300, 200, {0xC6, 0x44}), "C644", -114, 0, 200},
      {"lower-case digits and wildcards", At(100, 50, {0x8B, 0x55, 0x0D}), "8b??0d", 0, 0, 50},
      {"second digit not hexadecimal: first digit alone", {0x00, 0x0A}, "A?", 0, 0, 1},
      {"pair not beginning with a digit", {0x01, 0x00}, "G1", 0, 0, std::nullopt},
      {"wildcard half-pair is invalid", {0x0A, 0x00}, "?A", 0, 0, std::nullopt},
      {"odd length", {0x8B, 0x0D}, "8B0", 0, 0, std::nullopt},
      {"empty pattern", {0x8B}, "", 0, 0, std::nullopt},
      {"range shorter than the pattern", {0x8B, 0x0D}, "8B0D42", 0, 0, std::nullopt},
      {"negative match index", {0x8B, 0x8B}, "8B", 0, -1, std::nullopt},
      {"match at the very start", At(64, 0, {1, 2, 3, 4}), "01020304", 0, 0, 0},
      {"match at the very end", At(200, 196, {1, 2, 3, 4}), "01020304", 0, 0, 196},
      {"match cut off by the end", At(200, 197, {1, 2, 3}), "01020304", 0, 0, std::nullopt},
      {"trailing wildcards must fit", At(200, 198, {1, 2}), "0102????", 0, 0, std::nullopt},
  };
  for (const pattern_scan::Isa isa : SupportedIsas()) {
    for (const PatternCase& c : cases) {
      SCOPED_TRACE(c.name);
      GuardedBuffer buffer(c.data);
      const std::uintptr_t expected =
          c.expected ? static_cast<std::uint32_t>(buffer.start() + *c.expected + c.offset) : 0;
      EXPECT_EQ(pattern_scan::FindPatternWith(isa, buffer.start(), c.data.size(), c.pattern, c.offset,
                                              c.match_index),
                expected)
          << "vector width " << static_cast<int>(isa);
    }
  }
}

// The vector loop checks a block of four vectors at once and leaves the
// rest to a byte loop. For each width, a match at the very last position is
// found both as the last lane of a vector block and in the byte loop, and a
// candidate one past it (its trailing wildcards would not fit) is not.
TEST(FindPattern, MatchAtTheVeryLastPositionForEachVectorWidth) {
  for (const pattern_scan::Isa isa : SupportedIsas()) {
    const std::size_t block = 4 * (isa == pattern_scan::Isa::Avx2 ? 32 : 16);
    // The same last match with an earlier one in the block before.
    std::vector<std::uint8_t> twice = At(2 * block + 3, 2 * block - 1, {1, 2, 3, 4});
    std::copy_n(twice.end() - 4, 4, twice.begin() + block / 2);
    const std::vector<PatternCase> cases = {
        // Last position 2 * block - 1: the last lane of the second block.
        {"last lane of a vector block", At(2 * block + 3, 2 * block - 1, {1, 2, 3, 4}), "01020304", 0, 0,
         2 * block - 1},
        // One more byte: the block after that would read past the end.
        {"in the byte loop after the blocks", At(2 * block + 4, 2 * block, {1, 2, 3, 4}), "01020304", 0, 0,
         2 * block},
        {"second match, in the last lane", twice, "01020304", 0, 1, 2 * block - 1},
        // The block reads past the last position; its anchors 01 and 02 lie
        // before the trailing wildcards.
        {"trailing wildcards, inside a block", At(2 * block + 1, 2 * block - 3, {1, 2}), "0102????", 0, 0,
         2 * block - 3},
        {"trailing wildcards, one past the end", At(2 * block + 1, 2 * block - 2, {1, 2}), "0102????", 0, 0,
         std::nullopt},
    };
    for (const PatternCase& c : cases) {
      SCOPED_TRACE(c.name);
      GuardedBuffer buffer(c.data);
      const std::uintptr_t expected = c.expected ? static_cast<std::uint32_t>(buffer.start() + *c.expected) : 0;
      EXPECT_EQ(pattern_scan::FindPatternWith(isa, buffer.start(), c.data.size(), c.pattern, 0, c.match_index),
                expected)
          << "vector block of " << block << " bytes";
    }
  }
}

TEST(FindPattern, NullStartOrEmptyRangeFindsNothing) {
  const std::uint8_t bytes[] = {0x8B};
  EXPECT_EQ(FindPattern(0, 1, "8B", 0, 0), 0u);
  EXPECT_EQ(FindPattern(reinterpret_cast<std::uintptr_t>(bytes), 0, "8B", 0, 0), 0u);
  EXPECT_EQ(FindPattern(reinterpret_cast<std::uintptr_t>(bytes), 1, "8B", 0, 0),
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(bytes)));
}

// Random images over a small alphabet (many partial and overlapping
// matches) and patterns cut from them, with wildcards, compared with the
// byte-by-byte reference for every vector width the CPU has.
TEST(FindPattern, AgreesWithByteByByteScanOnRandomImages) {
  std::mt19937 random(20240611);
  const std::vector<pattern_scan::Isa> isas = SupportedIsas();
  for (int round = 0; round < 1500; ++round) {
    const std::size_t size = round % 50 == 0 ? 4096 + random() % 4096 : 1 + random() % 300;
    const int alphabet = 1 + static_cast<int>(random() % 3);
    std::vector<std::uint8_t> image(size);
    for (auto& byte : image) byte = static_cast<std::uint8_t>(0xA0 + random() % alphabet);

    const std::size_t length = 1 + random() % std::min<std::size_t>(size, 40);
    // Cut at the start, at the end or anywhere, so edges are covered.
    const std::size_t from = round % 3 == 0 ? 0 : round % 3 == 1 ? size - length : random() % (size - length + 1);
    std::string pattern;
    char pair[3];
    for (std::size_t i = 0; i < length; ++i) {
      if (random() % 4 == 0) {
        pattern += "??";
      } else {
        std::snprintf(pair, sizeof pair, random() % 2 ? "%02X" : "%02x", image[from + i]);
        pattern += pair;
      }
    }
    if (round % 7 == 0) pattern[random() % pattern.size() & ~std::size_t{1}] = 'B';  // perturb one byte
    const std::int32_t match_index = static_cast<std::int32_t>(random() % 4);
    const std::int32_t offset = static_cast<std::int32_t>(random() % 64) - 32;

    GuardedBuffer buffer(image);
    const std::uintptr_t expected = ReferenceFindPattern(buffer.start(), size, pattern, offset, match_index);
    for (const pattern_scan::Isa isa : isas) {
      ASSERT_EQ(pattern_scan::FindPatternWith(isa, buffer.start(), size, pattern, offset, match_index), expected)
          << "round " << round << " pattern " << pattern << " index " << match_index << " width "
          << static_cast<int>(isa);
    }
  }
}

}  // namespace
