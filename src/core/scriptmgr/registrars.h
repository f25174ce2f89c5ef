#pragma once
// How the rest of the library adds to the script host's Lua state: usertype
// registrars (types, global functions, the global `vntr` tables) and
// return-definition registrars (the argument tables of hooked functions).
// Each is a file-local class with one static instance that appends itself to
// its list during static initialisation; a host applies both lists, in their
// order, before its first load.
#include <vector>

#include "core/scriptmgr/sol_config.h"

namespace tarnivelle {
class scriptmgr;
}

namespace tarnivelle::lua::usertypes {

class udt_registrar {
 public:
  virtual ~udt_registrar() = default;
  virtual void apply(sol::state_view& state, scriptmgr& host) = 0;
};

std::vector<udt_registrar*>& get_registrars();

}  // namespace tarnivelle::lua::usertypes

namespace tarnivelle::lua::returndefs {

class rdt_registrar {
 public:
  virtual ~rdt_registrar() = default;
  virtual void apply(scriptmgr& host) = 0;
};

std::vector<rdt_registrar*>& get_registrars();

}  // namespace tarnivelle::lua::returndefs
