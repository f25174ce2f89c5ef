#pragma once
// The menus' small script functions that the quality-of-life modules touch
// (party messages, the deploy panel, the authorised mode, camo items, the
// version text, achievement icons), the player and team objects around a
// match, and the defaults of the sniper weapon and the sharpshooter mech
// type. Every object is plain engine memory at the offsets the game uses.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "standin/engine.h"

namespace standin::qol {

// Engine offsets of these objects.
namespace offsets {
inline constexpr std::size_t kWorldInfo = 0xE0;               // any actor
inline constexpr std::size_t kGameReplicationInfo = 0x484;    // world info
inline constexpr std::size_t kReplicationFlags = 0x1D8;       // game replication info
inline constexpr std::size_t kPlayerReplicationInfo = 0x1DC;  // player controller
inline constexpr std::size_t kTeam = 0x204;                   // player replication info
inline constexpr std::size_t kNetId = 0x3C;                   // party member object
inline constexpr std::size_t kTaxiTexture = 0x18FC;           // camo presets' defaults
inline constexpr std::size_t kLegacyCamoTexture = 0x1940;     // camo presets' defaults
inline constexpr std::size_t kSniperValues = 0x248;           // sniper weapon: float array data
inline constexpr std::size_t kSniperDefault = 0x530;          // sniper weapon's defaults: float
inline constexpr std::size_t kSharpshooterValue = 0x600;      // sharpshooter's defaults: int32
}  // namespace offsets

// The replication info's state of play (bits 0x06 of its flags).
inline constexpr std::uint32_t kPlayLobby = 0x0;
inline constexpr std::uint32_t kPlayRunning = 0x2;
inline constexpr std::uint32_t kPlayEnded = 0x4;

// The game's own values before anything changes them.
inline constexpr float kSniperStockDefault = 1.75f;
inline constexpr std::int32_t kSharpshooterStockValue = 60;
inline constexpr const char* kStockVersionText = "1.2";

using NetId = std::array<std::uint8_t, 16>;

// Classes, functions and natives; part of the script packages.
void AddQolWorld(World& world);

// A menu of class `menuClass` (a short name such as "R_GFx_MechMenu_Base")
// whose player controller plays in a world with a replication info, on the
// first of two teams.
struct MatchMenu {
  UObject* menu = nullptr;
  UObject* controller = nullptr;
  UObject* world_info = nullptr;
  UObject* replication = nullptr;
  UObject* player_info = nullptr;
  UObject* own_team = nullptr;
  UObject* other_team = nullptr;
};
MatchMenu BuildMatchMenu(const std::string& menuClass);
void SetPlay(const MatchMenu& match, std::uint32_t flags);

// A player of `team`; and a party member whose identity GetPRIFromNetId
// answers with `playerInfo` (null: the member is not in the match).
UObject* AddPlayerInfo(UObject* team);
UObject* AddPartyMember(const NetId& id, UObject* playerInfo);

// The game's OnPartyMessageReceived on `menu` through ProcessInternal, as
// the menu's script calls it, with an engine string the call owns; returns
// the text the game showed.
std::string ReceivePartyMessage(UObject* menu, UObject* member, const std::string& text);

// Camo items the game initialised, with the texture set for pattern 79 in
// the presets' defaults as the game's function saw it.
struct CamoItem {
  std::int32_t index;
  UObject* legacy_texture;
};
std::vector<CamoItem> InitialisedCamoItems();
void ClearRecorded();

// The text the game's GetVersionString gives.
void SetVersionText(const std::string& text);
// What the game's GetAchievementIconPath makes of an icon name.
std::string StockIconPath(const std::string& iconName);

// A sniper weapon whose float array holds `values`.
UObject* AddSniper(const std::vector<float>& values);

}  // namespace standin::qol
