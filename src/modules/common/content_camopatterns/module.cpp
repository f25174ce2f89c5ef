/*
 * Adds custom camo patterns from camo_patterns.json to the game. OnInit loads the records into
 * waiting_, detours IsItemIndexValid so camo indices above the stock range are accepted, applies
 * ModuleBlockInternal to the clamp and material-constants functions, and hooks five engine
 * functions. InjectCamoPatterns registers each waiting pattern once its icon and texture objects
 * exist. Each registered pattern goes into Registry(), and its texts go into the presets' entry
 * array. The display-info, material-constants and camo-item hooks then look patterns up in
 * Registry() by index to fill texts, material parameters and menu items.
 */
#include "modules/common/content_camopatterns/module.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/logmgr/log.h"
#include "core/logmgr/logmgr.h"
#include "core/modulemgr/module_registry.h"
#include "core/ptrmgr/ptrmgr.h"
#include "core/utils/content-json.h"
#include "core/utils/content_folder.h"
#include "core/utils/field.h"
#include "core/utils/text.h"
#include "sdk/classes/engine.h"
#include "sdk/classes/gfx.h"
#include "sdk/engine/globals.h"
#include "sdk/engine/object_index.h"
#include "sdk/engine/script_call.h"

namespace tarnivelle::modules::common::content_camopatterns {
namespace {

using Classes::FRawString;
using Classes::UObject;
using utils::FieldAt;

// The engine functions that OnInit hooks or blocks, by full name.
constexpr const char* kOnlineSubsystemInit = "Function OnlineSubsystemPyxtar.OnlineSubsystemPyxtar.Init";
constexpr const char* kItemCollectionForUI =
    "Function VantorGame.R_GFx_MechMenu_Base.InitializeGameItemTypeCollectionForUI";
constexpr const char* kDisplayInfo = "Function VantorGame.R_MechSetup.GetMechPartDisplayInfo";
constexpr const char* kClampVisualInfo = "Function VantorGame.R_Mech_CamoPresets.ClampVisualInfoValues";
constexpr const char* kSetMaterialConstants = "Function VantorGame.R_Mech_CamoPresets.SetMaterialConstants";
constexpr const char* kCamoItemForUI = "Function VantorGame.R_GFx_MechMenu_Base.InitializeCamoPatternGameItemForUI";

// Engine layouts.
constexpr std::size_t kPresetEntries = 0x40;   // defaults: TArray of CamoPresetEntry
// Stock preset p starts at kStockPresets + p × 80. The material handler reads its texture at
// offset 0, its colours at 4, 20 and 36, and its six parameters from 52 on.
constexpr std::size_t kStockPresets = 0x4C;    // 91 presets of 80 bytes
constexpr std::size_t kStockPresetSize = 80;
// Indexed by the scale step, which the material handler caps at 6.
constexpr std::size_t kScaleMultipliers = 0x1CBC;  // 7 floats
// OnCamoItemForUI appends each custom item here.
constexpr std::size_t kMenuItems = 0x15A0;     // mech menu: TArray of GFxObject pointers

// Three engine strings laid out as the engine's entry, 36 bytes in all, as the static_assert
// checks.
struct CamoPresetEntry {
  FRawString name;
  FRawString loreText;
  FRawString description;
};
static_assert(sizeof(CamoPresetEntry) == 36);

// Where a material's values come from: a stock preset or one of ours.
struct MaterialSource {
  // The colour pointers each address four floats, either inside a stock preset of the camo presets
  // object or inside a record's CamoLook in the never-destroyed registry.
  UObject* texture;
  const float* base;
  const float* bright;
  const float* dark;
  float camoMask, rimLight, specIntensity, specPower, scale, rotation;
};

// Never destroyed: its engine strings would be freed through an engine
// allocator that may be gone by the time the process exits.
std::unordered_map<std::uint32_t, CamoPatternRecord>& Registry() {
  static auto* const registry = new std::unordered_map<std::uint32_t, CamoPatternRecord>;
  return *registry;
}

bool DebugOn() { return logmgr::instance().should_log(spdlog::level::debug); }

FRawString EngineCopy(const Classes::FString& text) {
  FRawString copy{};
  copy.CopyFrom(text.Raw());
  return copy;
}

Classes::FLinearColor Colour(const float* rgba) { return {rgba[0], rgba[1], rgba[2], rgba[3]}; }

// The decal colour from the game's own conversion; white when the game has
// no such function.
Classes::FLinearColor DecalColour(UObject* camo_presets, float hue, float saturation, float value) {
  // Looked up once, on the first decal colour requested.
  static const Classes::ScriptFunction hsvToRgb("Function VantorGame.R_Mech_CamoPresets.HSVToRGB",
                                                Classes::ScriptKind::Script);
  struct {
    float H, S, V;
    Classes::FLinearColor ReturnValue;
  } params{hue, saturation, value, {1.0f, 1.0f, 1.0f, 1.0f}};
  // Three floats and a four-float colour make 28 bytes, the size the call's parameter block is
  // given.
  static_assert(sizeof(params) == 28);
  if (hsvToRgb.Function() != nullptr) hsvToRgb.Call(camo_presets, &params);
  return params.ReturnValue;
}

// Post-hook that adds menu items for custom patterns only; stock indices return at once and keep
// the game's own item. For a registered pattern it builds a UI_Data.Pattern object, named by the
// call's string at 0x04. It fills the object from the record and the call's parameters and appends
// it to the menu's item array.
void OnCamoItemForUI(UObject* caller, Classes::FFrame* stack) {
  GUARD_NOASSERT(caller == nullptr);
  std::uint8_t* params = stack != nullptr ? stack->Locals : nullptr;
  GUARD_NOASSERT(params == nullptr);
  const std::int32_t index = FieldAt<std::int32_t>(params, 0x00);
  // Only indices above the stock range can be custom patterns.
  if (index <= static_cast<std::int32_t>(kLastStockPattern)) return;
  const auto found = Registry().find(static_cast<std::uint32_t>(index));
  // A custom index that is not registered gets no item: its assets were never found, or it is not
  // in the file.
  if (found == Registry().end()) return;
  const CamoPatternRecord& record = found->second;

  auto* menu = static_cast<Classes::UGFxMoviePlayer*>(caller);
  Classes::FASValue argument{};
  argument.Type = Classes::AS_String;
  argument.S = FieldAt<FRawString>(params, 0x04);  // the engine's own buffer, not a copy
  Classes::TRawArray<Classes::FASValue> arguments{&argument, 1, 1};
  Classes::UGFxObject* item = menu->CreateObject(*Classes::FString::Intern("UI_Data.Pattern"), nullptr, arguments);
  // A null item ends the handler with nothing appended.
  if (item == nullptr) return;

  using Classes::FString;
  item->SetString(*FString::Intern("displayName"), record.name.Raw());
  item->SetString(*FString::Intern("iconPath"), record.iconId.Raw());
  item->SetString(*FString::Intern("pyxtarName"), FieldAt<FRawString>(params, 0x10));
  item->SetInt(*FString::Intern("index"), index);
  item->SetInt(*FString::Intern("invType"), kCamoItemType);
  item->SetString(*FString::Intern("supportedMechClasses"), FieldAt<FRawString>(params, 0x1C));
  item->SetInt(*FString::Intern("storeOrder"), FieldAt<std::int32_t>(params, 0x28));
  item->SetFloat(*FString::Intern("bonusXpMultiplier"), FieldAt<float>(params, 0x2C));
  // globalType is true only when the call's string at 0x30 is exactly "0".
  item->SetBool(*FString::Intern("globalType"), FieldAt<FRawString>(params, 0x30).ToString() == "0");
  FieldAt<Classes::TRawArray<Classes::UGFxObject*>>(caller, kMenuItems).Append(item);
}

using ItemIndexDetour = EngineDetour<IsItemIndexValidFn, &Mine_IsItemIndexValid>;

}  // namespace

// Reads and validates the file's records, then drops every record whose index repeats an earlier
// one. When warnings are logged, it reports the patterns above 255 as RecordWarnings lets it.
std::vector<CamoPattern> LoadCamoPatterns() {
  // The first record of an index is the one registered, listed and worn.
  std::vector<CamoPattern> patterns = utils::json::WithoutRepeatedIndices(
      utils::LoadContentFile<CamoPattern>(kCamoFile, kCamoShape, &ReadCamoPattern), kCamoFile);
  // The material handler takes the pattern index from one byte: a pattern
  // above 255 is registered and offered all the same, but dressed in the
  // material of its index's low byte.
  if (!logmgr::instance().should_log(spdlog::level::warn)) return patterns;
  utils::json::RecordWarnings above(kCamoFile,
                                    "patterns have an index above 255, each with the material of its index's low byte");
  for (const CamoPattern& pattern : patterns) {
    const std::uint32_t index = pattern.index;
    if (index <= 0xFF || !above.Name()) continue;
    // Example: index 347 is registered and listed as 347, but 347 & 0xFF = 91, so it is dressed as
    // pattern 91.
    LOG_WARN("Camo pattern index {} in '{}' is above 255: its material is that of pattern {}.", index, kCamoFile,
             index & 0xFFu);
  }
  return patterns;
}

// Any camo index above the stock range passes without asking the engine, registered or not. Every
// other item type, and every stock index, goes to the engine's own check.
bool Mine_IsItemIndexValid(Original<IsItemIndexValidFn> engine, UObject* setup, std::uint8_t itemType,
                           std::uint32_t index) {
  // The whole 32-bit index counts: 256 or 347 is ours, not stock 0 or 91.
  if (itemType == kCamoItemType && index > kLastStockPattern) return true;
  return engine(setup, itemType, index);
}

// Returns false only when the presets' class defaults are not loaded yet or the file gave no
// records. Otherwise it returns true, and patterns whose assets are still missing stay in waiting_
// for a later call.
bool Module::InjectCamoPatterns() {
  auto* presetsClass = UObject::FindObject<Classes::UClass>("Class VantorGame.R_Mech_CamoPresets");
  UObject* defaults = presetsClass != nullptr ? presetsClass->ClassDefaultObject : nullptr;
  if (defaults == nullptr || !hadRecords_) return false;
  if (waiting_.empty()) return true;
  // What was missing is missing still while the engine's objects are as
  // they were when it was looked for: the menu's visits look for nothing.
  Classes::ObjectNameIndex& objects = Classes::ObjectNameIndex::Instance();
  const std::uint32_t generation = objects.Refresh();
  if (generation == lookedIn_) return true;
  // lookedIn_ is set to 0 in OnInit, so the first call searches unless Refresh itself returns 0.
  lookedIn_ = generation;

  auto& entries = FieldAt<Classes::TRawArray<CamoPresetEntry>>(defaults, kPresetEntries);
  std::vector<CamoPattern> still;
  for (CamoPattern& pattern : waiting_) {
    // A pattern whose index is already registered is not put into still, so it is dropped from
    // waiting_.
    if (Registry().contains(pattern.index)) continue;
    // The icon only has to exist: its object is not kept, and the record keeps the icon's path
    // text.
    if (objects.Find("Texture2D " + pattern.iconId) == nullptr) {
      if (DebugOn()) {
        TARNIVELLE_PACED_LOG(missing_, spdlog::level::debug, "Failed to find icon asset: {}",
                             utils::QuotedText(pattern.iconId));
      }
      still.push_back(std::move(pattern));
      continue;
    }
    UObject* texture = objects.Find("Texture2D " + pattern.textureId);
    if (texture == nullptr) {
      if (DebugOn()) {
        TARNIVELLE_PACED_LOG(missing_, spdlog::level::debug, "Failed to find texture asset: {}",
                             utils::QuotedText(pattern.textureId));
      }
      still.push_back(std::move(pattern));
      continue;
    }
    // Rooting keeps the engine's garbage collector from freeing a texture that the registry points
    // to. When AddToRoot's address is unknown, the texture is used unrooted.
    if (Classes::Real_UObject_AddToRoot != nullptr) Classes::Real_UObject_AddToRoot(texture);

    CamoPatternRecord record;
    record.index = pattern.index;
    record.name = Classes::FString(pattern.name);
    record.loreText = Classes::FString(pattern.loreText);
    record.description = Classes::FString(pattern.description);
    record.iconId = Classes::FString(pattern.iconId);
    record.patternTexture = texture;
    record.look = pattern.look;

    // The entry array grows by one entry per registered pattern, in registration order, not in
    // index order.
    entries.Append({EngineCopy(record.name), EngineCopy(record.loreText), EngineCopy(record.description)});
    // Keyed by the full 32-bit index, which the display and item hooks look up directly.
    Registry().emplace(pattern.index, std::move(record));
    if (DebugOn()) {
      TARNIVELLE_PACED_LOG(registered_, spdlog::level::debug, "Registered new camo pattern: [{}] {}", pattern.index,
                           utils::QuotedText(pattern.name));
    }
  }
  // Patterns still missing an asset are tried again on the next call that sees a newer generation.
  waiting_ = std::move(still);
  return true;
}

// Post-hook: for a registered custom camo it overwrites the out parameters named DisplayName,
// loreText, Description and IconPath with the record's texts. Stock indices and other item types
// keep the engine's results.
void Custom_R_MechSetup_GetMechPartDisplayInfo(Classes::FFrame* stack, PacedLines& lines) {
  std::uint8_t* params = stack != nullptr ? stack->Locals : nullptr;
  GUARD_NOASSERT(params == nullptr);
  const auto itemType = FieldAt<std::uint32_t>(params, 0x00);
  const auto index = FieldAt<std::int32_t>(params, 0x04);
  if (itemType != kCamoItemType || index <= static_cast<std::int32_t>(kLastStockPattern)) return;
  const auto found = Registry().find(static_cast<std::uint32_t>(index));
  // An unregistered custom index is logged at error level, paced through lines, and keeps the
  // engine's texts.
  if (found == Registry().end()) {
    if (logmgr::instance().should_log(spdlog::level::err)) {
      TARNIVELLE_PACED_LOG(lines, spdlog::level::err, "Failed to find custom camo pattern {}", index);
    }
    return;
  }
  const CamoPatternRecord& record = found->second;
  const std::pair<Classes::FName, const Classes::FString*> texts[] = {
      {Classes::FName("DisplayName"), &record.name},
      {Classes::FName("loreText"), &record.loreText},
      {Classes::FName("Description"), &record.description},
      {Classes::FName("IconPath"), &record.iconId},
  };
  for (Classes::FOutParmRec* out = stack->OutParms; out != nullptr; out = out->NextOutParm) {
    if (out->Property == nullptr || out->PropAddr == nullptr) continue;
    for (const auto& [name, text] : texts) {
      // Names are matched by FName index only, so each out parameter is compared with the four
      // names without any string comparison.
      if (out->Property->Name.Index == name.Index) {
        reinterpret_cast<FRawString*>(out->PropAddr)->CopyFrom(text->Raw());
        break;
      }
    }
  }
}

// Post-hook that sets every material parameter of a camo, stock or custom. The source is the stock
// preset inside the camo presets object for indices in the stock range, and otherwise the
// registered pattern's look.
void Custom_R_Mech_CamoPresets_SetMaterialConstants(UObject* camo_presets, Classes::FFrame* stack, PacedLines& lines) {
  std::uint8_t* params = stack != nullptr ? stack->Locals : nullptr;
  GUARD_NOASSERT(params == nullptr);
  GUARD_NOASSERT(camo_presets == nullptr || params == nullptr);
  auto* material = FieldAt<Classes::UMaterialInstanceConstant*>(params, 0x00);
  if (material == nullptr) return;

  // The index arrives as one byte, so a custom index above 255 is looked up by its low byte and
  // finds whatever pattern is registered at that value.
  const std::uint8_t patternIndex = params[0x40];
  MaterialSource source{};
  if (patternIndex <= kLastStockPattern) {
    // Example: pattern 3 reads the preset at 0x4C + 3 × 80 = 0x13C from the camo presets object.
    auto* preset = reinterpret_cast<std::uint8_t*>(camo_presets) + kStockPresets + patternIndex * kStockPresetSize;
    source = {FieldAt<UObject*>(preset, 0),         &FieldAt<float>(preset, 4),   &FieldAt<float>(preset, 20),
              &FieldAt<float>(preset, 36),          FieldAt<float>(preset, 52),   FieldAt<float>(preset, 56),
              FieldAt<float>(preset, 60),           FieldAt<float>(preset, 64),   FieldAt<float>(preset, 72),
              FieldAt<float>(preset, 76)};
  } else {
    const auto found = Registry().find(patternIndex);
    if (found == Registry().end()) {
      if (logmgr::instance().should_log(spdlog::level::warn)) {
        TARNIVELLE_PACED_LOG(lines, spdlog::level::warn, "Failed to find custom camo pattern {}", patternIndex);
      }
      return;
    }
    const CamoLook& look = found->second.look;
    source = {found->second.patternTexture, look.colorBase,     look.colorBright, look.colorDark, look.camoMask,
              look.rimLight,                look.specIntensity, look.specPower,   look.scale,     look.rotation};
  }
  // A source without a texture leaves the material untouched, decal value included.
  if (source.texture == nullptr) return;

  const std::uint8_t desaturationStep = params[0x41];
  // Capped at 6, so the multiplier read stays within the seven floats at kScaleMultipliers.
  const std::uint8_t scaleStep = std::min<std::uint8_t>(params[0x42], 6);
  // Only bit 0 of the 32-bit word is read as the decal flag.
  const bool decalOn = (FieldAt<std::uint32_t>(params, 0x44) & 1u) != 0;
  const float scaleFactor = FieldAt<float>(params, 0x48);
  const float multiplier = FieldAt<float>(camo_presets, kScaleMultipliers + scaleStep * sizeof(float));

  using Classes::FName;
  material->SetVectorParameterValue(FName("BaseMechMultiplyColor"), Colour(source.base));
  material->SetVectorParameterValue(FName("Camo_MultiplyColor"), Colour(source.bright));
  material->SetVectorParameterValue(FName("Camo_MultiplyColorDark"), Colour(source.dark));
  // Step 0 gives 1, step 9 gives 0, and step 3 gives about 0.667.
  material->SetScalarParameterValue(FName("Camo_Desaturation"), 1.0f - static_cast<float>(desaturationStep) / 9.0f);
  // Example: a pattern scale of 1, a call factor of 2 and a multiplier of 0.5 give 1.
  material->SetScalarParameterValue(FName("Camo_Pattern_Scale"), source.scale * scaleFactor * multiplier);
  material->SetTextureParameterValue(FName("Camo_Pattern"), source.texture);
  material->SetScalarParameterValue(FName("Camo_Pattern_Rotate"), source.rotation);
  material->SetScalarParameterValue(FName("Camo_Mask_value"), source.camoMask);
  material->SetScalarParameterValue(FName("Rimlight_Intensity"), source.rimLight);
  material->SetScalarParameterValue(FName("Spec_Intensity"), source.specIntensity);
  material->SetScalarParameterValue(FName("SpecPower"), source.specPower);
  if (decalOn) {
    // The hue byte is spread over 0 to 360 degrees, so 128 gives about 180.7. The saturation and
    // value bytes are read as percentages, so 50 gives 0.5.
    const float hue = static_cast<float>(params[0x04]) / 255.0f * 360.0f;
    const float saturation = static_cast<float>(params[0x05]) / 100.0f;
    const float value = static_cast<float>(params[0x06]) / 100.0f;
    material->SetVectorParameterValue(FName("Decal_Color"), DecalColour(camo_presets, hue, saturation, value));
  }
  // Written in both cases, so turning the decal off sets the value to 0 even though Decal_Color
  // keeps its last colour.
  material->SetScalarParameterValue(FName("Decal_Value"), decalOn ? 1.0f : 0.0f);
}

bool Module::OnInit() {
  waiting_ = LoadCamoPatterns();
  // An empty file makes InjectCamoPatterns return false on every call, while a file whose patterns
  // are all registered returns true.
  hadRecords_ = !waiting_.empty();
  lookedIn_ = 0;

  // The interception first: when it cannot be committed, nothing else has
  // been set up, so a refused module leaves the game as it was. The books
  // record it, so a later failure of this Init detaches it again.
  auto* check = ptrmgr::instance().get<IsItemIndexValidFn*>(ptr::vantor_urmechsetup_isitemindexvalid);
  if (check == nullptr || !AttachDetour<ItemIndexDetour>(check, "R_MechSetup::IsItemIndexValid")) return false;

  // The material hook below sets every parameter itself, stock patterns included, for the function
  // blocked here.
  ModuleBlockInternal(kClampVisualInfo);
  ModuleBlockInternal(kSetMaterialConstants);
  // Injection runs at two points: before the online subsystem's Init and before each item
  // collection is built for the menu. Patterns whose assets load later still get registered at a
  // later point.
  HookEvent<PreEventHook>(kOnlineSubsystemInit, [this](PreEventHook&) { InjectCamoPatterns(); });
  HookInternal<PreInternalHook>(kItemCollectionForUI, [this](PreInternalHook&) { InjectCamoPatterns(); });
  HookInternal<PostInternalHook>(kDisplayInfo, [this](PostInternalHook& hook) {
    // Each handler has its own PacedLines member, so pacing in one does not hold back lines of
    // another.
    Custom_R_MechSetup_GetMechPartDisplayInfo(hook.Stack, display_);
  });
  HookInternal<PostInternalHook>(kSetMaterialConstants, [this](PostInternalHook& hook) {
    Custom_R_Mech_CamoPresets_SetMaterialConstants(hook.Caller, hook.Stack, material_);
  });
  HookInternal<PostInternalHook>(kCamoItemForUI, [](PostInternalHook& hook) { OnCamoItemForUI(hook.Caller, hook.Stack); });
  return true;
}

// Passes each of the four paced-log members used above to WriteHeldBack, with a label naming its
// source.
bool Module::OnShutdown() {
  WriteHeldBack(missing_, "The camo patterns' texture lookups");
  WriteHeldBack(registered_, "The camo patterns' registrations");
  WriteHeldBack(material_, "The camo material handler");
  WriteHeldBack(display_, "The camo display texts");
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::common::content_camopatterns
