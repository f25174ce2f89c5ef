#pragma once
// The game's capture-the-flag mode in the stand-in: the mode-name check and
// the controllers' per-map game types, the mode's game class, the versus
// menu with its game-type list and matchmaking panel, and a level with its
// visor, flags, flag bases, teams, pawn and HUD, which begins and ends as a
// map does. Every object is plain engine memory at the offsets the game
// uses; the game's own functions are natives that record what they saw.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "standin/engine.h"
#include "standin/gfx.h"
#include "standin/gfx_mechselect.h"

namespace standin::ctf {

// The game's offsets, pinned here apart from the library's own views.
namespace offsets {
inline constexpr std::size_t kMapGameTypes = 0xCA0;      // controller defaults: TArray of 24-byte entries
inline constexpr std::size_t kCtfFlags = 0x54C;          // R_CTF defaults
inline constexpr std::size_t kCtfScoreDelay = 0x550;
inline constexpr std::size_t kCtfMaps = 0x4BC;
inline constexpr std::size_t kGameType = 0x3F8;          // R_MPGameBase defaults
inline constexpr std::size_t kMenuGameTypes = 0x2980;    // mech menu: TArray of GFxObject pointers
inline constexpr std::size_t kDrawScale = 0x54;          // actor
inline constexpr std::size_t kLocation = 0x88;
inline constexpr std::size_t kWorldInfo = 0xE0;
inline constexpr std::size_t kGameReplicationInfo = 0x484;  // world info
inline constexpr std::size_t kTeams = 0x1F0;             // replication info: TArray of team infos
inline constexpr std::size_t kTeamName = 0x1D4;          // team info
inline constexpr std::size_t kTeamIndex = 0x1E8;
inline constexpr std::size_t kTeamScore = 0x254;
inline constexpr std::size_t kFlagFriendEffect = 0x1D8;  // flag
inline constexpr std::size_t kFlagFoeEffect = 0x1DC;
inline constexpr std::size_t kFlagEffect = 0x1E0;
inline constexpr std::size_t kFlagCarrier = 0x1E4;
inline constexpr std::size_t kFlagTeam = 0x1E8;
inline constexpr std::size_t kFlagState = 0x1F8;         // bit 0: home or dropped
inline constexpr std::size_t kBaseTeam = 0x1D4;          // flag base
inline constexpr std::size_t kEffectTemplate = 0x1D8;    // particle-system component
inline constexpr std::size_t kVisorBases = 0x324;        // visor: TArray of actors
inline constexpr std::size_t kVisorPawn = 0x35C;
inline constexpr std::size_t kCaptionTeamCaptures = 0xA34;   // capture-the-flag visor
inline constexpr std::size_t kCaptionEnemyCaptures = 0xA40;
inline constexpr std::size_t kCaptionTieBreaker = 0xB9C;
inline constexpr std::size_t kPawnStatusMark = 0x100F;   // pawn
inline constexpr std::size_t kPawnStatusText = 0x1338;
inline constexpr std::size_t kPawnTeam = 0x1400;         // stand-in only: what GetTeamNum answers
inline constexpr std::size_t kControllerHud = 0x3B8;     // player controller
inline constexpr std::size_t kControllerViewFlags = 0xCE0;
inline constexpr std::size_t kControllerTeam = 0xD00;    // stand-in only: what GetTeamNum answers
inline constexpr std::size_t kHudReplicationInfo = 0xAF4;
inline constexpr std::size_t kMechSelectOwner = 0x3220;
}  // namespace offsets

// The eleven controller classes whose defaults carry the map table.
extern const char* const kControllerClasses[11];

// Adds the mode's classes, functions and natives; part of the script
// packages. Fills every controller's map table with the game's stock maps.
void AddCtfWorld(World& world);

// The per-map game types of a controller's default object, as text.
struct MapTypes {
  std::string map;
  std::string types;
  bool operator==(const MapTypes&) const = default;
};
std::vector<MapTypes> MapTable(UObject* defaults);
// Replaces the table with engine strings of these texts ("" stays empty).
void SetMapTable(UObject* defaults, const std::vector<MapTypes>& maps);
// The game's stock table (the versus maps and a few others).
const std::vector<MapTypes>& StockMaps();

// ----------------------------------------------------------------- menus

// The main menu with its versus tab: the game-type class object
// ("UI_Data.GameType") and the matchmaking panel
// ("UI_Menus.Deploy.VSMatchmaking") with five renderers, gametype_1 to
// gametype_5, 308 apart, each with a name field and an icon loader.
struct VersusMenu {
  UObject* menu = nullptr;
  gfx::AsRef game_types;  // the class object: "vsList" and "list"
  gfx::AsRef panel;
  std::vector<gfx::AsRef> renderers;  // gametype_1 .. gametype_5

