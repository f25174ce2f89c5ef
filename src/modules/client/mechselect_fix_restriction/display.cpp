// The menu side of the restriction: locked garage bays, marked list rows,
// the list's selection, and the filter that corrects a change of selection
// before the menu's own handler sees it. Every mark is recorded in the menu
// so that lifting the mask undoes exactly what was done.
#include "core/logmgr/log.h"
#include "modules/client/mechselect_fix_restriction/module.h"
#include "sdk/classes/gfx_members.h"
#include "sdk/classes/mechmenu.h"
#include "sdk/classes/vantor.h"

namespace tarnivelle::modules::client::mechselect_fix_restriction {

using namespace Classes;

namespace {

constexpr int32_t kMaxEntries = 512;
constexpr int32_t kMaxListeners = 64;
// A restricted row's icon is drawn at a quarter of its recorded alpha, e.g. 100 becomes 25.
constexpr float kDimmedFactor = 0.25f;
// Identifies the filter's entry in the listener list; the same name is the panel member bound to
// the menu's MechBayChangedDelegate.
constexpr const char* kFilterFunction = "__tarnivelleFilterMechSelection";
constexpr const char* kHandlerFunction = "handleMechChange";
constexpr const char* kLocked = "LOCKED ON SERVER";

UGFxObject* Variable(UObject* movie, const std::string& path) {
  return movie != nullptr
             ? static_cast<UGFxMoviePlayer*>(movie)->GetVariableObject(gfx::Name(path), UGFxObject::StaticClass())
             : nullptr;
}

// Switching the handler's entry between kHandlerFunction and kFilterFunction decides whether a
// change reaches handleMechChange or goes to the filter instead.
void SetListenerFunction(UGFxObject* entry, const char* function) {
  entry->SetString(gfx::Name("listenerFunction"), gfx::Name(function));
}

UGFxObject* ChangeListeners(UGFxObject* list) { return gfx::Object(gfx::Object(list, "_listeners"), "change"); }

bool IsOpenMechSelect(UObject* menu) {
  return menu != nullptr && View<FMovieView>(menu)->IsOpen() && menu->IsA(UR_Gfx_MechSelect::StaticClass());
}

}  // namespace

// Applies the mask to the garage bays and to both mech lists of an open mech-select menu. After a
// nonzero mask, the garage keeps __tarnivelleRestrictionsActive, so a later mask of 0 still runs
// one pass. That pass restores the rows and removes the filters before the flag is cleared.
void Module::UpdateGarage(UObject* menu, bool forced) {
  if (!IsOpenMechSelect(menu)) return;
  UObject* setupObject = MechSetup(menu);
  UGFxObject* garage = View<FMechMenuView>(menu)->Garage;
  if (setupObject == nullptr || garage == nullptr) return;
  const std::int32_t mask = RestrictionMask(menu);
  if (mask == 0 && !GetBoolean(garage, "__tarnivelleRestrictionsActive")) return;
  SetBoolean(garage, "__tarnivelleRestrictionsActive", true);

  UGFxObject* bays = gfx::Object(garage, "mechBays");
  if (bays == nullptr) return;
  const int32_t count = gfx::Int(bays, "length");
  const FMechSetupView* setup = View<FMechSetupView>(setupObject);
  // Both sides are non-negative when the last test runs; the guard line keeps
  // the condition's own text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
  GUARD_NOASSERT(count < 0 || count > 512 || static_cast<size_t>(count) > setup->Presets.Num());
#pragma GCC diagnostic pop

  // Bays are relocked only when forced, when the mask differs from the one last applied, or when
  // the dirty flag is set.
  if (forced || gfx::Int(garage, "__tarnivelleAppliedMask") != mask ||
      GetBoolean(garage, "__tarnivelleRestrictionsDirty")) {
    for (int32_t i = 0; i < count; ++i) {
      UGFxObject* bay = gfx::Element(bays, i);
      if (bay == nullptr) continue;
      const int32_t index = gfx::Int(bay, "index");
      GUARD_NOASSERT(index < 0 || !setup->Presets.IsValidIndex(static_cast<size_t>(index)));
      const FMechPreset& preset = setup->Presets[index];
      SetBoolean(bay, "locked", IsPresetRestricted(preset.ClassIndex, preset.MechIndex, mask));
    }
    garage->SetInt(gfx::Name("__tarnivelleAppliedMask"), mask);
    SetBoolean(garage, "__tarnivelleRestrictionsDirty", false);
  }

  const Panels panels = FindMechPanels(menu);
  UpdateMechList(menu, panels.garage, mask);
  UpdateMechList(menu, panels.staging, mask);
  if (mask == 0) {
    RemoveAllSelectionFilters(menu);
    SetBoolean(garage, "__tarnivelleRestrictionsActive", false);
  }
}

// Marks the rows of one panel's list and corrects its selection. While the panel's status is 1,
// the selection is forced onto an allowed bay once. __tarnivelleSelectionInitialized records that
// this was done. The flag is cleared whenever status leaves 1, so the next time status returns to
// 1 the selection is forced again.
void Module::UpdateMechList(UObject* menu, UGFxObject* panel, std::int32_t mask) {
  UGFxObject* list = gfx::Object(panel, "mechList");
  if (list == nullptr) return;
  UGFxObject* scroll = gfx::Object(list, "scrollList");
  UGFxObject* renderers = gfx::Object(scroll, "renderers");
  if (scroll == nullptr || renderers == nullptr) return;
  const int32_t rows = gfx::Int(renderers, "length");
  GUARD_NOASSERT(rows < 0 || rows > 512);
  UObject* setupObject = MechSetup(menu);
  GUARD_NOASSERT(setupObject == nullptr);
  const FMechSetupView* setup = View<FMechSetupView>(setupObject);

  // With a nonzero mask, the selection is corrected only once the filter is installed; a mask of 0
  // needs no filter.
  const bool filterReady = mask == 0 || InstallSelectionFilter(menu, panel, list);
  const bool initialized = GetBoolean(list, "__tarnivelleSelectionInitialized");
  const int32_t status = gfx::Int(panel, "status");
  if (status != 1 && initialized) SetBoolean(list, "__tarnivelleSelectionInitialized", false);
  const bool needsForcing = mask != 0 && status == 1 && !initialized;

  UGFxObject* bayList = gfx::Object(list, "dataProvider");
  if (bayList != nullptr) {
    const int32_t length = gfx::Int(bayList, "length");
    GUARD_NOASSERT(length < 0 || length > 512);
    const bool noMechBefore = GetBoolean(scroll, "__tarnivelleNoAllowedMech");
    // Runs when a mask applies and status is 1, or when the mask is 0 but an earlier pass disabled
    // the list, so that state can be undone.
    if (filterReady && rows >= 1 && (mask != 0 || noMechBefore) && (status == 1 || (mask == 0 && noMechBefore))) {
      int32_t firstAllowed = -1;
      for (int32_t i = 0; i < length && firstAllowed == -1; ++i) {
        if (IsBayAllowed(setupObject, gfx::Element(bayList, i), mask)) firstAllowed = i;
      }
      // An empty provider never counts as none allowed, so it neither disables the list nor clears
      // the selection.
      const bool noneAllowed = length >= 1 && firstAllowed == -1;
      if (noneAllowed) {
        // The list's own disabled state is saved only on entering the none-allowed state, so later
        // passes don't record the true written here.
        if (!noMechBefore) SetBoolean(scroll, "__tarnivelleListWasDisabled", gfx::Bool(scroll, "disabled"));
        SetBoolean(scroll, "disabled", true);
      } else if (noMechBefore) {
        SetBoolean(scroll, "disabled", GetBoolean(scroll, "__tarnivelleListWasDisabled"));
      }
      SetBoolean(scroll, "__tarnivelleNoAllowedMech", noneAllowed);
      if (noneAllowed) {
        scroll->SetInt(gfx::Name("_selectedIndex"), -1);
      } else if (firstAllowed != -1 && status == 1) {
        const int32_t selected = gfx::Int(list, "selectedIndex");
        UGFxObject* activeBay = gfx::Object(Variable(menu, "UI_Data.Preset"), "activeBay");
        // The selection is kept only when not forcing, when it's in range, and when both the
        // selected bay and the preset's active bay are allowed. Otherwise it moves to
        // firstAllowed, e.g. selected 2 with bay 2 restricted.
        const bool keep = !needsForcing && selected >= 0 && selected < length &&
                          IsBayAllowed(setupObject, gfx::Element(bayList, selected), mask) &&
                          IsBayAllowed(setupObject, activeBay, mask);
        if (!keep) {
          if (needsForcing) SetBoolean(list, "__tarnivelleSelectionInitialized", true);
          // When the wanted index equals the current one, the scroll list's index is reset to -1
          // first, so the assignment below is not to the same value.
          if (selected == firstAllowed) scroll->SetInt(gfx::Name("_selectedIndex"), -1);
          list->SetInt(gfx::Name("selectedIndex"), firstAllowed);
        }
      }
    }
  }

  for (int32_t r = 0; r < rows; ++r) {
    UGFxObject* row = gfx::Element(renderers, r);
    if (row == nullptr) continue;
    UGFxObject* data = gfx::Object(row, "data");
    UGFxObject* definition = gfx::Object(data, "mechBayDef");
    const int32_t index = definition != nullptr ? gfx::Int(data, "index") : -1;
    bool restricted = false;
    if (setup->Presets.IsValidIndex(index)) {
      const FMechPreset& preset = setup->Presets[index];
      restricted = IsPresetRestricted(preset.ClassIndex, preset.MechIndex, mask);
    }
    const bool wasRestricted = GetBoolean(row, "__tarnivelleServerBlocked");

    if (restricted) {
      if (!wasRestricted) {
        // Original states are saved only when a row first becomes restricted; if an earlier pass
        // disabled the whole list, the list's saved disabled state is recorded for the row
        // instead.
        const bool disabled = GetBoolean(scroll, "__tarnivelleNoAllowedMech")
                                  ? GetBoolean(scroll, "__tarnivelleListWasDisabled")
                                  : gfx::Bool(row, "disabled");
        SetBoolean(row, "__tarnivelleWasDisabled", disabled);
        SetBoolean(row, "__tarnivelleWasTabEnabled", gfx::Bool(row, "tabEnabled"));
      }
      SetBoolean(row, "disabled", true);
      SetBoolean(row, "tabEnabled", false);
    } else if (wasRestricted) {
      SetBoolean(row, "disabled", GetBoolean(row, "__tarnivelleWasDisabled"));
      SetBoolean(row, "tabEnabled", GetBoolean(row, "__tarnivelleWasTabEnabled"));
    }

    // Text is rewritten only for rows with a definition that are or were restricted: locked rows
    // show kLocked, and released rows get their displayName back.
    if (definition != nullptr && (restricted || wasRestricted)) {
      if (UGFxObject* field = gfx::Object(row, "mechField")) {
        const FRawString& text = restricted ? gfx::Name(kLocked) : gfx::Name(gfx::Text(data, "displayName"));
        const FString current = field->GetText();
        if (!text.IsValid() || !current.IsValid() || current.ToString() != text.ToString()) field->SetText(text);
      }
    }

    if (UGFxObject* icon = gfx::Object(row, "mechLoader")) {
      const bool dimmed = GetBoolean(icon, "__tarnivelleIconDimmed");
      if (restricted || dimmed) {
        // Alpha is recorded only at the first dimming, so a row dimmed over many passes gets its
        // original back: 80 dims to 20 and returns to 80.
        if (restricted && !dimmed) {
          icon->SetFloat(gfx::Name("__tarnivelleOriginalAlpha"), gfx::Float(icon, "_alpha"));
        }
        const float target = gfx::Float(icon, "__tarnivelleOriginalAlpha") * (restricted ? kDimmedFactor : 1.0f);
        if (gfx::Float(icon, "_alpha") != target) icon->SetFloat(gfx::Name("_alpha"), target);
        SetBoolean(icon, "__tarnivelleIconDimmed", restricted);
      }
    }

    SetBoolean(row, "__tarnivelleServerBlocked", restricted);
    if (restricted) SetBoolean(row, "selected", false);
  }
}

// The staging panel comes from the navigation panel's cached panels, or from its current panel
// when it isn't cached; either lookup may give null.
Module::Panels Module::FindMechPanels(UObject* movie) {
  Panels panels;
  panels.garage = Variable(movie, "UI_Menus.Garage.GarageNav.instance");
  UGFxObject* nav = gfx::Object(Variable(movie, "UI_Menus.InGameMenu.instance"), "navPanel");
  panels.staging = gfx::Object(gfx::Object(nav, "cachedPanels"), "Panels/Staging.swf");
  if (panels.staging == nullptr) panels.staging = gfx::Object(nav, "currentPanel");
  return panels;
}

// Puts an entry that calls the panel's filter function at the front of the list's change
// listeners, before handleMechChange's entry, and records that entry on the list. Returns true if
// a filter is already present. Returns false when there are no listeners, no handler entry, or the
// object can't be created.
bool Module::InstallSelectionFilter(UObject* movie, UGFxObject* panel, UGFxObject* list) {
  UGFxObject* listeners = ChangeListeners(list);
  if (listeners == nullptr) return false;
  const int32_t length = gfx::Int(listeners, "length");
  GUARD_NOASSERT(length < 0 || length > 64, false);
  UGFxObject* handler = nullptr;
  for (int32_t i = 0; i < length; ++i) {
    UGFxObject* entry = gfx::Element(listeners, i);
    if (entry == nullptr) continue;
    const std::string function = gfx::Text(entry, "listenerFunction");
    if (function == kFilterFunction) return true;
    if (function == kHandlerFunction) handler = entry;
  }
  if (handler == nullptr) return false;
  UGFxObject* filter = static_cast<UGFxMoviePlayer*>(movie)->CreateObject(gfx::Name("Object"),
                                                                         UGFxObject::StaticClass(), {});
  GUARD_NOASSERT(filter == nullptr, false);
  panel->SetFunction(gfx::Name(kFilterFunction), movie, FName("MechBayChangedDelegate"));
  filter->SetObject(gfx::Name("listenerObject"), panel);
  SetListenerFunction(filter, kFilterFunction);
  // Shifts entries up by one from the end, so slot 0 is freed without overwriting: [A, B] becomes
  // [filter, A, B].
  for (int32_t k = length; k >= 1; --k) listeners->SetElementObject(k, gfx::Element(listeners, k - 1));
  listeners->SetElementObject(0, filter);
  list->SetObject(gfx::Name("__tarnivelleMechChangeHandler"), handler);
  LOG_DEBUG("mechselect_fix_restriction: installed mech selection filter.");
  return true;
}

void Module::RemoveSelectionFilter(UGFxObject* panel) {
  UGFxObject* list = gfx::Object(panel, "mechList");
  if (list == nullptr) return;
  SetBoolean(list, "__tarnivelleSelectionInitialized", false);
  if (UGFxObject* handler = gfx::Object(list, "__tarnivelleMechChangeHandler")) {
    SetListenerFunction(handler, kHandlerFunction);
  }
  if (UGFxObject* listeners = ChangeListeners(list)) {
    const int32_t count = gfx::Int(listeners, "length");
    // A list holding the installed filter has one entry more, so up to 65 entries are accepted
    // here.
    GUARD_NOASSERT(count < 0 || count > 65);
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
      UGFxObject* entry = gfx::Element(listeners, i);
      if (entry != nullptr && gfx::Text(entry, "listenerFunction") == kFilterFunction) continue;
      listeners->SetElementObject(kept++, entry);
    }
    listeners->SetInt(gfx::Name("length"), kept);
  }
  panel->Set(gfx::Name(kFilterFunction), FASValue{});
  list->SetObject(gfx::Name("__tarnivelleMechChangeHandler"), nullptr);
}

