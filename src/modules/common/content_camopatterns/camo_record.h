#pragma once
// A record of "camo_patterns.json" (key "patterns"). Portable: no engine or
// system header.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/utils/content-json.h"

namespace tarnivelle::modules::common::content_camopatterns {

inline constexpr const char* kCamoFile = "camo_patterns.json";
inline constexpr const char* kCamoKey = "patterns";
// The fields a record is read for: the only ones kept of it.
inline constexpr std::string_view kCamoFields[] = {
    "name",       "lore_text", "description",    "iconId",     "textureId",  "index",      "camo_mask", "rim_light",
    "spec_intensity", "spec_power", "scale", "rotation", "color_base", "color_bright", "color_dark"};
inline constexpr utils::json::ContentShape kCamoShape{kCamoKey, kCamoFields};

// How a pattern dresses a mech: colours as red, green, blue and alpha, and
// the parameters, all as 32-bit floats.
struct CamoLook {
  float colorBase[4]{};
  float colorBright[4]{};
  float colorDark[4]{};
  float camoMask = 0.0f;
  float rimLight = 0.0f;
  float specIntensity = 0.0f;
  float specPower = 0.0f;
  float scale = 0.0f;
  float rotation = 0.0f;
};

// What is kept of a record.
struct CamoPattern {
  std::uint32_t index = 0;
  std::string name;
  std::string loreText;
  std::string description;
  std::string iconId;     // path names, without the class
  std::string textureId;
  CamoLook look;
};

// Throws std::runtime_error at the first failed check: the five texts, the
// index (0 to 4294967295), the six parameters (finite as 32-bit floats),
// then the presence of the three colours.
void ValidateCamoPattern(const nlohmann::json& record);
// The record, once ValidateCamoPattern passed it (throwing as it does).
CamoPattern ReadCamoPattern(const nlohmann::json& record);

// Component `component` (0 red .. 3 alpha) of a colour value: element
// `component` of an array when it is a number, else `fallback`. Never throws.
float GetColorComponent(const nlohmann::json& value, int component, float fallback) noexcept;

}  // namespace tarnivelle::modules::common::content_camopatterns
