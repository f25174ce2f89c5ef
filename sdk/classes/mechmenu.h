#pragma once
// Field views of the mech menus and the objects around them: only the
// fields the library reads or writes, at the engine's offsets (see
// actor_view.h for View<T>).
#include <cstdint>

#include "sdk/classes/actor_view.h"
#include "sdk/classes/gfx.h"
#include "sdk/classes/online.h"
#include "sdk/engine/layout.h"
#include "sdk/engine/string.h"

namespace Classes {

// A movie player: bit 0 of MovieFlags is set while its movie is open.
struct FMovieView {
  uint8_t UnknownData00[0xC8];
  uint32_t MovieFlags;  // 0xC8
  bool IsOpen() const { return (MovieFlags & 1) != 0; }
};

// R_GFx_MechMenu_Base and its menus, R_Gfx_MechSelect among them.
struct FMechMenuView : FMovieView {
  uint8_t UnknownData01[0x1548 - 0xCC];
  UGFxObject* Garage;        // 0x1548: holder of "mechBays"
  uint8_t UnknownData02[0x175C - 0x154C];
  UObject* PyxtarOSS;        // 0x175C: the online subsystem, see FOnlineSubsystemView
  uint8_t UnknownData03[0x24E8 - 0x1760];
  FRawString FreeLabel;      // 0x24E8: the label text of the mech menu
};

// R_GFx_MainMenu: its server browser.
struct FMainMenuView : FMechMenuView {
  uint8_t UnknownData04[0x3880 - 0x24F4];
  TRawArray<UGFxObject*> ServerListItems;  // 0x3880
  uint8_t UnknownData05[0x38B0 - 0x388C];
  UGFxObject* ServerList;                  // 0x38B0
};

// One mech preset of the player's mech setup (900 bytes).
struct FMechPreset {
  uint8_t UnknownData00[0x1C];
  int32_t ClassIndex;  // 0x1C: 0..2 are classes
  int32_t MechIndex;   // 0x20: 0..27 are mechs
  uint8_t UnknownData01[900 - 0x24];
};

struct FMechSetupView {
  uint8_t UnknownData00[0x1DC];
  TRawArray<FMechPreset> Presets;  // 0x1DC
};

// The chain from the menu to the mech setup: the online subsystem at 0x175C,
// its account holder at 0x188, then 0x4C (an R_OnlineAccountObject), whose
// 0x118 is the setup.
struct FAccountHolderView {
  uint8_t UnknownData00[0x4C];
  UObject* Account;  // 0x4C
};
struct FOnlineAccountView {
  uint8_t UnknownData00[0x118];
  UObject* MechSetup;  // 0x118
};

// R_UIManager: the movie it holds.
struct FUIManagerView {
  uint8_t UnknownData00[0x4C];
  UObject* Movie;  // 0x4C
};

// The cockpit: a pawn's meshes and controller, a preview's mesh and
// controller, and the screen settings a controller holds.
struct FPawnView {
  uint8_t UnknownData00[0x1F4];
  UObject* Controller;           // 0x1F4
  uint8_t UnknownData01[0xA3C - 0x1F8];
  UObject* FirstPersonMechMesh;  // 0xA3C
  UObject* CockpitMesh;          // 0xA40
};
struct FPreviewCockpitView {
  uint8_t UnknownData00[0x1EC];
  UObject* CockpitMesh;  // 0x1EC
  uint8_t UnknownData01[4];
  UObject* RPC;          // 0x1F4
};
struct FControllerSettingsView {
  uint8_t UnknownData00[0xBD4];
  UObject* Settings;  // 0xBD4
};
struct FScreenSettingsView {
  uint8_t UnknownData00[0x64];
  int32_t CurrentResX;  // 0x64
  int32_t CurrentResY;  // 0x68
};

// Parameter blocks of the mech-selection menu's selection functions: the
// bay item about to be selected comes first.
struct UR_Gfx_MechSelect_MechBayChanged_Params {
  UGFxObject* Bay;
};
struct UR_Gfx_MechSelect_MechSelected_Params {
  UGFxObject* Bay;
};

SDK_ASSERT_OFFSET(FMovieView, MovieFlags, 0xC8);
SDK_ASSERT_OFFSET(FMechMenuView, Garage, 0x1548);
SDK_ASSERT_OFFSET(FMechMenuView, PyxtarOSS, 0x175C);
SDK_ASSERT_OFFSET(FMechMenuView, FreeLabel, 0x24E8);
SDK_ASSERT_OFFSET(FMainMenuView, ServerListItems, 0x3880);
SDK_ASSERT_OFFSET(FMainMenuView, ServerList, 0x38B0);
SDK_ASSERT_SIZE(FMechPreset, 900);
SDK_ASSERT_OFFSET(FMechPreset, ClassIndex, 0x1C);
SDK_ASSERT_OFFSET(FMechPreset, MechIndex, 0x20);
SDK_ASSERT_OFFSET(FMechSetupView, Presets, 0x1DC);
SDK_ASSERT_OFFSET(FAccountHolderView, Account, 0x4C);
SDK_ASSERT_OFFSET(FOnlineAccountView, MechSetup, 0x118);
SDK_ASSERT_OFFSET(FUIManagerView, Movie, 0x4C);
SDK_ASSERT_OFFSET(FPawnView, Controller, 0x1F4);
SDK_ASSERT_OFFSET(FPawnView, FirstPersonMechMesh, 0xA3C);
SDK_ASSERT_OFFSET(FPawnView, CockpitMesh, 0xA40);
SDK_ASSERT_OFFSET(FPreviewCockpitView, CockpitMesh, 0x1EC);
SDK_ASSERT_OFFSET(FPreviewCockpitView, RPC, 0x1F4);
SDK_ASSERT_OFFSET(FControllerSettingsView, Settings, 0xBD4);
SDK_ASSERT_OFFSET(FScreenSettingsView, CurrentResX, 0x64);
SDK_ASSERT_OFFSET(FScreenSettingsView, CurrentResY, 0x68);

}  // namespace Classes
