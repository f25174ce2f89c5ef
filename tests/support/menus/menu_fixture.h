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

namespace menutest {

using standin::gfx::AsRef;
using standin::gfx::Value;

// The offsets the game's objects are read at, pinned here on their own so
// a wrong offset in the library does not hide behind a shared one.
namespace offsets {
inline constexpr std::size_t kMovieFlags = 0xC8;
inline constexpr std::size_t kGarage = 0x1548;
inline constexpr std::size_t kAccountLink = 0x175C;
inline constexpr std::size_t kLinkNext = 0x188;
inline constexpr std::size_t kAccount = 0x4C;
inline constexpr std::size_t kMechSetup = 0x118;
inline constexpr std::size_t kPresets = 0x1DC;
inline constexpr std::size_t kPresetSize = 900;
inline constexpr std::size_t kPresetClass = 0x1C;
inline constexpr std::size_t kPresetMech = 0x20;
inline constexpr std::size_t kWorldInfo = 0xE0;
inline constexpr std::size_t kGameReplicationInfo = 0x484;
inline constexpr std::size_t kRestrictionMask = 0x5E4;
inline constexpr std::size_t kUIManagerMovie = 0x4C;
inline constexpr std::size_t kFreeLabel = 0x24E8;
inline constexpr std::size_t kPawnController = 0x1F4;
inline constexpr std::size_t kFirstPersonMechMesh = 0xA3C;
inline constexpr std::size_t kPawnCockpitMesh = 0xA40;
inline constexpr std::size_t kPreviewCockpitMesh = 0x1EC;
inline constexpr std::size_t kPreviewController = 0x1F4;
inline constexpr std::size_t kSettings = 0xBD4;
inline constexpr std::size_t kResX = 0x64;
inline constexpr std::size_t kResY = 0x68;
}  // namespace offsets

// A field of a stand-in object.
template <class T>
T& Field(void* object, std::size_t offset) {
  return *reinterpret_cast<T*>(static_cast<std::uint8_t*>(object) + offset);
}

struct PresetLayout {
  std::uint8_t before[offsets::kPresetClass];
  std::int32_t class_index;
  std::int32_t mech_index;
  std::uint8_t after[offsets::kPresetSize - offsets::kPresetMech - 4];
};
static_assert(sizeof(PresetLayout) == 900);
static_assert(offsetof(PresetLayout, class_index) == 0x1C && offsetof(PresetLayout, mech_index) == 0x20);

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

// One mech list of the menu: a panel with its list, scroll list, rows,
// data provider and "change" listeners.
struct MechList {
  AsRef panel;
  AsRef list;
  AsRef scroll;
  AsRef provider;
  AsRef listeners;      // the "change" array
  AsRef handlerEntry;   // the menu's own entry, function "handleMechChange"
  std::vector<AsRef> rows;
  // The event indices the menu's own handler received, in order.
  std::shared_ptr<std::vector<int>> handled = std::make_shared<std::vector<int>>();

  // A change event of this list as the list dispatches it.
  void Change(int index, int lastIndex) const;
};

struct PresetSpec {
  std::int32_t class_index;
  std::int32_t mech_index;
};

// The mech-selection menu of one player: the open menu, its garage with one
// bay per preset, the two mech lists with one row and one data entry per
// preset, the active bay, and the chain to the player's mech setup and to
// the game replication info with the restriction mask.
struct MechSelect {
  standin::UObject* menu = nullptr;
  standin::UObject* controller = nullptr;
  standin::UObject* world_info = nullptr;
  standin::UObject* game_info = nullptr;
  standin::UObject* setup = nullptr;
  standin::UObject* ui_manager = nullptr;
  AsRef root;
  AsRef garage;
  std::vector<AsRef> bays;  // garage bays
  std::vector<AsRef> items;  // bay items of the data providers
  AsRef preset;              // "UI_Data.Preset"
  MechList garage_list;
  MechList staging_list;

  std::int32_t& Mask() const { return Field<std::int32_t>(game_info, offsets::kRestrictionMask); }
  // The whole menu as text, without the library's own marks.
  std::string Snapshot() const;
  Classes::UObject* Menu() const { return Sdk(menu); }
};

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

// 28 presets: mech i, class i / 10.
std::vector<PresetSpec> DefaultPresets();
MechSelect BuildMechSelect(const std::vector<PresetSpec>& presets = DefaultPresets());

}  // namespace menutest
