/*
 * Tracks the server's mech restriction mask and enforces it in the mech-selection menu by hooking
 * engine functions on both their event and script paths. Around preset writes and post-match
 * progression, BeginLegacyFilter and EndLegacyFilter bracket the call. They stack the game info's
 * mask, set the live mask to -1 and restore it afterwards. RestrictionMask reads through that
 * stack, so module code still sees the real mask. GuardSelection blocks selection of restricted
 * bays. Every pre hook pushes a record and its matching post hook pops one, so the stacks stay
 * paired only while the engine delivers both halves.
 */
#include "modules/client/mechselect_fix_restriction/module.h"

#include "core/logmgr/log.h"
#include "core/modulemgr/module_registry.h"
#include "sdk/classes/engine.h"
#include "sdk/classes/gfx_members.h"
#include "sdk/classes/mechmenu.h"
#include "sdk/classes/vantor.h"

namespace tarnivelle::modules::client::mechselect_fix_restriction {

using namespace Classes;

namespace {

// Named class handles used only for the IsA checks below.
struct GRI {
  SDK_STATIC_CLASS("Class VantorGame.R_GameReplicationInfo")
};
struct OnlineAccount {
  SDK_STATIC_CLASS("Class VantorGame.R_OnlineAccountObject")
};
struct RUIManager {
  SDK_STATIC_CLASS("Class VantorGame.R_UIManager")
};

constexpr const char* kWritePresets = "Function VantorGame.R_MechSetup.WriteMechPresetDataToUI";
constexpr const char* kWriteSinglePreset = "Function VantorGame.R_MechSetup.WriteSingleMechPresetDataToUI";
constexpr const char* kProgression = "Function VantorGame.R_Gfx_MechSelect.UpdatePostMatchProgression";
constexpr const char* kUpdateData = "Function VantorGame.R_GFx_MechMenu_Base.UpdateDataForUI";
constexpr const char* kBayDelegate = "Function VantorGame.R_Gfx_MechSelect.MechBayChangedDelegate";
constexpr const char* kClearDelegates = "Function VantorGame.R_Gfx_MechSelect.ClearAllFunctionDelegates";

// A menu pointer at `offset` of a parameter block; null without a block.
UObject* MenuParameter(void* params, std::size_t offset) {
  // The menu pointer is read straight out of the raw parameter bytes at the given byte offset.
  return params != nullptr ? *reinterpret_cast<UObject**>(static_cast<uint8_t*>(params) + offset) : nullptr;
}

// Reads an ActionScript value and releases the text the engine handed back.
struct ReadValue {
  uint8_t type;
  bool boolean;
};
ReadValue Read(UGFxObject* object, const std::string& name) {
  FASValue value = object->Get(gfx::Name(name));
  FString released = FString::Adopt(std::move(value.S));
  // Only the low bit of the boolean word is taken as its value.
  return {value.Type, (value.B & 1) != 0};
}

}  // namespace

bool Module::IsPresetRestricted(std::int32_t classIndex, std::int32_t mechIndex, std::int32_t mask) {
  // Both 0 and -1 mean no restriction; -1 is also what a suspension writes into the live field.
  if (mask == 0 || mask == -1) return false;
  const auto bits = static_cast<uint32_t>(mask);
  if (mechIndex >= 0 && mechIndex <= 27 && (bits & (1u << mechIndex)) != 0) return true;
  // For example, mask 0x10000004 sets bits 2 and 28, so mech 2 is restricted and so is every mech
  // of class 0.
  return classIndex >= 0 && classIndex <= 2 && (bits & (1u << (28 + classIndex))) != 0;
}

UObject* Module::GameInfo(UObject* menu) {
  // Only a mech-selection menu yields a game info; any other object gives null.
  if (menu == nullptr || !menu->IsA(UR_Gfx_MechSelect::StaticClass())) return nullptr;
  UObject* controller = static_cast<UGFxMoviePlayer*>(menu)->GetPC();
  if (controller == nullptr) return nullptr;
  UObject* worldInfo = View<FActorView>(controller)->WorldInfo;
  if (worldInfo == nullptr) return nullptr;
  UObject* gri = View<FWorldInfoView>(worldInfo)->GRI;
  if (gri == nullptr) return nullptr;
  // A replication info of any other class yields null rather than being used.
  GUARD_NOASSERT(!gri->IsA(GRI::StaticClass()), nullptr);
  return gri;
}

std::int32_t Module::RestrictionMask(UObject* menu) {
  UObject* info = GameInfo(menu);
  if (info == nullptr) return 0;
  std::int32_t mask = View<FGameReplicationInfoView>(info)->RestrictionMask;
  // While a suspension is active, the live field holds -1. The scan starts at the outermost entry
  // for this info, whose saved mask is the game's real value; nested entries for the same info
  // saved -1.
  for (const LegacyFilter& filter : legacyFilters_) {
    if (filter.info.Is(info)) {
      mask = filter.savedMask;
      break;
    }
  }
  // -1 is folded into 0, so callers test only against 0.
  return mask == -1 ? 0 : mask;
}

UObject* Module::MechSetup(UObject* menu) {
  GUARD_NOASSERT(menu == nullptr, nullptr);
  UObject* subsystem = View<FMechMenuView>(menu)->PyxtarOSS;
  if (subsystem == nullptr) return nullptr;
  UObject* holder = View<FOnlineSubsystemView>(subsystem)->AccountHolder;
  if (holder == nullptr) return nullptr;
  UObject* account = View<FAccountHolderView>(holder)->Account;
  if (account == nullptr || !account->IsA(OnlineAccount::StaticClass())) return nullptr;
  // Null at any broken link of the chain from menu to account to mech setup.
  return View<FOnlineAccountView>(account)->MechSetup;
}

UObject* Module::WriterMenu(const PreInternalHook& record) {
  UClass* uiClass = UUIManager::StaticClass();
  // GetUIManager is reached through the class default object, so both the class and its default
  // must exist.
  GUARD_NOASSERT(uiClass == nullptr || uiClass->ClassDefaultObject == nullptr, nullptr);
  UObject* manager = static_cast<UUIManager*>(uiClass->ClassDefaultObject)->GetUIManager();
  if (manager == nullptr || !manager->IsA(RUIManager::StaticClass())) return nullptr;
  UObject* movie = View<FUIManagerView>(manager)->Movie;
  if (movie == nullptr || !View<FMovieView>(movie)->IsOpen() || !movie->IsA(UR_Gfx_MechSelect::StaticClass())) {
    return nullptr;
  }
  // The script path has no menu parameter. The hook's caller is a mech setup, so the menu is
  // accepted only if the open mech-select movie resolves to that same setup.
  return MechSetup(movie) == record.Caller ? movie : nullptr;
}

void Module::BeginLegacyFilter(UObject* menu) {
  UObject* info = GameInfo(menu);
  auto* view = View<FGameReplicationInfoView>(info);
  // An entry is pushed even without a game info (empty weak pointer, saved -1), so every
  // EndLegacyFilter finds one to pop.
  legacyFilters_.push_back({TWeakObject<UObject>(info), info != nullptr ? view->RestrictionMask : -1});
  if (info != nullptr) view->RestrictionMask = -1;
}

void Module::EndLegacyFilter() {
  GUARD_NOASSERT(legacyFilters_.empty());
  // Copied before the pop, because the entry is still needed after it leaves the vector.
  const LegacyFilter top = legacyFilters_.back();
  legacyFilters_.pop_back();
  // If the engine freed the game info in the meantime, nothing is written back.
  if (UObject* info = top.info.Get()) View<FGameReplicationInfoView>(info)->RestrictionMask = top.savedMask;
}

bool Module::IsBayAllowed(UObject* setup, UGFxObject* item, std::int32_t mask) {
  if (setup == nullptr || item == nullptr) return false;
  // An item without a bay definition, or with an index outside the presets, is refused even when
  // no mask is in force.
  if (gfx::Object(item, "mechBayDef") == nullptr) return false;
  const std::int32_t index = gfx::Int(item, "index");
  const TRawArray<FMechPreset>& presets = View<FMechSetupView>(setup)->Presets;
  if (!presets.IsValidIndex(index)) return false;
  if (mask == 0 || mask == -1) return true;
  return !IsPresetRestricted(presets[index].ClassIndex, presets[index].MechIndex, mask);
}

void Module::SetBoolean(UGFxObject* object, const std::string& name, bool value) {
  GUARD_NOASSERT(object == nullptr);
  const ReadValue current = Read(object, name);
  // Writes only when the stored value is not already a boolean of the wanted value.
  if (current.type != AS_Boolean || current.boolean != value) object->Set(gfx::Name(name), gfx::Boolean(value));
}

bool Module::GetBoolean(UGFxObject* object, const std::string& name) {
  GUARD_NOASSERT(object == nullptr, false);
  const ReadValue current = Read(object, name);
  // A missing or non-boolean member reads as false.
  return current.type == AS_Boolean && current.boolean;
}

void Module::MarkDirty(UObject* menu) {
  // The garage is flagged only while a restriction is in force.
  if (RestrictionMask(menu) == 0) return;
  UGFxObject* garage = View<FMechMenuView>(menu)->Garage;
  if (garage != nullptr) SetBoolean(garage, "__tarnivelleRestrictionsDirty", true);
}

template <class Params>
void Module::GuardSelection(const std::string& functionName, bool guardScriptPath) {
  HookEvent<PreEventHook>(functionName, [this](PreEventHook& hook) {
    const std::int32_t mask = RestrictionMask(hook.Caller);
    bool blocked = false;
    if (mask != 0) {
      const auto* params = static_cast<const Params*>(hook.Params);
      // With a restriction in force, missing parameters count as blocked.
      blocked = params == nullptr || !IsBayAllowed(MechSetup(hook.Caller), params->Bay, mask);
    }
    // Pushed whether or not the call is blocked, so the post hook always has a record to pop.
    selectionEvents_.push_back({hook.Caller, hook.Function->ObjectIndex, blocked});
    if (blocked) hook.BlockThisCall();
  });
  HookEvent<PostEventHook>(functionName, [this](PostEventHook&) {
    GUARD_NOASSERT(selectionEvents_.empty());
    selectionEvents_.pop_back();
  });
  if (!guardScriptPath) return;
  HookInternal<PreInternalHook>(functionName, [this](PreInternalHook& hook) {
    const UStruct* function = hook.Stack != nullptr ? hook.Stack->Node : nullptr;
    GUARD_NOASSERT(function == nullptr);
    const std::int32_t index = function->ObjectIndex;
    for (const SelectionEvent& event : selectionEvents_) {
      if (event.menu == hook.Caller && event.function == index) {
        internalBlocks_.push_back(0);  // already guarded on the event path
        return;
      }
    }
    const std::int32_t mask = RestrictionMask(hook.Caller);
    if (mask == 0) {
      internalBlocks_.push_back(0);
      return;
    }
    // The script path offers no parameter struct here, so the bay is read from the movie's
    // UI_Data.Preset.activeBay instead.
    UGFxObject* preset = hook.Caller != nullptr
                             ? static_cast<UGFxMoviePlayer*>(hook.Caller)
                                   ->GetVariableObject(gfx::Name("UI_Data.Preset"), UGFxObject::StaticClass())
                             : nullptr;
    UGFxObject* activeBay = gfx::Object(preset, "activeBay");
    const bool blocked = !IsBayAllowed(MechSetup(hook.Caller), activeBay, mask);
    // The function index is stored only for a blocked call; 0 otherwise.
    internalBlocks_.push_back(blocked ? index : 0);
    if (blocked) hook.BlockThisCall();
  });
  HookInternal<PostInternalHook>(functionName, [this](PostInternalHook&) {
    GUARD_NOASSERT(internalBlocks_.empty());
    internalBlocks_.pop_back();
  });
}

bool Module::OnInit() {
  ModuleBlockEvent(kBayDelegate);
  ModuleBlockInternal(kBayDelegate);

  HookEvent<PreEventHook>(kWritePresets, [this](PreEventHook& hook) {
    BeginLegacyFilter(MenuParameter(hook.Params, 4));
  });
  HookEvent<PostEventHook>(kWritePresets, [this](PostEventHook& hook) {
    EndLegacyFilter();
    // The mask is restored before the garage is updated, so the update runs with the game's own
    // value back in place.
    UpdateGarage(MenuParameter(hook.Params, 4), true);
  });
  // The script path has no menu parameter, so WriterMenu finds the menu.
  HookInternal<PreInternalHook>(kWritePresets, [this](PreInternalHook& hook) { BeginLegacyFilter(WriterMenu(hook)); });
  HookInternal<PostInternalHook>(kWritePresets, [this](PostInternalHook& hook) {
    EndLegacyFilter();
    UpdateGarage(WriterMenu(hook), true);
  });
  HookInternal<PostInternalHook>(kWriteSinglePreset, [this](PostInternalHook& hook) { MarkDirty(WriterMenu(hook)); });
  HookEvent<PostEventHook>(kWriteSinglePreset, [this](PostEventHook& hook) {
    MarkDirty(MenuParameter(hook.Params, 8));
  });
  // Progression is a method of the menu itself, so the caller is the menu.
  HookEvent<PreEventHook>(kProgression, [this](PreEventHook& hook) { BeginLegacyFilter(hook.Caller); });
  HookEvent<PostEventHook>(kProgression, [this](PostEventHook&) { EndLegacyFilter(); });
  HookInternal<PreInternalHook>(kProgression, [this](PreInternalHook& hook) { BeginLegacyFilter(hook.Caller); });
  HookInternal<PostInternalHook>(kProgression, [this](PostInternalHook&) { EndLegacyFilter(); });
  HookEvent<PostEventHook>(kUpdateData, [this](PostEventHook& hook) { UpdateGarage(hook.Caller, false); });
  HookEvent<PreEventHook>(kBayDelegate, [this](PreEventHook& hook) {
    void* params = hook.Params;
    GUARD_NOASSERT(params == nullptr);
    // The first parameter word is the event object handed to FilterSelection.
    FilterSelection(hook.Caller, *static_cast<UGFxObject**>(params));
  });
  HookEvent<PreEventHook>(kClearDelegates, [this](PreEventHook& hook) { RemoveAllSelectionFilters(hook.Caller); });
  HookInternal<PreInternalHook>(kClearDelegates,
                                [this](PreInternalHook& hook) { RemoveAllSelectionFilters(hook.Caller); });
  // MechBayChanged is guarded on the event path only; MechSelected is also guarded on the script
  // path.
  GuardSelection<UR_Gfx_MechSelect_MechBayChanged_Params>("Function VantorGame.R_Gfx_MechSelect.MechBayChanged",
                                                          false);
  GuardSelection<UR_Gfx_MechSelect_MechSelected_Params>("Function VantorGame.R_Gfx_MechSelect.MechSelected", true);
  return true;
}

bool Module::OnShutdown() {
  // Drops all bookkeeping; saved masks still on the stack are not written back.
  legacyFilters_.clear();
  selectionEvents_.clear();
  internalBlocks_.clear();
  return true;
}

TARNIVELLE_REGISTER_MODULE(Module);

}  // namespace tarnivelle::modules::client::mechselect_fix_restriction
