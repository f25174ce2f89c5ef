#pragma once
// Camo patterns from "camo_patterns.json": registered under their item
// index, accepted by the engine's item-index check, and given their texts,
// menu item and material parameters. The module also computes the camo
// material of every stock pattern, because the game's own computation is
// blocked while it is loaded.
#include <cstdint>
#include <vector>

#include "core/detour/engine_detour.h"
#include "core/logmgr/paced_lines.h"
#include "core/modulemgr/imodule.h"
#include "modules/common/content_camopatterns/camo_record.h"
#include "sdk/engine/object.h"
#include "sdk/engine/string.h"

namespace tarnivelle::modules::common::content_camopatterns {

// Stock patterns have item indices 0 to 90; ours start above.
inline constexpr std::uint32_t kLastStockPattern = 90;
inline constexpr std::uint8_t kCamoItemType = 1;

struct CamoPatternRecord {
  std::uint32_t index = 0;
  Classes::FString name;
  Classes::FString loreText;
  Classes::FString description;
  Classes::FString iconId;  // as written in the file, without the class prefix
  Classes::UObject* patternTexture = nullptr;
  CamoLook look;
};

// The records of the content file, the first of each index, or none (with
// one warning).
std::vector<CamoPattern> LoadCamoPatterns();

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
// The engine's check whether an item index exists, a member of the mech setup.
using IsItemIndexValidFn = bool __thiscall(Classes::UObject* setup, std::uint8_t itemType, std::uint32_t index);
#pragma GCC diagnostic pop

bool Mine_IsItemIndexValid(Original<IsItemIndexValidFn> engine, Classes::UObject* setup, std::uint8_t itemType,
                           std::uint32_t index);
// The display texts of a registered pattern, written into the call's out
// parameters after the game filled them. The line about an index nobody
// registered goes through `lines`: another player's camo can ask for one
// as often as the game draws it.
void Custom_R_MechSetup_GetMechPartDisplayInfo(Classes::FFrame* stack, PacedLines& lines);
// The whole camo material computation, stock patterns and ours; its line
// about an unknown index goes through `lines`.
void Custom_R_Mech_CamoPresets_SetMaterialConstants(Classes::UObject* camo_presets, Classes::FFrame* stack,
                                                    PacedLines& lines);

class Module : public IModule {
 public:
  // Shutdown (the base's books) lifts the two blocks, then detaches the
  // item-index check; the hooks go with the books too.
  bool OnInit() override;
  const char* Name() const override { return "common_content_camopatterns"; }

  bool OnShutdown() override;

  // Registers the records not registered yet whose textures the game holds;
  // false when nothing could be done (no presets defaults, no records).
  // Records left waiting for their textures are looked for again only once
  // the engine's objects have changed since they were last looked for.
  bool InjectCamoPatterns();

 private:
  // Read once at start, then only what is not registered yet; the hooks
  // hold these, never the file's document.
  std::vector<CamoPattern> waiting_;
  bool hadRecords_ = false;
  // The object name index's generation the waiting records were last looked
  // for in (0: not yet).
  std::uint32_t lookedIn_ = 0;
  // Lines that a file's records or other players' camo repeat, each kind
  // paced.
  PacedLines missing_;     // a texture the game does not hold
  PacedLines registered_;  // a pattern registered
  PacedLines material_;    // a material asked for an index nobody registered
  PacedLines display_;     // display texts asked for an index nobody registered
};

}  // namespace tarnivelle::modules::common::content_camopatterns
