// The stand-in game executable: asks version.dll for its own file version,
// as the game does at start, then runs the engine's GuardedMain. The exit
// code is GuardedMain's result.
#include <windows.h>

#include <cstdio>
#include <string>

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
#include "support/open_boxes.h"

namespace {

// The game runs unattended: a message box would wait for OK until whoever
// started the game gives up. So a box ends the game at once, its title and
// text on the output ("[box] ..."), with exit code 3.
DWORD WINAPI EndOnBox(void*) {
  for (;;) {
    const std::vector<HWND> boxes =
        tarnivelle::testing::VisibleBoxes([](DWORD pid) { return pid == GetCurrentProcessId(); });
    if (!boxes.empty()) {
      std::printf("[box] title: %s\n", tarnivelle::testing::WindowTextOf(boxes.front()).c_str());
      std::string text = tarnivelle::testing::BoxText(boxes.front());
      for (std::size_t end; !text.empty(); text.erase(0, end == std::string::npos ? end : end + 1)) {
        end = text.find('\n');
        std::printf("[box] text: %s\n", text.substr(0, end).c_str());
      }
      std::fflush(stdout);
      TerminateProcess(GetCurrentProcess(), 3);
    }
    Sleep(100);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int showCommand) {
  if (HANDLE guard = CreateThread(nullptr, 0, &EndOnBox, nullptr, 0, nullptr)) CloseHandle(guard);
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
