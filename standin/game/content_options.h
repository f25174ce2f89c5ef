#pragma once
// The content session's parts that a test asks for on the game's command
// line, for what only shows in numbers: many visits of the mech menu, many
// requests for a camo pattern nobody registered, the memory the game took.
namespace standin::game {

// "-content-menu-visits=<n>": the mech menu collects its item types n times,
// as a player opening it n times makes it.
void VisitMechMenu();
// "-content-camo-calls=<n>": the engine asks n times for the material of a
// mech wearing camo pattern 250, and n times for that pattern's display
// texts, as another player's custom camo makes it.
void AskForUnknownCamo();
// "-content-memory": the most memory the game has held (its peak commit).
void SayPeakMemory();

}  // namespace standin::game
