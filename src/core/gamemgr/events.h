#pragma once
// The game events mods can subscribe to with vntr.server.on: a player
// spawned, died, or sent a message. A publisher fills the record on the game
// thread (playerId as gamemgr::PlayerId gives it) and publishes it on the
// event bus under its type.
#include <cstdint>
#include <string>

#include "sdk/engine/math.h"

namespace tarnivelle::eventsdetail {

// One player as the event saw it.
struct playerinfo {
  std::string playerId;
  Classes::FVector playerLoc;
  Classes::FRotator playerRot;
  std::int32_t playerTeam = -1;
  float score = 0.0f;
  float health = 0.0f;
  float healthMax = 0.0f;
  std::int32_t energy = 0;
  std::int32_t energyMax = 0;
  float fuel = 0.0f;
  float fuelMax = 0.0f;
  bool isAi = false;
  bool isAdmin = false;
  bool isSpectator = false;
};

}  // namespace tarnivelle::eventsdetail

namespace tarnivelle::events {

struct gamemgr_player_spawn : eventsdetail::playerinfo {};

struct gamemgr_player_died {
  eventsdetail::playerinfo victim;
  eventsdetail::playerinfo killer;
  std::string damageType;
};

struct gamemgr_player_message {
  eventsdetail::playerinfo sender;
  std::string text;
};

}  // namespace tarnivelle::events
