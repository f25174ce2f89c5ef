/*
 * Adds elite skins to the mech classes by copying a source skin's record to a new skin index in a
 * mech class's defaults and a style entry (display name, icon) in the mech setup defaults. Where
 * replacement textures load, that part gets its own material instance. Each part injected is kept
 * in `registrationList` with its mech defaults, item type, source, skin index and material.
 * Injection runs when the online subsystem initialises, or once when the mech menu asks for a
 * defined skin. Further hooks send the game's display lookup for a registered skin to its source
 * and rewrite the material-override result when it is one of these materials.
 */
#include "modules/common/content_eliteskins/module.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include "core/logmgr/log.h"
#include "core/logmgr/logmgr.h"
#include "core/modulemgr/module_registry.h"
#include "core/ptrmgr/ptrmgr.h"
#include "core/utils/field.h"
#include "sdk/classes/engine.h"
#include "sdk/engine/globals.h"
#include "sdk/engine/script_call.h"
#include "sdk/engine/string.h"

namespace tarnivelle::modules::common::content_eliteskins {
namespace {

using Classes::FRawString;
using Classes::UObject;
using utils::FieldAt;

constexpr TextureOverride kTorso[] = {
    {"Diffuse", "Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_Torso_DM"},
    {"Normal", "Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_Torso_NM"},
    {"Spec_Camo_Decal", "Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_Torso_SCD"},
};
constexpr TextureOverride kUpperLeg[] = {
    {"Diffuse", "Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_UpperLeg_DM"},
    {"Normal", "Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_UpperLeg_NM"},
    {"Spec_Camo_Decal", "Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_Torso_SCD"},
};
constexpr TextureOverride kLowerLeg[] = {
    {"Diffuse", "Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_LowerLeg_DM"},
    {"Normal", "Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_LowerLeg_NM"},
    {"Spec_Camo_Decal", "Tarnivelle.EliteSkins.Vusk.Machine.Texture.Vusk_Torso_SCD"},
};

// Each row reads mech type, part, source skin, new skin, overrides, name, icon. All three rows
// copy source 10 of type 1 into skin 32, so skin 32 is built one part per call: later parts start
// from the record earlier parts wrote.
constexpr EliteSkinDefinition kDefinitions[] = {
    {1, 0, 10, 32, kTorso, L"VUSK FIELD REPAIR UPPER", "Tarnivelle.EliteSkins.Vusk.Machine.Texture.icon_upper"},
    {1, 1, 10, 32, kUpperLeg, L"VUSK FIELD REPAIR MID", "Tarnivelle.EliteSkins.Vusk.Machine.Texture.icon_mid"},
    {1, 2, 10, 32, kLowerLeg, L"VUSK FIELD REPAIR LOWER", "Tarnivelle.EliteSkins.Vusk.Machine.Texture.icon_lower"},
};

// Indexed by typeIndex, which InjectEliteSkin checks is below 3 before indexing.
constexpr const char* kMechClasses[3] = {"Class VantorGame.R_MechInfo_A", "Class VantorGame.R_MechInfo_B",
                                         "Class VantorGame.R_MechInfo_C"};

// Engine layouts.
constexpr std::size_t kSkins = 0xA4;  // mech class defaults: TArray of SkinRecord
// By mech type, then part: the offset in the mech setup defaults of that part's TArray of
// StyleEntry; type 1, part 0 reads 0x88.
constexpr std::size_t kStyles[3][4] = {{0x58, 0x64, 0x7C, 0x70}, {0x88, 0x94, 0xAC, 0xA0}, {0xB8, 0xC4, 0xDC, 0xD0}};
constexpr std::size_t kMeshMaterials = 0x58;  // part mesh: data of its materials, count at +4

// One 132-byte entry of a mech class's skin array: a mesh and a material per part, then two groups
// of four per-part values, each with a shared default.
struct SkinRecord {
  UObject* Mesh0;
  UObject* Mesh1;
  UObject* Mesh2;
  UObject* Mesh3;
  UObject* Materials[4];
  std::uint32_t SharedA;  // 32: default of the four values after it
  std::uint32_t ValuesA[4];
  std::uint32_t SharedB;  // 52: default of the four values after it
  std::uint32_t ValuesB[4];
  std::uint8_t PartZeroData[60];  // 72 to 131
};
// Pins the layout the engine's skin array is read with.
static_assert(sizeof(SkinRecord) == 132 && offsetof(SkinRecord, SharedA) == 32 && offsetof(SkinRecord, SharedB) == 52 &&
              offsetof(SkinRecord, PartZeroData) == 72);
// Lets partIndex (0 to 3) choose the mesh field of a record.
constexpr UObject* SkinRecord::*meshFields[4] = {&SkinRecord::Mesh0, &SkinRecord::Mesh1, &SkinRecord::Mesh2,
                                                 &SkinRecord::Mesh3};

// A style entry; for a new skin only DisplayName and Icon can differ from the source, Second and
// Third are always copied.
struct StyleEntry {
  FRawString DisplayName;
  FRawString Second;
  FRawString Third;
  UObject* Icon;
};
static_assert(sizeof(StyleEntry) == 40);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
using StaticConstructObjectFn = UObject* __cdecl(Classes::UClass* cls, UObject* outer, std::uint32_t name,
                                                 std::uint32_t nameNumber, std::uint32_t flags, std::uint32_t flagsHigh,
                                                 UObject* templateObject, std::uint32_t error, std::uint32_t instanceGraph,
                                                 std::uint32_t subobjectRoot);
#pragma GCC diagnostic pop

// At most one entry per mech defaults, item type and skin index; read by the display and material
// hooks and emptied on shutdown.
std::vector<Registration> registrationList;

// Skips rooting when the engine function was not resolved.
void Root(UObject* object) {
  if (Classes::Real_UObject_AddToRoot != nullptr) Classes::Real_UObject_AddToRoot(object);
}

// Appends default elements until index is valid; Count 20, index 32 gives 13 appends. It stops
// silently if Append fails, so callers check IsValidIndex afterwards.
template <class T>
void GrowTo(Classes::TRawArray<T>& array, std::uint32_t index) {
  while (std::cmp_less_equal(array.Count, index)) {
    if (!array.Append(T{})) return;
  }
}

// The material instance of a slot: made (or reused), parented and given the
// replacement textures. Null when none could be made.
UObject* MakeMaterial(UObject* parent, UObject* reuse, UObject* defaults,
                      const std::vector<std::pair<Classes::FName, UObject*>>& textures) {
  // A material from an earlier registration of the same part is reused instead of constructing
  // another instance.
  UObject* material = reuse;
  if (material == nullptr) {
    auto* construct = ptrmgr::instance().get<StaticConstructObjectFn*>(ptr::unreal_uobject_staticconstructobject);
    auto* cls = UObject::FindObject<Classes::UClass>("Class Engine.MaterialInstanceConstant");
    // New instances are constructed with the mech class defaults as their outer.
    if (construct != nullptr && cls != nullptr) material = construct(cls, defaults, 0, 0, 0, 0, nullptr, 0, 0, 0);
  }
  if (material == nullptr) return nullptr;
  Root(material);
  static const Classes::ScriptFunction setParent("Function Engine.MaterialInstanceConstant.SetParent",
                                                 Classes::ScriptKind::Native);
  static const Classes::ScriptFunction clear("Function Engine.MaterialInstanceConstant.ClearParameterValues",
                                             Classes::ScriptKind::Native);
  setParent.Run(material, Classes::TValueBlock<UObject*>{parent});
  // Only a reused instance has its parameter values cleared, so textures from its earlier run do
  // not remain.
  if (material == reuse) clear.Run(material, Classes::TValueBlock<std::uint8_t>{1});
  auto* instance = static_cast<Classes::UMaterialInstanceConstant*>(material);
  for (const auto& [name, texture] : textures) instance->SetTextureParameterValue(name, texture);
  return material;
}

}  // namespace

const std::span<const EliteSkinDefinition> elite_skin_definitions{kDefinitions};

const std::vector<Registration>& Module::registrations() { return registrationList; }

// The call comes before `&& all`, so every row is attempted even after one fails. `injected` is
// set only when all rows succeed; otherwise a later trigger reruns every row, and repeat rows
// update their registrations rather than adding new ones.
void Module::InjectEliteSkins() {
  if (injected) return;
  bool all = true;
  for (const EliteSkinDefinition& row : elite_skin_definitions) {
    all = InjectEliteSkin(row.typeIndex, row.partIndex, row.sourceIndex, row.skinIndex, row.displayName, row.iconPath,
                          row.overrides) && all;
  }
  injected = all;
}

bool Module::InjectEliteSkin(std::uint8_t typeIndex, std::uint32_t partIndex, std::uint32_t sourceIndex,
                             std::uint32_t skinIndex, const wchar_t* displayName, const char* iconPath,
                             std::span<const TextureOverride> overrides) {
  // A skin cannot be its own source, and typeIndex and partIndex must fit the tables they index.
  GUARD_NOASSERT(typeIndex >= 3 || partIndex >= 4 || sourceIndex == skinIndex, false);
  GUARD_NOASSERT_TEXT("skinIndex > 0xffui8", skinIndex > 0xFFu, false);
  auto* mechClass = UObject::FindObject<Classes::UClass>(kMechClasses[typeIndex]);
  GUARD_NOASSERT(mechClass == nullptr, false);
  UObject* defaults = mechClass->ClassDefaultObject;
  GUARD_NOASSERT(defaults == nullptr, false);
  auto* setupClass = UObject::FindObject<Classes::UClass>("Class VantorGame.R_MechSetup");
  GUARD_NOASSERT(setupClass == nullptr, false);
  UObject* setup = setupClass->ClassDefaultObject;
  GUARD_NOASSERT(setup == nullptr, false);

  // The skin array lives on the mech class defaults; the style array on the setup defaults, chosen
  // by type and part.
  auto& skins = FieldAt<Classes::TRawArray<SkinRecord>>(defaults, kSkins);
  auto& styles = FieldAt<Classes::TRawArray<StyleEntry>>(setup, kStyles[typeIndex][partIndex]);
  // The source must exist in both arrays and have a mesh for this part.
  GUARD_NOASSERT(skins.Data == nullptr || skins.Count <= 0 || !skins.IsValidIndex(sourceIndex), false);
  GUARD_NOASSERT(styles.Data == nullptr || styles.Count <= 0 || !styles.IsValidIndex(sourceIndex), false);
  GUARD_NOASSERT(skins[sourceIndex].*meshFields[partIndex] == nullptr, false);

  const std::uint32_t itemType = part_item_types[typeIndex][partIndex];
  auto& registrations = registrationList;
  // `slot`: any registration for this mech and skin index, whatever the part, meaning an earlier
  // part already wrote the record. `match`: the same part's own registration, used for reuse and
  // updating.
  const auto slot = std::find_if(registrations.begin(), registrations.end(), [&](const Registration& r) {
    return r.mechDefaults == defaults && r.skinIndex == skinIndex;
  });
  const auto match = std::find_if(registrations.begin(), registrations.end(), [&](const Registration& r) {
    return r.mechDefaults == defaults && r.itemType == itemType && r.skinIndex == skinIndex;
  });
  // A registered skin whose index is no longer in the array stops the call.
  GUARD_NOASSERT(slot != registrations.end() && !skins.IsValidIndex(skinIndex), false);
  const bool hasSlot = slot != registrations.end();

  // The source record and style entry are copied by value before the arrays are grown.
  const SkinRecord source = skins[sourceIndex];
  UObject* icon = styles[sourceIndex].Icon;
  // The icon stays the source's unless iconPath names a loaded Texture2D.
  if (iconPath != nullptr && *iconPath != '\0') {
    if (UObject* found = UObject::FindObject(std::string("Texture2D ") + iconPath)) {
      Root(found);
      icon = found;
    } else {
      TARNIVELLE_LOG(spdlog::level::critical, "content_eliteskins: icon '{}' is not loaded; retaining the source icon.", iconPath);
    }
  }

  std::vector<std::pair<Classes::FName, UObject*>> textures;
  for (const TextureOverride& entry : overrides) {
    // A bad override is skipped and logged; that parameter keeps the source's texture while the
    // other overrides still apply.
    if (entry.parameter == nullptr || *entry.parameter == '\0' || entry.texture == nullptr || *entry.texture == '\0') {
      TARNIVELLE_LOG(spdlog::level::critical,
                "content_eliteskins: invalid texture override for skin {}; retaining the source texture.", skinIndex);
      continue;
    }
    const Classes::FName name(entry.parameter);
    // An FName index of 0 is taken as a name the engine does not know.
    if (name.Index == 0) {
      TARNIVELLE_LOG(spdlog::level::critical, "content_eliteskins: parameter '{}' is unknown; retaining the source texture.",
                entry.parameter);
      continue;
    }
    UObject* texture = UObject::FindObject(std::string("Texture2D ") + entry.texture);
    if (texture == nullptr) {
      TARNIVELLE_LOG(spdlog::level::critical, "content_eliteskins: texture '{}' is not loaded; retaining the source texture.",
                entry.texture);
      continue;
    }
    Root(texture);
    textures.emplace_back(name, texture);
  }

  UObject* material = nullptr;
  // A material is made only when at least one texture was found; its parent is the source's part
  // material, else the first material of the part's mesh when the mesh lists any.
  if (!textures.empty()) {
    UObject* parent = source.Materials[partIndex];
    if (parent == nullptr) {
      UObject* mesh = source.*meshFields[partIndex];
      auto* meshMaterials = FieldAt<UObject**>(mesh, kMeshMaterials);
      if (meshMaterials != nullptr && FieldAt<std::int32_t>(mesh, kMeshMaterials + 4) > 0) parent = meshMaterials[0];
    }
    if (parent != nullptr) {
      UObject* reuse = match != registrations.end() ? match->material : nullptr;
      material = MakeMaterial(parent, reuse, defaults, textures);
    }
    if (material == nullptr) {
      TARNIVELLE_LOG(spdlog::level::critical,
                "content_eliteskins: unable to create material for skin {}; retaining the source material.", skinIndex);
    }
  }

  // When the skin index already holds a record with any mesh, typically from an earlier part, it
  // is kept so the other parts survive.
  SkinRecord record = source;
  if (skins.IsValidIndex(skinIndex)) {
    const SkinRecord& existing = skins[skinIndex];
    if (existing.Mesh0 != nullptr || existing.Mesh1 != nullptr || existing.Mesh2 != nullptr || existing.Mesh3 != nullptr) {
      record = existing;
    }
  }
  // On the first part of a skin, zero per-part values take their shared default, so overwriting
  // the shared fields below leaves them unchanged: SharedA 5 with ValuesA {0,7,0,0} becomes
  // {5,7,5,5}.
  if (!hasSlot) {
    for (int p = 0; p < 4; ++p) {
      if (record.ValuesA[p] == 0) record.ValuesA[p] = record.SharedA;
      if (record.ValuesB[p] == 0) record.ValuesB[p] = record.SharedB;
    }
  }
  record.*meshFields[partIndex] = source.*meshFields[partIndex];
  // On the first part, or while SharedA is zero, the material's address is stored in SharedA and
  // SharedB zeroed; later parts set only their own material slot.
  if (material != nullptr && (!hasSlot || record.SharedA == 0)) {
    record.SharedA = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(material));
    record.SharedB = 0;
    record.Materials[partIndex] = material;
  } else {
    record.Materials[partIndex] = material != nullptr ? material : source.Materials[partIndex];
  }
  // This part's values come from the source, its shared default standing in for a zero.
  record.ValuesA[partIndex] = source.ValuesA[partIndex] != 0 ? source.ValuesA[partIndex] : source.SharedA;
  record.ValuesB[partIndex] = source.ValuesB[partIndex] != 0 ? source.ValuesB[partIndex] : source.SharedB;
  // Only part 0 also carries the 60 trailing bytes of the source.
  if (partIndex == 0) std::memcpy(record.PartZeroData, source.PartZeroData, sizeof record.PartZeroData);

