#pragma once
// A scripted visit of the mech-selection menu, run by the game when its
// command line holds "-menus": the menu opens under a server restriction,
// the player tries a restricted mech, the restriction is lifted, and what
// the player sees at each step is printed.
namespace standin::game {

// Arranges for the session to run once the engine is up, from the game's
// message loop. Does nothing without "-menus" on the command line.
void ScheduleMenuSession(const wchar_t* commandLine);

}  // namespace standin::game
