#pragma once
// The HC buy button of the mech menus sits 128 too low in containers 686
// high: it and its background are moved up, once each.
#include <cstdint>
#include <string>

#include "core/modulemgr/imodule.h"
#include "sdk/classes/gfx.h"

namespace tarnivelle::modules::client::mechmenu_fix_buymechbutton {

class Module : public IModule {
 public:
  bool OnInit() override;
  const char* Name() const override { return "client_mechmenu_fix_buymechbutton"; }

  static void HandleWidgetInitialized(const std::string& source, Classes::FName name, Classes::UGFxObject* widget);
  static bool isWidgetHeight(Classes::UGFxObject* object, std::int32_t height);
  static void MoveClip(const std::string& source, Classes::UGFxObject* clip, const std::string& label);
  static void MoveBackgroundNearButton(Classes::UGFxObject* button, const std::string& source);
};

}  // namespace tarnivelle::modules::client::mechmenu_fix_buymechbutton
