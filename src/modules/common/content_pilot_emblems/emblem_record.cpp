#include "modules/common/content_pilot_emblems/emblem_record.h"

#include "core/utils/content-json.h"

namespace tarnivelle::modules::common::content_pilot_emblems {

void ValidatePilotEmblem(const nlohmann::json& record) {
  utils::json::RequireStrings(record, {"name", "tooltext_locked", "tooltext_unlocked", "imageId"},
                              "emblem fields must be strings");
}

}  // namespace tarnivelle::modules::common::content_pilot_emblems
