#pragma once
// Start-up and release of every manager and module, on the game's main
// thread, around the engine's own GuardedMain.
#include "core/modulemgr/modulemgr.h"

namespace tarnivelle {

// The banner, the manager steps, the start-up modules, the module set and
// the script-call interception. False at the first failing step; nothing
// done before it is undone here.
bool initialize_hook();

// Releases every manager in order, whatever start-up reached, and logging
// last.
void release_hook();

// One manager step of start-up, bracketed by its PREP line and its DONE
// line, or its critical FAIL line when the step returns false or throws.
bool InitializeManager(const char* name, bool (*step)());

// One step of the release sequence, bracketed by its PREP and DONE lines;
// whatever it throws is logged and the sequence goes on.
void ReleaseManager(const char* name, void (*step)());

// Loads the module set the client loads; always true.
bool CLIENT_PUBLIC();
// The keys of that set.
const ModuleSet& ClientPublicKeys();

}  // namespace tarnivelle
