#pragma once
// A scripted visit of the mech menus' shop and the cockpit, run by the game
// when its command line holds "-shop": the purchase panel's buy buttons for
// offers of each price, the HC buy button of the tall container, a purchase
// of an offer list, the menu's label, the pilot level a tech unlock needs,
// and the cockpit's field of view on three screens. What the player sees
// at each step is printed.
namespace standin::game {

// Arranges for the session to run once the engine is up, from the game's
// message loop. Does nothing without "-shop" on the command line.
void ScheduleShopSession(const wchar_t* commandLine);

}  // namespace standin::game
