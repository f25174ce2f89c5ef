#pragma once
// A scripted capture-the-flag match, run by the game when its command line
// holds "-ctf": the versus menu with its game types and matchmaking panel,
// then a match with the visor, a flag picked up and captured, and the end
// banner; what the player sees at each step is printed.
namespace standin::game {

// Arranges for the session to run once the engine is up, from the game's
// message loop. Does nothing without "-ctf" on the command line.
void ScheduleCtfSession(const wchar_t* commandLine);

}  // namespace standin::game
