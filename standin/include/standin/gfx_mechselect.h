#pragma once
// A mech-selection menu as the game builds it, in the stand-in's menu layer:
// shared by the tests and the stand-in game's menu session. The game's
// offsets are pinned here, apart from the library's own views of them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "standin/gfx.h"

namespace standin::gfx {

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
};

// 28 presets: mech i, class i / 10.
std::vector<PresetSpec> DefaultPresets();
MechSelect BuildMechSelect(const std::vector<PresetSpec>& presets = DefaultPresets());

}  // namespace standin::gfx
