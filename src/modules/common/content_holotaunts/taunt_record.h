#pragma once
// A record of "holo_taunts.json" (key "holo_taunts"). Portable: no engine or
// system header.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/utils/content-json.h"

namespace tarnivelle::modules::common::content_holotaunts {

inline constexpr const char* kTauntFile = "holo_taunts.json";
inline constexpr const char* kTauntKey = "holo_taunts";
// The fields a record is read for: the only ones kept of it.
inline constexpr std::string_view kTauntFields[] = {"name", "iconPath", "particleSystemPath", "index"};
inline constexpr utils::json::ContentShape kTauntShape{kTauntKey, kTauntFields};

// What is kept of a record.
struct HoloTaunt {
  std::int32_t index = 0;  // the taunt type number, 17 to 255
  std::string name;
  std::string iconPath;            // path names, without the class
  std::string particleSystemPath;
};

// Throws std::runtime_error at the first failed check: the three texts, then
// the index (an integer from 17 to 255).
void ValidateHoloTaunt(const nlohmann::json& record);
// The record, once ValidateHoloTaunt passed it (throwing as it does).
HoloTaunt ReadHoloTaunt(const nlohmann::json& record);

}  // namespace tarnivelle::modules::common::content_holotaunts
