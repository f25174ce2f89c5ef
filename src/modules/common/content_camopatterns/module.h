#pragma once
// Camo patterns from "camo_patterns.json": registered under their item
// index, accepted by the engine's item-index check, and given their texts,
// menu item and material parameters. The module also computes the camo
// material of every stock pattern, because the game's own computation is
// blocked while it is loaded.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/detour/engine_detour.h"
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
  float colorBase[4]{};
  float colorBright[4]{};
  float colorDark[4]{};
  float camoMask = 0.0f;
  float rimLight = 0.0f;
  float specIntensity = 0.0f;
  float specPower = 0.0f;
  float scale = 0.0f;
  float rotation = 0.0f;
};

// The records of the content file, or an empty array (with one warning).
nlohmann::json LoadCamoPatterns();

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
// The engine's check whether an item index exists, a member of the mech setup.
using IsItemIndexValidFn = bool __thiscall(Classes::UObject* setup, std::uint8_t itemType, std::uint32_t index);
#pragma GCC diagnostic pop

bool Mine_IsItemIndexValid(Original<IsItemIndexValidFn> engine, Classes::UObject* setup, std::uint8_t itemType,
                           std::uint32_t index);
// The display texts of a registered pattern, written into the call's out
// parameters after the game filled them.
void Custom_R_MechSetup_GetMechPartDisplayInfo(Classes::FFrame* stack);
// The whole camo material computation, stock patterns and ours.
void Custom_R_Mech_CamoPresets_SetMaterialConstants(Classes::UObject* camo_presets, Classes::FFrame* stack);

class Module : public IModule {
 public:
  // Shutdown (the base's books) lifts the two blocks, then detaches the
  // item-index check; the hooks go with the books too.
  bool OnInit() override;
  const char* Name() const override { return "common_content_camopatterns"; }

  // Registers what is not registered yet; false when nothing could be done
  // (no presets defaults, no records).
  static bool InjectCamoPatterns(nlohmann::json patterns);
};

}  // namespace tarnivelle::modules::common::content_camopatterns
