#pragma once
// Text helpers with no system header, so the readers of outside input that
// use them also build natively.
#include <string>
#include <string_view>

namespace tarnivelle::utils {

// Byte-wise lower-casing in the "C" locale: only 'A'..'Z' change.
std::string ToLower(std::string_view text);

}  // namespace tarnivelle::utils
