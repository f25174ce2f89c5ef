#pragma once
// The game's start-up and release, run in a test program against the
// stand-in engine linked into it. A module test starts the host with the
// modules it tests, makes the stand-in engine call the game's functions, and
// checks what the game sees; StopHost leaves nothing behind for the next.
//
//   ASSERT_TRUE(StartHost({.modules = {"client_qol_example"},
//                          .settings = "[vantor.cockpit_fov_fix]\nfov=100\n"}));
//   hooktest::CallEvent(menu, function);
//   ...
//   StopHost();
#include <functional>
#include <string>
#include <vector>

#include "core/ptrmgr/ptrmgr.h"
#include "standin/engine.h"

namespace tarnivelle::testing {

struct HostPlan {
  // The engine address rows resolved: the rows that start-up itself needs
  // and these. Empty: every row whose module this process holds.
  std::vector<ptr::Key> rows;
  // The module keys loaded from the registry in place of the client's set.
  std::vector<std::string> modules;
  // The text of settings.ini, written into the configuration folder beside
  // the test program before start-up reads it. A test program that starts a
  // host therefore needs a folder of its own (tarnivelle_add_module_test).
  // Empty: a file with one section of its own.
  std::string settings;
  // Runs once the engine's script packages are loaded and before its Init
  // announces the object table, so that what it adds can be hooked.
  std::function<void(standin::World&)> loaded;
  // The engine's command line.
  std::wstring commandLine;
};

// Writes the settings, runs the start-up sequence (managers, start-up
// modules, the plan's modules, the script-call interception), then starts
// the stand-in engine as the game's main does. False at the first failing
// step, or when the engine's Init did not announce the object table.
bool StartHost(const HostPlan& plan = {});

// Runs the release sequence (logging stays), then forgets every hook, block
// and event subscription so that the next test starts from nothing.
void StopHost();

// The engine object of the running host.
standin::UObject* HostEngine();

}  // namespace tarnivelle::testing
