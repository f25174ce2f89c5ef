// The world's gravity and new bots.
#include <cmath>
#include <cstdint>
#include <string>

#include "core/gamemgr/gamemgr.h"
#include "core/gamemgr/impl/guard.h"
#include "sdk/classes/gameplay.h"

namespace tarnivelle {

using Classes::UClass;
using Classes::UObject;

namespace {
// Team numbers are bytes; 255 is the game's "no team".
constexpr std::int32_t kMaxTeam = 255;
}  // namespace

// The world info is checked before the value, and a NaN or infinite gravity writes nothing.
// Otherwise the world is marked changed and the value is written.
bool gamemgr::GameSetGravity(float gravity) {
  auto* world = reinterpret_cast<UObject*>(Classes::globals::world_info);
  GAMEMGR_GUARD("Classes::globals::world_info == nullptr", world == nullptr, false);
  GAMEMGR_GUARD("!std::isfinite(gravity)", !std::isfinite(gravity), false);
  gamemgr_detail::MarkChanged(world);
  Classes::world_info::Gravity::of(world) = gravity;
  return true;
}

bool gamemgr::GameAddbot(std::int32_t team, bool botFlag, std::int32_t botValue, std::string name) {
  namespace bot = Classes::bot_controller;
  namespace pri = Classes::player_replication_info;
  static const Classes::KeptObject<UClass> kTemplateClass("Class VantorGame.R_NPC_Template");
  static const Classes::ScriptFunction nextPlayerId("Function Engine.GameInfo.GetNextPlayerID",
                                                    Classes::ScriptKind::Native);
  static const Classes::ScriptFunction changeTeam("Function VantorGame.R_TeamDeathmatch.ChangeTeam",
                                                  Classes::ScriptKind::Script);
  static const Classes::ScriptFunction changeName("Function Engine.GameInfo.ChangeName", Classes::ScriptKind::Script);

  UObject* game = Classes::globals::game_info;
  GAMEMGR_GUARD("Classes::globals::game_info == nullptr", game == nullptr, false);
  // The team must fit the byte the game keeps: 0 through 255 pass, while -1 and 256 are refused.
  GAMEMGR_GUARD("team < 0 || team > 255", team < 0 || team > kMaxTeam, false);
  // Looked up only now that the game is there: a lookup made before the
  // engine's objects exist would fail.
  UClass* const templateClass = kTemplateClass.Get();
  GAMEMGR_GUARD("R_NPC_Template_SC == nullptr", templateClass == nullptr, false);
  UObject* defaults = templateClass->ClassDefaultObject;
  GAMEMGR_GUARD("R_NPC_Template_CDO == nullptr", defaults == nullptr, false);
  UClass* controllerType = Classes::npc_template::ControllerType::of(defaults);
  GAMEMGR_GUARD("R_NPC_Template_CDO->ControllerType == nullptr", controllerType == nullptr, false);

  // The controller type comes from the template class's default object. The game actor spawns it
  // with no name and with default location and rotation.
  UObject* botController = static_cast<Classes::AActor*>(game)->Spawn(controllerType, Classes::FName(), {}, {});
  GAMEMGR_GUARD("Bot == nullptr", botController == nullptr, false);
  bot::Flags::of(botController) |= bot::kFlag;
  gamemgr_detail::MarkChanged(botController);
  bot::BotValue::of(botController) = botValue;
  std::uint32_t& botFlags = bot::BotFlags::of(botController);
  // kBotFlag and kCleared are cleared first; kBotFlag is set again only when botFlag is true,
  // while kSet is always set. So for botFlag false the bot bit ends cleared, whatever it was
  // before.
  botFlags = (botFlags & ~(bot::kBotFlag | bot::kCleared)) | (botFlag ? bot::kBotFlag : 0u) | bot::kSet;
  bot::ByteA::of(botController) = 1;
  bot::ByteB::of(botController) = 1;
  bot::Skill::of(botController) = bot::kSkillValue;

  UObject* replicationInfo = Classes::controller::PlayerReplicationInfo::of(botController);
  GAMEMGR_GUARD("RPRI == nullptr", replicationInfo == nullptr, false);
  // The player number is the game's own next one, read from the return block of GetNextPlayerID.
  pri::PlayerID::of(replicationInfo) = nextPlayerId.Run(game, Classes::TValueBlock<std::int32_t>{}).Value;
  pri::MoreFlags::of(replicationInfo) |= pri::kMoreSetForBot;
  // With the controller as owner of the replication info, VantorPawnForId can find this bot's pawn
  // on its fast path.
  Classes::actor::Owner::of(replicationInfo) = botController;
  std::uint32_t& flags = pri::Flags::of(replicationInfo);
  flags = (flags & ~pri::kClearedForBot) | pri::kSetForBot | pri::kBot;

  // The emblem byte stays as it is when there is no emblem to draw from.
  if (UClass* emblems = Classes::UR_PilotEmblems::StaticClass();
      emblems != nullptr && emblems->ClassDefaultObject != nullptr) {
    if (const auto emblem = RandomEmblem(Classes::pilot_emblems::Count::of(emblems->ClassDefaultObject))) {
      // Only the low byte is stored: with 300 emblems, a draw of 260 becomes 4.
      pri::Emblem::of(replicationInfo) = static_cast<std::uint8_t>(*emblem & 0xFF);
    }
  }
  gamemgr_detail::MarkChanged(replicationInfo);

  // Teams change only in a team game; elsewhere `team` is range-checked but not used.
  if ((Classes::game_info::Flags::of(game) & Classes::game_info::kTeamGame) != 0) {
    struct {
      UObject* Controller;
      std::int32_t Team;
      std::uint32_t NewTeam;
      std::uint32_t ReturnValue;
    } params{botController, team, 0u, 0u};
    changeTeam.Call(game, &params);
  }
  if (!name.empty()) {
    // engineName has to live past the call, since the block holds only engineName.Raw() and not
    // the string itself.
    const Classes::FString engineName(name);
    struct {
      UObject* Controller;
      Classes::FRawString Name;
      std::uint32_t Global;
    } params{botController, engineName.Raw(), 0u};
    changeName.Call(game, &params);
  }
  // The result is true once the bot is spawned and set up; the team and name calls do not change
  // it.
  return true;
}

}  // namespace tarnivelle
