#pragma once
// A record of "holo_taunts.json" (key "holo_taunts"). Portable: no engine or
// system header.
#include <nlohmann/json.hpp>

namespace tarnivelle::modules::common::content_holotaunts {

inline constexpr const char* kTauntFile = "holo_taunts.json";
inline constexpr const char* kTauntKey = "holo_taunts";

// Throws std::runtime_error at the first failed check: the three texts, then
// the index (an integer from 17 to 255).
void ValidateHoloTaunt(const nlohmann::json& record);

}  // namespace tarnivelle::modules::common::content_holotaunts
