/*
 * Declares classes of the game's VantorGame script package. The player-controller classes have
 * their whole byte sizes pinned by compile-time checks, so a layout that disagrees stops the
 * build. Other classes only name their engine class, and a few declare wrappers that call script
 * functions.
 */
#pragma once
// Classes of the game's own script package (and the controllers whose
// defaults are patched, sized as the engine allocates them).
#include <cstdint>

#include "sdk/classes/engine.h"
#include "sdk/classes/gfx.h"
#include "sdk/engine/guid.h"

namespace Classes {

// This class is padded to 3268 bytes in all. The derived controllers size their own padding from
// it.
class AR_PlayerController_Base : public AActor {
 public:
  SDK_STATIC_CLASS("Class VantorGame.R_PlayerController_Base")
  uint8_t UnknownData_R_PlayerController_Base[3268 - sizeof(AActor)];
};

// A player-controller class derived from the base, `size` bytes in all.
#define SDK_PLAYER_CONTROLLER(type, fullName, size)                          \
  class type : public AR_PlayerController_Base {                            \
   public:                                                                   \
    SDK_STATIC_CLASS(fullName)                                               \
    uint8_t UnknownData_##type[(size) - sizeof(AR_PlayerController_Base)];  \
  };                                                                         \
  SDK_ASSERT_SIZE(type, size);

// Each size is the whole object. For example, 5836 leaves 5836 - 3268 = 2568 bytes of padding
// after the base, and the macro's SDK_ASSERT_SIZE checks that sum.
SDK_PLAYER_CONTROLLER(AR_PlayerControllerTeam, "Class VantorGame.R_PlayerControllerTeam", 5836)
SDK_PLAYER_CONTROLLER(AR_PlayerControllerBotsTDM, "Class VantorGame.R_PlayerControllerBotsTDM", 5836)
SDK_PLAYER_CONTROLLER(AR_PlayerControllerCoop, "Class VantorGame.R_PlayerControllerCoop", 5892)
SDK_PLAYER_CONTROLLER(AR_PlayerControllerCTF, "Class VantorGame.R_PlayerControllerCTF", 5836)
SDK_PLAYER_CONTROLLER(AR_PlayerControllerExplore, "Class VantorGame.R_PlayerControllerExplore", 5844)
SDK_PLAYER_CONTROLLER(AR_PlayerControllerHorde, "Class VantorGame.R_PlayerControllerHorde", 5832)
SDK_PLAYER_CONTROLLER(AR_PlayerControllerMA, "Class VantorGame.R_PlayerControllerMA", 5836)
SDK_PLAYER_CONTROLLER(AR_PlayerControllerSG, "Class VantorGame.R_PlayerControllerSG", 5836)
SDK_PLAYER_CONTROLLER(AR_DemoSpec, "Class VantorGame.R_DemoSpec", 5892)
SDK_PLAYER_CONTROLLER(AR_DebugDemoSpec, "Class VantorGame.R_DebugDemoSpec", 5908)

#undef SDK_PLAYER_CONTROLLER

class UR_MechSubType_B_Sharpshooter : public UObject {
 public:
  // This class is padded to 1816 bytes in all, which is checked at the end of the file.
  SDK_STATIC_CLASS("Class VantorGame.R_MechSubType_B_Sharpshooter")
  uint8_t UnknownData00[1816 - sizeof(UObject)];
};

// This class and the next two declare no fields; only their engine class is named.
class UR_PilotEmblems : public UObject {
 public:
  SDK_STATIC_CLASS("Class VantorGame.R_PilotEmblems")
};

class UR_Mech_CamoPresets : public UObject {
 public:
  SDK_STATIC_CLASS("Class VantorGame.R_Mech_CamoPresets")
};

class UR_MechSetup : public UObject {
 public:
  SDK_STATIC_CLASS("Class VantorGame.R_MechSetup")
};

class AR_PlayerReplicationInfo : public AActor {
 public:
  // Calls the script function with a one-byte empty block.
  void SetReadyForSetup();
};

class AR_HUD : public AActor {
 public:
  // `chatter` is passed as the one-byte block that the script function receives.
  void PlayVoiceChatter(uint8_t chatter);
};

class UVantor_SeqAct_MechSettings : public UObject {
 public:
  void Activated();
};

class UR_GFx_MechMenu_Base : public UGFxMoviePlayer {
 public:
  // Returns the local player's 16-byte identifier, read back from a block that was zero before the
  // call.
  FGuid GetLocalPlayerID();
};

class UR_Gfx_Visor : public UGFxMoviePlayer {
 public:
  // Returns the local player's team number as one byte from the returned block.
  uint8_t GetLocalPlayerTeamNum();
};

class UR_Gfx_MechSelect : public UGFxMoviePlayer {
 public:
  SDK_STATIC_CLASS("Class VantorGame.R_Gfx_MechSelect")
};

// If either base size drifts, the build stops here; the controllers check their own sizes inside
// the macro.
SDK_ASSERT_SIZE(AR_PlayerController_Base, 3268);
SDK_ASSERT_SIZE(UR_MechSubType_B_Sharpshooter, 1816);

}  // namespace Classes
