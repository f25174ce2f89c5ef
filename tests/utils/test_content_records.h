/*
 * Supplies, for each of the three kinds of content file, the file name, top-level key, shape and
 * validator that the loader takes, plus one valid record of each kind built as JSON. Of maps a
 * Kind to its FileKind. Tests pair that FileKind with the record builder of the same kind to write
 * a file and load it back, as the memory test does with kind.key, kind.file, kind.shape and
 * kind.validate.
 */
#pragma once
// The three kinds of content file and a valid record of each, for the
// programs that load content files.
#include <nlohmann/json.hpp>

#include "core/utils/content-json.h"
#include "modules/common/content_camopatterns/camo_record.h"
#include "modules/common/content_holotaunts/taunt_record.h"
#include "modules/common/content_pilot_emblems/emblem_record.h"

namespace contenttest {

namespace camo = tarnivelle::modules::common::content_camopatterns;
namespace taunts = tarnivelle::modules::common::content_holotaunts;
namespace emblems = tarnivelle::modules::common::content_pilot_emblems;

enum class Kind { Emblem, Taunt, Camo };

// Every field is taken from the matching record module's constants, and key names the top-level
// array that holds a file's records.
struct FileKind {
  const char* file;
  const char* key;
  tarnivelle::utils::json::ContentShape shape;
  void (*validate)(const nlohmann::json&);
};

inline FileKind Of(Kind kind) {
  switch (kind) {
    case Kind::Emblem: return {emblems::kEmblemFile, emblems::kEmblemKey, emblems::kEmblemShape, &emblems::ValidatePilotEmblem};
    case Kind::Taunt: return {taunts::kTauntFile, taunts::kTauntKey, taunts::kTauntShape, &taunts::ValidateHoloTaunt};
    // Camo breaks out of the switch so that its return comes after it, which also gives every path
    // a return value: any Kind outside the three enumerators ends there too.
    case Kind::Camo: break;
  }
  return {camo::kCamoFile, camo::kCamoKey, camo::kCamoShape, &camo::ValidateCamoPattern};
}

inline nlohmann::json Emblem() {
  return {{"name", "Fang"}, {"tooltext_locked", "Win a match"}, {"tooltext_unlocked", "Yours"}, {"imageId", "P.Fang"}};
}
// Because index is a json parameter, a caller can put any JSON value there, not only a number; 20
// is used otherwise.
inline nlohmann::json Taunt(nlohmann::json index = 20) {
  return {{"name", "Wave"}, {"iconPath", "P.WaveIcon"}, {"particleSystemPath", "P.WaveFx"}, {"index", index}};
}
inline nlohmann::json Camo(nlohmann::json index = 91) {
  return {{"name", "Hex"},        {"lore_text", "Old"},       {"description", "Hexes"}, {"iconId", "P.HexIcon"},
          {"textureId", "P.Hex"}, {"index", index},           {"camo_mask", 0.5},       {"rim_light", 1},
          {"spec_intensity", 0.25}, {"spec_power", 8},        {"scale", 1.5},           {"rotation", 0},
          {"color_base", {0.2, 0.4, 0.6}}, {"color_bright", {1, 1, 1, 1}}, {"color_dark", nullptr}};
}

}  // namespace contenttest
