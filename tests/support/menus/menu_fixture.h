#pragma once
// Menu fixtures that module tests share: the stand-in engine started with
// its menu layer and the real script-call interception, and builders of the
// game's menus and the objects around them, laid out at the game's offsets.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hookmgr/hook_fixture.h"
#include "sdk/engine_fixture.h"
#include "standin/engine.h"
#include "standin/gfx.h"
#include "standin/gfx_mechselect.h"

namespace menutest {

using standin::gfx::AsRef;
using standin::gfx::BuildMechSelect;
using standin::gfx::DefaultPresets;
using standin::gfx::Field;
using standin::gfx::MechList;
using standin::gfx::MechSelect;
using standin::gfx::PresetSpec;
using standin::gfx::Value;
namespace offsets = standin::gfx::offsets;

// A fresh stand-in world with the script packages and the menu layer, the
// sdk bound to it, and the script-call interception attached. Call once per
// test program, before any module loads: the library keeps the functions
// and classes it found for the life of the process, so the world is never
// rebuilt; each case builds new objects in it.
void StartEngine();

// Engine objects by their sdk type.
template <class T = Classes::UObject>
T* Sdk(void* object) {
  return reinterpret_cast<T*>(object);
}
Classes::UFunction* Function(const std::string& fullName);

// A call of a script function through each path, with a parameter block.
void CallEvent(void* object, const std::string& function, void* params = nullptr, void* result = nullptr);
void CallInternal(void* object, const std::string& function, void* params = nullptr, void* result = nullptr);

// The calls the stand-in recorded of one function since the last clear.
std::vector<standin::RecordedCall> CallsOf(const std::string& function);

// A pawn with its first-person and cockpit meshes and a cockpit preview,
// both driven by one controller whose screen has the given resolution. A
// pawn that is not human-controlled has an AI controller instead.
struct Cockpit {
  standin::UObject* pawn = nullptr;
  standin::UObject* preview = nullptr;
  standin::UObject* controller = nullptr;
  standin::UObject* settings = nullptr;
  standin::UObject* first_person_mesh = nullptr;
  standin::UObject* pawn_cockpit_mesh = nullptr;
  standin::UObject* preview_cockpit_mesh = nullptr;
};
Cockpit BuildCockpit(std::int32_t resX, std::int32_t resY, bool human = true);
// The fields of view given through SetFOV since the last clear, per mesh.
std::vector<std::pair<standin::UObject*, float>> FovCalls();

// A mech menu (not the selection menu) whose label at 0x24E8 holds `label`
// as an engine string.
standin::UObject* BuildMechMenu(const std::string& label);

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
  standin::UObject* menu = nullptr;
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

// A widget event as a menu raises it: `function` is e.g.
// "Function GFxUI.GFxMoviePlayer.WidgetInitialized".
void RaiseWidget(void* on, const std::string& function, const std::string& name, const std::string& path,
                 standin::UObject* widget);

// The HC buy button "hcBuy" at y 500 in a container of the given height,
// with its background "hcBuy_bg" at y 480 beside it.
struct BuyButton {
  standin::UObject* movie = nullptr;
  AsRef container;
  AsRef button;
  AsRef background;
};
BuyButton BuildBuyButton(std::int32_t containerHeight, const std::string& buttonName = "hcBuy");

}  // namespace menutest
