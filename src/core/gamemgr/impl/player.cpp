// Players' scores, names, loadouts, mech types, appearances and taunts.
#include <cstdint>
#include <limits>
#include <string>

#include "core/gamemgr/gamemgr.h"
#include "core/gamemgr/impl/guard.h"
#include "sdk/classes/gameplay.h"
#include "sdk/engine/globals.h"

namespace tarnivelle {

using Classes::UObject;
namespace pri = Classes::player_replication_info;

bool gamemgr::PlayerSetScore(std::string playerId, std::int32_t score) {
  UObject* replicationInfo = SimplePRIForId(std::move(playerId));
  GAMEMGR_GUARD("PRI == nullptr", replicationInfo == nullptr, false);
  gamemgr_detail::MarkChanged(replicationInfo);
  // The score is stored as a float: integers up to 16777216 keep their value, but 16777217 becomes
  // 16777216.
  pri::Score::of(replicationInfo) = static_cast<float>(score);
  return true;
}

float gamemgr::PlayerGetScore(std::string playerId) {
  UObject* replicationInfo = SimplePRIForId(std::move(playerId));
  // A missing player and a score of 0 both return 0; only the guard line tells them apart.
  GAMEMGR_GUARD("PRI == nullptr", replicationInfo == nullptr, 0.0f);
  return pri::Score::of(replicationInfo);
}

std::string gamemgr::PlayerIdFromName(std::string playerName) {
  UObject* replicationInfo = SimplePRIForName(std::move(playerName));
  // An empty string means that no player had that name.
  GAMEMGR_GUARD("PRI == nullptr", replicationInfo == nullptr, std::string());
  return PlayerId(replicationInfo);
}

std::string gamemgr::PlayerNameFromId(std::string playerId) {
  UObject* replicationInfo = SimplePRIForId(std::move(playerId));
  GAMEMGR_GUARD("PRI == nullptr", replicationInfo == nullptr, std::string());
  return pri::PlayerName::of(replicationInfo).ToString();
}

bool gamemgr::FindPlayer(const std::string& playerId, Classes::AR_PlayerReplicationInfo*& replicationInfo,
                         UObject*& pawn) {
  // Both lookups run before either guard, and each out-parameter keeps what its lookup gave;
  // callers read them only when the result is true.
  replicationInfo = VantorPRIForId(playerId);
  pawn = VantorPawnForId(playerId);
  GAMEMGR_GUARD("PRI == nullptr", replicationInfo == nullptr, false);
  GAMEMGR_GUARD("Pawn == nullptr", pawn == nullptr, false);
  return true;
}

bool gamemgr::PlayerSetWeapons(std::int32_t weapon1, std::int32_t weapon2, std::string playerId) {
  namespace settings = Classes::mech_settings;
  // The game reads the second weapon with an offset; one that cannot carry
  // it is no weapon.
  GAMEMGR_GUARD("weapon2 + 100 overflows", weapon2 > std::numeric_limits<std::int32_t>::max() - settings::kWeapon2Base,
                false);
  Classes::AR_PlayerReplicationInfo* replicationInfo = nullptr;
  UObject* pawn = nullptr;
  // Only a player with both a replication info and a pawn gets a loadout.
  if (!FindPlayer(playerId, replicationInfo, pawn)) return false;

  UObject* sequence = Classes::AWorldInfo::GetGameSequence();
  GAMEMGR_GUARD("GameSequence == nullptr", sequence == nullptr, false);
  // Each call makes a new settings action and a new object variable in the game sequence,
  // replacing the members.
  ConstructHelperObject(Vantor_SeqAct_MechSettings, sequence, {});
  GAMEMGR_GUARD("gamemgr::Vantor_SeqAct_MechSettings == nullptr", Vantor_SeqAct_MechSettings == nullptr, false);
  Classes::FSeqVarLink* link = settings::VariableLinks::of(Vantor_SeqAct_MechSettings);
  GAMEMGR_GUARD("gamemgr::Vantor_SeqAct_MechSettings->VariableLinks == nullptr", link == nullptr, false);
  ConstructHelperObject(SeqVar_Object, sequence, {});
  GAMEMGR_GUARD("gamemgr::SeqVar_Object == nullptr", SeqVar_Object == nullptr, false);

  settings::Flags::of(Vantor_SeqAct_MechSettings) |= 1u;
  settings::Weapon1::of(Vantor_SeqAct_MechSettings) = weapon1;
  // The game reads the second weapon offset by kWeapon2Base; the guard at the top refuses any
  // weapon2 whose sum would pass the int32 maximum.
  settings::Weapon2::of(Vantor_SeqAct_MechSettings) = weapon2 + settings::kWeapon2Base;
  // The object variable points the action at the player's pawn.
  Classes::seqvar_object::ObjValue::of(SeqVar_Object) = pawn;

  auto& variables = link->LinkedVariables;
  // An empty link gets one slot, grown with the engine's allocator; a link that already has
  // variables has its first one replaced.
  if (variables.Num() == 0) {
    GAMEMGR_GUARD("Real_appRealloc == nullptr", Classes::Real_appRealloc == nullptr, false);
    void* grown = Classes::Real_appRealloc(variables.Data, (variables.Count + 1) * sizeof(UObject*),
                                           Classes::kEngineAlignment);
    GAMEMGR_GUARD("LinkedVariables.Data == nullptr", grown == nullptr, false);
    variables.Data = static_cast<UObject**>(grown);
    variables.Data[variables.Count] = SeqVar_Object;
    variables.Count += 1;
    // Max equals Count afterwards, so the array is exactly full.
    variables.Max = variables.Count;
  } else {
    variables.Data[0] = SeqVar_Object;
  }

  // The replication info is readied only after every setting is written, and only then does the
  // action fire.
  replicationInfo->SetReadyForSetup();
  reinterpret_cast<Classes::UVantor_SeqAct_MechSettings*>(Vantor_SeqAct_MechSettings)->Activated();
  return true;
}

UObject* gamemgr::CheatManagerFor(const std::string& playerId) {
  Classes::AR_PlayerReplicationInfo* replicationInfo = nullptr;
  UObject* pawn = nullptr;
  if (!FindPlayer(playerId, replicationInfo, pawn)) return nullptr;
  UObject* controller = Classes::pawn::Controller::of(pawn);
  GAMEMGR_GUARD("Pawn->Controller == nullptr", controller == nullptr, nullptr);
  ConstructHelperObject(R_CheatManager, controller, {});
  GAMEMGR_GUARD("gamemgr::R_CheatManager == nullptr", R_CheatManager == nullptr, nullptr);
  // Outer is set to the controller again after construction, as GameStreamInLevel does for its
  // helper.
  R_CheatManager->Outer = controller;
  replicationInfo->SetReadyForSetup();
  return R_CheatManager;
}

namespace {

template <class Block>
bool CallCheat(UObject* cheatManager, const Classes::ScriptFunction& function, Block params) {
  // Null means CheatManagerFor has already failed and written its guard line.
  if (cheatManager == nullptr) return false;
  // The block is passed by address as the script function's parameter frame, so its fields must
  // match that function's parameters in order and size.
  function.Call(cheatManager, &params);
  return true;
}

}  // namespace

bool gamemgr::PlayerSetMechType(std::int32_t a, std::int32_t b, std::string playerId) {
  static const Classes::ScriptFunction fn("Function VantorGame.R_CheatManager.SetMechType", Classes::ScriptKind::Script);
  struct {
    std::int32_t A, B;
  } params{a, b};
  // Both values pass through unchecked, and each call makes a new cheat manager for the player.
  return CallCheat(CheatManagerFor(playerId), fn, params);
}

bool gamemgr::PlayerSetMechAppearance(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, std::int32_t e,
                                      std::int32_t f, std::string playerId) {
  static const Classes::ScriptFunction fn("Function VantorGame.R_CheatManager.SetMechAppearance",
                                          Classes::ScriptKind::Script);
  struct {
    std::int32_t A, B, C, D, E, F;
  } params{a, b, c, d, e, f};
  return CallCheat(CheatManagerFor(playerId), fn, params);
}

bool gamemgr::PlayerSetTaunts(std::int32_t a, std::int32_t b, std::string playerId) {
  static const Classes::ScriptFunction fn("Function VantorGame.R_CheatManager.SetTaunt", Classes::ScriptKind::Script);
  struct {
    std::int32_t A, B;
  } params{a, b};
  // Taunts take the same path as the mech calls: a fresh cheat manager, then one script call.
  return CallCheat(CheatManagerFor(playerId), fn, params);
}

}  // namespace tarnivelle