void Module::RemoveAllSelectionFilters(UObject* menu) {
  if (menu == nullptr || !View<FMovieView>(menu)->IsOpen()) return;
  const Panels panels = FindMechPanels(menu);
  RemoveSelectionFilter(panels.garage);
  RemoveSelectionFilter(panels.staging);
}

// Corrects a change event's index. A negative index points the handler entry at the filter; with
// mask 0 the handler gets the event unchanged. Otherwise a restricted index becomes the nearest
// allowed one in the direction of travel, then the previous index if it's allowed, then the first
// allowed one, or -1 when none is allowed.
void Module::FilterSelection(UObject* menu, UGFxObject* event) {
  GUARD_NOASSERT(menu == nullptr || event == nullptr);
  UGFxObject* target = gfx::Object(event, "target");
  UGFxObject* handler = gfx::Object(target, "__tarnivelleMechChangeHandler");
  if (target == nullptr || handler == nullptr) return;
  const int32_t index = gfx::Int(event, "index");
  if (index < 0) {
    SetListenerFunction(handler, kFilterFunction);
    return;
  }
  UGFxObject* provider = gfx::Object(target, "dataProvider");
  GUARD_NOASSERT(provider == nullptr);
  const int32_t length = gfx::Int(provider, "length");
  GUARD_NOASSERT(length < 0 || length > 512 || index >= length);
  UObject* setup = MechSetup(menu);
  GUARD_NOASSERT(setup == nullptr);
  const int32_t mask = RestrictionMask(menu);
  if (mask == 0) {
    SetListenerFunction(handler, kHandlerFunction);
    return;
  }

  int32_t chosen = index;
  const auto allowed = [&](int32_t i) { return IsBayAllowed(setup, gfx::Element(provider, i), mask); };
  if (!allowed(index)) {
    chosen = -1;
    const int32_t last = gfx::Int(event, "lastIndex");
    // Moving from 3 to 5 with 5 restricted tries 6, 7 and upward; moving from 5 to 3 tries 2, 1,
    // 0.
    const int32_t step = index >= last ? 1 : -1;
    for (int32_t i = index + step; i >= 0 && i < length && chosen == -1; i += step) {
      if (allowed(i)) chosen = i;
    }
    if (chosen == -1 && last >= 0 && last < length && allowed(last)) chosen = last;
    for (int32_t i = 0; i < length && chosen == -1; ++i) {
      if (allowed(i)) chosen = i;
    }
  }
  UGFxObject* scrollList = gfx::Object(target, "scrollList");
  GUARD_NOASSERT(scrollList == nullptr);
  event->SetInt(gfx::Name("index"), chosen);
  scrollList->SetInt(gfx::Name("_selectedIndex"), chosen);
  // When no bay is allowed, the handler entry keeps pointing at the filter, so handleMechChange
  // never receives index -1.
  SetListenerFunction(handler, chosen != -1 ? kHandlerFunction : kFilterFunction);
}

}  // namespace tarnivelle::modules::client::mechselect_fix_restriction
