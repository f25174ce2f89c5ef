/*
 * Restores, on a network client in a co-op match, the hides that a matinee's "Completed" output
 * applies through toggle-hidden actions, and enables running co-op servers in the main menu's
 * server list. A detour on USeqAct_Interp::TermInterp collects targets through
 * CollectCompletionHideTargets, calls the engine's function, then hides each target that is not
 * excluded and not held by another running matinee. A post hook on
 * OnFindOnlineGameServersCompleted re-enables matching list items. OnInit adds the hook only after
 * the detour is attached.
 */
#include "modules/client/coop_fix_hotjoin/module.h"

#include <algorithm>
#include <cmath>

#include "core/detour/engine_detour.h"
#include "core/logmgr/log.h"
#include "core/logmgr/paced_lines.h"
#include "core/modulemgr/module_registry.h"
#include "core/ptrmgr/ptrmgr.h"
#include "core/utils/text.h"
#include "sdk/classes/coop.h"
#include "sdk/classes/gfx_members.h"
#include "sdk/classes/mechmenu.h"

namespace tarnivelle::modules::client::coop_fix_hotjoin {
namespace {

using namespace Classes;

// How far Position may lie from InterpLength and still count as the end, and the least length
// handled: length 10.0 with position 9.99 passes, 9.97 does not.
constexpr float kEndTolerance = 0.02f;
constexpr uint8_t kNetClient = 3;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
using TermInterpFn = void __thiscall(UObject* action);
#pragma GCC diagnostic pop

// Whether the missing "Targets" name was reported since the module loaded:
// a level may terminate many matinees, one line says it all.
bool targetsNameReported = false;

// A map may end any number of matinees and a backend list any number of
// servers, again and again.
PacedLines g_restoredLines;
PacedLines g_unlockedLines;

// The name-table index of `text`; false when the table does not hold it
// (the engine's lookup answers index 0 for that, which is another name).
bool FindNameIndex(const char* text, int32_t& index) {
  // The FName constructor answers index 0 for an unknown text, so index 0 is kept only when entry
  // 0 itself spells `text`, ignoring case.
  const FName name(text);
  if (name.Index == 0) {
    const FNameEntry* first = FName::Entry(0);
    if (first == nullptr || !detail::EqualsIgnoreCase(first->ToString(), text)) return false;
  }
  index = name.Index;
  return true;
}

// True when any bit of maskA is set in FlagsA, or bit 0x200000 in FlagsB; such actors are neither
// collected nor hidden.
bool IsExcluded(const FActorView* actor, uint32_t maskA) {
  return (actor->FlagsA & maskA) != 0 || (actor->FlagsB & 0x200000) != 0;
}

// Walks the Outer chain upward and returns the first ULevel, or null when the object lies in none.
UObject* OuterLevel(UObject* object) {
  for (UObject* outer = object->Outer; outer != nullptr; outer = outer->Outer) {
    if (outer->IsA(ULevel::StaticClass())) return outer;
  }
  return nullptr;
}

// Another matinee still playing on the actor keeps it as that one leaves it.
bool PlayedByAnotherMatinee(UObject* actor, UObject* action) {
  // Null entries and the action being terminated are skipped; any other USeqAct_Interp with Flags
  // bit 0x01 set counts.
  const TRawArray<UObject*>& running = View<FActorView>(actor)->LatentActions;
  for (int32_t i = 0; i < running.Count; ++i) {
    UObject* other = running.Data[i];
    if (other == nullptr || other == action || !other->IsA(USeqAct_Interp::StaticClass())) continue;
    if ((View<FSeqActInterpView>(other)->Flags & 0x01) != 0) return true;
  }
  return false;
}

// The engine's function runs whatever was collected; each target is hidden only after it returns.
void Mine_USeqAct_Interp_TermInterp(Original<TermInterpFn> Real_USeqAct_Interp_TermInterp, UObject* action) {
  // Read while the matinee still stands at its end: the engine rewinds it.
  std::vector<UObject*> targets;
  Module::CollectCompletionHideTargets(action, targets);
  Real_USeqAct_Interp_TermInterp(action);
  for (UObject* target : targets) {
    // Collection excluded only bit 0x08; here bit 0x02 also leaves the target alone.
    if (IsExcluded(View<FActorView>(target), 0x02 | 0x08)) continue;
    if (PlayedByAnotherMatinee(target, action)) continue;
    static_cast<AActor*>(target)->SetHidden(true);
    // A map names its actors and sequence objects.
    TARNIVELLE_PACED_LOG(g_restoredLines, spdlog::level::debug,
                         "[client_coop_fix_hotjoin]: Restored completion hide for '{}' in '{}'.",
                         utils::QuotedText(target->GetName()), utils::QuotedText(action->GetName()));
  }
}
using TermInterpDetour = EngineDetour<TermInterpFn, &Mine_USeqAct_Interp_TermInterp>;

// The actors one toggle-hidden action hides through its "Targets" links.
void CollectToggleTargets(UObject* toggle, int32_t targetsName, UObject* world, UObject* level,
                          std::vector<UObject*>& targets) {
  // Only the first input link counts, and only with Flags bit 0x01 clear and no activation delay;
  // a toggle without input links adds nothing.
  const FSequenceOpView* op = View<FSequenceOpView>(toggle);
  if (op->InputLinks.Count <= 0 || op->InputLinks.Data == nullptr) return;
  const FSeqOpInputLink& input = op->InputLinks.Data[0];
  if ((input.Flags & 0x01) != 0 || input.ActivateDelay != 0.0f) return;
  // Each object variable on a "Targets" link adds an actor in the same WorldInfo whose direct
  // Outer is the level, not excluded by bit 0x08, and not already present, so targets keeps
  // first-found order with no duplicates.
  for (int32_t v = 0; v < op->VariableLinks.Count; ++v) {
    const FSeqVarLink& link = op->VariableLinks.Data[v];
    if (link.LinkNameIndex != targetsName) continue;
    for (int32_t k = 0; k < link.LinkedVariables.Count; ++k) {
      UObject* variable = link.LinkedVariables.Data[k];
      if (variable == nullptr || !variable->IsA(USeqVar_Object::StaticClass())) continue;
      UObject* object = View<FSeqVarObjectView>(variable)->ObjValue;
      if (object == nullptr || !object->IsA(AActor::StaticClass())) continue;
      const FActorView* actor = View<FActorView>(object);
      if (actor->WorldInfo != world || object->Outer != level || IsExcluded(actor, 0x08)) continue;
      if (std::find(targets.begin(), targets.end(), object) == targets.end()) targets.push_back(object);
    }
  }
}

// Each item's gameSearchIndex picks its listing in Results. For example a VantorCoOp listing with
// 3 of 4 users and MatchState 2 is unlocked; MatchState 0 or 3, or 4 of 4 users, leaves the item
// as it is.
void UnlockRunningCoopServers(UObject* menu) {
  FMainMenuView* R_GFx_MainMenu = View<FMainMenuView>(menu);
  GUARD_NOASSERT(R_GFx_MainMenu->PyxtarOSS == nullptr);
  LOG_DEBUG("[client_coop_fix_hotjoin]: OnFindOnlineGameServersCompleted");
  const TRawArray<FGameServerListing>& results = View<FOnlineSubsystemView>(R_GFx_MainMenu->PyxtarOSS)->Results;
  const TRawArray<UGFxObject*>& items = R_GFx_MainMenu->ServerListItems;
  for (int32_t i = 0; i < items.Count; ++i) {
    UGFxObject* item = items.Data[i];
    if (item == nullptr) continue;
    // A negative index becomes a large unsigned value, so the one comparison with Count rejects it
    // too.
    const auto index = static_cast<uint32_t>(item->GetInt(gfx::Name("gameSearchIndex")));
    if (results.Data == nullptr || index >= static_cast<uint32_t>(results.Count)) continue;
    const FGameServerListing& listing = results.Data[index];
    const bool coop = listing.GameType.ToString() == "VantorCoOp";
    const bool room = listing.UserCount < listing.MaxUsers;
    const bool running = listing.MatchState != 0 && listing.MatchState != 3;
    if (!coop || !room || !running) continue;
    // A server names itself.
    TARNIVELLE_PACED_LOG(g_unlockedLines, spdlog::level::debug,
                         "[client_coop_fix_hotjoin]: Unlocked server list item for {} ({})",
                         utils::QuotedText(listing.ServerName.ToString()), static_cast<int>(listing.MatchState));
    item->SetBool(gfx::Name("disabled"), false);
    item->SetString(gfx::Name("disabledText"), gfx::Name(""));
    item->ActionScriptVoid(gfx::Name("invalidate"));
  }
  if (R_GFx_MainMenu->ServerList != nullptr) R_GFx_MainMenu->ServerList->ActionScriptVoid(gfx::Name("invalidate"));
}

}  // namespace

// Any failing check returns with targets untouched: InterpData and GroupInst present, Flags bits
// 0x88 clear, length above kEndTolerance, position within it of the end, client NetMode and a
// co-op GRI.
void Module::CollectCompletionHideTargets(UObject* action, std::vector<UObject*>& targets) {
  const FSeqActInterpView* interp = View<FSeqActInterpView>(action);
  if (interp->InterpData == nullptr || interp->GroupInst == nullptr || (interp->Flags & 0x88) != 0) return;
  const float length = View<FInterpDataView>(interp->InterpData)->InterpLength;
  GUARD_NOASSERT(!std::isfinite(length));
  if (length <= kEndTolerance) return;
  GUARD_NOASSERT(!std::isfinite(interp->Position));
  if (std::fabs(interp->Position - length) > kEndTolerance) return;

  UObject* worldInfo = static_cast<USequenceObject*>(action)->GetWorldInfo();
  const FWorldInfoView* world = View<FWorldInfoView>(worldInfo);
  GUARD_NOASSERT(world == nullptr);
  if (world->NetMode != kNetClient) return;
  GUARD_NOASSERT(world->GRI == nullptr);
  if (!world->GRI->IsA(AR_CoopGRI::StaticClass())) return;
  UObject* level = OuterLevel(action);
  GUARD_NOASSERT(level == nullptr);

  // targetsNameReported is reset only in OnInit, so a missing name is warned once per load.
  int32_t targetsName = 0;
  if (!FindNameIndex("Targets", targetsName)) {
    if (!std::exchange(targetsNameReported, true)) {
      LOG_WARN("[client_coop_fix_hotjoin]: The name table holds no \"Targets\": no completion hides are restored.");
    }
    return;
  }

  // Followed are output links described "Completed" with Flags bit 0x02 clear and no delay, and
  // only their entries into input 0 of a USeqAct_ToggleHidden.
  const FSequenceOpView* op = View<FSequenceOpView>(action);
  for (int32_t o = 0; o < op->OutputLinks.Count; ++o) {
    const FSeqOpOutputLink& output = op->OutputLinks.Data[o];
    if ((output.Flags & 0x02) != 0 || output.ActivateDelay != 0.0f) continue;
    if (output.LinkDesc.ToString() != "Completed") continue;
    for (int32_t e = 0; e < output.Links.Count; ++e) {
      const FSeqOpOutputInputLink& entry = output.Links.Data[e];
      if (entry.LinkedOp == nullptr || entry.InputLinkIdx != 0) continue;
      if (!entry.LinkedOp->IsA(USeqAct_ToggleHidden::StaticClass())) continue;
      CollectToggleTargets(entry.LinkedOp, targetsName, worldInfo, level, targets);
    }
  }
}

// Without the engine's TermInterp address or a committed detour, init fails before the menu hook
// is installed.
bool Module::OnInit() {
  targetsNameReported = false;
  auto* Real_USeqAct_Interp_TermInterp = ptrmgr::instance().get<TermInterpFn*>(ptr::unreal_useqact_interp_terminterp);
  GUARD_NOASSERT(Real_USeqAct_Interp_TermInterp == nullptr, false);
  const DetourResult attach = AttachDetour<TermInterpDetour>(Real_USeqAct_Interp_TermInterp, "USeqAct_Interp::TermInterp");
  attached_ = static_cast<bool>(attach);
  GuardTransaction(attach, "!attached_");
  if (!attached_) return false;
  HookInternal<PostInternalHook>("Function VantorGame.R_GFx_MainMenu.OnFindOnlineGameServersCompleted",
                                 [](PostInternalHook& hook) {
                                   if (hook.Caller != nullptr) UnlockRunningCoopServers(hook.Caller);
                                 });
  return true;
}

// Held-back lines are written whether or not the detour is attached; attached_ is cleared only
// after a successful detach.
bool Module::OnShutdown() {
  WriteHeldBack(g_restoredLines, "The co-op hot join's restored hides");
  WriteHeldBack(g_unlockedLines, "The co-op hot join's unlocked servers");
  if (!attached_) return true;
  const DetourResult detach = TermInterpDetour::Detach();
  GuardTransaction(detach, "::DetourTransactionCommit() != 0L");
  if (!detach) return false;
  attached_ = false;
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::coop_fix_hotjoin
