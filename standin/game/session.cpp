/*
 * Keeps the sessions waiting to start, keyed by the id of a thread timer, and prints their account
 * lines. ScheduleSession starts the timer and records the session. OnTimer, run by the message
 * loop, drops the record and runs the session once.
 */
#include "session.h"

#include <windows.h>

#include <cstdio>
#include <utility>
#include <vector>

namespace standin::game {
namespace {

// The sessions waiting for their timer, by the timer's id.
std::vector<std::pair<UINT_PTR, void (*)()>>& Waiting() {
  static std::vector<std::pair<UINT_PTR, void (*)()>> waiting;
  return waiting;
}

void CALLBACK OnTimer(HWND, UINT, UINT_PTR timer, DWORD) {
  // Killed first, so the timer fires only once even though SetTimer timers repeat.
  KillTimer(nullptr, timer);
  auto& waiting = Waiting();
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    if (it->first != timer) continue;
    void (*session)() = it->second;
    // Erased before the call, so a session that schedules another can grow the list without
    // invalidating this iterator.
    waiting.erase(it);
    session();
    return;
  }
}

}  // namespace

void ScheduleSession(const wchar_t* commandLine, const wchar_t* option, void (*session)()) {
  // The option is matched as a substring anywhere in the command line. A null command line
  // schedules nothing.
  if (commandLine == nullptr || std::wstring(commandLine).find(option) == std::wstring::npos) return;
  const UINT_PTR timer = SetTimer(nullptr, 0, 1, &OnTimer);
  // SetTimer returns 0 on failure; the session is then dropped and never runs.
  if (timer != 0) Waiting().emplace_back(timer, session);
}

void SayAs(const char* tag, const std::string& line) {
  std::printf("[%s] %s\n", tag, line.c_str());
  // Flushed at once, so each line appears even when stdout is a pipe or the process ends soon
  // after.
  std::fflush(stdout);
}

std::string Number(double value) {
  char text[32];
  // With %g, 500 prints "500", 0.5 prints "0.5" and 1000000 prints "1e+06".
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace standin::game
