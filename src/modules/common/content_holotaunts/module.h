#pragma once
// Holo taunts from "holo_taunts.json": appended to the game's taunt list,
// each type number tied to its particle system, which is played when a
// taunt of that type is set; the menu item of a taunt gets its name.
#include <cstdint>
#include <vector>

#include "core/logmgr/paced_lines.h"
#include "core/modulemgr/imodule.h"
#include "modules/common/content_holotaunts/taunt_record.h"
#include "sdk/engine/object.h"

namespace tarnivelle::modules::common::content_holotaunts {

// Type numbers up to this one are the game's own.
inline constexpr std::int32_t kLastStockTaunt = 16;

// The records of the content file, the first of each type number, or none
// (with one warning).
std::vector<HoloTaunt> LoadHoloTaunts();

// After the game's own SetType: shows the particle system of one of ours.
// Its lines go through `lines`: any player's taunt can make them.
void R_Taunt_SetType(Classes::UObject* taunt, std::int32_t type, PacedLines& lines);

class Module : public IModule {
 public:
  bool OnInit() override;
  bool OnShutdown() override;
  const char* Name() const override { return "common_content_holotaunts"; }

  // Appends the placeholder and each record whose icon exists, unless an
  // earlier run of this process did, and ties type numbers to particle
  // systems; false when the mech setup defaults or their taunt list are
  // missing.
  bool InjectHoloTaunts();

 private:
  // Read once at start; the hook holds these, never the file's document.
  std::vector<HoloTaunt> taunts_;
  // Lines that a file's records or the game's calls repeat, each kind paced.
  PacedLines missing_;     // an icon or particle system the game does not hold
  PacedLines registered_;  // a particle system tied to its type number
  PacedLines types_;       // a taunt type set
  PacedLines items_;       // a menu item the game's collection does not hold
};

}  // namespace tarnivelle::modules::common::content_holotaunts
