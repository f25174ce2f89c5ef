#pragma once
// What the stand-in game's scripted sessions share: how one starts, and
// how it prints its account of what the player sees.
#include <string>

namespace standin::game {

// When the command line holds `option` (e.g. L"-shop"), runs `session`
// once the engine is up: a thread timer's callback runs from the engine's
// message loop, after start-up, on the game thread.
void ScheduleSession(const wchar_t* commandLine, const wchar_t* option, void (*session)());

// One line of a session's account, "[<tag>] <line>", written at once.
void SayAs(const char* tag, const std::string& line);

// A number as the menus show it ("%g").
std::string Number(double value);

}  // namespace standin::game
