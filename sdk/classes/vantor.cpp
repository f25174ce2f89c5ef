/*
 * Wraps five of the game's script functions. Each looks up its function once, through a
 * function-local static built on the first call, then builds a parameter block and calls it on
 * `this`. The wrappers that return a value read it from the `Value` of the block that `Run` hands
 * back.
 */
#include "sdk/classes/vantor.h"

namespace Classes {

namespace {
// A script function without parameters or result still gets a block.
struct EmptyBlock {
  // This field only gives the block a size; callers zero it with `{}`.
  uint8_t Unused;
};
}  // namespace

void AR_PlayerReplicationInfo::SetReadyForSetup() {
  static const ScriptFunction fn("Function VantorGame.R_PlayerReplicationInfo.SetReadyForSetup",
                                 ScriptKind::Script);
  EmptyBlock params{};
  fn.Call(this, &params);
}

void AR_HUD::PlayVoiceChatter(uint8_t chatter) {
  static const ScriptFunction fn("Function VantorGame.R_HUD.PlayVoiceChatter", ScriptKind::Script);
  fn.Run(this, TValueBlock<uint8_t>{chatter});
}

void UVantor_SeqAct_MechSettings::Activated() {
  static const ScriptFunction fn("Function VantorGame.Vantor_SeqAct_MechSettings.Activated",
                                 ScriptKind::Script);
  EmptyBlock params{};
  fn.Call(this, &params);
}

FGuid UR_GFx_MechMenu_Base::GetLocalPlayerID() {
  static const ScriptFunction fn("Function VantorGame.R_GFx_MechMenu_Base.GetLocalPlayerID",
                                 ScriptKind::Script);
  // The FGuid in the block starts as zeros, and the result is read from the returned block's
  // `Value`.
  return fn.Run(this, TValueBlock<FGuid>{}).Value;
}

uint8_t UR_Gfx_Visor::GetLocalPlayerTeamNum() {
  static const ScriptFunction fn("Function VantorGame.R_Gfx_Visor.GetLocalPlayerTeamNum",
                                 ScriptKind::Script);
  return fn.Run(this, TValueBlock<uint8_t>{}).Value;
}

}  // namespace Classes
