/*
 * Checks one holo taunt record and reads it into a HoloTaunt value; reading validates first, so a
 * bad record throws instead of yielding a value.
 */
#include "modules/common/content_holotaunts/taunt_record.h"

#include <stdexcept>

namespace tarnivelle::modules::common::content_holotaunts {

void ValidateHoloTaunt(const nlohmann::json& record) {
  utils::json::RequireStrings(record, {"name", "iconPath", "particleSystemPath"}, "holotaunt fields must be strings");
  // The bounds start one above kLastStockTaunt and stop at 255, the largest value the byte-wide
  // TauntType holds.
  if (!utils::json::IsIntegerBetween(record.at("index"), 17.0, 255.0)) {
    throw std::runtime_error("holotaunt index must be an integer from 17 to 255");
  }
}

HoloTaunt ReadHoloTaunt(const nlohmann::json& record) {
  ValidateHoloTaunt(record);
  return {record.at("index").get<std::int32_t>(), record.at("name").get<std::string>(),
          record.at("iconPath").get<std::string>(), record.at("particleSystemPath").get<std::string>()};
}

}  // namespace tarnivelle::modules::common::content_holotaunts
