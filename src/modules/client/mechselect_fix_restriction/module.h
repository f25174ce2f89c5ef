#pragma once
// The server's mech restriction, handled by the library instead of the
// game's menus: the game's own treatment of the mask is suspended while it
// writes presets and progression, the menus show restricted mechs as locked
// and unselectable, and a selection of a restricted bay is refused.
#include <cstdint>
#include <string>
#include <vector>

#include "core/hookmgr/hook_records.h"
#include "core/modulemgr/imodule.h"
#include "sdk/classes/gfx.h"
#include "sdk/engine/weak_object.h"

namespace tarnivelle::modules::client::mechselect_fix_restriction {

class Module : public IModule {
 public:
  bool OnInit() override;
  bool OnShutdown() override;
  const char* Name() const override { return "client_mechselect_fix_restriction"; }

  // The game replication info of the menu's player, or null.
  Classes::UObject* GameInfo(Classes::UObject* menu);
  // The mask in force as the game had it before any suspension; 0 for none.
  std::int32_t RestrictionMask(Classes::UObject* menu);
  Classes::UObject* MechSetup(Classes::UObject* menu);
  // The open mech-selection menu whose mech setup runs the hooked function.
  Classes::UObject* WriterMenu(const PreInternalHook& record);
  // Hides the mask of the menu's game info from the game until the matching
  // end, which gives it back to that same game info while it lives.
  void BeginLegacyFilter(Classes::UObject* menu);
  void EndLegacyFilter();
  static bool IsBayAllowed(Classes::UObject* setup, Classes::UGFxObject* item, std::int32_t mask);
  static void SetBoolean(Classes::UGFxObject* object, const std::string& name, bool value);
  static bool GetBoolean(Classes::UGFxObject* object, const std::string& name);

  // The menu side.
  void UpdateGarage(Classes::UObject* menu, bool forced);
  void UpdateMechList(Classes::UObject* menu, Classes::UGFxObject* panel, std::int32_t mask);
  struct Panels {
    Classes::UGFxObject* garage = nullptr;
    Classes::UGFxObject* staging = nullptr;
  };
  static Panels FindMechPanels(Classes::UObject* movie);
  bool InstallSelectionFilter(Classes::UObject* movie, Classes::UGFxObject* panel, Classes::UGFxObject* list);
  static void RemoveSelectionFilter(Classes::UGFxObject* panel);
  void RemoveAllSelectionFilters(Classes::UObject* menu);
  void FilterSelection(Classes::UObject* menu, Classes::UGFxObject* event);

  // Bit m restricts mech m (0..27), bit 28 + c every mech of class c (0..2).
  static bool IsPresetRestricted(std::int32_t classIndex, std::int32_t mechIndex, std::int32_t mask);

 private:
  template <class Params>
  void GuardSelection(const std::string& functionName, bool guardScriptPath);
  void MarkDirty(Classes::UObject* menu);

  // The game info a suspension hid the mask of, and the mask it held. Weak:
  // the mask goes back into that very object however the call ends (the
  // menu of its end may differ from that of its start), unless the engine
  // has freed it meanwhile.
  struct LegacyFilter {
    Classes::TWeakObject<Classes::UObject> info;
    std::int32_t savedMask;
  };
  struct SelectionEvent {
    Classes::UObject* menu;
    std::int32_t function;
    bool blocked;
  };
  std::vector<LegacyFilter> legacyFilters_;
  std::vector<SelectionEvent> selectionEvents_;
  std::vector<std::int32_t> internalBlocks_;
};

}  // namespace tarnivelle::modules::client::mechselect_fix_restriction
