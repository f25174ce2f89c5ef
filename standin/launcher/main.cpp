// A launcher as the game's players have one: hands one join URL to the
// running game through its pipe and says whether the write went through.
//
//   TarnivelleLauncher.exe tarnivelle://server/<guid> [pipe name]
//   TarnivelleLauncher.exe --file=<message file> [pipe name]
//   TarnivelleLauncher.exe --idle=<seconds> [pipe name]
//   TarnivelleLauncher.exe --each=<url file> [--every=<milliseconds>] [pipe name]
//
// With --file the message is the file's bytes exactly (UTF-16LE text as a
// launcher writes it, or anything else), so a message can hold units that
// no command line carries intact. With --idle it is a broken launcher that
// connects, says so, writes nothing and keeps the connection for the given
// seconds. With --each it writes every line of an ASCII text file as a URL
// of its own, one after another, as fast as the game takes them or one
// every so many milliseconds: a storm of joins.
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
    std::fwprintf(stderr,
                  L"usage: TarnivelleLauncher <url> | --file=<message file> | --idle=<seconds> | --each=<url file> "
                  L"[--every=<milliseconds>] [pipe]\n");
    return 2;
  }
  const std::wstring argument = argv[1];
  const std::wstring everyOption = L"--every=";
  const bool paced = argc > 2 && std::wstring(argv[2]).rfind(everyOption, 0) == 0;
  const DWORD every = paced ? static_cast<DWORD>(std::wcstoul(argv[2] + everyOption.size(), nullptr, 10)) : 0;
  const int pipeArgument = paced ? 3 : 2;
  const std::wstring pipe = argc > pipeArgument ? argv[pipeArgument] : LR"(\\.\pipe\tarnivelle)";
  const std::wstring fileOption = L"--file=";
  const std::wstring idleOption = L"--idle=";
  const std::wstring eachOption = L"--each=";
  bool sent = false;
  if (argument.rfind(eachOption, 0) == 0) {
    std::ifstream in(std::filesystem::path(argument.substr(eachOption.size())), std::ios::binary);
    std::size_t lines = 0;
    std::size_t delivered = 0;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      if (lines++ > 0) Sleep(every);
      const std::wstring url(line.begin(), line.end());
      delivered += standin::launcher::SendPipeMessage(pipe, url, 30000) ? 1 : 0;
    }
    std::wprintf(L"launcher: %ls %ls of %ls URLs\n", in.is_open() && delivered == lines ? L"sent" : L"could not send",
                 std::to_wstring(delivered).c_str(), std::to_wstring(lines).c_str());
    return in.is_open() && delivered == lines ? 0 : 1;
  }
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
