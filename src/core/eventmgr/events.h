#pragma once
// Typed events of the bus, each keyed by its type's run-time name.
#include <string>

namespace tarnivelle::events {

// The engine's object table is loaded; class lookups work from now on.
struct hook_gobjects_loaded {};

// The configuration has loaded.
struct hook_cfgmgr_initialized {};

// The configuration is about to be emptied and loaded again.
struct hook_cfgmgr_reset {};

// One join URL taken from the pipe, delivered on the game thread.
struct ipc_url_received {
  std::wstring url;
};

// The game reports a changed login.
struct pyxtar_login_success {
  std::string pilotId;  // the account identifier in FGuid text form
  std::string token;    // the session token
};

}  // namespace tarnivelle::events
