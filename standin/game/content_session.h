#pragma once
// A scripted look at the game's content, run by the game when its command
// line holds "-content": after the online subsystem started, what the game's
// lists and defaults hold (camo patterns, holo taunts, pilot emblems, the
// elite skin), the camo menu item and material of an added pattern, a taunt
// of an added type, and the script packages the engine is told to load;
// then what the command line asks for besides (content_options.h).
namespace standin::game {

// Arranges for the session to run once the engine is up, from the game's
// message loop. Does nothing without "-content" on the command line.
void ScheduleContentSession(const wchar_t* commandLine);

}  // namespace standin::game
