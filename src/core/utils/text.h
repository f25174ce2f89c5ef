#pragma once
// Text helpers with no system header, so the readers of outside input that
// use them also build natively.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnivelle::utils {

// Byte-wise lower-casing in the "C" locale: only 'A'..'Z' change.
std::string ToLower(std::string_view text);

// How deep the brackets of a JSON document go, strings skipped. The parser
// tokenises strings the same way, so for any document it accepts this is
// its nesting depth. Stops counting once `limit` is passed. Checked before
// parsing outside input, since copying or walking a parsed document recurses
// once per level.
std::size_t NestingDepth(std::string_view text, std::size_t limit);

}  // namespace tarnivelle::utils
