#include "join_session.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "standin/engine.h"
#include "standin/join.h"

namespace standin::game {
namespace {

ULONGLONG deadline = 0;
std::size_t reported = 0;

void Say(const std::wstring& line) {
  std::wprintf(L"game: %ls\n", line.c_str());
  std::fflush(stdout);
}

// Every JoinOnlineGame and dialog not yet printed; true when there was one.
bool ReportNew() {
  const join::Seen seen = join::Recorded();
  std::size_t index = 0;
  bool any = false;
  for (const join::JoinCall& call : seen.joins) {
    if (index++ < reported) continue;
    Say(L"JoinOnlineGame Guid=" + call.Text(0x00) + L" ServerName=" + call.Text(0x0C) + L" Map=" +
        call.Text(0x18) + L" Endpoint=" + call.Text(0x44) + L":" + std::to_wstring(call.Int(0x50)) +
        L" MatchState=" + std::to_wstring(call.block[0x98]));
    any = true;
  }
  for (const join::Dialog& dialog : seen.dialogs) {
    if (index++ < reported) continue;
    Say(L"error dialog " + dialog.id + L": " + dialog.title);
    any = true;
  }
  reported = index;
  return any;
}

void CALLBACK OnPoll(HWND, UINT, UINT_PTR timer, DWORD) {
  if (ReportNew() || GetTickCount64() > deadline) {
    if (GetTickCount64() > deadline) Say(L"no join arrived");
    KillTimer(nullptr, timer);
    PostQuitMessage(0);
  }
}

void CALLBACK OnStart(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  if (HWND window = FindWindowW(L"VantorStandinWindow", nullptr)) ShowWindow(window, SW_SHOW);
  join::AddLocalPlayer(standin_GEngine);
  join::ChangeLogin();
  join::OpenMainMenu();
  join::CompleteFullSync();
  Say(L"main menu open, waiting for a launcher");
  SetTimer(nullptr, 0, 20, &OnPoll);
}

}  // namespace

void ScheduleJoinSession(const wchar_t* commandLine) {
  if (commandLine == nullptr) return;
  const std::wstring text(commandLine);
  if (text.find(L"-join") == std::wstring::npos) return;
  ULONGLONG wait = 60000;
  if (const std::size_t at = text.find(L"-join-wait="); at != std::wstring::npos) {
    wait = std::wcstoull(commandLine + at + 11, nullptr, 10);
  }
  deadline = GetTickCount64() + wait;
  // A thread timer's callback runs from the engine's message loop, after
  // start-up, on the game thread.
  SetTimer(nullptr, 0, 1, &OnStart);
}

}  // namespace standin::game
