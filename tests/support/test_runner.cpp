#include "support/test_runner.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "support/box_watchdog.h"

// Under Wine through the emulator, a program that crashes after any of its
// threads has ended exits with status 0. So the exit status proves nothing:
// the test runner requires Google Test's closing line and fails on the
// markers printed here (see tests/CMakeLists.txt).

namespace tarnivelle::testing {
namespace {

LPTOP_LEVEL_EXCEPTION_FILTER g_earlierFilter = nullptr;

// Written without the C library's stream locks: the crashed thread may hold
// them.
void WriteToStderr(const char* text, int length) {
  DWORD written = 0;
  if (length > 0) WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
  char line[160];
  const int length = std::snprintf(line, sizeof line, "\n[  CRASHED ] exception 0x%08lX at %p in thread %04lx\n",
                                   info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress,
                                   GetCurrentThreadId());
  WriteToStderr(line, length);
  // Wine's debugger hangs on a thread whose stack has overflowed, which
  // would hold the run until its time-out.
  if (info->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
    TerminateProcess(GetCurrentProcess(), EXCEPTION_STACK_OVERFLOW);
  }
  // On to the earlier filter and then Wine's debugger, which prints the
  // backtrace.
  return g_earlierFilter != nullptr ? g_earlierFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

// Ends the process at once, as failed, without the C library's exit: abort()
// and exit() run the libraries' detach code, which takes locks that another
// thread, stopped where it stood, may still hold; the process would then
// never end and the run would wait for its time-out.
[[noreturn]] void EndAsFailed() {
  TerminateProcess(GetCurrentProcess(), 3);
  for (;;) Sleep(INFINITE);
}

[[noreturn]] void ReportTerminate() {
  static const char line[] = "\n[  CRASHED ] std::terminate (an exception left a thread, or a noexcept function)\n";
  WriteToStderr(line, sizeof line - 1);
  EndAsFailed();
}

// abort(), and a failed assert() with it, also after Google Test's closing
// line: in an exit handler or a static destructor. The C library's own
// message goes to the console, where the test runner does not look.
void ReportAbort(int) {
  static const char line[] = "\n[  CRASHED ] abort (a failed assert, or abort called)\n";
  WriteToStderr(line, sizeof line - 1);
  EndAsFailed();
}

}  // namespace

int RunAllTests(int argc, char** argv) {
  g_earlierFilter = SetUnhandledExceptionFilter(&ReportCrash);
  std::set_terminate(&ReportTerminate);
  std::signal(SIGABRT, &ReportAbort);
  ::testing::InitGoogleTest(&argc, argv);
  StartBoxWatchdog();
  const int result = RUN_ALL_TESTS();
  StopBoxWatchdog();
  // The closing line is out before the exit begins, whatever the exit does.
  std::fflush(stdout);
  std::fflush(stderr);
  return result;
}

}  // namespace tarnivelle::testing