  const StyleEntry sourceStyle = styles[sourceIndex];
  GrowTo(skins, skinIndex);
  GrowTo(styles, skinIndex);
  // Fails when either array could not be grown to hold skinIndex.
  GUARD_NOASSERT(!skins.IsValidIndex(skinIndex) || !styles.IsValidIndex(skinIndex), false);
  skins[skinIndex] = record;

  StyleEntry& style = styles[skinIndex];
  // An empty or null name falls back to the source's display name.
  if (displayName != nullptr && *displayName != L'\0') {
    style.DisplayName.CopyFrom(Classes::FString(displayName).Raw());
  } else {
    style.DisplayName.CopyFrom(sourceStyle.DisplayName);
  }
  style.Second.CopyFrom(sourceStyle.Second);
  style.Third.CopyFrom(sourceStyle.Third);
  style.Icon = icon;

  // A repeat call keeps the earlier material when none could be made this time.
  if (match == registrations.end()) {
    registrations.push_back({defaults, itemType, sourceIndex, skinIndex, material});
  } else {
    match->sourceIndex = sourceIndex;
    if (material != nullptr) match->material = material;
  }
  TARNIVELLE_LOG(spdlog::level::debug, "content_eliteskins: registered skin {} (source {}) with {} texture overrides.",
            skinIndex, sourceIndex, material != nullptr ? textures.size() : 0);
  return true;
}

