#pragma once
// Objective indicators for the capture-the-flag visor: one per flag in play
// with its label and sides, a team for each flag base from its draw scale,
// the flags' effects by team, and the local player's carrier status line.
//
// Flags and bases are kept as weak references (object index and a check
// that the slot still holds the object), so a flag of a map that has ended
// is dropped, never read.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/logmgr/paced_lines.h"
#include "core/modulemgr/imodule.h"
#include "modules/client/ctf_add_visor_objectives/layouts.h"

namespace tarnivelle::modules::client::ctf_add_visor_objectives {

// Team name to the draw scale the maps give that team's flag base.
const std::map<std::string, float>& base_scale_mapping();

class Module : public InitOnlyModule {
 public:
  bool Init() override;
  const char* Name() const override { return "client_ctf_add_visor_objectives"; }

  void hkFlag_PostBeginPlay(Classes::UObject* flag);
  void hkFlagBase_PostBeginPlay(Classes::UObject* base);
  void CacheTeams(Classes::UObject* world);
  void FlagBase_SetTeamFromScale(FlagBaseView* base);
  void hkDisplayGameSpecificObjectiveIndicators(Classes::UObject* visor);

 private:
  using Ref = Classes::TWeakObject<Classes::UObject>;

  // Hands the pending bases to a visor that shows none once two are known;
  // false when that is due but the visor's pawn has no world.
  bool AddBasesToVisorCache(VisorView* visor);
  // The flags and bases still in the object table, in spawn order; the
  // others are dropped from the lists.
  std::vector<Classes::UObject*> Live(std::vector<Ref>& refs);

  std::vector<Ref> flags_;
  std::vector<Ref> pendingBases_;
  // The server spawns flags and bases as it pleases: the lines each one
  // causes are paced.
  PacedLines spawnLines_;
  std::map<std::string, std::int32_t> teams_;
  // The hooks stay for the life of the process, as the module does.
  std::vector<std::uint32_t> hookIds_;
};

}  // namespace tarnivelle::modules::client::ctf_add_visor_objectives
