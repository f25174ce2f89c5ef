#pragma once
// Engine classes used by the library, with their script-function wrappers.
#include <cstdint>

#include "sdk/engine/math.h"
#include "sdk/engine/object.h"
#include "sdk/engine/script_call.h"
#include "sdk/engine/string.h"

namespace Classes {

class AActor : public UObject {
 public:
  SDK_STATIC_CLASS("Class Engine.Actor")

  // Spawns with no owner and no template, always.
  AActor* Spawn(UClass* spawnClass, FName spawnTag, const FVector& location,
                const FRotator& rotation);
  void SetHidden(bool hidden);
};

class AWorldInfo : public AActor {
 public:
  uint8_t UnknownData00[0x4B4 - sizeof(AActor)];
  UObject* Game;  // 0x4B4: the running game info, null until there is one

  // Runs on Classes::globals::world_info, whatever object it is called on.
  static UObject* GetGameSequence();
};

class USeqVar_Object : public UObject {
 public:
  SDK_STATIC_CLASS("Class Engine.SeqVar_Object")
};

class UUIManager : public UObject {
 public:
  SDK_STATIC_CLASS("Class Engine.UIManager")

  int32_t ShowErrorDialog(const FRawString& dialogId, const FRawString& title,
                          const FRawString& message, const FRawString& extra);
  // A static script function: call it on the class's default object.
  UUIManager* GetUIManager();
};

class UMaterialInstanceConstant : public UObject {
 public:
  void SetVectorParameterValue(FName parameterName, const FLinearColor& value);
  void SetTextureParameterValue(FName parameterName, UObject* texture);
  void SetScalarParameterValue(FName parameterName, float value);
};

class UParticleSystemComponent : public UObject {
 public:
  void SetTemplate(UObject* particleSystem);
};

class UUDKSkeletalMeshComponent : public UObject {
 public:
  void SetFOV(float fov);
};

SDK_ASSERT_OFFSET(AWorldInfo, Game, 0x4B4);

}  // namespace Classes
