// FindPattern against the byte-by-byte reference, for every vector width
// this processor has: the input gives the match index, the offset, the
// pattern text and the image. Both must agree on every input.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/utils/find_pattern.h"
#include "fuzz_input.h"
#include "support/reference_find_pattern.h"

namespace pattern_scan = tarnivelle::utils::pattern_scan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::int32_t match_index = static_cast<std::int8_t>(input.Byte()) % 8;
  const std::int32_t offset = static_cast<std::int32_t>(static_cast<std::int8_t>(input.Byte())) * 97;
  const std::string pattern(input.Line());
  const std::string_view rest = input.Rest();
  // An allocation of exactly the image, so a read past its end is reported.
  const std::size_t length = rest.size();
  std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[length == 0 ? 1 : length]);
  if (length != 0) std::memcpy(image.get(), rest.data(), length);
  const auto start = reinterpret_cast<std::uintptr_t>(image.get());

  const std::uintptr_t expected = tarnivelle::testing::ReferenceFindPattern(start, length, pattern, offset, match_index);
  for (const pattern_scan::Isa isa : {pattern_scan::Isa::Sse2, pattern_scan::Isa::Avx2}) {
    if (!pattern_scan::Supported(isa)) continue;
    FUZZ_CHECK(pattern_scan::FindPatternWith(isa, start, length, pattern, offset, match_index) == expected);
  }
  FUZZ_CHECK(tarnivelle::utils::FindPattern(start, length, pattern, offset, match_index) == expected);
  return 0;
}
