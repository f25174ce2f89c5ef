#pragma once
// What a launcher's pipe message may carry. No system header, so the reader
// also builds natively and can be fed any bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnivelle {

inline constexpr std::u16string_view kPipeUrlPrefix = u"tarnivelle://server/";

// The message as UTF-16 text (little-endian units, as the system writes
// them) when it begins with kPipeUrlPrefix; nothing for an odd byte count or
// any other text, and then `refusal` (when given) says which, in words.
std::optional<std::u16string> ReadPipeMessage(const std::uint8_t* bytes, std::size_t count,
                                              const char** refusal = nullptr);

}  // namespace tarnivelle
