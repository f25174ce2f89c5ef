#pragma once
// Start-up and release of every manager and module, on the game's main
// thread, around the engine's own GuardedMain.
#include "core/modulemgr/modulemgr.h"
#include "core/ptrmgr/ptrmgr.h"

namespace tarnivelle {

// Loads the module set the client loads; always true.
bool CLIENT_PUBLIC();
// The keys of that set.
const ModuleSet& ClientPublicKeys();

// What start-up resolves and loads. The game's start-up takes every row of
// the engine address table and the client's module set; a test host takes
// the part of them it needs.
struct StartupPlan {
  ptrmgr::PointerTable rows = ptrmgr::table();
  // Null: the module-set entry point, CLIENT_PUBLIC.
  const ModuleSet* modules = nullptr;
};

// The banner, the manager steps, the start-up modules, the module set and
// the script-call interception. False at the first failing step; nothing
// done before it is undone here.
bool initialize_hook(const StartupPlan& plan = {});

// Releases every manager in order, whatever start-up reached, and logging
// last.
void release_hook();
// The same without logging, which the process may still need.
void release_managers();

// One manager step of start-up, bracketed by its PREP line and its DONE
// line, or its critical FAIL line when the step returns false or throws.
bool InitializeManager(const char* name, bool (*step)());

// One step of the release sequence, bracketed by its PREP and DONE lines;
// whatever it throws is logged and the sequence goes on.
void ReleaseManager(const char* name, void (*step)());

}  // namespace tarnivelle
