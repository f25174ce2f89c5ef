#pragma once
// A scripted session of the menus' small fixes and the balance values, run
// by the game when its command line holds "-qol": party messages during a
// match, the deploy panel's server browser in a party, the in-game menu's
// authorised mode, the legacy camo pattern, the version text, achievement
// icons, and the sniper's and sharpshooter's defaults. What the player sees
// at each step is printed.
namespace standin::game {

// Arranges for the session to run once the engine is up, from the game's
// message loop. Does nothing without "-qol" on the command line.
void ScheduleQolSession(const wchar_t* commandLine);

}  // namespace standin::game
