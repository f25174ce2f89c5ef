#pragma once
// Holo taunts from "holo_taunts.json": appended to the game's taunt list,
// each type number tied to its particle system, which is played when a
// taunt of that type is set; the menu item of a taunt gets its name.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/modulemgr/imodule.h"
#include "modules/common/content_holotaunts/taunt_record.h"
#include "sdk/engine/object.h"

namespace tarnivelle::modules::common::content_holotaunts {

// Type numbers up to this one are the game's own.
inline constexpr std::int32_t kLastStockTaunt = 16;

// The records of the content file, or an empty array (with one warning).
nlohmann::json LoadHoloTaunts();

// After the game's own SetType: shows the particle system of one of ours.
void R_Taunt_SetType(Classes::UObject* taunt, std::int32_t type);

class Module : public IModule {
 public:
  bool OnInit() override;
  const char* Name() const override { return "common_content_holotaunts"; }

  // Appends the placeholder and each record whose icon exists, unless an
  // earlier run of this process did, and ties type numbers to particle systems;
  // false when the mech setup defaults or their taunt list are missing.
  static bool InjectHoloTaunts(nlohmann::json taunts);
};

}  // namespace tarnivelle::modules::common::content_holotaunts
