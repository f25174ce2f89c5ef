/*
 * Wrappers that call the engine's functions by full name on a given object. Each keeps a static
 * ScriptFunction, built on first call and marked native or script, and passes arguments and the
 * return slot in one block that Run hands back filled; Call takes a raw parameter frame instead.
 */
#include "sdk/classes/coop.h"

namespace Classes {

UObject* USequenceObject::GetWorldInfo() {
  static const ScriptFunction fn("Function Engine.SequenceObject.GetWorldInfo", ScriptKind::Native);
  return fn.Run(this, TValueBlock<UObject*>{}).Value;
}

UObject* UR_BotPopulationDefinition::ChooseRandomTemplate() {
  static const ScriptFunction fn("Function VantorGame.R_BotPopulationDefinition.ChooseRandomTemplate",
                                 ScriptKind::Script);
  return fn.Run(this, TValueBlock<UObject*>{}).Value;
}

uint8_t UR_NPC_Template::ChooseRandomVisualPreset() {
  static const ScriptFunction fn("Function VantorGame.R_NPC_Template.ChooseRandomVisualPreset",
                                 ScriptKind::Script);
  return fn.Run(this, TValueBlock<uint8_t>{}).Value;
}

void AVantorAi_ControllerBase::AssignTemplate(UObject* npcTemplate) {
  static const ScriptFunction fn("Function VantorGame.VantorAi_ControllerBase.AssignTemplate",
                                 ScriptKind::Script);
  fn.Run(this, TValueBlock<UObject*>{npcTemplate});
}

void UR_GFx_MainMenu::AddEducationCard(const FRawString& title, UGFxObject* labels, int32_t kind,
                                       const FRawString& extra) {
  static const ScriptFunction fn("Function VantorGame.R_GFx_MechMenu_Base.AddEducationCard", ScriptKind::Script);
  // Fields follow the function's parameter order; the static_assert holds the frame at 0x20 bytes,
  // so any change to a field's type must keep that size.
  struct {
    FRawString Title;
    UGFxObject* Labels;
    int32_t Kind;
    FRawString Extra;
  } params{title, labels, kind, extra};
  static_assert(sizeof(params) == 0x20);
  fn.Call(this, &params);
}

int32_t ActionScriptInt(UGFxObject* object, const FRawString& path) {
  static const ScriptFunction fn("Function GFxUI.GFxObject.ActionScriptInt", ScriptKind::Native);
  // The zero only fills the return slot; the function's int result comes back in Second.
  return fn.Run(object, TPairBlock<FRawString, int32_t>{path, 0}).Second;
}

}  // namespace Classes
