/*
 * Turns one JSON record of the camo file into a CamoPattern. ReadCamoPattern first runs
 * ValidateCamoPattern, which throws at the first bad field. It then reads the texts, the index,
 * the three colours through GetColorComponent and the six parameters through ToFloat. Colours are
 * never rejected: a missing element or a non-number component becomes 1.
 */
#include "modules/common/content_camopatterns/camo_record.h"

#include <cmath>
#include <stdexcept>

namespace tarnivelle::modules::common::content_camopatterns {

void ValidateCamoPattern(const nlohmann::json& record) {
  utils::json::RequireStrings(record, {"name", "lore_text", "description", "iconId", "textureId"},
                              "camo text fields must be strings");
  // Checked as a number between 0 and 4294967295, so the later get<std::uint32_t> keeps the value
  // exactly.
  if (!utils::json::IsIntegerBetween(record.at("index"), 0.0, 4294967295.0)) {
    throw std::runtime_error("camo index must be a nonnegative 32-bit integer");
  }
  for (const char* key : {"camo_mask", "rim_light", "spec_intensity", "spec_power", "scale", "rotation"}) {
    // at throws nlohmann::json::out_of_range when the key is missing, before any type check runs.
    const nlohmann::json& value = record.at(key);
    // Finiteness is tested on the ToFloat result, the same conversion Number uses when the value
    // is stored.
    if (!value.is_number() || !std::isfinite(utils::json::ToFloat(value.get<double>()))) {
      throw std::runtime_error("camo parameters must be finite numbers");
    }
  }
  // Only their presence: any value reads as a colour (GetColorComponent).
  for (const char* key : {"color_base", "color_bright", "color_dark"}) static_cast<void>(record.at(key));
}

namespace {

void ReadColour(const nlohmann::json& value, float (&out)[4]) {
  // Example: [0.5, 0.2] gives red 0.5, green 0.2, blue 1 and alpha 1, and a string or object gives
  // four 1s.
  for (int i = 0; i < 4; ++i) out[i] = GetColorComponent(value, i, 1.0f);
}

float Number(const nlohmann::json& record, const char* key) { return utils::json::ToFloat(record.at(key).get<double>()); }

}  // namespace

CamoPattern ReadCamoPattern(const nlohmann::json& record) {
  ValidateCamoPattern(record);
  CamoPattern pattern;
  // Validation has bounded the number to the 32-bit range, so the conversion does not wrap.
  pattern.index = record.at("index").get<std::uint32_t>();
  pattern.name = record.at("name").get<std::string>();
  pattern.loreText = record.at("lore_text").get<std::string>();
  pattern.description = record.at("description").get<std::string>();
  pattern.iconId = record.at("iconId").get<std::string>();
  pattern.textureId = record.at("textureId").get<std::string>();
  CamoLook& look = pattern.look;
  ReadColour(record.at("color_base"), look.colorBase);
  ReadColour(record.at("color_bright"), look.colorBright);
  ReadColour(record.at("color_dark"), look.colorDark);
  look.camoMask = Number(record, "camo_mask");
  look.rimLight = Number(record, "rim_light");
  look.specIntensity = Number(record, "spec_intensity");
  look.specPower = Number(record, "spec_power");
  look.scale = Number(record, "scale");
  look.rotation = Number(record, "rotation");
  return pattern;
}

float GetColorComponent(const nlohmann::json& value, int component, float fallback) noexcept {
  // A negative component or one past the array's end returns the fallback instead of indexing.
  if (!value.is_array() || component < 0 || static_cast<std::size_t>(component) >= value.size()) return fallback;
  const nlohmann::json& element = value[static_cast<std::size_t>(component)];
  return element.is_number() ? utils::json::ToFloat(element.get<double>()) : fallback;
}

}  // namespace tarnivelle::modules::common::content_camopatterns
