#pragma once
// The game's side of joining from a launcher, run when its command line
// holds "-join": once the engine is up the game shows its window, the player
// is logged in, the main menu opens and syncs; then the game waits for a
// launcher's URL and prints every server join and error dialog it receives.
// The game quits after the first one, or after "-join-wait=<ms>" (default
// 60000) without one.
namespace standin::game {

void ScheduleJoinSession(const wchar_t* commandLine);

}  // namespace standin::game
