/*
 * Starts a copy of the laid-out game folder as a separate process and turns what it leaves behind
 * into a GameRun. RunGame first removes the old copy, copies the folder again, writes or removes
 * the settings and may swap in another version.dll. It then runs the game with a time limit and
 * reads every log file under tarnivelle/logs. Each CRLF-ended line is split into its message,
 * through MessageOf, and its level, through LevelOf, and the two lists stay the same length.
 */
#include "main/game_run.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>

#include "core/utils/utils.h"
#include "logmgr/log_files.h"
#include "support/patience.h"

namespace tarnivelle::testing {
namespace {

// Binary mode keeps the carriage returns that the line splitting below looks for.
std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The level field of a log line (the second, padded with blanks).
std::string LevelOf(const std::string& line) {
  const std::size_t start = line.find(" || ");
  if (start == std::string::npos) return {};
  const std::size_t end = line.find(" || ", start + 4);
  std::string level = line.substr(start + 4, end == std::string::npos ? std::string::npos : end - start - 4);
  // Trims the padding: "info    " becomes "info". A field made only of blanks gives npos + 1 = 0,
  // which empties the string.
  level.erase(level.find_last_not_of(' ') + 1);
  return level;
}

// Removes a folder and everything in it (std::filesystem's remove_all
// gives up on some folders deeper than MAX_PATH here).
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring path = folder + L"\\" + name;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      RemoveTree(path);
    } else {
      DeleteFileW(path.c_str());
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

std::filesystem::path GameBinaries(const std::string& folder) {
  // The UTF-8 name is widened, so folders named in any script come out as the right path.
  return utils::GetGameDirectory() / utils::Utf8ToWide(folder) / "Binaries" / "Win32";
}

GameRun RunGame(const std::string& folderName, const std::optional<std::string>& settings) {
  return RunGame(folderName, settings, nullptr);
}

GameRun RunGame(const std::string& folderName, const std::optional<std::string>& settings, const char* library) {
  namespace fs = std::filesystem;
  GameRun run;
  const fs::path laidOut(LaidOutGameFolder());
  // Without the laid-out folder the test fails and gets an empty run whose exit code is 0.
  if (!fs::exists(laidOut / "Binaries" / "Win32" / "VantorGame.exe")) {
    ADD_FAILURE() << "no game folder at " << laidOut.string() << ": ctest lays it out (test_main_game_folder)";
    return run;
  }
  // Named in the extended form, so that a folder whose files lie deeper
  // than MAX_PATH is still copied and removed whole.
  const fs::path game = L"\\\\?\\" + (utils::GetGameDirectory() / utils::Utf8ToWide(folderName)).wstring();
  // fs::copy without overwrite options fails on files that already exist, so any copy left by an
  // earlier run goes first.
  RemoveTree(game.wstring());
  fs::copy(laidOut, game, fs::copy_options::recursive);
  const fs::path folder = GameBinaries(folderName);
  const fs::path settingsFile = folder / "tarnivelle" / "config" / "settings.ini";
  if (settings) {
    // Binary mode writes the settings byte for byte, keeping the CRLF line ends that the tests
    // give.
    std::ofstream(settingsFile, std::ios::binary | std::ios::trunc) << *settings;
  } else {
    fs::remove(settingsFile);
  }
  if (library != nullptr) {
    fs::remove(folder / "version.dll");  // this library's overwrite_existing refuses an existing file
    fs::copy_file(library, folder / "version.dll");
  }

  // The game must take our version.dll from its folder, not Wine's own.
  SetEnvironmentVariableW(L"WINEDLLOVERRIDES", L"version=n,b");
  std::wstring commandLine = L"\"" + (folder / "VantorGame.exe").wstring() + L"\" -frames=3";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.wstring().c_str(),
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start the game: " << GetLastError();
    return run;
  }
  // On timeout the game is ended with exit code 1 and the test is marked failed, but the logs are
  // still read.
  if (WaitForSingleObject(process.hProcess, kPatienceMs) != WAIT_OBJECT_0) {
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
  // Sorted paths put log files named by date and time in the order they were started, so earlier
  // runs' messages come first.
  std::sort(logs.begin(), logs.end());
  for (const auto& log : logs) {
    const std::string bytes = ReadAll(log);
    std::size_t start = 0;
    // Only text ended by CRLF counts as a line; a last line cut off without one is not collected.
    for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = bytes.substr(start, end - start);
      run.messages.push_back(MessageOf(line));
      run.levels.push_back(LevelOf(line));
    }
  }
  return run;
}

}  // namespace tarnivelle::testing
