#pragma once
// Field views and parameter blocks of the menus' party, camo, version and
// icon functions and of the balance values: only the fields the library
// reads or writes, at the engine's offsets (see actor_view.h for View<T>).
#include <cstdint>

#include "sdk/classes/mechmenu.h"
#include "sdk/classes/online.h"
#include "sdk/engine/guid.h"
#include "sdk/engine/layout.h"
#include "sdk/engine/string.h"

namespace Classes {

// A member of the player's party (PartyMemberObject).
struct FPartyMemberView {
  uint8_t UnknownData00[0x3C];
  FGuid NetId;  // 0x3C: the member's network identity
};

// The online subsystem's party interface: its party at 0x60.
struct FPartyInterfaceView {
  uint8_t UnknownData00[0x60];
  UObject* Party;  // 0x60: an OnlinePartyObject
};

// A camo pattern's texture in the presets' defaults.
struct FCamoTextureSlot {
  UObject* Texture;
};
struct FCamoPresetsView {
  uint8_t UnknownData00[0x18FC];
  FCamoTextureSlot TaxiPattern;    // 0x18FC
  uint8_t UnknownData01[0x1940 - 0x1900];
  FCamoTextureSlot LegacyPattern;  // 0x1940: the texture of camo pattern 79
};

// The sniper weapon: the data of its float array; its class's defaults hold
// the value derived from the array's first element.
struct FSniperView {
  uint8_t UnknownData00[0x248];
  float* Values;  // 0x248
};
struct FSniperDefaultsView {
  uint8_t UnknownData00[0x530];
  float DerivedValue;  // 0x530
};

// The sharpshooter mech type's defaults: the balance value at 0x600.
struct FSharpshooterDefaultsView {
  uint8_t UnknownData00[0x600];
  int32_t BalanceValue;  // 0x600
};

struct UR_GFx_MechMenu_Base_OnPartyMessageReceived_Params {
  UObject* PartyMemberObject;  // 0x00
  FRawString Message;          // 0x04
};
struct UR_GFx_MechMenu_Base_InitializeCamoPatternGameItemForUI_Params {
  int32_t PatternIndex;  // 0x00
};
struct UR_GFx_MechMenu_Base_GetAchievementIconPath_Params {
  FRawString IconName;  // 0x00
};

SDK_ASSERT_OFFSET(FPartyMemberView, NetId, 0x3C);
SDK_ASSERT_OFFSET(FPartyInterfaceView, Party, 0x60);
SDK_ASSERT_OFFSET(FCamoPresetsView, TaxiPattern, 0x18FC);
SDK_ASSERT_OFFSET(FCamoPresetsView, LegacyPattern, 0x1940);
SDK_ASSERT_OFFSET(FSniperView, Values, 0x248);
SDK_ASSERT_OFFSET(FSniperDefaultsView, DerivedValue, 0x530);
SDK_ASSERT_OFFSET(FSharpshooterDefaultsView, BalanceValue, 0x600);
SDK_ASSERT_OFFSET(UR_GFx_MechMenu_Base_OnPartyMessageReceived_Params, Message, 0x04);
SDK_ASSERT_SIZE(UR_GFx_MechMenu_Base_OnPartyMessageReceived_Params, 16);

}  // namespace Classes
