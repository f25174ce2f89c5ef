#pragma once
// The mech menus' purchase controls, the menu's label and the cockpit
// around a pawn, as the game builds them in the stand-in's menu layer:
// shared by the tests and the stand-in game's shop session. Offsets are
// those of gfx_mechselect.h.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "standin/gfx.h"
#include "standin/gfx_mechselect.h"

namespace standin::gfx {

// A pawn with its first-person and cockpit meshes and a cockpit preview,
// both driven by one controller whose screen has the given resolution. A
// pawn that is not human-controlled has an AI controller instead.
struct Cockpit {
  UObject* pawn = nullptr;
  UObject* preview = nullptr;
  UObject* controller = nullptr;
  UObject* settings = nullptr;
  UObject* first_person_mesh = nullptr;
  UObject* pawn_cockpit_mesh = nullptr;
  UObject* preview_cockpit_mesh = nullptr;
};
Cockpit BuildCockpit(std::int32_t resX, std::int32_t resY, bool human = true);
// The fields of view given through SetFOV since the world's calls were last
// cleared, per mesh.
std::vector<std::pair<UObject*, float>> FovCalls();

// A mech menu (not the selection menu) whose label at 0x24E8 holds `label`
// as an engine string.
UObject* BuildMechMenu(const std::string& label);

// A mech menu's purchase panel ("_level0.itemPanel" of an open menu) with
// the three offer drop-downs and their buttons, or-signs, backgrounds and
// the MC decorations the panel's animation places. Every control starts
// visible.
struct BuyMenu {
  struct Group {
    AsRef dropdown;
    AsRef hc;
    AsRef mc;
    AsRef or_sign;
    std::vector<AsRef> decorations;  // groups 1 and 2: frame, trim, dots
  };
  UObject* menu = nullptr;
  AsRef panel;
  Group groups[3];
  AsRef hc_background;
  AsRef mc_background;
  AsRef credits;
  AsRef credits_background;

  // One offer in the group's drop-down, selected.
  void Offer(int group, std::int32_t priceHP, std::int32_t priceMP, const std::string& type = "Consumable") const;
};
BuyMenu BuildBuyMenu();
inline constexpr const char* kPanelPath = "_level0.itemPanel";
// The drop-down, HC button, MC button and or-sign of each group.
inline constexpr const char* kBuyGroupNames[3][4] = {
    {"buyDropdown", "hcBuy", "mcBuy", "orIndicator"},
    {"counterDropdown", "counterHCButton", "counterMCButton", "counterOrIndicator"},
    {"holoDropdown", "holoHCButton", "holoMCButton", "holoOrIndicator"},
};

// A widget event as a menu raises it through ProcessEvent: `function` is
// e.g. "Function GFxUI.GFxMoviePlayer.WidgetInitialized".
void RaiseWidget(UObject* on, const std::string& function, const std::string& name, const std::string& path,
                 UObject* widget);

// The HC buy button "hcBuy" at y 500 in a container of the given height,
// with its background "hcBuy_bg" at y 480 beside it.
struct BuyButton {
  UObject* movie = nullptr;
  AsRef container;
  AsRef button;
  AsRef background;
};
BuyButton BuildBuyButton(std::int32_t containerHeight, const std::string& buttonName = "hcBuy");

}  // namespace standin::gfx
