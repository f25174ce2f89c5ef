/*
 * Tests the general helpers of core/utils: SHA-256 hex digests against fixed vectors, round trips
 * between UTF-8 and wide text, and GetGameDirectory. Two game-directory tests run a copy of this
 * same executable as a child. main looks for --report-game-directory before handing off to the
 * test runner, and the child writes its directory as UTF-8 to a report file that the parent reads
 * back. The long-path test instead passes GetGameDirectory its own module-name function, so names
 * beyond MAX_PATH are tried without creating them.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/utils/utils.h"
#include "support/test_runner.h"

namespace fs = std::filesystem;
using namespace tarnivelle::utils;

namespace {

TEST(Sha256Hex, KnownVectors) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Every byte counts, including those after a zero byte.
  const std::string withZero("a\0b", 3);
  // A digest is always 64 hex characters, and one that stopped at the zero byte would equal the
  // digest of "a".
  EXPECT_EQ(Sha256Hex(withZero).size(), 64u);
  EXPECT_NE(Sha256Hex(withZero), Sha256Hex("a"));
  EXPECT_EQ(Sha256Hex(std::string(1, '\0')), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

TEST(Utf8, RoundTripsThroughWide) {
  const std::wstring wide = L"C:\\Spiele\\\u0416\u30B2\u30FC\u30E0\\x";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(wide)), wide);
  EXPECT_EQ(WideToUtf8(L""), "");
  // Bytes that are not UTF-8 give an empty wide string rather than a partial one.
  EXPECT_EQ(Utf8ToWide("\xFF\xFE"), L"");  // not UTF-8
}

fs::path ThisExecutable() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

TEST(GameDirectory, IsTheFolderOfTheExecutable) {
  EXPECT_EQ(GetGameDirectory(), ThisExecutable().parent_path());
}

// Runs a copy of this program from `folder` and returns what it reports as
// its game directory.
std::wstring GameDirectoryOfCopyIn(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  const fs::path exe = folder / L"copy.exe";
  fs::copy_file(ThisExecutable(), exe, fs::copy_options::overwrite_existing, error);
  // Failures come back as text in the result, so the test's equality check prints them.
  if (error) return L"<copy failed: " + std::wstring(error.message().begin(), error.message().end()) + L">";
  const fs::path report = fs::temp_directory_path() / L"tarnivelle-gamedir.txt";
  fs::remove(report, error);

  // The executable's path is quoted because the folder may hold spaces. The report path comes last
  // so the child's main sees exactly three arguments.
  std::wstring command = L"\"" + exe.wstring() + L"\" --report-game-directory \"" + report.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return L"<CreateProcess failed>";
  }
  // The wait lasts at most a minute. If the child has not written by then, the report is missing,
  // the result is empty and the comparison fails.
  WaitForSingleObject(process.hProcess, 60000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  std::ifstream in(report, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove_all(folder, error);
  return Utf8ToWide(bytes);
}

TEST(GameDirectory, FolderOutsideTheAnsiCodePage) {
  const fs::path folder = fs::temp_directory_path() / L"tarnivelle-\u0416\u30B2\u30FC\u30E0-\u00E9";
  EXPECT_EQ(GameDirectoryOfCopyIn(folder), folder.wstring());
}

// The system's module-name query, for an executable deeper than MAX_PATH:
// like the real one, it cuts the name to the buffer and returns its size.
std::wstring g_longName;
// When the name plus its terminator does not fit, it copies size - 1 characters, terminates them,
// sets ERROR_INSUFFICIENT_BUFFER and returns size, so the caller has to retry with a larger
// buffer. Otherwise it returns the length without the terminator.
DWORD WINAPI LongModuleName(HMODULE, LPWSTR buffer, DWORD size) {
  const DWORD length = static_cast<DWORD>(g_longName.size());
  if (length >= size) {
    std::copy_n(g_longName.data(), size - 1, buffer);
    buffer[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy_n(g_longName.c_str(), length + 1, buffer);
  return length;
}
// Returning 0 reports failure, and GetGameDirectory then gives an empty path, as the last check
// expects.
DWORD WINAPI FailingModuleName(HMODULE, LPWSTR, DWORD) { return 0; }

TEST(GameDirectory, FolderLongerThanMaxPath) {
  std::wstring folder = L"D:\\Games";
  while (folder.size() <= 3 * MAX_PATH) folder += L"\\abcdefghijklmnopqrstuvwxyz0123456789";
  for (std::size_t extra : {0u, 1u, 2u}) {  // around the buffer sizes tried
    g_longName = folder + L"\\" + std::wstring(8 + extra, L'v') + L".exe";
    EXPECT_EQ(GetGameDirectory(&LongModuleName).wstring(), folder);
  }
  // 9 is the length of \game.exe, so 250 x's plus 9 make 259 characters, which fit a MAX_PATH
  // buffer together with the terminator without any retry.
  g_longName = std::wstring(MAX_PATH - 1 - 9, L'x') + L"\\game.exe";  // exactly MAX_PATH - 1
  EXPECT_EQ(GetGameDirectory(&LongModuleName).wstring(), std::wstring(MAX_PATH - 1 - 9, L'x'));
  EXPECT_EQ(GetGameDirectory(&FailingModuleName), fs::path());
}

}  // namespace

int main(int argc, char** argv) {
  // A copy of this program started by the GameDirectory tests.
  if (argc == 3 && std::string(argv[1]) == "--report-game-directory") {
    // The directory is written as UTF-8 so that characters outside the ANSI code page survive; the
    // parent decodes them with Utf8ToWide.
    std::ofstream(argv[2], std::ios::binary) << WideToUtf8(GetGameDirectory().wstring());
    return 0;
  }
  return tarnivelle::testing::RunAllTests(argc, argv);
}
