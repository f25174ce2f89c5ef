#include "modules/common/content_camopatterns/camo_record.h"

#include <cmath>
#include <stdexcept>

#include "core/utils/content-json.h"

namespace tarnivelle::modules::common::content_camopatterns {

void ValidateCamoPattern(const nlohmann::json& record) {
  utils::json::RequireStrings(record, {"name", "lore_text", "description", "iconId", "textureId"},
                              "camo text fields must be strings");
  if (!utils::json::IsIntegerBetween(record.at("index"), 0.0, 4294967295.0)) {
    throw std::runtime_error("camo index must be a nonnegative 32-bit integer");
  }
  for (const char* key : {"camo_mask", "rim_light", "spec_intensity", "spec_power", "scale", "rotation"}) {
    const nlohmann::json& value = record.at(key);
    if (!value.is_number() || !std::isfinite(utils::json::ToFloat(value.get<double>()))) {
      throw std::runtime_error("camo parameters must be finite numbers");
    }
  }
  for (const char* key : {"color_base", "color_bright", "color_dark"}) {
    const nlohmann::json& colour = record.at(key);
    for (int component = 0; component < 4; ++component) GetColorComponent(colour, component, 1.0f);
  }
}

float GetColorComponent(const nlohmann::json& value, int component, float fallback) noexcept {
  if (!value.is_array() || component < 0 || static_cast<std::size_t>(component) >= value.size()) return fallback;
  const nlohmann::json& element = value[static_cast<std::size_t>(component)];
  return element.is_number() ? utils::json::ToFloat(element.get<double>()) : fallback;
}

}  // namespace tarnivelle::modules::common::content_camopatterns
