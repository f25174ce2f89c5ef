// A launcher as the game's players have one: hands one join URL to the
// running game through its pipe and says whether the write went through.
//
//   TarnivelleLauncher.exe tarnivelle://server/<guid> [pipe name]
//   TarnivelleLauncher.exe --file=<message file> [pipe name]
//   TarnivelleLauncher.exe --idle=<seconds> [pipe name]
//
// With --file the message is the file's bytes exactly (UTF-16LE text as a
// launcher writes it, or anything else), so a message can hold units that
// no command line carries intact. With --idle it is a broken launcher that
// connects, says so, writes nothing and keeps the connection for the given
// seconds.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "launcher/pipe_send.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fwprintf(stderr, L"usage: TarnivelleLauncher <url> | --file=<message file> | --idle=<seconds> [pipe]\n");
    return 2;
  }
  const std::wstring argument = argv[1];
  const std::wstring pipe = argc > 2 ? argv[2] : LR"(\\.\pipe\tarnivelle)";
  const std::wstring fileOption = L"--file=";
  const std::wstring idleOption = L"--idle=";
  bool sent = false;
  if (argument.rfind(idleOption, 0) == 0) {
    HANDLE held = standin::launcher::ConnectPipe(pipe, 30000);
    if (held == INVALID_HANDLE_VALUE) {
      std::wprintf(L"launcher: could not connect\n");
      return 1;
    }
    std::wprintf(L"launcher: connected, writing nothing\n");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::wcstoul(argument.c_str() + idleOption.size(), nullptr, 10) * 1000));
    CloseHandle(held);
    return 0;
  }
  if (argument.rfind(fileOption, 0) == 0) {
    std::ifstream in(std::filesystem::path(argument.substr(fileOption.size())), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sent = in.is_open() &&
           standin::launcher::SendPipeMessage(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), 30000);
    std::wprintf(L"launcher: %ls %ls bytes of %ls\n", sent ? L"sent" : L"could not send",
                 std::to_wstring(bytes.size()).c_str(),
                 argument.c_str() + fileOption.size());
  } else {
    sent = standin::launcher::SendPipeMessage(pipe, argument, 30000);
    std::wprintf(L"launcher: %ls %ls\n", sent ? L"sent" : L"could not send", argument.c_str());
  }
  return sent ? 0 : 1;
}
