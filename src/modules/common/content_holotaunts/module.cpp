/*
 * Reads the holo taunt records once at start and hooks three game functions that share them. Each
 * time the online subsystem's Init runs, InjectHoloTaunts appends a placeholder and one entry per
 * record to the taunt list in the mech setup defaults. It also ties each record's type number to
 * its particle system, stores the defaults for the menu handler and points each system's first
 * material at the holo taunt master. When a taunt's type is set to one of ours, the tied system is
 * shown on the taunt actor and its first sound is played. When the menu fills a taunt item, the
 * item gets its name from the taunt list entry at the same index.
 */
#include "modules/common/content_holotaunts/module.h"

#include <cstddef>
#include <exception>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/logmgr/log.h"
#include "core/logmgr/logmgr.h"
#include "core/modulemgr/module_registry.h"
#include "core/utils/content-json.h"
#include "core/utils/content_folder.h"
#include "core/utils/field.h"
#include "core/utils/text.h"
#include "sdk/classes/engine.h"
#include "sdk/classes/gfx.h"
#include "sdk/classes/online.h"
#include "sdk/engine/math.h"
#include "sdk/engine/object_index.h"
#include "sdk/engine/script_call.h"
#include "sdk/engine/string.h"
#include "sdk/engine/weak_object.h"

