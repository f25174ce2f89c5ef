// Streaming levels in and spawning actors into the running level.
#include <cmath>
#include <cstdint>
#include <string>

#include "core/gamemgr/gamemgr.h"
#include "core/gamemgr/impl/guard.h"
#include "sdk/classes/gameplay.h"

namespace tarnivelle {

using Classes::AActor;
using Classes::FVector;
using Classes::UClass;
using Classes::UObject;

namespace {

// The world info, when actors can be spawned into it.
AActor* SpawningWorld() {
  // The world info also acts as the spawning actor, so one flagged for deletion is refused.
  auto* world = reinterpret_cast<AActor*>(Classes::globals::world_info);
  GAMEMGR_GUARD("world == nullptr", world == nullptr, nullptr);
  GAMEMGR_GUARD("world->bDeleteMe || world->bPendingDelete",
                (Classes::actor::FlagsA::of(world) & Classes::actor::kDeleteMe) != 0 ||
                    (Classes::actor::FlagsB::of(world) & Classes::actor::kPendingDelete) != 0,
                nullptr);
  return world;
}

bool IsFinite(const FVector& vector) {
  // NaN or infinity in any coordinate fails the test.
  return std::isfinite(vector.X) && std::isfinite(vector.Y) && std::isfinite(vector.Z);
}

void MarkSpawned(UObject* actor) {
  gamemgr_detail::MarkChanged(actor);
  // Besides the changed bits, kSpawnedA is set on each actor that both spawn functions make.
  Classes::actor::FlagsA::of(actor) |= Classes::actor::kSpawnedA;
}

}  // namespace

bool gamemgr::GameStreamInLevel(bool streaming, std::string levelName) {
  static const Classes::ScriptFunction activate("Function Engine.SequenceOp.ForceActivateInput",
                                                Classes::ScriptKind::Native);
  namespace streamer = Classes::level_streaming;
  GAMEMGR_GUARD("Classes::globals::world_info == nullptr", Classes::globals::world_info == nullptr, false);
  // The name reaches the engine's level loader: no paths, no odd bytes.
  if (!IsSafePackageName(levelName)) {
    GAMEMGR_QUOTING(LOG_ERROR, "GameStreamInLevel: refused level name '{}': only letters, digits, '_' and '-' are allowed",
                    levelName);
    return false;
  }
  UObject* sequence = Classes::AWorldInfo::GetGameSequence();
  GAMEMGR_GUARD("GameSequence == nullptr", sequence == nullptr, false);
  // Each call makes a new helper that replaces the member; the earlier one stays with the engine.
  ConstructHelperObject(SeqAct_LevelStreaming, sequence, {});
  GAMEMGR_GUARD("gamemgr::SeqAct_LevelStreaming == nullptr", SeqAct_LevelStreaming == nullptr, false);

  // Both the outer and ParentSequence point at the game sequence before activation.
  SeqAct_LevelStreaming->Outer = sequence;
  streamer::ParentSequence::of(SeqAct_LevelStreaming) = sequence;
  std::uint32_t& flags = streamer::Flags::of(SeqAct_LevelStreaming);
  // Bit 0 carries `streaming`; the other bits stay as the new object had them.
  flags = (flags & ~1u) | (streaming ? 1u : 0u);
  streamer::LevelName::of(SeqAct_LevelStreaming) = Classes::FName(levelName.c_str());
  // Forcing input 0 starts the action at once. The true result means only that it was started, not
  // that the level has streamed.
  activate.Run(SeqAct_LevelStreaming, Classes::TValueBlock<std::int32_t>{0});
  return true;
}

AActor* gamemgr::LevelSpawnStaticMesh(FVector location, FVector scale, std::string meshName, std::string materialName,
                                      std::string worldPackage) {
  static const Classes::KeptObject<UClass> kActorClass("Class Engine.DynamicSMActor_Spawnable");
  static const Classes::KeptObject<UClass> kMeshClass("Class Engine.StaticMesh");
  static const Classes::KeptObject<UClass> kMaterialClass("Class Engine.MaterialInterface");
  static const Classes::ScriptFunction load("Function Core.Object.DynamicLoadObject", Classes::ScriptKind::Native);
  static const Classes::ScriptFunction setMesh("Function Engine.DynamicSMActor.SetStaticMesh",
                                               Classes::ScriptKind::Script);
  static const Classes::ScriptFunction setMaterial("Function Engine.MeshComponent.SetMaterial",
                                                   Classes::ScriptKind::Native);

  // The world and the coordinates are checked before the class lookups below.
  AActor* world = SpawningWorld();
  if (world == nullptr) return nullptr;
  GAMEMGR_GUARD("!IsFinite(location)", !IsFinite(location), nullptr);
  GAMEMGR_GUARD("!IsFinite(scale)", !IsFinite(scale), nullptr);
  // Looked up only once the world is there (see GameAddbot).
  UClass* const actorClass = kActorClass.Get();
  UClass* const meshClass = kMeshClass.Get();
  UClass* const materialClass = kMaterialClass.Get();
  GAMEMGR_GUARD("actorClass == nullptr || meshClass == nullptr || materialClass == nullptr",
                actorClass == nullptr || meshClass == nullptr || materialClass == nullptr, nullptr);

  // The mesh is first sought among loaded objects by its class-qualified name: "StaticMesh "
  // followed by the caller's name.
  UObject* meshObject = UObject::FindObject("StaticMesh " + meshName);
  if (meshObject == nullptr) {
    // Without a package, nothing more can be tried.
    if (worldPackage.empty()) {
      GAMEMGR_QUOTING(LOG_ERROR, "[LevelSpawnStaticMesh]: Could not locate StaticMesh '{}' and no world package was provided!",
                      meshName);
      return nullptr;
    }
    // The package name reaches the engine's package loader.
    if (!IsSafePackageName(worldPackage)) {
      GAMEMGR_QUOTING(LOG_ERROR,
                      "[LevelSpawnStaticMesh]: refused world package '{}': only letters, digits, '_' and '-' are allowed",
                      worldPackage);
      return nullptr;
    }
    static const Classes::KeptObject<UClass> kWorldClass("Class Engine.World");
    UClass* const worldClass = kWorldClass.Get();
    GAMEMGR_GUARD("worldClass == nullptr", worldClass == nullptr, nullptr);
    const Classes::FString package(worldPackage);
    struct {
      Classes::FRawString Name;
      UClass* Class;
      std::uint32_t MayFail;
      UObject* ReturnValue;
    } params{package.Raw(), worldClass, 1u, nullptr};
    load.Call(world, &params);
    GAMEMGR_GUARD("loadedWorld == nullptr", params.ReturnValue == nullptr, nullptr);
    // The same search runs again, now that the package's objects are loaded.
    meshObject = UObject::FindObject("StaticMesh " + meshName);
    GAMEMGR_GUARD("meshObject == nullptr", meshObject == nullptr, nullptr);
  }
  // Both paths end in this class check, so an object of that name but of another class is refused.
  GAMEMGR_GUARD("!meshObject->IsA(meshClass)", !meshObject->IsA(meshClass), nullptr);

  UObject* material = nullptr;
  if (!materialName.empty()) {
    material = UObject::FindObject("Material " + materialName);
    // A material of another class is dropped, as if it had not been found.
    if (material != nullptr && !material->IsA(materialClass)) material = nullptr;
  }

  // The actor spawns at `location` with default rotation; the scale reaches only the mesh call
  // below.
  AActor* spawnedActor = world->Spawn(actorClass, Classes::FName("None"), location, {});
  GAMEMGR_GUARD("spawnedActor == nullptr", spawnedActor == nullptr, nullptr);
  UObject* component = Classes::static_mesh_actor::StaticMeshComponent::of(spawnedActor);
  GAMEMGR_GUARD("SMActor->StaticMeshComponent == nullptr", component == nullptr, nullptr);

  struct {
    UObject* Mesh;
    FVector Translation;
    Classes::FRotator Rotation;
    FVector Scale;
  } meshParams{meshObject, {}, {}, scale};
  setMesh.Call(spawnedActor, &meshParams);

  if (material != nullptr) {
    // The material goes into slot 0 of the component, and the actor's own material field records
    // it as well.
    setMaterial.Run(component, Classes::TPairBlock<std::int32_t, UObject*>{0, material});
    Classes::static_mesh_actor::Material::of(spawnedActor) = material;
  } else {
    // This warning is written whenever no material was set, including when no material name was
    // given.
    GAMEMGR_QUOTING(LOG_WARN, "LevelSpawnBoundary: Material '{}' is unavailable; using the mesh's default material.",
                    materialName);
  }
  MarkSpawned(spawnedActor);
  // SpawnedMark is set to 1 after the other flags, and only on this path.
  Classes::actor::SpawnedMark::of(spawnedActor) = 1;
  return spawnedActor;
}

AActor* gamemgr::LevelSpawnActorClass(FVector location, FVector scale, std::string className) {
  AActor* world = SpawningWorld();
  if (world == nullptr) return nullptr;
  GAMEMGR_GUARD("!IsFinite(location)", !IsFinite(location), nullptr);
  GAMEMGR_GUARD("!IsFinite(scale)", !IsFinite(scale), nullptr);
  // Any class already loaded can be named; the name is prefixed, so Pkg.Name is sought as "Class
  // Pkg.Name".
  auto* actorClass = UObject::FindObject<UClass>("Class " + className);
  GAMEMGR_GUARD("actorClass == nullptr", actorClass == nullptr, nullptr);
  AActor* spawnedActor = world->Spawn(actorClass, Classes::FName("None"), location, {});
  GAMEMGR_GUARD("spawnedActor == nullptr", spawnedActor == nullptr, nullptr);
  MarkSpawned(spawnedActor);
  // Here the scale is written straight to DrawScale3D after spawning, while the mesh path passes
  // it to SetStaticMesh instead.
  Classes::actor::DrawScale3D::of(spawnedActor) = scale;
  return spawnedActor;
}

}  // namespace tarnivelle
