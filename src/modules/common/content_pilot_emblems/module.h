#pragma once
// Pilot emblems from "pilot_emblems.json", appended to the game's emblem
// list before the online subsystem starts.
#include <vector>

#include "core/logmgr/paced_lines.h"
#include "core/modulemgr/imodule.h"
#include "modules/common/content_pilot_emblems/emblem_record.h"

namespace tarnivelle::modules::common::content_pilot_emblems {

// The records of the content file, or none (with one warning).
std::vector<PilotEmblem> LoadPilotEmblems();

class Module : public IModule {
 public:
  bool OnInit() override;
  bool OnShutdown() override;
  const char* Name() const override { return "common_content_pilot_emblems"; }

  // Appends each record whose texture exists and that the list does not
  // hold yet; false when it could not run (no defaults, no records, an
  // empty emblem list).
  bool InjectPilotEmblems();

 private:
  // Read once at start; the hook holds these, never the file's document.
  std::vector<PilotEmblem> emblems_;
  // Lines naming a texture the game does not hold: one per such record at
  // each start of the online subsystem.
  PacedLines missing_;
};

}  // namespace tarnivelle::modules::common::content_pilot_emblems
