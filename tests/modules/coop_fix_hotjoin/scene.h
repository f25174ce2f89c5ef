#pragma once
// A co-op level as a network client sees it: a matinee stopped at its end
// whose "Completed" output leads through a toggle-hidden action to two level
// actors, and whose "Started" output hides a third.
#include <string>

#include "standin/coop.h"

namespace hotjointest {

using namespace standin::coop;

struct Scene {
  standin::UObject* matinee = nullptr;
  standin::UObject* toggle = nullptr;
  standin::UObject* door = nullptr;
  standin::UObject* gate = nullptr;
  standin::UObject* banner = nullptr;  // hidden only when the matinee starts
  int completed = 0;                   // the output index
};

inline int& SceneCount() {
  static int count = 0;
  return count;
}

inline void SetClient(std::uint8_t netMode, const char* griClass = "R_CoopGRI") {
  standin::World& world = standin::World::Get();
  Field<std::uint8_t>(WorldInfo(), offsets::kWorldNetMode) = netMode;
  Field<standin::UObject*>(WorldInfo(), offsets::kWorldGri) =
      griClass != nullptr ? world.AddObject(std::string(griClass) + " TheWorld.PersistentLevel.GRI_" + std::to_string(SceneCount()++))
                          : nullptr;
}

inline Scene BuildScene(float length = 10.0f, float position = 10.0f) {
  const std::string tag = std::to_string(SceneCount()++);
  Scene scene;
  scene.matinee = AddMatinee("Matinee_" + tag, length, position);
  scene.toggle = AddToggleHidden("Hide_" + tag);
  scene.door = AddActor("Door_" + tag);
  scene.gate = AddActor("Gate_" + tag);
  scene.banner = AddActor("Banner_" + tag);
  AddObjectVariable(scene.toggle, 0, scene.door);
  AddObjectVariable(scene.toggle, 0, scene.gate);
  standin::UObject* onStart = AddToggleHidden("HideOnStart_" + tag);
  AddObjectVariable(onStart, 0, scene.banner);
  Link(scene.matinee, AddOutput(scene.matinee, {.description = "Started"}), onStart);
  scene.completed = AddOutput(scene.matinee, {});
  Link(scene.matinee, scene.completed, scene.toggle);
  return scene;
}

inline bool Hidden(standin::UObject* actor) {
  return (Field<std::uint8_t>(actor, offsets::kActorFlagByte) & 0x02) != 0;
}

}  // namespace hotjointest
