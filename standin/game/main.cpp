// The stand-in game executable: asks version.dll for its own file version,
// as the game does at start, then runs the engine's GuardedMain. The exit
// code is GuardedMain's result.
#include <windows.h>

#include "standin/engine.h"
#include "standin/pyxtar.h"
#include "coop_session.h"
#include "ctf_session.h"
#include "join_session.h"
#include "lua_session.h"
#include "menu_session.h"
#include "content_session.h"
#include "qol_session.h"
#include "shop_session.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int showCommand) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  DWORD handle = 0;
  GetFileVersionInfoSizeW(path, &handle);
  // The game links its online-service library; the engine finds it loaded.
  PyxtarStandin_Token();
  standin::game::ScheduleMenuSession(commandLine);
  standin::game::ScheduleJoinSession(commandLine);
  standin::game::ScheduleCtfSession(commandLine);
  standin::game::ScheduleCoopSession(commandLine);
  standin::game::ScheduleLuaSession(commandLine);
  standin::game::ScheduleShopSession(commandLine);
  standin::game::ScheduleQolSession(commandLine);
  standin::game::ScheduleContentSession(commandLine);
  return standin::standin_GuardedMain(commandLine, instance, previous, showCommand);
}
