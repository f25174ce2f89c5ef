#pragma once
// The capture-the-flag game's objects: teams, replication info, flags.
#include <cstdint>

#include "sdk/classes/engine.h"
#include "sdk/engine/object.h"
#include "sdk/engine/script_call.h"
#include "sdk/engine/string.h"
#include "sdk/engine/weak_object.h"

namespace Classes {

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
