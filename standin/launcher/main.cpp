// A launcher as the game's players have one: hands one join URL to the
// running game through its pipe and says whether the write went through.
//
//   TarnivelleLauncher.exe tarnivelle://server/<guid> [pipe name]
#include <windows.h>

#include <cstdio>
#include <string>

#include "launcher/pipe_send.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fwprintf(stderr, L"usage: TarnivelleLauncher <url> [pipe]\n");
    return 2;
  }
  const std::wstring url = argv[1];
  const std::wstring pipe = argc > 2 ? argv[2] : LR"(\\.\pipe\tarnivelle)";
  const bool sent = standin::launcher::SendPipeMessage(pipe, url, 30000);
  std::wprintf(L"launcher: %ls %ls\n", sent ? L"sent" : L"could not send", url.c_str());
  return sent ? 0 : 1;
}
