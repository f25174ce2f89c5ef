/*
 * Checks one pilot emblem record and reads it; ReadPilotEmblem validates first, so every field it
 * reads is known to be a string, and a bad record throws.
 */
#include "modules/common/content_pilot_emblems/emblem_record.h"

namespace tarnivelle::modules::common::content_pilot_emblems {

void ValidatePilotEmblem(const nlohmann::json& record) {
  utils::json::RequireStrings(record, {"name", "tooltext_locked", "tooltext_unlocked", "imageId"},
                              "emblem fields must be strings");
}

PilotEmblem ReadPilotEmblem(const nlohmann::json& record) {
  ValidatePilotEmblem(record);
  return {record.at("name").get<std::string>(), record.at("tooltext_locked").get<std::string>(),
          record.at("tooltext_unlocked").get<std::string>(), record.at("imageId").get<std::string>()};
}

}  // namespace tarnivelle::modules::common::content_pilot_emblems
