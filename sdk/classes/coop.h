#pragma once
// The co-op game's objects: a level's Kismet sequence (matinees, their
// output links, toggle-hidden actions and object variables), the bots of the
// co-op map, the main menu's server listings and the post-match reward row.
// Only the fields the library reads, at the engine's offsets.
#include <cstdint>

#include "sdk/classes/actor_view.h"
#include "sdk/classes/engine.h"
#include "sdk/classes/gfx.h"
#include "sdk/classes/online.h"
#include "sdk/engine/array.h"
#include "sdk/engine/layout.h"
#include "sdk/engine/string.h"

namespace Classes {

// --------------------------------------------------------------- Kismet

struct FSeqOpOutputInputLink {
  UObject* LinkedOp;
  int32_t InputLinkIdx;
};

struct FSeqOpOutputLink {
  TRawArray<FSeqOpOutputInputLink> Links;  // 0x00
  FRawString LinkDesc;                     // 0x0C
  uint32_t Flags;                          // 0x18: 0x02 disabled
  uint8_t UnknownData00[4];
  float ActivateDelay;                     // 0x20
  uint8_t UnknownData01[56 - 0x24];
};

struct FSeqOpInputLink {
  uint8_t UnknownData00[0x14];
  uint32_t Flags;                          // 0x14: 0x01 disabled
  uint8_t UnknownData01[0x24 - 0x18];
  float ActivateDelay;                     // 0x24
};

struct FSeqVarLink {
  uint8_t UnknownData00[4];
  TRawArray<UObject*> LinkedVariables;     // 0x04
  uint8_t UnknownData01[0x24 - 0x10];
  int32_t LinkNameIndex;                   // 0x24: the link's name, without its number
  uint8_t UnknownData02[72 - 0x28];
};

// A sequence operation (action).
struct FSequenceOpView {
  uint8_t UnknownData00[0xA4];
  TRawArray<FSeqOpInputLink> InputLinks;    // 0xA4
  TRawArray<FSeqOpOutputLink> OutputLinks;  // 0xB0
  TRawArray<FSeqVarLink> VariableLinks;     // 0xBC
};

struct FSeqActInterpView {
  uint8_t UnknownData00[0x18C];
  float Position;                   // 0x18C
  uint8_t UnknownData01[4];
  uint32_t Flags;                   // 0x194: 0x01 playing, 0x88 no completion handling
  uint8_t UnknownData02[0x1A4 - 0x198];
  UObject* InterpData;              // 0x1A4: its float at 0x98 is the length
  uint8_t UnknownData03[4];
  void* GroupInst;                  // 0x1AC
};

struct FInterpDataView {
  uint8_t UnknownData00[0x98];
  float InterpLength;               // 0x98
};

struct FSeqVarObjectView {
  uint8_t UnknownData00[0x98];
  UObject* ObjValue;                // 0x98
};

class USequenceObject : public UObject {
 public:
  // The world the sequence runs in.
  UObject* GetWorldInfo();
};

class USeqAct_Interp : public USequenceObject {
 public:
  SDK_STATIC_CLASS("Class Engine.SeqAct_Interp")
};

class USeqAct_ToggleHidden : public USequenceObject {
 public:
  SDK_STATIC_CLASS("Class Engine.SeqAct_ToggleHidden")
};

class ULevel : public UObject {
 public:
  SDK_STATIC_CLASS("Class Engine.Level")
};

class AR_CoopGRI : public UObject {
 public:
  SDK_STATIC_CLASS("Class VantorGame.R_CoopGRI")
};

// --------------------------------------------------------------- bots

class UR_BotPopulationDefinition : public UObject {
 public:
  UObject* ChooseRandomTemplate();
};

class UR_NPC_Template : public UObject {
 public:
  uint8_t ChooseRandomVisualPreset();
};

class AVantorAi_ControllerBase : public UObject {
 public:
  SDK_STATIC_CLASS("Class VantorGame.VantorAi_ControllerBase")
  void AssignTemplate(UObject* npcTemplate);
};

struct FBotsDefinitionView {
  uint8_t UnknownData00[0x3C];
  UR_BotPopulationDefinition* Population;  // 0x3C
};

struct FGameInfoView {
  uint8_t UnknownData00[0x3F8];
  int32_t GameType;                 // 0x3F8
};

// --------------------------------------------------------------- menus

class UR_GFx_MainMenu : public UGFxMoviePlayer {
 public:
  SDK_STATIC_CLASS("Class VantorGame.R_GFx_MainMenu")
  // R_GFx_MechMenu_Base's education card: a title, an array of callout
  // objects, a kind and a second text.
  void AddEducationCard(const FRawString& title, UGFxObject* labels, int32_t kind, const FRawString& extra);
};

// GFxObject's ActionScriptInt: calls the ActionScript function at `path` on
// the object and returns its result as an integer.
int32_t ActionScriptInt(UGFxObject* object, const FRawString& path);

// --------------------------------------------------------------- rewards

// One body-part style of the mech setup's defaults (40 bytes).
struct FPartStyle {
  FRawString Name;          // 0x00
  FRawString LoreText;      // 0x0C
  FRawString Description;   // 0x18
  UObject* Icon;            // 0x24
};

// The mech setup's defaults: the part styles of twelve slots.
struct FMechSetupStylesView {
  uint8_t UnknownData00[0x58];
  TRawArray<FPartStyle> Styles[12];  // 0x58
};

// A mech menu's category text and icons.
struct FMechMenuCategoryView {
  uint8_t UnknownData00[0x2AB8];
  FRawString Category;      // 0x2AB8
  uint8_t UnknownData01[0x2B04 - 0x2AC4];
  UObject* CategoryIcon;    // 0x2B04
  UObject* ActionIcon;      // 0x2B08
};

struct FSetupUnlockItemParams {
  uint8_t UnknownData00[0x68];
  UOnlineGameItem* gameItemType;  // 0x68
};

SDK_ASSERT_SIZE(FPartStyle, 40);
SDK_ASSERT_OFFSET(FPartStyle, LoreText, 0x0C);
SDK_ASSERT_OFFSET(FPartStyle, Description, 0x18);
SDK_ASSERT_OFFSET(FPartStyle, Icon, 0x24);
SDK_ASSERT_OFFSET(FMechSetupStylesView, Styles, 0x58);
SDK_ASSERT_OFFSET(FMechMenuCategoryView, Category, 0x2AB8);
SDK_ASSERT_OFFSET(FMechMenuCategoryView, CategoryIcon, 0x2B04);
SDK_ASSERT_OFFSET(FMechMenuCategoryView, ActionIcon, 0x2B08);
SDK_ASSERT_OFFSET(FSetupUnlockItemParams, gameItemType, 0x68);

SDK_ASSERT_SIZE(FSeqOpOutputInputLink, 8);
SDK_ASSERT_SIZE(FSeqOpOutputLink, 56);
SDK_ASSERT_OFFSET(FSeqOpOutputLink, LinkDesc, 0x0C);
SDK_ASSERT_OFFSET(FSeqOpOutputLink, Flags, 0x18);
SDK_ASSERT_OFFSET(FSeqOpOutputLink, ActivateDelay, 0x20);
SDK_ASSERT_OFFSET(FSeqOpInputLink, Flags, 0x14);
SDK_ASSERT_OFFSET(FSeqOpInputLink, ActivateDelay, 0x24);
SDK_ASSERT_SIZE(FSeqVarLink, 72);
SDK_ASSERT_OFFSET(FSeqVarLink, LinkedVariables, 0x04);
SDK_ASSERT_OFFSET(FSeqVarLink, LinkNameIndex, 0x24);
SDK_ASSERT_OFFSET(FSequenceOpView, InputLinks, 0xA4);
SDK_ASSERT_OFFSET(FSequenceOpView, OutputLinks, 0xB0);
SDK_ASSERT_OFFSET(FSequenceOpView, VariableLinks, 0xBC);
SDK_ASSERT_OFFSET(FSeqActInterpView, Position, 0x18C);
SDK_ASSERT_OFFSET(FSeqActInterpView, Flags, 0x194);
SDK_ASSERT_OFFSET(FSeqActInterpView, InterpData, 0x1A4);
SDK_ASSERT_OFFSET(FSeqActInterpView, GroupInst, 0x1AC);
SDK_ASSERT_OFFSET(FInterpDataView, InterpLength, 0x98);
SDK_ASSERT_OFFSET(FSeqVarObjectView, ObjValue, 0x98);
SDK_ASSERT_OFFSET(FBotsDefinitionView, Population, 0x3C);
SDK_ASSERT_OFFSET(FGameInfoView, GameType, 0x3F8);

}  // namespace Classes
