#pragma once
// The game actions behind the mods' `vntr.server`: players found by name or
// identifier, scores, loadouts, bots, level streaming, gravity and spawned
// actors. Each action writes engine fields or calls the game's own script
// functions; it runs on the game thread, takes no lock, and reports every
// failure as a log line and a neutral result (false, null, 0 or "").
// An action looks up the classes it needs only once the game, world or
// player it acts on is there: mods load before the engine has made its
// objects, and a lookup that failed then would be kept, failing the action
// for every mod afterwards.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <typeinfo>

#include "core/logmgr/log.h"
#include "sdk/classes/engine.h"
#include "sdk/classes/vantor.h"
#include "sdk/engine/globals.h"

namespace tarnivelle {

// The helper types, each found by its class name.
namespace gamemgr_helpers {
struct Vantor_SeqAct_MechSettings : Classes::UObject {
  SDK_STATIC_CLASS("Class VantorGame.Vantor_SeqAct_MechSettings")
};
struct SeqAct_LevelStreaming : Classes::UObject {
  SDK_STATIC_CLASS("Class Engine.SeqAct_LevelStreaming")
};
struct R_CheatManager : Classes::UObject {
  SDK_STATIC_CLASS("Class VantorGame.R_CheatManager")
};
}  // namespace gamemgr_helpers

// The lines of these actions that quote a caller's text (a player's name
// or identifier, a level, mesh, material or package name) quote a bounded,
// escaped prefix of it. While a gate is open on a thread, those lines pass
// through it first: the script host counts them against the calling mod's
// output, as it counts the mod's print.
class QuotingGate {
 public:
  explicit QuotingGate(std::function<bool(std::size_t)> admit);
  ~QuotingGate();
  QuotingGate(const QuotingGate&) = delete;
  QuotingGate& operator=(const QuotingGate&) = delete;
  // Whether a line of `bytes` that quotes a caller's text is written.
  static bool Admit(std::size_t bytes);

 private:
  std::function<bool(std::size_t)> admit_;
  QuotingGate* outer_;
};

class gamemgr {
 public:
  static gamemgr& instance();

  bool GameSetGravity(float gravity);
  bool PlayerSetScore(std::string playerId, std::int32_t score);
  float PlayerGetScore(std::string playerId);
  std::string PlayerIdFromName(std::string playerName);
  std::string PlayerNameFromId(std::string playerId);
  bool PlayerSetWeapons(std::int32_t weapon1, std::int32_t weapon2, std::string playerId);
  bool PlayerSetMechType(std::int32_t a, std::int32_t b, std::string playerId);
  bool PlayerSetMechAppearance(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, std::int32_t e,
                               std::int32_t f, std::string playerId);
  bool PlayerSetTaunts(std::int32_t a, std::int32_t b, std::string playerId);
  bool GameAddbot(std::int32_t team, bool botFlag, std::int32_t botValue, std::string name = {});
  bool GameStreamInLevel(bool streaming, std::string levelName);
  Classes::AActor* LevelSpawnStaticMesh(Classes::FVector location, Classes::FVector scale, std::string meshName,
                                        std::string materialName, std::string worldPackage);
  Classes::AActor* LevelSpawnActorClass(Classes::FVector location, Classes::FVector scale, std::string className);

  Classes::UObject* SimplePRIForName(std::string playerName);
  Classes::UObject* SimplePRIForId(std::string playerId);
  Classes::AR_PlayerReplicationInfo* VantorPRIForId(std::string playerId);
  Classes::UObject* VantorPawnForId(std::string playerId);
  static Classes::UClass* PawnClass();

  // Makes a helper object of T's class (T::StaticClass) inside `outer` and
  // stores it, null or not, in `member`. An empty name becomes
  // "GameMgr_" and T's run-time type name.
  template <class T>
  void ConstructHelperObject(T*& member, Classes::UObject* outer, std::string name);

  // The text that names a player: for a bot the FNV-1a hash of its name in
  // an identifier's form, for a human the unique id.
  static std::string PlayerId(const Classes::UObject* replicationInfo);
  // A level or package name as the engine's loaders may receive it: only
  // letters, digits, "_" and "-", and not empty.
  static bool IsSafePackageName(const std::string& name);
  // A uniform draw from 1 to n - 1, the range of pilot emblems a new bot
  // may take; none when that range is empty (n < 2).
  static std::optional<std::int32_t> RandomEmblem(std::int32_t count);

  // The helper objects made by the last call that needed them; the engine
  // owns them.
  gamemgr_helpers::Vantor_SeqAct_MechSettings* Vantor_SeqAct_MechSettings = nullptr;
  gamemgr_helpers::SeqAct_LevelStreaming* SeqAct_LevelStreaming = nullptr;
  Classes::USeqVar_Object* SeqVar_Object = nullptr;
  gamemgr_helpers::R_CheatManager* R_CheatManager = nullptr;

 private:
  gamemgr() = default;
  Classes::UObject* ConstructObject(Classes::UClass* cls, Classes::UObject* outer, const std::string& name);
  // The player's replication info and pawn, with the guard lines of the
  // player actions.
  bool FindPlayer(const std::string& playerId, Classes::AR_PlayerReplicationInfo*& replicationInfo,
                  Classes::UObject*& pawn);
  // Makes the cheat manager for the player and readies it; null when the
  // player or the manager is missing.
  Classes::UObject* CheatManagerFor(const std::string& playerId);
};


template <class T>
void gamemgr::ConstructHelperObject(T*& member, Classes::UObject* outer, std::string name) {
  if (name.empty()) name = std::string("GameMgr_") + typeid(T).name();
  member = static_cast<T*>(ConstructObject(T::StaticClass(), outer, name));
}

}  // namespace tarnivelle
