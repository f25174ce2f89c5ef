/*
 * Keeps a weak reference to the co-op map's bot definition, looked up again at each login change.
 * Before the game spawns a default pawn for an AI controller, outside game types 7, 10, 11 and 12,
 * it picks a random NPC template from the definition's population. It also picks a random visual
 * preset on that template, assigns the template to the controller and sets two flag bits on the
 * controller.
 */
#include "modules/common/core_fix_addbots/module.h"

#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "sdk/classes/coop.h"
#include "sdk/classes/mechmenu.h"
#include "sdk/engine/globals.h"

namespace tarnivelle::modules::common::core_fix_addbots {
namespace {

using namespace Classes;

constexpr const char* kBotsDefinition = "R_BotsTDMDefinition CoOp_TDM.CoOp_TDM_AIManager";

// Game types whose own rules give bots their templates.
bool KeepsGameTemplates(int32_t gameType) {
  return gameType == 7 || gameType == 10 || gameType == 11 || gameType == 12;
}

}  // namespace

bool Module::OnInit() {
  HookEvent<PreEventHook>("Function Engine.GameInfo.OnLoginChange", [this](PreEventHook&) {
    BotsDefinition = TWeakObject<UObject>(UObject::FindObject(kBotsDefinition));
  });

  HookInternal<PreInternalHook>("Function Engine.GameInfo.SpawnDefaultPawnFor", [this](PreInternalHook& hook) {
    GUARD_NOASSERT(Classes::globals::game_info == nullptr);
    GUARD_NOASSERT(BotsDefinition == nullptr);
    if (KeepsGameTemplates(View<FGameInfoView>(Classes::globals::game_info)->GameType)) return;
    if (hook.Stack == nullptr || hook.Stack->Locals == nullptr) return;
    // The first parameter of SpawnDefaultPawnFor is read as the controller pointer.
    auto* controller = *reinterpret_cast<AVantorAi_ControllerBase**>(hook.Stack->Locals);
    if (controller == nullptr || !controller->IsA(AVantorAi_ControllerBase::StaticClass())) return;

    // When the map's definition has no population, or the population gives no template, the
    // controller gets nothing.
    UR_BotPopulationDefinition* population = View<FBotsDefinitionView>(BotsDefinition.Get())->Population;
    if (population == nullptr) return;
    auto* npcTemplate = static_cast<UR_NPC_Template*>(population->ChooseRandomTemplate());
    if (npcTemplate == nullptr) return;
    npcTemplate->ChooseRandomVisualPreset();
    controller->AssignTemplate(npcTemplate);
    FActorView* flags = View<FActorView>(controller);
    flags->FlagsA |= 0x100000;
    flags->FlagsB |= 0x80;
    LOG_DEBUG("[common_core_fix_addbots]: Applied random template");
  });
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::common::core_fix_addbots
