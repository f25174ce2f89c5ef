#pragma once
// Fields of the running game that the game actions read and write: players'
// replication infos, controllers and pawns, the world and game infos, and
// the sequence objects and actors the actions make. Each field is named by
// its type and byte offset in the engine object; the stand-in lays out the
// same offsets and its tests hold both to them.
#include <cstddef>
#include <cstdint>

#include "sdk/engine/guid.h"
#include "sdk/engine/math.h"
#include "sdk/engine/object.h"
#include "sdk/engine/string.h"

namespace Classes {

// A field of type T at byte `Offset` of an engine object.
template <class T, std::size_t Offset>
struct Field {
  static constexpr std::size_t offset = Offset;
  static T& of(const void* object) {
    return *reinterpret_cast<T*>(reinterpret_cast<std::uintptr_t>(object) + Offset);
  }
};

namespace actor {
using DrawScale3D = Field<FVector, 0x58>;
using SpawnedMark = Field<uint8_t, 0x95>;  // set to 1 on spawned static-mesh actors
using Owner = Field<UObject*, 0x9C>;
using FlagsA = Field<uint32_t, 0xB0>;
using FlagsB = Field<uint32_t, 0xB4>;
using WorldInfo = Field<UObject*, 0xE0>;

inline constexpr uint32_t kDeleteMe = 0x8;            // FlagsA
inline constexpr uint32_t kChangedA = 0x100000;       // FlagsA
inline constexpr uint32_t kSpawnedA = 0x200000;       // FlagsA
inline constexpr uint32_t kPendingDelete = 0x200000;  // FlagsB
inline constexpr uint32_t kChangedB = 0x80;           // FlagsB
}  // namespace actor

namespace world_info {
using GRI = Field<UObject*, 0x484>;
using Gravity = Field<float, 0x4BC>;
}  // namespace world_info

namespace game_replication_info {
using PRIArray = Field<TRawArray<UObject*>, 0x20C>;
}

namespace player_replication_info {
using Score = Field<float, 0x1D8>;
using PlayerName = Field<FRawString, 0x1E8>;
using PlayerID = Field<int32_t, 0x200>;
using Flags = Field<uint32_t, 0x208>;
using UniqueId = Field<FGuid, 0x240>;
using MoreFlags = Field<uint32_t, 0x314>;
using Emblem = Field<uint8_t, 0x363>;

inline constexpr uint32_t kBot = 0x40;              // Flags
inline constexpr uint32_t kClearedForBot = 0x8;     // Flags
inline constexpr uint32_t kSetForBot = 0x10;        // Flags
inline constexpr uint32_t kMoreSetForBot = 0x20;    // MoreFlags
}  // namespace player_replication_info

namespace controller {
using Pawn = Field<UObject*, 0x1D8>;
using PlayerReplicationInfo = Field<UObject*, 0x1DC>;
}  // namespace controller

namespace pawn {
using Controller = Field<UObject*, 0x1F4>;
using PlayerReplicationInfo = Field<UObject*, 0x358>;
}  // namespace pawn

namespace bot_controller {
using Flags = Field<uint32_t, 0x1E8>;
using BotFlags = Field<uint32_t, 0x5C4>;
using ByteA = Field<uint8_t, 0x5DA>;
using ByteB = Field<uint8_t, 0x5DB>;
using BotValue = Field<int32_t, 0xA14>;
using Skill = Field<int32_t, 0xBA4>;

inline constexpr uint32_t kFlag = 0x1;              // Flags
inline constexpr uint32_t kBotFlag = 0x10;          // BotFlags: the caller's bot flag
inline constexpr uint32_t kCleared = 0x40000;       // BotFlags
inline constexpr uint32_t kSet = 0x4000000;         // BotFlags
inline constexpr int32_t kSkillValue = 1250;
}  // namespace bot_controller

namespace game_info {
using Flags = Field<uint32_t, 0x1D4>;
inline constexpr uint32_t kTeamGame = 0x4;
}  // namespace game_info

namespace npc_template {
using ControllerType = Field<UClass*, 0x40>;  // on the template's default object
}

namespace pilot_emblems {
using Count = Field<int32_t, 0x3BC>;  // the emblem list's count (its array starts at 0x3B8)
}

namespace level_streaming {
using ParentSequence = Field<UObject*, 0x40>;
using Flags = Field<uint32_t, 0x110>;
using LevelName = Field<FName, 0x118>;
}  // namespace level_streaming

// A sequence operation's variable link: its linked variables at byte 4.
struct FSeqVarLink {
  uint32_t UnknownData00;
  TRawArray<UObject*> LinkedVariables;
};
SDK_ASSERT_OFFSET(FSeqVarLink, LinkedVariables, 4);

namespace mech_settings {
using VariableLinks = Field<FSeqVarLink*, 0xBC>;
using Weapon1 = Field<int32_t, 0xFC>;
using Weapon2 = Field<int32_t, 0x100>;
using Flags = Field<uint32_t, 0x104>;
inline constexpr int32_t kWeapon2Base = 100;
}  // namespace mech_settings

namespace seqvar_object {
using ObjValue = Field<UObject*, 0x98>;
}

namespace static_mesh_actor {
using StaticMeshComponent = Field<UObject*, 0x1D4>;
using Material = Field<UObject*, 0x1E0>;
}  // namespace static_mesh_actor

}  // namespace Classes
