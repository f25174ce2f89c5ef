#pragma once
// Pilot emblems from "pilot_emblems.json", appended to the game's emblem
// list before the online subsystem starts.
#include <nlohmann/json.hpp>

#include "core/modulemgr/imodule.h"
#include "modules/common/content_pilot_emblems/emblem_record.h"

namespace tarnivelle::modules::common::content_pilot_emblems {

// The records of the content file, or an empty array (with one warning).
nlohmann::json LoadPilotEmblems();

class Module : public IModule {
 public:
  bool OnInit() override;
  const char* Name() const override { return "common_content_pilot_emblems"; }

  // Appends each record whose texture exists and that the list does not
  // hold yet; false when it could not run (no defaults, no records, an
  // empty emblem list).
  static bool InjectPilotEmblems(nlohmann::json emblems);
};

}  // namespace tarnivelle::modules::common::content_pilot_emblems
