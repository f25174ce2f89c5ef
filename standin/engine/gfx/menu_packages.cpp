// The script objects of the menu layer and of the mech menus: classes sized
// as the game allocates them (so every field the library reads lies inside)
// and the script functions with their parameter blocks.
#include <algorithm>

#include "engine/world_state.h"
#include "standin/gfx.h"

namespace standin::gfx {
namespace {

// Supers first; the engine's script packages are loaded before. A class
// they already hold keeps its place and only grows to the size given here.
constexpr World::ClassRow kClasses[] = {
    {"Class Engine.GameReplicationInfo", "Class Engine.Info", 0x600},
    {"Class VantorGame.R_GameReplicationInfo", "Class Engine.GameReplicationInfo", 0x600},
    {"Class Engine.Pawn", "Class Engine.Actor", 0x600},
    {"Class VantorGame.R_Pawn", "Class Engine.Pawn", 0xB00},
    {"Class VantorGame.R_PreviewCockpit", "Class Engine.Actor", 0x400},
    {"Class VantorGame.R_UIManager", "Class Engine.UIManager", 0x100},
    {"Class Engine.LocalPlayer", "Class Core.Object", 0x200},
    {"Class VantorGame.R_LocalPlayer", "Class Engine.LocalPlayer", 0x200},
    {"Class VantorGame.R_OnlineAccountObject", "Class Core.Object", 0x200},
    {"Class VantorGame.R_GFx_MechMenu_Base", "Class GFxUI.GFxMoviePlayer", 0x2600},
    {"Class VantorGame.R_Gfx_MechSelect", "Class VantorGame.R_GFx_MechMenu_Base", 0x2600},
    // The links between the menu and the player's account, and the screen
    // settings, are plain objects here: only their fields are read.
    {"Class MenuStandin.Link", "Class Core.Object", 0x200},
    {"Class MenuStandin.ScreenSettings", "Class Core.Object", 0x100},
};

// Beside the engine's own: the menu functions it does not load itself.
constexpr World::FunctionRow kFunctions[] = {
    {"Function GFxUI.GFxMoviePlayer.WidgetInitialized", 24},
    {"Function GFxUI.GFxMoviePlayer.WidgetUnloaded", 20},
    {"Function GFxUI.GFxObject.GetText", 12},
    {"Function GFxUI.GFxObject.SetFunction", 24},
    {"Function GFxUI.GFxObject.WidgetInitialized", 24},
    {"Function GFxUI.GFxObject.WidgetUnloaded", 20},
    {"Function Engine.Pawn.IsHumanControlled", 8},
    // The mech menus' own functions, hooked by the library.
    {"Function VantorGame.R_MechSetup.WriteMechPresetDataToUI", 8},
    {"Function VantorGame.R_MechSetup.WriteSingleMechPresetDataToUI", 12},
    {"Function VantorGame.R_Gfx_MechSelect.UpdatePostMatchProgression", 4},
    {"Function VantorGame.R_Gfx_MechSelect.MechBayChangedDelegate", 4},
    {"Function VantorGame.R_Gfx_MechSelect.ClearAllFunctionDelegates", 0},
    {"Function VantorGame.R_Gfx_MechSelect.MechBayChanged", 4},
    {"Function VantorGame.R_Gfx_MechSelect.MechSelected", 4},
    {"Function VantorGame.R_GFx_MechMenu_Base.UpdateDataForUI", 4},
    {"Function VantorGame.R_GFx_MechMenu_Base.PurchaseOfferList", 16},
    {"Function VantorGame.R_GFx_MechMenu_Base.SetLocalizedStringsForUI", 0},
    {"Function VantorGame.R_LocalPlayer.GetPilotLevelForTechUnlock", 8},
    {"Function VantorGame.R_Pawn.CreateFirstPersonSMCs", 0},
    {"Function VantorGame.R_PreviewCockpit.SetupCockpit", 0},
};

}  // namespace

void LoadMenuPackages(World& world) {
  world.AddPackage(kClasses, kFunctions);
  // A pawn is human-controlled when a player controller drives it.
  world.RegisterNative("Function Engine.Pawn.IsHumanControlled", [&world](UObject* pawn, UFunction*, void* p, void*) {
    if (p == nullptr) return;
    auto* controller = *reinterpret_cast<UObject**>(reinterpret_cast<std::uint8_t*>(pawn) + 0x1F4);
    bool human = false;
    const UClass* player = world.FindClass("Class Engine.PlayerController");
    for (UStruct* cls = controller != nullptr ? controller->Class : nullptr; cls != nullptr; cls = cls->SuperField) {
      human = human || cls == player;
    }
    *reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(p) + 4) = human ? 1 : 0;
  });
}

}  // namespace standin::gfx
