#pragma once
// The engine objects the objective indicators read and write, at the
// engine's offsets.
#include <cstdint>

#include "sdk/classes/ctf.h"
#include "sdk/classes/engine.h"
#include "sdk/engine/math.h"

namespace tarnivelle::modules::client::ctf_add_visor_objectives {

// The fields every actor here is read at.
class ActorView : public Classes::AActor {
 public:
  uint8_t UnknownData00[0x54 - sizeof(Classes::AActor)];
  float DrawScale;                          // 0x54
  uint8_t UnknownData01[0x88 - 0x58];
  Classes::FVector Location;                // 0x88
  uint8_t UnknownData02[0xE0 - 0x94];
  Classes::UObject* WorldInfo;              // 0xE0
};

class FlagView : public ActorView {
 public:
  uint8_t UnknownData03[0x1D8 - 0xE4];
  Classes::UObject* FriendTemplate;         // 0x1D8: the local team's own flag
  Classes::UObject* FoeTemplate;            // 0x1DC
  Classes::UParticleSystemComponent* Effect;  // 0x1E0
  Classes::UObject* Carrier;                // 0x1E4
  uint8_t Team;                             // 0x1E8
  uint8_t UnknownData04[0x1F8 - 0x1E9];
  uint32_t State;                           // 0x1F8: bit 0, not carried
};

class FlagBaseView : public ActorView {
 public:
  uint8_t UnknownData03[0x1D4 - 0xE4];
  uint8_t Team;                             // 0x1D4
};

class VisorView : public Classes::UObject {
 public:
  uint8_t UnknownData00[0x324 - sizeof(Classes::UObject)];
  Classes::TRawArray<Classes::UObject*> Bases;  // 0x324
  uint8_t UnknownData01[0x35C - 0x330];
  ActorView* Pawn;                          // 0x35C
};

class WorldInfoView : public Classes::UObject {
 public:
  uint8_t UnknownData00[0x484 - sizeof(Classes::UObject)];
  Classes::AGameReplicationInfo* GRI;       // 0x484
};

// The local pawn's carrier status.
inline constexpr std::size_t kPawnStatusMark = 0x100F;
inline constexpr std::size_t kPawnStatusText = 0x1338;
// Player controller: view flags; either bit keeps a carried flag in view.
inline constexpr std::size_t kControllerViewFlags = 0xCE0;
inline constexpr uint32_t kKeepCarriedFlagVisible = 0x810000;
// Particle-system component: its template.
inline constexpr std::size_t kComponentTemplate = 0x1D8;

SDK_ASSERT_OFFSET(ActorView, DrawScale, 0x54);
SDK_ASSERT_OFFSET(ActorView, Location, 0x88);
SDK_ASSERT_OFFSET(ActorView, WorldInfo, 0xE0);
SDK_ASSERT_OFFSET(FlagView, FriendTemplate, 0x1D8);
SDK_ASSERT_OFFSET(FlagView, FoeTemplate, 0x1DC);
SDK_ASSERT_OFFSET(FlagView, Effect, 0x1E0);
SDK_ASSERT_OFFSET(FlagView, Carrier, 0x1E4);
SDK_ASSERT_OFFSET(FlagView, Team, 0x1E8);
SDK_ASSERT_OFFSET(FlagView, State, 0x1F8);
SDK_ASSERT_OFFSET(FlagBaseView, Team, 0x1D4);
SDK_ASSERT_OFFSET(VisorView, Bases, 0x324);
SDK_ASSERT_OFFSET(VisorView, Pawn, 0x35C);
SDK_ASSERT_OFFSET(WorldInfoView, GRI, 0x484);

}  // namespace tarnivelle::modules::client::ctf_add_visor_objectives
