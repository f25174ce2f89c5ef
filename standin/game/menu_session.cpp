/*
 * Runs a scripted visit of the mech-selection menu. It sets the server's restriction mask on the
 * menu, has the menu refresh through UpdateDataForUI, and then prints which bays and list rows are
 * locked or disabled and what is selected. Picks go through the MechSelected event. A native hook,
 * registered for the run and removed at its end, records which bay reached the game.
 */
#include "menu_session.h"
#include "session.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "standin/gfx_mechselect.h"

namespace standin::game {
namespace {

constexpr const char* kUpdateData = "Function VantorGame.R_GFx_MechMenu_Base.UpdateDataForUI";
constexpr const char* kMechSelected = "Function VantorGame.R_Gfx_MechSelect.MechSelected";
constexpr std::int32_t kMask = (1 << 29) | (1 << 3);  // every mech of class 1, and mech 3

void Say(const std::string& line) { SayAs("menus", line); }

// "3, 10-19": a list of numbers with runs shortened.
std::string Numbers(const std::vector<int>& numbers) {
  // An empty list prints "none", so every line of the account has a value.
  if (numbers.empty()) return "none";
  std::string out;
  // Each pass takes the longest run of consecutive numbers starting at i. For {3, 10, 11, 12}, the
  // first pass stops j at 0 and writes "3", and the second walks j from 1 to 3 and writes "10-12",
  // giving "3, 10-12". A run only grows when each number is one more than the last, so unsorted or
  // repeated input is printed piece by piece.
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    // GCC 12's own string code, inlined here, warns of an overlapping copy
    // that cannot happen (-Wrestrict, a known false alarm of that version).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    out += std::to_string(numbers[i]) + (j > i ? "-" + std::to_string(numbers[j]) : "");
#pragma GCC diagnostic pop
    i = j + 1;
  }
  return out;
}

void Update(const gfx::MechSelect& menu) {
  // The event gets a zeroed 4-byte parameter block.
  std::int32_t block = 0;
  CallProcessEvent(menu.menu, World::Get().FindFunction(kUpdateData), &block);
}

void Describe(const gfx::MechSelect& menu) {
  std::vector<int> locked;
  // Collects the indices of bays whose "locked" member is set, in bay order.
  for (std::size_t i = 0; i < menu.bays.size(); ++i) {
    if (menu.bays[i]->Member("locked").ToBool()) locked.push_back(static_cast<int>(i));
  }
  std::vector<int> disabled;
  std::string shown;
  // One pass gathers the disabled rows and reads the mech text and icon opacity of row 3 only.
  // shown stays empty when the list has fewer than four rows.
  for (std::size_t r = 0; r < menu.garage_list.rows.size(); ++r) {
    const gfx::AsRef& row = menu.garage_list.rows[r];
    if (row->Member("disabled").ToBool()) disabled.push_back(static_cast<int>(r));
    // GCC 12's own string code, inlined here, warns of an overlapping copy
    // that cannot happen (-Wrestrict, a known false alarm of that version).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    if (r == 3) shown = "\"" + row->Get("mechField.text").ToText() + "\", icon opacity " + row->Get("mechLoader._alpha").ToText();
#pragma GCC diagnostic pop
  }
  // A negative selected index is printed as "none".
  const int selected = static_cast<int>(menu.garage_list.scroll->Member("_selectedIndex").ToNumber());
  Say("  garage bays locked: " + Numbers(locked));
  Say("  mech list rows disabled: " + Numbers(disabled) + " (row 3 shows " + shown + ")");
  Say("  mech list selection: " + (selected >= 0 ? "Mech " + std::to_string(selected) : std::string("none")) +
      (menu.garage_list.scroll->Member("disabled").ToBool() ? ", list disabled" : ""));
}

void RunSession() {
  World& world = World::Get();
  gfx::MechSelect menu = gfx::BuildMechSelect();
  std::vector<int> picked;
  // The hook captures picked by reference, so it must be removed before this function returns (the
  // final RegisterNative with nullptr). An entry of -1 means the event came without parameters, or
  // with an item that did not unwrap to a bay.
  world.RegisterNative(kMechSelected, [&](UObject*, UFunction*, void* params, void*) {
    const gfx::AsRef bay = gfx::Unwrap(params != nullptr ? *static_cast<UObject**>(params) : nullptr);
    picked.push_back(bay != nullptr ? static_cast<int>(bay->Member("index").ToNumber()) : -1);
  });
  const auto pick = [&](int bay) {
    // Cleared before each pick, so an empty list afterwards means the menu did not pass this pick
    // on to the game.
    picked.clear();
    UObject* item = gfx::Wrap(menu.items[bay]);
    CallProcessEvent(menu.menu, world.FindFunction(kMechSelected), &item);
    Say("  the player picks Mech " + std::to_string(bay) + ": " +
        (picked.empty() ? std::string("refused, the selection stays") : "the game selects it"));
  };

  char mask[16];
  // With kMask as defined, this prints "0x20000008".
  std::snprintf(mask, sizeof mask, "0x%08X", static_cast<unsigned>(kMask));
  Say(std::string("The server restricts mechs (mask ") + mask + ": mech 3 and every mech of class 1).");
  // Setting the mask alone changes nothing on screen; Update makes the menu take it up before
  // Describe reads it.
  menu.Mask() = kMask;
  Update(menu);
  Describe(menu);
  pick(12);
  pick(4);
  // Cleared so that, after the move, its last entry is the mech this move landed on, and an empty
  // list means it landed on none.
  menu.garage_list.handled->clear();
  menu.garage_list.Change(3, 2);
  Say("  moving down the list onto Mech 3 lands on Mech " +
      (menu.garage_list.handled->empty() ? std::string("nothing") : std::to_string(menu.garage_list.handled->back())));

  Say("The server lifts the restriction.");
  // A mask of 0 lifts the restriction, and the same refresh, description and pick of Mech 12 then
  // show the difference from the first round.
  menu.Mask() = 0;
  Update(menu);
  Describe(menu);
  pick(12);
  // Removes the hook, whose captures live in this function's frame.
  world.RegisterNative(kMechSelected, nullptr);
}

}  // namespace

void ScheduleMenuSession(const wchar_t* commandLine) {
  // Runs RunSession only when "-menus" is on the command line.
  ScheduleSession(commandLine, L"-menus", &RunSession);
}

}  // namespace standin::game