namespace tarnivelle::modules::common::content_holotaunts {
namespace {

using Classes::FRawString;
using Classes::ScriptFunction;
using Classes::ScriptKind;
using Classes::UObject;
using utils::FieldAt;

// Engine layouts.
constexpr std::size_t kTauntList = 0x13C;           // mech setup defaults: TArray of TauntEntry
constexpr std::size_t kEmitters = 0x50;             // particle system: data of its emitters
constexpr std::size_t kLodLevels = 0x50;            // emitter: data of its levels of detail
constexpr std::size_t kRequiredModule = 0x44;       // level of detail
constexpr std::size_t kModuleMaterial = 0x48;       // required module
// The menu link at 0x175C, then 0x198, then 0x48 form the pointer chain OnTauntItemForUI follows
// from the mech menu to the game item type collection.
constexpr std::size_t kMenuCollectionLink1 = 0x175C;
constexpr std::size_t kMenuCollectionLink2 = 0x198;
constexpr std::size_t kMenuCollection = 0x48;
constexpr std::size_t kMenuTauntItems = 0x15E8;     // mech menu: data, count at +4

// An item whose invType attribute equals this value is treated as a taunt; the menu handler leaves
// items with any other value, or a non-numeric one, alone.
constexpr std::int32_t kTauntInvType = 37;

// The taunt actor, as far as it is used here.
struct R_Taunt {
  std::uint8_t Unknown000[0x88];
  Classes::FVector Location;                            // 0x088
  std::uint8_t Unknown094[0x1D4 - 0x94];
  std::uint8_t TauntType;                               // 0x1D4
  std::uint8_t Unknown1D5[0x1E0 - 0x1D5];
  Classes::UParticleSystemComponent* TauntParticles;    // 0x1E0
  std::uint8_t Unknown1E4[0x224 - 0x1E4];
  UObject* TauntSounds[1];                              // 0x224
  std::uint8_t Unknown228[0x264 - 0x228];
  float LifetimeCut;                                    // 0x264: taken from 10 s
};
// Each used field is pinned to its engine offset, so a change in the padding fails to compile.
static_assert(offsetof(R_Taunt, Location) == 0x88 && offsetof(R_Taunt, TauntType) == 0x1D4);
static_assert(offsetof(R_Taunt, TauntParticles) == 0x1E0 && offsetof(R_Taunt, TauntSounds) == 0x224);
static_assert(offsetof(R_Taunt, LifetimeCut) == 0x264);

struct TauntEntry {
  FRawString name;
  UObject* icon;
  std::uint32_t unknown[3];
};
// One element of the engine's taunt list; the assert keeps the element stride Append uses at the
// engine's 28 bytes.
static_assert(sizeof(TauntEntry) == 28);

// Type number to particle system; rewritten by every injection, never
// cleared. A system that the engine has unloaded since is found no more.
std::unordered_map<std::int32_t, Classes::TWeakObject<UObject>>& TauntParticles() {
  // A function-local static built on first use and shared by InjectHoloTaunts and R_Taunt_SetType.
  static std::unordered_map<std::int32_t, Classes::TWeakObject<UObject>> particles;
  return particles;
}

// The mech setup defaults of the last injection, for the menu handler.
UObject* mechSetupDefaults = nullptr;

// Tested before each debug line, so the text is only built when debug output is on.
bool DebugOn() { return logmgr::instance().should_log(spdlog::level::debug); }

// Turns the text into a raw engine string returned by value through a temporary FString;
// AppendOnce either stores it in the list or passes it to FString::Adopt.
FRawString EngineString(const std::string& text) {
  FRawString copy{};
  copy.CopyFrom(Classes::FString(text).Raw());
  return copy;
}

// The entries this process appended, each under its record's key.
utils::json::AppendedEntries& Appended() {
  static utils::json::AppendedEntries appended;
  return appended;
}

// Appends name and icon unless an earlier run did for the same record: a
// second start of the module or of the online subsystem must not repeat the
// list, and two records alike in name and icon both get their entry.
void AppendOnce(Classes::TRawArray<TauntEntry>& list, const std::string& key, const std::string& name, UObject* icon) {
  if (Appended().Holds(key)) return;
  FRawString entryName = EngineString(name);
  // The entry's three unknown words are zeroed.
  if (!list.Append({entryName, icon, {0, 0, 0}})) {
    Classes::FString::Adopt(std::move(entryName));  // freed
    return;
  }
  // Only a successful append is remembered, so a failed one is tried again on the next run.
  Appended().Remember(key, entryName.Data);
}

// The material of the first level of detail of the first emitter, or null
// where the chain breaks.
UObject* EffectMaterial(UObject* system) {
  // Each step tests for null before reading on: system, emitter array, first emitter, its level
  // array, first level, required module, material.
  auto* emitters = FieldAt<UObject**>(system, kEmitters);
  UObject* emitter = emitters != nullptr ? emitters[0] : nullptr;
  auto* lods = emitter != nullptr ? FieldAt<UObject**>(emitter, kLodLevels) : nullptr;
  UObject* lod = lods != nullptr ? lods[0] : nullptr;
  UObject* required = lod != nullptr ? FieldAt<UObject*>(lod, kRequiredModule) : nullptr;
  return required != nullptr ? FieldAt<UObject*>(required, kModuleMaterial) : nullptr;
}

// Runs after the game fills one taunt menu item; the parameter block holds the item index at 0x00
// and the item id string at 0x04.
void OnTauntItemForUI(UObject* menu, Classes::FFrame* stack, PacedLines& lines) {
  std::uint8_t* params = stack != nullptr ? stack->Locals : nullptr;
  if (menu == nullptr || params == nullptr) return;
  UObject* link = FieldAt<UObject*>(menu, kMenuCollectionLink1);
  link = link != nullptr ? FieldAt<UObject*>(link, kMenuCollectionLink2) : nullptr;
  UObject* collection = link != nullptr ? FieldAt<UObject*>(link, kMenuCollection) : nullptr;
  if (collection == nullptr) return;

  static const ScriptFunction getItem("Function OnlineSubsystemPyxtar.OnlineGameItemTypeCollection.GetItem",
                                      ScriptKind::Native);
  struct {
    FRawString Id;
    Classes::UOnlineGameItem* ReturnValue;
  } lookup{FieldAt<FRawString>(params, 0x04), nullptr};
  getItem.Call(collection, &lookup);
  if (lookup.ReturnValue == nullptr) {
    if (DebugOn()) {
      TARNIVELLE_PACED_LOG(lines, spdlog::level::debug, "Failed to find item for taunt {}",
                           utils::QuotedText(FieldAt<FRawString>(params, 0x04).ToString()));
    }
    return;
  }
  std::int32_t invType = 0;
  try {
    invType = lookup.ReturnValue->GetAttributeValue(*Classes::FString::Intern("invType")).ParseNumber();
  } catch (const std::exception&) {
    return;  // not a number, so not a taunt
  }
  if (invType != kTauntInvType) return;

  const std::int32_t index = FieldAt<std::int32_t>(params, 0x00);
  // Indices up to kLastStockTaunt are left as the game set them, and so is every item shown before
  // any injection stored the defaults.
  if (index <= kLastStockTaunt || mechSetupDefaults == nullptr) return;
  const auto& list = FieldAt<Classes::TRawArray<TauntEntry>>(mechSetupDefaults, kTauntList);
  auto* items = FieldAt<Classes::UGFxObject**>(menu, kMenuTauntItems);
  const std::int32_t itemCount = FieldAt<std::int32_t>(menu, kMenuTauntItems + 4);
  // The index must lie inside both the menu's item array and the taunt list; e.g. with 20 menu
  // items and 19 list entries, index 19 is skipped.
  if (index >= itemCount || index >= list.Count || items == nullptr || items[index] == nullptr) return;
  // The displayName becomes the same engine string that AppendOnce stored as the entry's name.
  items[index]->SetString(*Classes::FString::Intern("displayName"), list[index].name);
}

}  // namespace

std::vector<HoloTaunt> LoadHoloTaunts() {
  // The first record of a type number is the one listed and shown.
  return utils::json::WithoutRepeatedIndices(utils::LoadContentFile<HoloTaunt>(kTauntFile, kTauntShape, &ReadHoloTaunt),
                                             kTauntFile);
}

bool Module::InjectHoloTaunts() {
  auto* setupClass = UObject::FindObject<Classes::UClass>("Class VantorGame.R_MechSetup");
  UObject* defaults = setupClass != nullptr ? setupClass->ClassDefaultObject : nullptr;
  if (defaults == nullptr) return false;
  // Stored before the empty-list check; with an empty list the menu handler's count test then
  // keeps it idle.
  mechSetupDefaults = defaults;
  auto& list = FieldAt<Classes::TRawArray<TauntEntry>>(defaults, kTauntList);
  if (list.Count == 0) {
    if (DebugOn()) LOG_DEBUG("Failed to find R_MechSetup or R_MechSetup::Default");
    return false;
  }
  // The tracker sees the list as it stands now, by entry name, before any key is tested.
  Appended().Look(list, [](const TauntEntry& entry) { return entry.name.Data; });
  Classes::ObjectNameIndex& objects = Classes::ObjectNameIndex::Instance();
  // Refreshed once per run, before all the lookups below rather than before each record.
  objects.Refresh();
  // The placeholder goes in before any record under the fixed key "placeholder", so a later run
  // finds that key and skips it.
  AppendOnce(list, "placeholder", "DUMMY", objects.Find("Texture2D UI_Emblems.Images.icons_emblems_defaultPilot"));
  if (DebugOn()) LOG_DEBUG("Injecting {} holo taunts", taunts_.size());

  static const ScriptFunction setParent("Function Engine.MaterialInstance.SetParent", ScriptKind::Native);
  // Each tied particle system's first material gets this master as its parent.
  UObject* master = objects.Find("Material VFXItem_Holotaunt.Materials.HoloTaunt_Master");
  for (std::size_t position = 0; position < taunts_.size(); ++position) {
    const HoloTaunt& taunt = taunts_[position];
    // A record whose icon is missing is skipped whole: it gets no list entry and no type tie.
    UObject* icon = objects.Find("Texture2D " + taunt.iconPath);
    if (icon == nullptr) {
      if (DebugOn()) {
        TARNIVELLE_PACED_LOG(missing_, spdlog::level::debug, "Failed to find icon asset: {}",
                             utils::QuotedText(taunt.iconPath));
      }
      continue;
    }
    // The key is built from the record's position and its four fields as text.
    AppendOnce(list,
               utils::json::RecordKey(position, {std::to_string(taunt.index), taunt.name, taunt.iconPath,
                                                 taunt.particleSystemPath}),
               taunt.name, icon);
    // Looked up after the entry is appended, so a missing particle system still leaves the taunt
    // listed, but without a type tie, and R_Taunt_SetType then logs the type.
    UObject* system = objects.Find("ParticleSystem " + taunt.particleSystemPath);
    if (system == nullptr) {
      if (DebugOn()) {
        TARNIVELLE_PACED_LOG(missing_, spdlog::level::debug, "Failed to find particle system: {}",
                             utils::QuotedText(taunt.particleSystemPath));
      }
      continue;
    }
    if (UObject* material = EffectMaterial(system)) {
      setParent.Run(material, Classes::TValueBlock<UObject*>{master});
    }
    if (DebugOn()) {
      TARNIVELLE_PACED_LOG(registered_, spdlog::level::debug, "Registered new holo taunt: [{}] {}", taunt.index,
                           utils::QuotedText(system->GetFullName()));
    }
    // A later record with the same index would overwrite this tie, but LoadHoloTaunts keeps only
    // the first such record.
    TauntParticles()[taunt.index] = Classes::TWeakObject<UObject>(system);
  }
  return true;
}

// Stock types return at once; e.g. type 17 goes on only if a tied system is still loaded.
void R_Taunt_SetType(UObject* tauntObject, std::int32_t type, PacedLines& lines) {
  if (type <= kLastStockTaunt) return;
  const auto found = TauntParticles().find(type);
  UObject* system = found != TauntParticles().end() ? found->second.Get() : nullptr;
  if (system == nullptr) {
    if (DebugOn()) {
      TARNIVELLE_PACED_LOG(lines, spdlog::level::debug, "Failed to find particle system for holo taunt type {}", type);
    }
    return;
  }
  if (DebugOn()) {
    TARNIVELLE_PACED_LOG(lines, spdlog::level::debug, "Setting taunt type to {}",
                         utils::QuotedText(system->GetFullName()));
  }
  auto* taunt = reinterpret_cast<R_Taunt*>(tauntObject);
  GUARD_NOASSERT(taunt->TauntParticles == nullptr);
  // The narrowing is exact because the content file admits only 17 to 255.
  taunt->TauntType = static_cast<std::uint8_t>(type);

  static const ScriptFunction setHidden("Function Engine.PrimitiveComponent.SetHidden", ScriptKind::Native);
  static const ScriptFunction setFloatParameter("Function Engine.ParticleSystemComponent.SetFloatParameter",
                                                ScriptKind::Native);
  // Unhides the particle component (argument 0), sets its template to our system and sets its
  // Lifetime parameter to 10 minus LifetimeCut; e.g. a cut of 2.5 gives 7.5.
  setHidden.Run(taunt->TauntParticles, Classes::TValueBlock<std::uint32_t>{0});
  taunt->TauntParticles->SetTemplate(system);
  setFloatParameter.Run(taunt->TauntParticles,
                        Classes::TPairBlock<Classes::FName, float>{Classes::FName("Lifetime"), 10.0f - taunt->LifetimeCut});

  GUARD_NOASSERT(taunt->TauntSounds[0] == nullptr);
  static const ScriptFunction playSound("Function Engine.Actor.PlaySound", ScriptKind::Native);
  // Without PlaySound the particles stay changed, but no sound plays.
  if (playSound.Function() == nullptr) return;
  // PlaySound's parameter block: the taunt's first sound, not replicated, played at the taunt's
  // location; four words, a 12-byte vector and a word make the asserted 32 bytes.
  struct {
    UObject* Sound;
    std::uint32_t NotReplicated;
    std::uint32_t NoRepToOwner;
    std::uint32_t StopOnDestroy;
    Classes::FVector Location;
    std::uint32_t NoModifyVolume;
  } params{taunt->TauntSounds[0], 1, 0, 0, taunt->Location, 0};
  static_assert(sizeof(params) == 32);
  playSound.Call(tauntObject, &params);
}

// The records are loaded before the hooks are set, so the first Init event already sees them; the
// hooks share taunts_ and the module's paced line sets.
bool Module::OnInit() {
  taunts_ = LoadHoloTaunts();
  HookEvent<PreEventHook>("Function OnlineSubsystemPyxtar.OnlineSubsystemPyxtar.Init",
                          [this](PreEventHook&) { InjectHoloTaunts(); });
  HookInternal<PostInternalHook>("Function VantorGame.R_Taunt.SetType", [this](PostInternalHook& hook) {
    // The type number sits at 0x00 of SetType's parameter block.
    std::uint8_t* params = hook.Stack != nullptr ? hook.Stack->Locals : nullptr;
    GUARD_NOASSERT(params == nullptr);
    Classes::UObject* taunt = hook.Caller;
    GUARD_NOASSERT(taunt == nullptr);
    R_Taunt_SetType(taunt, FieldAt<std::int32_t>(params, 0x00), types_);
  });
  HookInternal<PostInternalHook>("Function VantorGame.R_GFx_MechMenu_Base.InitializeTauntGameItemForUI",
                                 [this](PostInternalHook& hook) { OnTauntItemForUI(hook.Caller, hook.Stack, items_); });
  return true;
}

bool Module::OnShutdown() {
  WriteHeldBack(missing_, "The holo taunts' asset lookups");
  WriteHeldBack(registered_, "The holo taunts' registrations");
  WriteHeldBack(types_, "The holo taunts' types set");
  WriteHeldBack(items_, "The holo taunts' menu items");
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::common::content_holotaunts
