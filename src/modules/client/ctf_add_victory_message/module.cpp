/*
 * Rewrites the mech-select menu's end-of-match big message for capture-the-flag games, before the
 * game handles the call. The pre-hook walks from the menu to its player controller, HUD and world
 * info. It checks the game class defaults for the capture-the-flag type, reads both teams' scores
 * from the replication info, and writes a banner and two score strings into the call's parameter
 * block. Every write happens at the end, so any missing link leaves the parameters untouched.
 */
#include "modules/client/ctf_add_victory_message/module.h"

#include <cstddef>
#include <string>

#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "core/utils/field.h"
#include "sdk/classes/ctf.h"
#include "sdk/engine/script_call.h"
#include "sdk/engine/string.h"

namespace tarnivelle::modules::client::ctf_add_victory_message {
namespace {

using Classes::FRawString;
using Classes::ScriptFunction;
using Classes::ScriptKind;
using Classes::UObject;
using utils::FieldAt;

// Engine layouts.
constexpr std::size_t kMenuOwner = 0x3220;          // mech-select menu: its player controller
constexpr std::size_t kControllerHud = 0x3B8;
constexpr std::size_t kActorWorldInfo = 0xE0;
constexpr std::size_t kHudReplicationInfo = 0xAF4;
constexpr std::size_t kGameType = 0x3F8;            // R_MPGameBase defaults
// The value that the defaults' game-type field must hold.
constexpr std::int32_t kCtfGameType = 8;

// AddBigMessage's parameter block.
constexpr std::size_t kBanner = 0x00;
constexpr std::size_t kWon = 0x10;
constexpr std::size_t kOwnScore = 0x14;
constexpr std::size_t kOtherScore = 0x20;

// Native call with one result slot that starts null.
Classes::UClass* GetGameClass(UObject* worldInfo) {
  static const ScriptFunction function("Function Engine.WorldInfo.GetGameClass", ScriptKind::Native);
  return function.Run(worldInfo, Classes::TValueBlock<Classes::UClass*>{nullptr}).Value;
}

UObject* GetALocalPlayerController(UObject* actor) {
  static const ScriptFunction function("Function Engine.Actor.GetALocalPlayerController", ScriptKind::Native);
  return function.Run(actor, Classes::TValueBlock<UObject*>{nullptr}).Value;
}

std::uint8_t GetTeamNum(UObject* controller) {
  static const ScriptFunction function("Function Engine.Controller.GetTeamNum", ScriptKind::Script);
  return Classes::TeamNumber(function, controller);
}

// The copy grows the block's own string, so the buffer the game frees after
// the call is the one it holds; the temporary is freed here.
void Write(std::uint8_t* params, std::size_t offset, const std::string& text) {
  FieldAt<FRawString>(params, offset).CopyFrom(Classes::FString(text).Raw());
}

// The defaults must derive from R_MPGameBase before kGameType is read, because that offset belongs
// to that class's layout.
bool IsCtfGame(UObject* worldInfo) {
  static const Classes::KeptObject<Classes::UClass> kMpGameBase("Class VantorGame.R_MPGameBase");
  Classes::UClass* const mpGameBase = kMpGameBase.Get();
  Classes::UClass* gameClass = GetGameClass(worldInfo);
  UObject* defaults = gameClass != nullptr ? gameClass->ClassDefaultObject : nullptr;
  if (defaults == nullptr || mpGameBase == nullptr || !defaults->IsA(mpGameBase)) return false;
  if (FieldAt<std::int32_t>(defaults, kGameType) != kCtfGameType) {
    LOG_TRACE("[ctf_add_victory_message]: gametype is not ctf!");
    return false;
  }
  return true;
}

// Reads the call's locals from the script stack; with no stack or caller, nothing is changed.
void OnAddBigMessage(PreInternalHook& hook) {
  UObject* Caller = hook.Caller;
  std::uint8_t* Params = hook.Stack != nullptr ? hook.Stack->Locals : nullptr;
  GUARD_NOASSERT(Caller == nullptr || Params == nullptr);
  UObject* controller = FieldAt<UObject*>(Caller, kMenuOwner);
  if (controller == nullptr) {
    LOG_ERROR("[ctf_add_victory_message]: FAILED to obtain ControllerOwner!");
    return;
  }
  UObject* hud = FieldAt<UObject*>(controller, kControllerHud);
  if (hud == nullptr) {
    LOG_ERROR("[ctf_add_victory_message]: FAILED to obtain HUD!");
    return;
  }
  UObject* worldInfo = FieldAt<UObject*>(controller, kActorWorldInfo);
  if (worldInfo == nullptr || !IsCtfGame(worldInfo)) return;
  auto* replication = FieldAt<Classes::AGameReplicationInfo*>(hud, kHudReplicationInfo);
  if (replication == nullptr) {
    LOG_ERROR("[ctf_add_victory_message]: FAILED to obtain VantorGRI!");
    return;
  }
  UObject* local = GetALocalPlayerController(replication);
  if (local == nullptr) {
    LOG_ERROR("[ctf_add_victory_message]: FAILED to obtain LocalPlayerController!");
    return;
  }
  const auto& teams = replication->Teams;
  // With fewer than two teams the message keeps the game's own text.
  if (teams.Num() < 2) return;
  if (teams[0] == nullptr) {
    LOG_ERROR("[ctf_add_victory_message]: FAILED to obtain GRITeams[0]!");
    return;
  }
  if (teams[1] == nullptr) {
    LOG_ERROR("[ctf_add_victory_message]: FAILED to obtain GRITeams[1]!");
    return;
  }

  // The scores are compared as text, so equal strings mean a tie.
  const std::string score0 = std::to_string(teams[0]->Score);
  const std::string score1 = std::to_string(teams[1]->Score);
  const std::uint8_t localTeam = GetTeamNum(local);
  std::string banner = FieldAt<std::uint8_t>(Params, kWon) != 0 ? "ALL FLAGS CAPTURED!" : "ALL FLAGS LOST!";
  // Example: won byte 1 with scores "3" and "3" clears the byte and replaces "ALL FLAGS CAPTURED!"
  // with the tied banner.
  if (score0 == score1) {
    FieldAt<std::uint8_t>(Params, kWon) = 0;
    banner = "CTF MATCH TIED!";
  }
  Write(Params, kBanner, banner);
  // Example: local team 1 and teams[0] with index 0 put score1 first and score0 second.
  const bool localIsTeam0 = teams[0]->TeamIndex == localTeam;
  Write(Params, kOwnScore, localIsTeam0 ? score0 : score1);
  Write(Params, kOtherScore, localIsTeam0 ? score1 : score0);
}

}  // namespace

bool Module::Init() {
  // The hook sees every AddBigMessage call; non-capture-the-flag games fall through unchanged.
  hookId_ = hookmgr::instance().HookInternal<PreInternalHook>("Function VantorGame.R_Gfx_MechSelect.AddBigMessage",
                                                              &OnAddBigMessage);
  bInitialized = true;
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::ctf_add_victory_message
