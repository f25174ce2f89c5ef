#include "modules/client/party_add_inmatch_chatblock/module.h"

#include <cstring>
#include <string_view>

#include "core/logmgr/log.h"
#include "core/logmgr/paced_lines.h"
#include "core/modulemgr/module_registry.h"
#include "sdk/classes/gfx.h"
#include "sdk/classes/qol.h"

namespace tarnivelle::modules::client::party_add_inmatch_chatblock {

using namespace Classes;

namespace {

constexpr std::string_view kReplacement = "[NON-TEAM PARTY MSG]";

// The player-replication info of a network identity in the controller's
// game; null for a player not in it.
UObject* GetPRIFromNetId(UObject* controller, const FGuid& netId) {
  static const ScriptFunction fn("Function Engine.PlayerController.GetPRIFromNetId", ScriptKind::Script);
  return fn.Run(controller, TPairBlock<FGuid, UObject*>{netId, nullptr}).Second;
}

// Puts a new engine string holding kReplacement into the parameter. The
// text it held goes back to the engine's allocator; the call's frame frees
// the new one as it would have freed the old.
void ReplaceMessage(FRawString& message) {
  const auto units = static_cast<int32_t>(kReplacement.size() + 1);
  auto* text = static_cast<wchar_t*>(detail::EngineRealloc(nullptr, static_cast<size_t>(units) * sizeof(wchar_t)));
  if (text == nullptr) return;  // the message stays as it was
  for (size_t i = 0; i < kReplacement.size(); ++i) text[i] = static_cast<wchar_t>(kReplacement[i]);
  text[kReplacement.size()] = L'\0';
  const FString previous = FString::Adopt(std::move(message));
  message.Data = text;
  message.Count = units;
  message.Max = units;
}

// Other players send party messages as they please: the guards their
// messages reach are paced.
PacedLines g_guardLines;

void OnPartyMessage(PreInternalHook& hook) {
  UObject* Menu = hook.Caller;
  PACED_GUARD_NOASSERT(g_guardLines, Menu == nullptr);
  auto* Params = hook.Stack != nullptr
                     ? reinterpret_cast<UR_GFx_MechMenu_Base_OnPartyMessageReceived_Params*>(hook.Stack->Locals)
                     : nullptr;
  PACED_GUARD_NOASSERT(g_guardLines, Params == nullptr);
  PACED_GUARD_NOASSERT(g_guardLines, Params->PartyMemberObject == nullptr);
  auto* PC = View<FControllerView>(static_cast<UGFxMoviePlayer*>(Menu)->GetPC());
  PACED_GUARD_NOASSERT(g_guardLines, PC == nullptr);
  PACED_GUARD_NOASSERT(g_guardLines, PC->WorldInfo == nullptr);
  PACED_GUARD_NOASSERT(g_guardLines, PC->WorldInfo->GRI == nullptr);
  PACED_GUARD_NOASSERT(g_guardLines, PC->PlayerReplicationInfo == nullptr);
  PACED_GUARD_NOASSERT(g_guardLines, PC->PlayerReplicationInfo->Team == nullptr);
  if (!PC->WorldInfo->GRI->MatchRunning()) return;

  const FGuid sender = View<FPartyMemberView>(Params->PartyMemberObject)->NetId;
  auto* senderPRI = View<FPlayerInfoView>(GetPRIFromNetId(reinterpret_cast<UObject*>(PC), sender));
  PACED_GUARD_NOASSERT(g_guardLines, senderPRI == nullptr);
  if (senderPRI->Team != PC->PlayerReplicationInfo->Team) ReplaceMessage(Params->Message);
}

}  // namespace

bool Module::OnInit() {
  HookInternal<PreInternalHook>("Function VantorGame.R_GFx_MechMenu_Base.OnPartyMessageReceived", &OnPartyMessage);
  return true;
}

bool Module::OnShutdown() {
  WriteHeldBack(g_guardLines, "The party chat block");
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::party_add_inmatch_chatblock
