/*
 * Runs the "-luagame" session: a match and two players are added through standin/gameplay.h, the
 * match is described, StartMatch is called on the game object and the match is described again.
 * Describe prints the gravity, each player's score and the recorded broadcasts, level streaming
 * and spawns. The record is cleared just before the call, so the second description shows only
 * what StartMatch caused.
 */
#include "lua_session.h"
#include "session.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "standin/gameplay.h"

namespace standin::game {
namespace {

namespace gameplay = standin::gameplay;

constexpr const char* kStartMatch = "Function VantorGame.R_TeamDeathmatch.StartMatch";

void Say(const std::string& line) { SayAs("luagame", line); }

void Describe() {
  World& world = World::Get();
  const gameplay::GameReplicationInfo* gri = gameplay::Replication();
  Say("  gravity: " + Number(gameplay::WorldInfo()->Gravity));
  for (std::int32_t i = 0; i < gri->PRIArray.Count; ++i) {
    const auto* pri = static_cast<const gameplay::PlayerReplicationInfo*>(gri->PRIArray.Data[i]);
    Say("  player " + gameplay::NameOf(pri) + ": score " + Number(pri->Score) +
        ((pri->Flags & 0x40u) != 0 ? " (a bot)" : ""));
  }
  for (const std::string& line : gameplay::Record().broadcasts) Say("  broadcast " + line);
  for (const auto& level : gameplay::Record().streamed) {
    Say("  level streamed " + std::string(level.streaming ? "in" : "out") + ": " + level.level);
  }
  for (const UObject* actor : gameplay::Record().spawned) Say("  spawned " + world.FullName(actor));
}

void RunSession() {
  World& world = World::Get();
  gameplay::AddMatch(world);
  world.NameIndex("VS-Arena_Lights");  // a level of the game's packages
  gameplay::AddPlayer("Ann", {.unique_id = {0x4A0E1F00, 0x11D2C0DE, 0x8000BEEF, 0x00000001}});
  gameplay::AddPlayer("Bea", {.unique_id = {0x4A0E1F00, 0x11D2C0DE, 0x8000BEEF, 0x00000002}});
  Say("Two pilots are in the match:");
  Describe();
  Say("The match starts (" + std::string(kStartMatch) + ").");
  gameplay::Record() = {};
  // A one-byte zero block is passed as the parameters, so the pointer is never null.
  std::uint8_t noParameters = 0;
  CallProcessInternal(gameplay::Game(), world.FindFunction(kStartMatch), &noParameters);
  Say("After the match started:");
  Describe();
}

}  // namespace

void ScheduleLuaSession(const wchar_t* commandLine) {
  ScheduleSession(commandLine, L"-luagame", &RunSession);
}

}  // namespace standin::game
