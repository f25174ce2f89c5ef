#include "support/box_watchdog.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/open_boxes.h"

namespace tarnivelle::testing {
namespace {

constexpr DWORD kPollMs = 250;

struct OpenBox {
  HWND window;
  DWORD firstSeen;
};

// A process this one started, such as a game run: its box holds the test
// as long as one of our own.
bool StartedHere(DWORD pid) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  bool child = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == pid) child = entry.th32ParentProcessID == GetCurrentProcessId();
  }
  CloseHandle(snapshot);
  return child;
}

[[noreturn]] void FailWithBox(HWND box, DWORD openMs) {
  const std::string text = BoxText(box);
  std::string during;
  if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    during = std::string(" during ") + test->test_suite_name() + "." + test->name();
  }
  std::fflush(stdout);
  DWORD pid = 0;
  GetWindowThreadProcessId(box, &pid);
  std::fprintf(stderr,
               "\n[ BOX LEFT ] a message box of process %04lx stayed open for %lu s%s\n  title: %s\n  text: %s\n",
               pid, openMs / 1000, during.c_str(), WindowTextOf(box).c_str(), text.c_str());
  std::fflush(stderr);
  // A process this one started goes too, or it would wait for OK forever.
  if (pid != GetCurrentProcessId()) {
    if (HANDLE child = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) TerminateProcess(child, 3);
  }
  TerminateProcess(GetCurrentProcess(), 3);
  for (;;) Sleep(INFINITE);
}

// Set when the tests are over; the watchdog then ends, so no thread of ours
// is still inside a system call while the process exits.
HANDLE g_stop = nullptr;
HANDLE g_watchdog = nullptr;

DWORD WINAPI Watch(LPVOID grace) {
  const DWORD graceMs = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(grace));
  std::vector<OpenBox> open;
  while (WaitForSingleObject(g_stop, kPollMs) == WAIT_TIMEOUT) {
    const std::vector<HWND> now =
        VisibleBoxes([](DWORD pid) { return pid == GetCurrentProcessId() || StartedHere(pid); });
    const DWORD tick = GetTickCount();
    std::vector<OpenBox> still;
    for (HWND window : now) {
      OpenBox box{window, tick};
      for (const OpenBox& seen : open) {
        if (seen.window == window) box.firstSeen = seen.firstSeen;
      }
      if (tick - box.firstSeen >= graceMs) FailWithBox(window, tick - box.firstSeen);
      still.push_back(box);
    }
    open = std::move(still);
  }
  return 0;
}

}  // namespace

void StartBoxWatchdog(DWORD graceMs) {
  g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_stop == nullptr) return;
  g_watchdog = CreateThread(nullptr, 0, &Watch, reinterpret_cast<LPVOID>(static_cast<UINT_PTR>(graceMs)), 0, nullptr);
}

void StopBoxWatchdog() {
  if (g_watchdog == nullptr) return;
  SetEvent(g_stop);
  WaitForSingleObject(g_watchdog, INFINITE);
  CloseHandle(g_watchdog);
  g_watchdog = nullptr;
}

}  // namespace tarnivelle::testing
