#pragma once
// A short match run by the game when its command line holds "-luagame": two
// players join, the match starts (the script function that mods hook), and
// what the match looks like before and after is printed.
namespace standin::game {

// Arranges for the match to run once the engine is up, from the game's
// message loop. Does nothing without "-luagame" on the command line.
void ScheduleLuaSession(const wchar_t* commandLine);

}  // namespace standin::game
