#pragma once
// A record of "camo_patterns.json" (key "patterns"). Portable: no engine or
// system header.
#include <nlohmann/json.hpp>

namespace tarnivelle::modules::common::content_camopatterns {

inline constexpr const char* kCamoFile = "camo_patterns.json";
inline constexpr const char* kCamoKey = "patterns";

// Throws std::runtime_error at the first failed check: the five texts, the
// index (0 to 4294967295), the six parameters (finite as 32-bit floats),
// then the presence of the three colours.
void ValidateCamoPattern(const nlohmann::json& record);

// Component `component` (0 red .. 3 alpha) of a colour value: element
// `component` of an array when it is a number, else `fallback`. Never throws.
float GetColorComponent(const nlohmann::json& value, int component, float fallback) noexcept;

}  // namespace tarnivelle::modules::common::content_camopatterns
