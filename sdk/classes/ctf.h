#pragma once
// What the capture-the-flag modules keep of engine objects between calls: a
// reference that remembers the object's slot in the object array and gives
// the object back only while that slot still holds it, so an object the
// engine has unloaded (a map's actors after a level change, a closed menu)
// is never reached through a stale pointer.
#include <cstdint>

#include "sdk/classes/engine.h"
#include "sdk/engine/object.h"
#include "sdk/engine/script_call.h"
#include "sdk/engine/string.h"

namespace Classes {

template <class T = UObject>
class TWeakObject {
 public:
  TWeakObject() = default;
  explicit TWeakObject(T* object)
      : object_(object), index_(object != nullptr ? static_cast<const UObject*>(object)->ObjectIndex : -1) {}

  // The object, or null once its slot no longer holds it. Only the slot is
  // read, never the object, until it is known to be alive.
  T* Get() const {
    const TRawArray<UObject*>* objects = UObject::GObjects;
    if (object_ == nullptr || objects == nullptr || !objects->IsValidIndex(index_)) return nullptr;
    return (*objects)[index_] == static_cast<const UObject*>(object_) ? object_ : nullptr;
  }
  // Whether this refers to `object`, alive or not; reads only the pointer.
  bool Is(const UObject* object) const { return object != nullptr && static_cast<const UObject*>(object_) == object; }
  void Reset() { *this = TWeakObject(); }

 private:
  T* object_ = nullptr;
  int32_t index_ = -1;
};

// The team number a script function answers with (a byte result), such as
// GetTeamNum of a controller or a pawn.
inline uint8_t TeamNumber(const ScriptFunction& function, UObject* object) {
  struct {
    uint8_t ReturnValue;
    uint8_t Unknown[3];
  } block{};
  return function.Run(object, block).ReturnValue;
}

// A team of a match, as the replication info lists it.
class ATeamInfo : public AActor {
 public:
  uint8_t UnknownData_TeamInfo00[0x1D4 - sizeof(AActor)];
  FRawString TeamName;      // 0x1D4
  uint8_t UnknownData_TeamInfo01[0x1E8 - 0x1E0];
  int32_t TeamIndex;        // 0x1E8
  uint8_t UnknownData_TeamInfo02[0x254 - 0x1EC];
  int32_t Score;            // 0x254
};

class AGameReplicationInfo : public AActor {
 public:
  uint8_t UnknownData_GameReplicationInfo00[0x1F0 - sizeof(AActor)];
  TRawArray<ATeamInfo*> Teams;  // 0x1F0
};

SDK_ASSERT_OFFSET(ATeamInfo, TeamName, 0x1D4);
SDK_ASSERT_OFFSET(ATeamInfo, TeamIndex, 0x1E8);
SDK_ASSERT_OFFSET(ATeamInfo, Score, 0x254);
SDK_ASSERT_OFFSET(AGameReplicationInfo, Teams, 0x1F0);

}  // namespace Classes
