#pragma once
// A record of "pilot_emblems.json" (key "emblems"). Portable: no engine or
// system header.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/utils/content-json.h"

namespace tarnivelle::modules::common::content_pilot_emblems {

inline constexpr const char* kEmblemFile = "pilot_emblems.json";
inline constexpr const char* kEmblemKey = "emblems";
// The fields a record is read for: the only ones kept of it.
inline constexpr std::string_view kEmblemFields[] = {"name", "tooltext_locked", "tooltext_unlocked", "imageId"};
inline constexpr utils::json::ContentShape kEmblemShape{kEmblemKey, kEmblemFields};

// What is kept of a record.
struct PilotEmblem {
  std::string name;
  std::string tooltextLocked;
  std::string tooltextUnlocked;
  std::string imageId;  // the texture's path name, without the class
};

// Throws std::runtime_error unless the four fields are texts.
void ValidatePilotEmblem(const nlohmann::json& record);
// The record, once ValidatePilotEmblem passed it (throwing as it does).
PilotEmblem ReadPilotEmblem(const nlohmann::json& record);

}  // namespace tarnivelle::modules::common::content_pilot_emblems
