/*
 * Runs the "-ctf" session: the versus menu is built, initialised and read, and then a ctf::Level
 * plays a match step by step. After each step the session prints what the visor, the HUD and the
 * status line show. The ctf helpers record indicator calls and voice chatter. ShowIndicators and
 * ShowChatter print those records and then clear them, so each print covers only what happened
 * since the one before.
 */
#include "ctf_session.h"
#include "session.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "standin/ctf.h"

namespace standin::game {
namespace {

using ctf::IndicatorCall;
using ctf::Level;

void Say(const std::string& line) { SayAs("ctf", line); }

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  // ", " goes in front of every part but the first. An empty vector gives an empty string, which
  // callers replace with "none".
  for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

void ShowIndicators() {
  std::vector<std::string> shown;
  for (const IndicatorCall& call : ctf::IndicatorCalls()) {
    // An indicator reads as its name, quoted label and side. The carrier's side is added only when
    // carried is non-zero.
    shown.push_back(call.name + " \"" + call.label + "\" (" + call.side + (call.carried != 0 ? ", carried by " + call.carrier_side : "") + ")");
  }
  Say("  objective indicators: " + (shown.empty() ? std::string("none") : Join(shown)));
  ctf::ClearIndicatorCalls();
}

// The voice chatter the HUD played since the last account.
void ShowChatter() {
  std::vector<std::string> played;
  for (const int chatter : ctf::Chatter()) played.push_back(std::to_string(chatter));
  Say("  voice chatter played: " + (played.empty() ? std::string("none") : Join(played)));
  ctf::ClearChatter();
}

void ShowMenu() {
  ctf::VersusMenu menu = ctf::BuildVersusMenu();
  // The three menu calls run in this order before the panel is read.
  menu.InitMapAndGameTypeList();
  menu.InitVsMenu();
  menu.MatchmakingOpened();
  Say("The player opens the versus menu.");
  Say("  versus game types: " + Join(menu.VersusList()));
  const gfx::Value sixth = menu.panel->Member("gametype_6");
  // A sixth game-type renderer on the panel shows capture the flag was added. Its x is printed
  // beside the fifth renderer's (renderers[4]), with its data's display name.
  if (sixth.IsObject()) {
    const gfx::Value data = sixth.object->Member("data");
    Say("  matchmaking panel: gametype_6 at x " + Number(sixth.object->Member("_x").ToNumber()) + " beside gametype_5 at x " +
        Number(menu.renderers[4]->Member("_x").ToNumber()) + ", showing \"" +
        (data.IsObject() ? data.object->Member("displayName").ToText() : std::string("nothing")) + "\"");
  } else {
    Say("  matchmaking panel: five renderers, no capture the flag");
  }
  ctf::CloseVersusMenu(menu);
}

void PlayMatch() {
  World& world = World::Get();
  Say("The map table of the team controller lists: " + [&] {
    std::vector<std::string> maps;
    // The map table is read from the team controller's default object, one entry per map with its
    // game types.
    for (const ctf::MapTypes& map : ctf::MapTable(world.FindClass("Class VantorGame.R_PlayerControllerTeam")->ClassDefaultObject)) {
      maps.push_back(map.map + " (" + map.types + ")");
    }
    return Join(maps);
  }());

  Level level = ctf::BeginLevel(0);
  Say("A capture-the-flag match begins; the player is on team PROSK.");
  level.SetVisorStrings();
  Say("  visor captions: \"" + level.Caption(ctf::offsets::kCaptionTeamCaptures) + "\", \"" +
      level.Caption(ctf::offsets::kCaptionEnemyCaptures) + "\", \"" + level.Caption(ctf::offsets::kCaptionTieBreaker) + "\"");
  Say("Both flags and their bases are placed, the flags at home.");
  UObject* own = level.SpawnFlag({0, -2000.0f, 0.0f, 120.0f});
  UObject* enemy = level.SpawnFlag({1, 2000.0f, 0.0f, 120.0f});
  level.SpawnBase(0.4f);
  level.SpawnBase(0.5f);
  // SetCarrier with no pawn and true puts each flag at home before the first DrawObjectives.
  level.SetCarrier(own, nullptr, true);
  level.SetCarrier(enemy, nullptr, true);
  level.DrawObjectives();
  std::vector<std::string> bases;
  for (UObject* base : level.VisorBases()) {
    // The base's team is one byte at kBaseTeam. It is widened to int so that it prints as a number
    // and not as a character.
    const int team = *(reinterpret_cast<std::uint8_t*>(base) + ctf::offsets::kBaseTeam);
    bases.push_back(world.Name(base) + " on team " + std::to_string(team));
  }
  Say("  flag bases on the visor: " + (bases.empty() ? std::string("none") : Join(bases)));
  ShowIndicators();

  Say("A team-mate grabs the enemy flag, and the HUD shows alert 36.");
  UObject* mate = level.SpawnPawn(0);
  level.SetCarrier(enemy, mate);
  level.Alert(36);
  // ShowChatter comes right after the alert, so it lists what was played since the last clear.
  ShowChatter();
  level.DrawObjectives();
  ShowIndicators();
  Say("  status line: " + level.StatusText());
  Say("The player carries the enemy flag.");
  // level.pawn is the player's own pawn, so passing it makes the player the carrier.
  level.SetCarrier(enemy, level.pawn);
  level.DrawObjectives();
  ShowIndicators();
  Say("  status line: " + level.StatusText());
  ShowChatter();

  Say("The player captures the flag; the match ends 3 : 1.");
  // The flag goes home and the scores are set before the last draw and EndMatch(true), which makes
  // the banner.
  level.SetCarrier(enemy, nullptr, true);
  level.SetScores(3, 1);
  level.DrawObjectives();
  const Level::Banner banner = level.EndMatch(true);
  Say("  end banner: \"" + banner.text + "\", " + banner.own_score + " : " + banner.other_score);
  ctf::EndLevel(level);
}

void RunSession() {
  ShowMenu();
  PlayMatch();
}

}  // namespace

void ScheduleCtfSession(const wchar_t* commandLine) {
  ScheduleSession(commandLine, L"-ctf", &RunSession);
}

}  // namespace standin::game
