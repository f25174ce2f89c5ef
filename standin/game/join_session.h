#pragma once
// The game's side of joining from a launcher, run when its command line
// holds "-join": once the engine is up the game shows its window, the player
// is logged in, the main menu opens and syncs; then the game waits for a
// launcher's URL and prints every server join (each field of the listing
// block by its offset), error dialog and page opened that it receives.
//
//   -join-wait=<ms>     quit after this long (default 60000)
//   -join-count=<n>     quit after n joins, dialogs and pages (default 1)
//   -join-links=<file>  links the player follows in a menu callout once the
//                       menu has synced: the file's UTF-16LE text, one link
//                       a line
namespace standin::game {

void ScheduleJoinSession(const wchar_t* commandLine);

}  // namespace standin::game
