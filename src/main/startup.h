#pragma once
// Start-up and release of every manager and module, on the game's main
// thread, around the engine's own GuardedMain.

namespace tarnivelle {

// The banner, the manager steps, the start-up modules, the module set and
// the script-call interception. False at the first failing step; nothing
// done before it is undone here.
bool initialize_hook();

// Releases every manager in order, whatever start-up reached, and logging
// last.
void release_hook();

// The module set the client loads; always true.
bool CLIENT_PUBLIC();

}  // namespace tarnivelle
