#pragma once
// The game's own script host, when the settings name a mods folder:
//
//   [tarnivelle.lua]
//   mods=mods          ; relative to the tarnivelle folder beside the game
//   match_additions=64 ; bots, actors and levels one mod may add to a match
//   total_memory=512   ; megabytes all mods together may hold
//
// Start-up creates the host and loads every .lua file of the folder, in name
// order; release unloads them. Without the key no host exists.
namespace tarnivelle {

class scriptmgr;

// Never fails start-up: a missing folder or a bad mod is a log line.
void StartModsFolder();
void StopModsFolder();
// The host StartModsFolder made, or null.
scriptmgr* ModsFolderHost();

}  // namespace tarnivelle
