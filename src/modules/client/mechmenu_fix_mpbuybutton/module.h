#pragma once
// The purchase controls of the mech menus' offer drop-downs follow the
// selected offer's prices: the HC button when it has an HP price, the MC
// button (with its backgrounds and decorations) when it has an MP price or
// no HP price, and the or-sign when both show.
#include <array>
#include <cstdint>
#include <string>

#include "core/modulemgr/imodule.h"
#include "sdk/classes/gfx.h"

namespace tarnivelle::modules::client::mechmenu_fix_mpbuybutton {

class Module : public IModule {
 public:
  bool OnInit() override;
  bool OnShutdown() override;
  const char* Name() const override { return "client_mechmenu_fix_mpbuybutton"; }

  // A widget of a button group was initialised or unloaded: its drop-down
  // is watched from then on, or no longer.
  void HandleWidget(Classes::FName name, Classes::FName path, bool unloaded);
  static void UpdateButtons(Classes::UGFxObject* dropdown, std::int32_t group);
  static void BindDecorations(Classes::UGFxObject* parent, Classes::UGFxObject* dropdown, std::int32_t group);
  static void SetBoolean(Classes::UGFxObject* object, const std::string& name, bool value);
  static void SetChildVisible(Classes::UGFxObject* object, const std::string& child, bool value);

 private:
  struct Binding {
    std::string path;  // the drop-down's full path; empty: a free slot
    std::int32_t group = 0;
  };
  std::array<Binding, 16> bindings_;
};

}  // namespace tarnivelle::modules::client::mechmenu_fix_mpbuybutton
