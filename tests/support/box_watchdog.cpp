#include "support/box_watchdog.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tarnivelle::testing {
namespace {

constexpr DWORD kPollMs = 250;

struct OpenBox {
  HWND window;
  DWORD firstSeen;
};

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string result(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  return result;
}

// Reads a window's text without sending it a message: the thread that owns
// the box may be busy or stuck, and this thread must not wait for it.
std::string TextOf(HWND window) {
  wchar_t text[2048] = {};
  InternalGetWindowText(window, text, static_cast<int>(std::size(text)));
  return Utf8(text);
}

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

BOOL CALLBACK CollectBox(HWND window, LPARAM boxes) {
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, static_cast<int>(std::size(cls)));
  // Dialog boxes, message boxes among them, have this class. Tests running
  // beside this one may show boxes of their own.
  if (wcscmp(cls, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid == GetCurrentProcessId() || StartedHere(pid)) {
    reinterpret_cast<std::vector<HWND>*>(boxes)->push_back(window);
  }
  return TRUE;
}

BOOL CALLBACK AppendStaticText(HWND child, LPARAM text) {
  wchar_t cls[16] = {};
  GetClassNameW(child, cls, static_cast<int>(std::size(cls)));
  if (_wcsicmp(cls, L"Static") == 0) {
    const std::string line = TextOf(child);
    if (!line.empty()) *reinterpret_cast<std::string*>(text) += line;
  }
  return TRUE;
}

[[noreturn]] void FailWithBox(HWND box, DWORD openMs) {
  std::string text;
  EnumChildWindows(box, &AppendStaticText, reinterpret_cast<LPARAM>(&text));
  std::string during;
  if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    during = std::string(" during ") + test->test_suite_name() + "." + test->name();
  }
  std::fflush(stdout);
  DWORD pid = 0;
  GetWindowThreadProcessId(box, &pid);
  std::fprintf(stderr,
               "\n[ BOX LEFT ] a message box of process %04lx stayed open for %lu s%s\n  title: %s\n  text: %s\n",
               pid, openMs / 1000, during.c_str(), TextOf(box).c_str(), text.c_str());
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
    std::vector<HWND> now;
    EnumWindows(&CollectBox, reinterpret_cast<LPARAM>(&now));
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
