#pragma once
// The running match as the game actions see it: players with their
// replication infos, controllers and pawns, the game replication info, the
// world's gravity, bots, level streaming, package loading and spawned
// actors. The layouts below are the byte offsets the game fixes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "standin/engine.h"

namespace standin::gameplay {

struct Actor : UObject {
  std::uint8_t Unknown3C[0x58 - 0x3C];
  float DrawScale3D[3];
  std::uint8_t Unknown64[0x95 - 0x64];
  std::uint8_t SpawnedMark;
  std::uint8_t Unknown96[0x9C - 0x96];
  UObject* Owner;
  std::uint8_t UnknownA0[0xB0 - 0xA0];
  std::uint32_t FlagsA;  // 0x8 bDeleteMe
  std::uint32_t FlagsB;  // 0x200000 bPendingDelete
  std::uint8_t UnknownB8[0xE0 - 0xB8];
  UObject* WorldInfo;
};

struct Guid {
  std::uint32_t A, B, C, D;
};

struct PlayerReplicationInfo : Actor {
  std::uint8_t UnknownE4[0x1D8 - 0xE4];
  float Score;
  std::uint8_t Unknown1DC[0x1E8 - 0x1DC];
  FString PlayerName;
  std::uint8_t Unknown1F4[0x200 - 0x1F4];
  std::int32_t PlayerID;
  std::uint8_t Unknown204[0x208 - 0x204];
  std::uint32_t Flags;  // 0x40: a bot
  std::uint8_t Unknown20C[0x240 - 0x20C];
  Guid UniqueId;
  std::uint8_t Unknown250[0x314 - 0x250];
  std::uint32_t MoreFlags;
  std::uint8_t Unknown318[0x363 - 0x318];
  std::uint8_t Emblem;
};

struct Controller : Actor {
  std::uint8_t UnknownE4[0x1D8 - 0xE4];
  UObject* Pawn;
  UObject* PlayerReplicationInfo;
  std::uint8_t Unknown1E0[0x1E8 - 0x1E0];
  std::uint32_t Flags;
  std::uint8_t Unknown1EC[0x5C4 - 0x1EC];
  std::uint32_t BotFlags;
  std::uint8_t Unknown5C8[0x5DA - 0x5C8];
  std::uint8_t ByteA;
  std::uint8_t ByteB;
  std::uint8_t Unknown5DC[0xA14 - 0x5DC];
  std::int32_t BotValue;
  std::uint8_t UnknownA18[0xBA4 - 0xA18];
  std::int32_t Skill;
};

struct Pawn : Actor {
  std::uint8_t UnknownE4[0x1F4 - 0xE4];
  UObject* Controller;
  std::uint8_t Unknown1F8[0x358 - 0x1F8];
  UObject* PlayerReplicationInfo;
};

struct GameReplicationInfo : Actor {
  std::uint8_t UnknownE4[0x20C - 0xE4];
  TArray<UObject*> PRIArray;
};

struct GameInfo : Actor {
  std::uint8_t UnknownE4[0x1D4 - 0xE4];
  std::uint32_t Flags;  // 0x4: a team game
};

struct MatchWorldInfo : Actor {
  std::uint8_t UnknownE4[0x484 - 0xE4];
  UObject* GRI;
  std::uint8_t Unknown488[0x4B4 - 0x488];
  UObject* Game;
  std::uint8_t Unknown4B8[0x4BC - 0x4B8];
  float Gravity;
};

struct LevelStreamingAction : UObject {
  std::uint8_t Unknown3C[0x40 - 0x3C];
  UObject* ParentSequence;
  std::uint8_t Unknown44[0x110 - 0x44];
  std::uint32_t Flags;  // bit 0: stream in
  std::uint8_t Unknown114[0x118 - 0x114];
  FName LevelName;
};

struct SeqVarLink {
  std::uint32_t Unknown00;
  TArray<UObject*> LinkedVariables;
};

struct MechSettingsAction : UObject {
  std::uint8_t Unknown3C[0xBC - 0x3C];
  SeqVarLink* VariableLinks;
  std::uint8_t UnknownC0[0xFC - 0xC0];
  std::int32_t Weapon1;
  std::int32_t Weapon2;
  std::uint32_t Flags;
};

struct SeqVarObject : UObject {
  std::uint8_t Unknown3C[0x98 - 0x3C];
  UObject* ObjValue;
};

struct StaticMeshActor : Actor {
  std::uint8_t UnknownE4[0x1D4 - 0xE4];
  UObject* StaticMeshComponent;
  std::uint8_t Unknown1D8[0x1E0 - 0x1D8];
  UObject* Material;
};

struct NpcTemplate : UObject {
  std::uint8_t Unknown3C[0x40 - 0x3C];
  UClass* ControllerType;
};

struct PilotEmblems : UObject {
  std::uint8_t Unknown3C[0x3B8 - 0x3C];
  TArray<UObject*> Emblems;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(Actor, DrawScale3D) == 0x58 && offsetof(Actor, SpawnedMark) == 0x95);
static_assert(offsetof(Actor, Owner) == 0x9C && offsetof(Actor, FlagsA) == 0xB0 && offsetof(Actor, FlagsB) == 0xB4);
static_assert(offsetof(Actor, WorldInfo) == 0xE0 && sizeof(Actor) == 0xE4);
static_assert(offsetof(PlayerReplicationInfo, Score) == 0x1D8 && offsetof(PlayerReplicationInfo, PlayerName) == 0x1E8);
static_assert(offsetof(PlayerReplicationInfo, PlayerID) == 0x200 && offsetof(PlayerReplicationInfo, Flags) == 0x208);
static_assert(offsetof(PlayerReplicationInfo, UniqueId) == 0x240 && offsetof(PlayerReplicationInfo, MoreFlags) == 0x314);
static_assert(offsetof(PlayerReplicationInfo, Emblem) == 0x363);
static_assert(offsetof(Controller, Pawn) == 0x1D8 && offsetof(Controller, PlayerReplicationInfo) == 0x1DC);
static_assert(offsetof(Controller, Flags) == 0x1E8 && offsetof(Controller, BotFlags) == 0x5C4);
static_assert(offsetof(Controller, ByteA) == 0x5DA && offsetof(Controller, ByteB) == 0x5DB);
static_assert(offsetof(Controller, BotValue) == 0xA14 && offsetof(Controller, Skill) == 0xBA4);
static_assert(offsetof(Pawn, Controller) == 0x1F4 && offsetof(Pawn, PlayerReplicationInfo) == 0x358);
static_assert(offsetof(GameReplicationInfo, PRIArray) == 0x20C && offsetof(GameInfo, Flags) == 0x1D4);
static_assert(offsetof(MatchWorldInfo, GRI) == 0x484 && offsetof(MatchWorldInfo, Game) == 0x4B4);
static_assert(offsetof(MatchWorldInfo, Gravity) == 0x4BC && offsetof(AWorldInfo, Game) == 0x4B4);
static_assert(offsetof(LevelStreamingAction, ParentSequence) == 0x40 && offsetof(LevelStreamingAction, Flags) == 0x110);
static_assert(offsetof(LevelStreamingAction, LevelName) == 0x118 && offsetof(SeqVarLink, LinkedVariables) == 4);
static_assert(offsetof(MechSettingsAction, VariableLinks) == 0xBC && offsetof(MechSettingsAction, Weapon1) == 0xFC);
static_assert(offsetof(MechSettingsAction, Weapon2) == 0x100 && offsetof(MechSettingsAction, Flags) == 0x104);
static_assert(offsetof(SeqVarObject, ObjValue) == 0x98);
static_assert(offsetof(StaticMeshActor, StaticMeshComponent) == 0x1D4 && offsetof(StaticMeshActor, Material) == 0x1E0);
static_assert(offsetof(NpcTemplate, ControllerType) == 0x40 && offsetof(PilotEmblems, Emblems) == 0x3B8);
#pragma GCC diagnostic pop

// The bot controller class a new bot is spawned as, and the game's pawns.
inline constexpr const char* kBotControllerClass = "Class VantorGame.R_BotController";
inline constexpr const char* kPawnClass = "Class VantorGame.R_Pawn";

// What the engine did for the game actions, in order.
struct StreamedLevel {
  std::string level;  // the name-table text of the action's level name ("None" for the empty name)
  bool streaming;
};
struct Journal {
  std::vector<StreamedLevel> streamed;
  std::vector<std::string> broadcasts;  // "<type>: <text>"
  std::vector<std::string> loaded_packages;
  std::vector<UObject*> spawned;
};

// A player of the match and the objects that make it.
struct Player {
  PlayerReplicationInfo* pri;
  Controller* controller;  // null for a player without one
  Pawn* pawn;              // null for a player without one
};

struct PlayerOptions {
  Guid unique_id{};
  bool bot = false;
  bool controller = true;
  bool pawn = true;
};

// The classes and script functions of a match, as the game's packages hold
// them.
void AddMatchScripts(World& world);
// The classes, script functions and natives of a match, and a fresh match
// in the running world (no players, journal and knobs cleared). Needs the
// world that UGameEngine::Init creates; may be called again for a new match.
void AddMatch(World& world);
MatchWorldInfo* WorldInfo();
GameInfo* Game();
GameReplicationInfo* Replication();

Player AddPlayer(const std::string& name, const PlayerOptions& options = {});
// The replication info's name as the engine holds it.
void SetName(PlayerReplicationInfo* pri, const std::string& name);
std::string NameOf(const PlayerReplicationInfo* pri);

// Knobs of the engine's answers.
struct Knobs {
  bool spawn_fails = false;
  bool spawn_without_pri = false;        // bots' controllers get no replication info
  bool spawn_without_component = false;  // static-mesh actors get no component
  bool no_game_sequence = false;
  std::int32_t next_player_id = 100;
};
Knobs& Settings();
Journal& Record();
// A package that DynamicLoadObject can load, and the objects ("StaticMesh
// Pkg.Name") that loading it brings.
void AddLoadablePackage(const std::string& package, const std::vector<std::string>& objects);
// The pilot emblems' list count, as the default object holds it.
void SetEmblemCount(std::int32_t count);

}  // namespace standin::gameplay