bool Module::OnInit() {
  // Injects when the online subsystem's Init runs.
  HookEvent<PreEventHook>("Function OnlineSubsystemPyxtar.OnlineSubsystemPyxtar.Init",
                          [this](PreEventHook&) { InjectEliteSkins(); });
  // Before the menu adds an item, a request for a defined skin's index and part item type triggers
  // one injection; `attempted` keeps a failed one from repeating.
  HookInternal<PreInternalHook>("Function VantorGame.R_GFx_MechMenu_Base.AddGameItemTypeForUI", [this](PreInternalHook& hook) {
    if (injected || attempted) return;
    std::uint8_t* params = hook.Stack != nullptr ? hook.Stack->Locals : nullptr;
    GUARD_NOASSERT(params == nullptr);
    const auto itemType = FieldAt<std::uint32_t>(params, 0x00);
    const auto index = FieldAt<std::int32_t>(params, 0x04);
    for (const EliteSkinDefinition& row : elite_skin_definitions) {
      if (row.typeIndex < 3 && row.partIndex < 4 && index >= 0 && static_cast<std::uint32_t>(index) == row.skinIndex &&
          itemType == part_item_types[row.typeIndex][row.partIndex]) {
        attempted = true;
        InjectEliteSkins();
        return;
      }
    }
  });
  // Rewrites the index parameter in place to the source's, so the game fills display info as for
  // the source skin; the first registration with that item type and index wins, whichever mech it
  // belongs to.
  HookInternal<PreInternalHook>("Function VantorGame.R_MechSetup.GetMechPartDisplayInfo", [](PreInternalHook& hook) {
    std::uint8_t* params = hook.Stack != nullptr ? hook.Stack->Locals : nullptr;
    GUARD_NOASSERT(params == nullptr);
    const auto itemType = FieldAt<std::uint32_t>(params, 0x00);
    auto& index = FieldAt<std::int32_t>(params, 0x04);
    if (index < 0) return;
    for (const Registration& r : registrationList) {
      if (r.itemType == itemType && r.skinIndex == static_cast<std::uint32_t>(index)) {
        index = static_cast<std::int32_t>(r.sourceIndex);
        return;
      }
    }
  });
  // After the game picks a material override, if the caller is a registered mech, the value at
  // 0x08 is zero and the result is that skin's registered material, the result is replaced with
  // the pointer parameter at 0x00.
  HookInternal<PostInternalHook>("Function VantorGame.R_MechInfo_Base.GetNewMaterialOverride", [](PostInternalHook& hook) {
    std::uint8_t* params = hook.Stack != nullptr ? hook.Stack->Locals : nullptr;
    GUARD_NOASSERT(params == nullptr);
    auto* result = static_cast<UObject**>(hook.Result);
    GUARD_NOASSERT(result == nullptr);
    const auto skinIndex = FieldAt<std::int32_t>(params, 0x04);
    if (FieldAt<std::uint32_t>(params, 0x08) != 0 || skinIndex < 0) return;
    for (const Registration& r : registrationList) {
      if (r.mechDefaults == hook.Caller && r.skinIndex == static_cast<std::uint32_t>(skinIndex) && r.material != nullptr &&
          r.material == *result) {
        *result = FieldAt<UObject*>(params, 0x00);
        return;
      }
    }
  });
  return true;
}

// Forgets registrations and resets both flags so the next init injects again; entries already
// written to the engine's arrays are left as they are.
bool Module::OnShutdown() {
  registrationList.clear();
  injected = false;
  attempted = false;
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::common::content_eliteskins
