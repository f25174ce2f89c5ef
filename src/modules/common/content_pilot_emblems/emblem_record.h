#pragma once
// A record of "pilot_emblems.json" (key "emblems"). Portable: no engine or
// system header.
#include <nlohmann/json.hpp>

namespace tarnivelle::modules::common::content_pilot_emblems {

inline constexpr const char* kEmblemFile = "pilot_emblems.json";
inline constexpr const char* kEmblemKey = "emblems";

// Throws std::runtime_error unless the four fields are texts.
void ValidatePilotEmblem(const nlohmann::json& record);

}  // namespace tarnivelle::modules::common::content_pilot_emblems
