#include "main/game_run.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>

#include "core/utils/utils.h"
#include "logmgr/log_files.h"

namespace tarnivelle::testing {
namespace {

constexpr DWORD kGameTimeoutMs = 120000;

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

GameRun RunGame(const std::string& folderName, const std::optional<std::string>& settings) {
  return RunGame(folderName, settings, TARNIVELLE_VERSION_DLL);
}

GameRun RunGame(const std::string& folderName, const std::optional<std::string>& settings, const char* library) {
  namespace fs = std::filesystem;
  const fs::path folder = utils::GetGameDirectory() / utils::Utf8ToWide(folderName);
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const char* file : {TARNIVELLE_GAME_EXE, TARNIVELLE_SERVICE_DLL, library}) {
    const fs::path built(file);
    fs::copy_file(built, folder / built.filename());
  }
  if (settings) {
    fs::create_directories(folder / "tarnivelle" / "config");
    std::ofstream(folder / "tarnivelle" / "config" / "settings.ini", std::ios::binary) << *settings;
  }

  // The game must take our version.dll from its folder, not Wine's own.
  SetEnvironmentVariableW(L"WINEDLLOVERRIDES", L"version=n,b");
  std::wstring commandLine = L"\"" + (folder / "VantorGame.exe").wstring() + L"\" -frames=3";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  GameRun run;
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.wstring().c_str(),
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start the game: " << GetLastError();
    return run;
  }
  if (WaitForSingleObject(process.hProcess, kGameTimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    ADD_FAILURE() << "the game did not end";
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  run.exitCode = exitCode;
  run.processId = process.dwProcessId;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(folder / "tarnivelle" / "logs")) logs.push_back(entry.path());
  std::sort(logs.begin(), logs.end());
  for (const auto& log : logs) {
    const std::string bytes = ReadAll(log);
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
      run.messages.push_back(MessageOf(bytes.substr(start, end - start)));
    }
  }
  return run;
}

}  // namespace tarnivelle::testing