  // The game's script calls on opening the versus tab and the matchmaking
  // panel, and a widget's initialisation ("gametype_5", its path, the clip).
  void InitMapAndGameTypeList() const;
  void InitVsMenu() const;
  void MatchmakingOpened() const;
  void WidgetInitialized(const std::string& name, const std::string& path, const gfx::AsRef& widget) const;
  // The class names of the versus list, in order.
  std::vector<std::string> VersusList() const;
  // The class names of the menu's own game-type objects (0x2980).
  std::vector<std::string> MenuGameTypes() const;
};
VersusMenu BuildVersusMenu();
// Closes the menu as the engine does: its OnClose event, then its engine
// arrays freed and its object gone from the object table.
void CloseVersusMenu(VersusMenu& menu);

// ----------------------------------------------------------------- a level

// One call of the visor's native DisplayObjectiveIndicator, as its twelve
// arguments arrived on the stack.
struct IndicatorCall {
  UObject* visor;
  float x, y, z;
  std::string name, label, letter, kind, side;
  float scale;
  std::int32_t one;
  std::uint8_t carried;
  float width, height;
  std::string carrier_side;
};
std::vector<IndicatorCall> IndicatorCalls();
void ClearIndicatorCalls();

struct FlagSpec {
  std::uint8_t team;
  float x, y, z;
};

// A capture-the-flag map in play: world info, game, replication info with
// the teams "PROSK" (index 0) and "SENTIUM" (index 1), the local player's
// controller, pawn, HUD and visor, the mech-select menu that shows the end
// banner, and the flags and bases spawned so far. Nothing outlives its end.
struct Level {
  int number = 0;
  UObject* world_info = nullptr;
  UObject* game = nullptr;
  UObject* replication = nullptr;
  UObject* teams[2] = {};
  UObject* controller = nullptr;
  UObject* pawn = nullptr;
  UObject* hud = nullptr;
  UObject* visor = nullptr;
  UObject* mech_select = nullptr;
  std::vector<UObject*> flags;
  std::vector<UObject*> bases;
  std::vector<UObject*> pawns;  // other players

  // Spawns a flag of a team (its PostBeginPlay runs) with its effect.
  UObject* SpawnFlag(const FlagSpec& spec);
  // Spawns a flag base drawn at the scale the map gives its team; named by
  // the map, "R_CTF_FlagBase_<n>" when `name` is empty.
  UObject* SpawnBase(float drawScale, const std::string& name = "");
  // Another player's pawn on a team.
  UObject* SpawnPawn(std::uint8_t team);
  // A non-pawn actor (a carrier that is not a pawn).
  UObject* SpawnActor();
  void SetCarrier(UObject* flag, UObject* carrier, bool home = false) const;
  void SetScores(std::int32_t team0, std::int32_t team1) const;

  // The game's calls: the visor's captions, its objective pass (the game's
  // own DisplayGameSpecificObjectiveIndicators), its cache clearing, an HUD
  // alert, and the end banner (AddBigMessage with the game's texts; the
  // banner and both scores as they stand after the call).
  void SetVisorStrings() const;
  void DrawObjectives() const;
  void ClearVisorCache() const;
  void Alert(std::int32_t type) const;
  struct Banner {
    std::string text;
    bool won;
    std::string own_score;
    std::string other_score;
  };
  Banner EndMatch(bool won) const;

  std::string Caption(std::size_t offset) const;
  std::string StatusText() const;
  std::uint8_t StatusMark() const;
  std::vector<UObject*> VisorBases() const;
};

// Begins a map: its objects, the world's play start; the local player is on
// team `localTeam`. A game class other than "R_CTF" makes a game of another
// mode (its game type is not 8).
Level BeginLevel(std::uint8_t localTeam = 0, const std::string& gameClass = "R_CTF");
// Ends a map: every actor of it leaves the object table, its engine buffers
// are freed and its memory is wiped, as a map change leaves it.
void EndLevel(Level& level);

// Chatter the HUD played (PlayVoiceChatter), in order.
std::vector<int> Chatter();
void ClearChatter();

}  // namespace standin::ctf
