/*
 * Draws capture-the-flag objective indicators on the visor and keeps the local pawn's carrier
 * status current. Flags and flag bases are kept as weak references from their PostBeginPlay hooks,
 * and the visor's ClearCachedClipReferences empties both lists. On each
 * DisplayGameSpecificObjectiveIndicators call, the pending bases are first handed to the visor,
 * once it has none and at least two are live. Each base gets a team found by its draw scale
 * through team names cached from the replication info. Every live flag then gets its particle
 * template and visibility, and an indicator unless the local pawn carries it or its state bit 0 is
 * set. The marks gathered on the way choose the status text.
 */
#include "modules/client/ctf_add_visor_objectives/module.h"

#include <windows.h>

#include <bit>
#include <cstddef>

#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "core/ptrmgr/ptrmgr.h"
#include "core/utils/field.h"
#include "core/utils/text.h"
#include "sdk/classes/gfx.h"
#include "sdk/classes/vantor.h"
#include "sdk/engine/globals.h"
#include "sdk/engine/script_call.h"
#include "sdk/engine/string.h"

namespace tarnivelle::modules::client::ctf_add_visor_objectives {
namespace {

using Classes::FRawString;
using Classes::FString;
using Classes::ScriptFunction;
using Classes::ScriptKind;
using Classes::UObject;
using utils::FieldAt;

// The visor's native indicator call: this-call, twelve arguments.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
using DisplayObjectiveIndicatorFn = void __thiscall(UObject* visor, Classes::FVector location, const FRawString* name,
                                                    const FRawString* label, const FRawString* letter,
                                                    const FRawString* kind, const FRawString* side, float scale,
                                                    std::int32_t one, std::uint8_t carried, float width, float height,
                                                    const FRawString* carrierSide);
#pragma GCC diagnostic pop

// Written once in Init, before any hook can fire.
DisplayObjectiveIndicatorFn* displayObjectiveIndicator = nullptr;

constexpr const char* kDebugPrefix = "[ctf_add_visor_objectives]";

// Native IsA with the class name R_Pawn; a nonzero second slot means true.
bool IsPawn(UObject* actor) {
  static const ScriptFunction isA("Function Core.Object.IsA", ScriptKind::Native);
  return isA.Run(actor, Classes::TPairBlock<Classes::FName, std::uint32_t>{Classes::FName("R_Pawn"), 0}).Second != 0;
}

std::uint8_t PawnTeam(UObject* pawn) {
  static const ScriptFunction getTeamNum("Function Engine.Pawn.GetTeamNum", ScriptKind::Script);
  return Classes::TeamNumber(getTeamNum, pawn);
}

std::uint8_t LocalTeam(UObject* visor) { return static_cast<Classes::UR_Gfx_Visor*>(visor)->GetLocalPlayerTeamNum(); }

// The three texts passed to the native indicator call: its label, its side, and the carrier's
// side.
struct Indicator {
  const char* label;
  const char* side;
  const char* carrier_side;
};

// Label and sides of a flag: whose flag it is and, when carried, by whom.
Indicator IndicatorFor(bool ownFlag, bool carried, bool carriedByTeamMate) {
  if (!carried) return ownFlag ? Indicator{"RECOVER FLAG", "friend", "neutral"} : Indicator{"STEAL FLAG", "foe", "neutral"};
  if (ownFlag) {
    return carriedByTeamMate ? Indicator{"GUARD RETURN", "friend", "friend"}
                             : Indicator{"PREVENT CAPTURE", "foe", "foe"};
  }
  // Example: an uncarried enemy flag gives STEAL FLAG on the foe side; the same flag carried by a
  // team-mate gives ESCORT CAPTURE with both sides friend.
  return carriedByTeamMate ? Indicator{"ESCORT CAPTURE", "friend", "friend"}
                           : Indicator{"PREVENT RECOVERY", "foe", "foe"};
}

// Interned, so the labels repeated on every call are built only once.
const FRawString* Text(const std::string& text) { return FString::Intern(text); }

// The template is set only when it differs from the current one, so unchanged frames leave the
// running effect alone. A null template is skipped.
void ShowEffect(FlagView* flag, bool ownFlag) {
  if (flag->Effect == nullptr) return;
  UObject* chosen = ownFlag ? flag->FriendTemplate : flag->FoeTemplate;
  if (chosen != nullptr && chosen != FieldAt<UObject*>(flag->Effect, kComponentTemplate)) {
    flag->Effect->SetTemplate(chosen);
  }
}

// Gathered over all flags in one pass; WriteStatus gives them precedence in field order.
struct Marks {
  bool local_carrier = false;
  bool own_flag_taken = false;
  bool enemy_flag_taken = false;
};

// The local carrier outranks our flag being taken, which outranks holding theirs. The text is
// copied only when it differs. With no mark the old text stays, but the status byte is cleared.
void WriteStatus(ActorView* pawn, const Marks& marks) {
  const char* status = marks.local_carrier      ? "<font color='#FFE600'>YOU</font> HAVE THE FLAG"
                       : marks.own_flag_taken   ? "<font color='#D2420A'>THEY HAVE OUR FLAG!</font>"
                       : marks.enemy_flag_taken ? "WE HAVE THEIR FLAG!"
                                                : nullptr;
  if (status != nullptr) {
    auto& field = FieldAt<FRawString>(pawn, kPawnStatusText);
    if (field.ToString() != status) field.CopyFrom(FString(status).Raw());
  }
  const bool any = marks.local_carrier || marks.own_flag_taken || marks.enemy_flag_taken;
  FieldAt<std::uint8_t>(pawn, kPawnStatusMark) = any ? 0x0F : 0;
}

}  // namespace

// Draw scales are compared with ==, so a base must carry exactly one of these float values to be
// matched.
const std::map<std::string, float>& base_scale_mapping() {
  static const std::map<std::string, float> mapping = {
      {"PROSK", std::bit_cast<float>(0x3ECCCCCDu)},
      {"SENTIUM", 0.5f},
  };
  return mapping;
}

// Drops expired references in place and returns the live objects in order. Each reference is read
// once, so the kept list and the returned list agree.
std::vector<UObject*> Module::Live(std::vector<Ref>& refs) {
  std::vector<UObject*> live;
  std::erase_if(refs, [&live](const Ref& ref) {
    UObject* object = ref.Get();
    if (object != nullptr) live.push_back(object);
    return object == nullptr;
  });
  return live;
}

void Module::hkFlag_PostBeginPlay(UObject* flag) {
  if (flag == nullptr) {
    TARNIVELLE_PACED_LOG(spawnLines_, spdlog::level::err, "{}[hkFlag_PostBeginPlay]: FAILED TO OBTAIN FLAG!",
                         kDebugPrefix);
    return;
  }
  flags_.emplace_back(flag);
  TARNIVELLE_PACED_LOG(spawnLines_, spdlog::level::err, "{}[hkFlag_PostBeginPlay]: PUSHED FLAG: {}", kDebugPrefix,
                       flags_.size());
}

// Bases wait here until a visor call hands them over in AddBasesToVisorCache.
void Module::hkFlagBase_PostBeginPlay(UObject* base) {
  if (base == nullptr) {
    TARNIVELLE_PACED_LOG(spawnLines_, spdlog::level::err, "{}[hkFlagBase_PostBeginPlay]: FAILED TO OBTAIN FLAGBASE!",
                         kDebugPrefix);
    return;
  }
  pendingBases_.emplace_back(base);
}

// Maps each team name to its index; null slots are skipped, and a repeated name keeps the later
// index.
void Module::CacheTeams(UObject* world) {
  auto* WorldInfo = static_cast<WorldInfoView*>(world);
  GUARD_NOASSERT(!WorldInfo);
  GUARD_NOASSERT(!WorldInfo->GRI);
  GUARD_NOASSERT(WorldInfo->GRI->Teams.Num() == 0);
  const auto& teams = WorldInfo->GRI->Teams;
  for (std::int32_t i = 0; i < teams.Num(); ++i) {
    if (teams[i] == nullptr) continue;  // a slot the game has not filled yet
    teams_[teams[i]->TeamName.ToString()] = teams[i]->TeamIndex;
  }
  LOG_DEBUG("{}[CacheTeams]: Cached {} teams", kDebugPrefix, teams.Num());
}

// Two lookups: draw scale to team name through the first equal mapping, then team name to index
// through teams_. For example, 0.5 gives SENTIUM and then teams_["SENTIUM"]. A miss at either step
// leaves Team as it was.
void Module::FlagBase_SetTeamFromScale(FlagBaseView* base) {
  if (base == nullptr) {
    TARNIVELLE_PACED_LOG(spawnLines_, spdlog::level::err, "{}[FlagBase_SetTeamFromScale]: Flag base parameter is null!",
                         kDebugPrefix);
    return;
  }
  if (base_scale_mapping().empty()) {
    TARNIVELLE_PACED_LOG(spawnLines_, spdlog::level::err,
                         "{}[FlagBase_SetTeamFromScale]: Global base scale mapping is empty!", kDebugPrefix);
    return;
  }
  const std::string* guessed = nullptr;
  for (const auto& [team, scale] : base_scale_mapping()) {
    if (scale == base->DrawScale) {
      guessed = &team;
      break;
    }
  }
  if (guessed == nullptr) {
    TARNIVELLE_PACED_LOG(spawnLines_, spdlog::level::err,
                         "{}[FlagBase_SetTeamFromScale]: ERROR: COULD NOT GUESS TEAM FOR {}", kDebugPrefix,
                         utils::QuotedText(base->GetName()));
    return;
  }
  LOG_DEBUG("{}[FlagBase_SetTeamFromScale]: Guessed Flagbase for {}", kDebugPrefix, *guessed);
  const auto team = teams_.find(*guessed);
  if (team == teams_.end()) {
    TARNIVELLE_PACED_LOG(spawnLines_, spdlog::level::err,
                         "{}[FlagBase_SetTeamFromScale]: Guessed team doesn't exist: {}", kDebugPrefix, *guessed);
    return;
  }
  base->Team = static_cast<std::uint8_t>(team->second);
}

// Returns true when there is nothing to do and false only when no pawn or world info exists. Live
// prunes dead references even on the early return.
bool Module::AddBasesToVisorCache(VisorView* visor) {
  const std::vector<UObject*> bases = Live(pendingBases_);
  // Example: one live base and an empty visor list returns true and waits for the second base.
  if (visor->Bases.Num() != 0 || bases.size() < 2) return true;
  UObject* CurrentWorldInfo = visor->Pawn != nullptr ? visor->Pawn->WorldInfo : nullptr;
  GUARD_NOASSERT(CurrentWorldInfo == nullptr, false);
  CacheTeams(CurrentWorldInfo);
  LOG_DEBUG("{}[AddBasesToVisorCache]: Caching...", kDebugPrefix);
  for (UObject* base : bases) {
    FlagBase_SetTeamFromScale(static_cast<FlagBaseView*>(base));
    visor->Bases.Append(base);
  }
  OutputDebugStringA("[ctf_add_visor_objectives][AddBasesToVisorCache]: Bases cached!");
  // Cleared after the handover; only bases that spawn later will fill it again.
  pendingBases_.clear();
  return true;
}

void Module::hkDisplayGameSpecificObjectiveIndicators(UObject* visorObject) {
  if (Classes::globals::game_info == nullptr) {
    LOG_ERROR("{}[DisplayGameSpecificObjectiveIndicators]: FAILED TO OBTAIN CTF GAMEINFO!", kDebugPrefix);
    return;
  }
  if (visorObject == nullptr) {
    LOG_ERROR("{}[DisplayGameSpecificObjectiveIndicators]: FAILED TO OBTAIN CTF VISOR!", kDebugPrefix);
    return;
  }
  auto* visor = static_cast<VisorView*>(visorObject);
  // Bases to hand over but no world to hand them over in: nothing is drawn
  // this time.
  if (!AddBasesToVisorCache(visor)) return;

  Marks marks;
  for (UObject* flagObject : Live(flags_)) {
    auto* flag = static_cast<FlagView*>(flagObject);
    UObject* carrier = flag->Carrier;
    if (carrier != nullptr && !IsPawn(carrier)) continue;
    const std::uint8_t localTeam = LocalTeam(visor);
    const bool ownFlag = flag->Team == localTeam;
    // Carried requires both a carrier and a clear state bit 0.
    const bool carried = carrier != nullptr && (flag->State & 1) == 0;
    const bool carriedByYou = carried && carrier == visor->Pawn;
    ShowEffect(flag, ownFlag);
    if (carriedByYou) {
      // A flag the local pawn carries is hidden unless either view-flag bit is set, and it gets no
      // indicator.
      UObject* controller = static_cast<Classes::UGFxMoviePlayer*>(visorObject)->GetPC();
      const std::uint32_t view = controller != nullptr ? FieldAt<std::uint32_t>(controller, kControllerViewFlags) : 0;
      flag->SetHidden((view & kKeepCarriedFlagVisible) == 0);
      marks.local_carrier = true;
      continue;
    }
    flag->SetHidden(false);
    // Flags with state bit 0 set are shown but get no indicator.
    if ((flag->State & 1) != 0) continue;

    const bool carriedByTeamMate = carried && PawnTeam(carrier) == LocalTeam(visor);
    const Indicator indicator = IndicatorFor(ownFlag, carried, carriedByTeamMate);
    // Marks are raised only when an opponent holds our flag or a team-mate holds theirs.
    if (carried && ownFlag && !carriedByTeamMate) marks.own_flag_taken = true;
    if (carried && !ownFlag && carriedByTeamMate) marks.enemy_flag_taken = true;
    GUARD_NOASSERT(displayObjectiveIndicator == nullptr);
    // Arguments in order: flag location, flag name, label, the letter F, kind point, side, scale
    // 1, the constant 1, the carried byte, a 100 by 100 size, and the carrier side.
    displayObjectiveIndicator(visorObject, flag->Location, Text(flag->GetName()), Text(indicator.label), Text("F"),
                              Text("point"), Text(indicator.side), 1.0f, 1, carried ? 1 : 0, 100.0f, 100.0f,
                              Text(indicator.carrier_side));
  }
  // The marks are gathered even without a pawn, but the status lives on the pawn, so it is written
  // only when one exists.
  if (visor->Pawn == nullptr) return;
  WriteStatus(visor->Pawn, marks);
}

// The native function is resolved before any hook is registered. The hooks capture this module,
// and the ClearCachedClipReferences pre-hook drops both reference lists.
bool Module::Init() {
  displayObjectiveIndicator =
      ptrmgr::instance().get<DisplayObjectiveIndicatorFn*>(ptr::vantor_urgfxvisornative_displayobjectiveindicator);
  hookmgr& hooks = hookmgr::instance();
  hookIds_.push_back(hooks.HookInternal<PostInternalHook>("Function VantorGame.R_CTF_Flag.PostBeginPlay",
                                                          [this](PostInternalHook& hook) { hkFlag_PostBeginPlay(hook.Caller); }));
  hookIds_.push_back(hooks.HookInternal<PostInternalHook>(
      "Function VantorGame.R_CTF_FlagBase.PostBeginPlay", [this](PostInternalHook& hook) { hkFlagBase_PostBeginPlay(hook.Caller); }));
  hookIds_.push_back(hooks.HookInternal<PreInternalHook>("Function VantorGame.R_Gfx_Visor.ClearCachedClipReferences",
                                                         [this](PreInternalHook&) {
                                                           flags_.clear();
                                                           pendingBases_.clear();
                                                           LOG_DEBUG("{}[R_Gfx_Visor.ClearCachedClipReferences]: Cleared caches.",
                                                                     kDebugPrefix);
                                                         }));
  hookIds_.push_back(hooks.HookInternal<PostInternalHook>(
      "Function VantorGame.R_Gfx_Visor_CTF.DisplayGameSpecificObjectiveIndicators",
      [this](PostInternalHook& hook) { hkDisplayGameSpecificObjectiveIndicators(hook.Caller); }));
  bInitialized = true;
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::ctf_add_visor_objectives
