#pragma once
// Field views of an actor and the world it lives in: the actor's flag words,
// its world and latent actions, a controller's replication info, the world's
// game replication info and net mode. Only the fields the library reads or
// writes, at the engine's offsets. A view is laid over an engine object of
// that class with View<T>(object); the engine owns the memory. These views
// are objects themselves, so a chain of them reads as the engine's fields do
// (controller->WorldInfo->GRI) and each link still answers IsA.
#include <cstdint>

#include "sdk/engine/array.h"
#include "sdk/engine/layout.h"
#include "sdk/engine/object.h"

namespace Classes {

template <class T>
T* View(UObject* object) {
  return reinterpret_cast<T*>(object);
}

struct FWorldInfoView;
struct FGameReplicationInfoView;
struct FPlayerInfoView;

// Any actor, controllers and pawns among them.
struct FActorView : UObject {
  uint8_t UnknownData00[0xB0 - sizeof(UObject)];
  uint32_t FlagsA;                    // 0xB0: 0x02 hidden, 0x08 excluded, 0x100000 once a bot's template is assigned
  uint32_t FlagsB;                    // 0xB4: 0x80 once a bot's template is assigned, 0x200000 excluded
  uint8_t UnknownData01[0xE0 - 0xB8];
  FWorldInfoView* WorldInfo;          // 0xE0
  uint8_t UnknownData02[0x1C8 - 0xE4];
  TRawArray<UObject*> LatentActions;  // 0x1C8: sequence actions running on it
};

struct FControllerView : FActorView {
  uint8_t UnknownData03[0x1DC - 0x1D4];
  FPlayerInfoView* PlayerReplicationInfo;  // 0x1DC
};

struct FWorldInfoView : UObject {
  uint8_t UnknownData00[0x484 - sizeof(UObject)];
  FGameReplicationInfoView* GRI;      // 0x484: the game replication info
  uint8_t NetMode;                    // 0x488: 3 is a network client
};

// The game replication info: bits 0x06 of its flags tell the state of play,
// 0x02 while a match is running.
struct FGameReplicationInfoView : UObject {
  uint8_t UnknownData00[0x1D8 - sizeof(UObject)];
  uint32_t Flags;                     // 0x1D8
  uint8_t UnknownData01[0x5E4 - 0x1DC];
  int32_t RestrictionMask;            // 0x5E4: -1 and 0 mean no restriction
  bool MatchRunning() const { return (Flags & 0x06u) == 0x02u; }
};

// A player's replication info: its team.
struct FPlayerInfoView : UObject {
  uint8_t UnknownData00[0x204 - sizeof(UObject)];
  UObject* Team;                      // 0x204
};

SDK_ASSERT_OFFSET(FActorView, FlagsA, 0xB0);
SDK_ASSERT_OFFSET(FActorView, FlagsB, 0xB4);
SDK_ASSERT_OFFSET(FActorView, WorldInfo, 0xE0);
SDK_ASSERT_OFFSET(FActorView, LatentActions, 0x1C8);
SDK_ASSERT_OFFSET(FControllerView, PlayerReplicationInfo, 0x1DC);
SDK_ASSERT_OFFSET(FWorldInfoView, GRI, 0x484);
SDK_ASSERT_OFFSET(FWorldInfoView, NetMode, 0x488);
SDK_ASSERT_OFFSET(FGameReplicationInfoView, Flags, 0x1D8);
SDK_ASSERT_OFFSET(FGameReplicationInfoView, RestrictionMask, 0x5E4);
SDK_ASSERT_OFFSET(FPlayerInfoView, Team, 0x204);

}  // namespace Classes
