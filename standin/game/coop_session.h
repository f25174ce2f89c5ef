#pragma once
// A scripted co-op evening, run by the game when its command line holds
// "-coop": bots spawn on two co-op maps, the main menu's server browser and
// Deploy page are shown, and a matinee ends on a network client. What the
// player would see at each step is printed.
namespace standin::game {

// Arranges for the session to run once the engine is up, from the game's
// message loop. Does nothing without "-coop" on the command line.
void ScheduleCoopSession(const wchar_t* commandLine);

}  // namespace standin::game
