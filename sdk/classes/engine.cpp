/*
 * Wraps engine script functions as C++ methods. Each method builds a parameter block laid out like
 * the function's arguments followed by its return slot, runs it through a ScriptFunction built
 * once per method by full name, then reads the result back from that block. Native functions are
 * marked ScriptKind::Native and script-defined ones ScriptKind::Script.
 */
#include "sdk/classes/engine.h"

#include "core/logmgr/log.h"
#include "sdk/engine/globals.h"

namespace Classes {

AActor* AActor::Spawn(UClass* spawnClass, FName spawnTag, const FVector& location,
                      const FRotator& rotation) {
  // A static local, so the ScriptFunction is constructed only on the first call and reused after.
  static const ScriptFunction fn("Function Engine.Actor.Spawn", ScriptKind::Native);
  struct {
    UClass* SpawnClass;
    AActor* SpawnOwner;
    FName SpawnTag;
    FVector SpawnLocation;
    FRotator SpawnRotation;
    AActor* ActorTemplate;
    uint32_t bNoCollisionFail;
    AActor* ReturnValue;
  } params{spawnClass, nullptr, spawnTag, location, rotation, nullptr, 1u, nullptr};
  // With 4-byte pointers and an 8-byte FName, the frame is 4+4+8+12+12+4+4+4 = 52 bytes; the check
  // fails the build if a field drifts.
  static_assert(sizeof(params) == 52);
  fn.Call(this, &params);
  return params.ReturnValue;
}

void AActor::SetHidden(bool hidden) {
  static const ScriptFunction fn("Function Engine.Actor.SetHidden", ScriptKind::Native);
  // The engine's bool travels as a 32-bit word, 1 or 0.
  fn.Run(this, TValueBlock<uint32_t>{hidden ? 1u : 0u});
}

UObject* AWorldInfo::GetGameSequence() {
  static const ScriptFunction fn("Function Engine.WorldInfo.GetGameSequence", ScriptKind::Native);
  // Returns null without calling when there is no world info yet; otherwise the call runs on the
  // global, not on this.
  GUARD_NOASSERT(Classes::globals::world_info == nullptr, nullptr);
  return fn.Run(globals::world_info, TValueBlock<UObject*>{}).Value;
}

int32_t UUIManager::ShowErrorDialog(const FRawString& dialogId, const FRawString& title,
                                    const FRawString& message, const FRawString& extra) {
  static const ScriptFunction fn("Function Engine.UIManager.ShowErrorDialog", ScriptKind::Script);
  struct {
    FRawString DialogId;
    FRawString Title;
    FRawString Message;
    // Kind and Value are always passed as 0.
    uint8_t Kind;
    int32_t Value;
    FRawString Extra;
    int32_t ReturnValue;
  } params{dialogId, title, message, 0, 0, extra, 0};
  // Three 12-byte strings, a byte padded to 4, an int, a string and the result: 36+4+4+12+4 = 60.
  static_assert(sizeof(params) == 60);
  fn.Call(this, &params);
  return params.ReturnValue;
}

UUIManager* UUIManager::GetUIManager() {
  static const ScriptFunction fn("Function Engine.UIManager.GetUIManager", ScriptKind::Native);
  return fn.Run(this, TValueBlock<UUIManager*>{}).Value;
}

void UMaterialInstanceConstant::SetVectorParameterValue(FName parameterName,
                                                        const FLinearColor& value) {
  static const ScriptFunction fn("Function Engine.MaterialInstanceConstant.SetVectorParameterValue",
                                 ScriptKind::Native);
  // An 8-byte FName plus a 16-byte FLinearColor.
  static_assert(sizeof(TPairBlock<FName, FLinearColor>) == 24);
  fn.Run(this, TPairBlock<FName, FLinearColor>{parameterName, value});
}

void UMaterialInstanceConstant::SetTextureParameterValue(FName parameterName, UObject* texture) {
  static const ScriptFunction fn("Function Engine.MaterialInstanceConstant.SetTextureParameterValue",
                                 ScriptKind::Native);
  fn.Run(this, TPairBlock<FName, UObject*>{parameterName, texture});
}

void UMaterialInstanceConstant::SetScalarParameterValue(FName parameterName, float value) {
  static const ScriptFunction fn("Function Engine.MaterialInstanceConstant.SetScalarParameterValue",
                                 ScriptKind::Native);
  fn.Run(this, TPairBlock<FName, float>{parameterName, value});
}

void UParticleSystemComponent::SetTemplate(UObject* particleSystem) {
  static const ScriptFunction fn("Function Engine.ParticleSystemComponent.SetTemplate",
                                 ScriptKind::Native);
  fn.Run(this, TValueBlock<UObject*>{particleSystem});
}

void UUDKSkeletalMeshComponent::SetFOV(float fov) {
  static const ScriptFunction fn("Function UDKBase.UDKSkeletalMeshComponent.SetFOV",
                                 ScriptKind::Native);
  fn.Run(this, TValueBlock<float>{fov});
}

}  // namespace Classes
