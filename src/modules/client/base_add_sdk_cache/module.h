#pragma once
// Once the engine's object table is loaded, the classes and script
// functions that the menu modules call most are entered into the object
// lookup cache, so the first menu frames do not pay for scans of the table.
#include <array>
#include <string_view>

#include "core/modulemgr/imodule.h"

namespace tarnivelle::modules::client::base_add_sdk_cache {

// The names warmed, in lookup order.
inline constexpr std::array<std::string_view, 21> kWarmNames = {
    "Class GFxUI.GFxObject",
    "Function GFxUI.GFxObject.GetObject",
    "Function GFxUI.GFxObject.GetElementObject",
    "Function GFxUI.GFxObject.GetBool",
    "Function GFxUI.GFxObject.GetInt",
    "Function GFxUI.GFxObject.GetFloat",
    "Function GFxUI.GFxObject.GetString",
    "Function GFxUI.GFxObject.AttachMovie",
    "Function GFxUI.GFxObject.ActionScriptInt",
    "Function GFxUI.GFxObject.SetPosition",
    "Function GFxUI.GFxObject.SetFloat",
    "Function GFxUI.GFxObject.SetInt",
    "Function GFxUI.GFxObject.SetString",
    "Function GFxUI.GFxObject.SetObject",
    "Function GFxUI.GFxObject.SetElementObject",
    "Function GFxUI.GFxObject.Set",
    "Function GFxUI.GFxMoviePlayer.GetVariableObject",
    "Function GFxUI.GFxMoviePlayer.CreateArray",
    "Function GFxUI.GFxMoviePlayer.CreateObject",
    "Class VantorGame.R_GFx_MainMenu",
    "Function VantorGame.R_GFx_MechMenu_Base.AddEducationCard",
};

class Module : public IModule {
 public:
  bool OnInit() override;
  const char* Name() const override { return "client_base_add_sdk_cache"; }
};

}  // namespace tarnivelle::modules::client::base_add_sdk_cache
