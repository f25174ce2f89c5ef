// The forwarding table itself, in this program's own copy of the library code.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "core/proxymgr/exports.h"
#include "core/proxymgr/proxymgr.h"

using tarnivelle::proxy::kExportCount;
using tarnivelle::proxy::kExportNames;

namespace {

constexpr std::size_t kSizeW = 7;         // GetFileVersionInfoSizeW
constexpr std::size_t kQueryValueW = 16;  // VerQueryValueW

using SizeW = DWORD(WINAPI*)(LPCWSTR, LPDWORD);

// Folder queries for the system-folder choice.
const wchar_t* g_wow64Text = L"";
UINT g_wow64Result = 0;
UINT WINAPI FakeWow64(LPWSTR buffer, UINT size) {
  wcsncpy(buffer, g_wow64Text, size);
  return g_wow64Result;
}
UINT WINAPI FakeSystem(LPWSTR buffer, UINT size) {
  wcsncpy(buffer, L"C:\\windows\\system32", size);
  return 19;
}

TEST(SystemLibraryPath, PrefersTheWow64FolderAndFallsBack) {
  struct Case {
    const wchar_t* wow64Text;
    UINT wow64Result;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"C:\\windows\\syswow64", 19, L"C:\\windows\\syswow64\\version.dll"},  // 64-bit system
      {L"", 0, L"C:\\windows\\system32\\version.dll"},                       // call fails
      {L"", 5, L"C:\\windows\\system32\\version.dll"},                       // empty text
  };
  for (const Case& c : cases) {
    g_wow64Text = c.wow64Text;
    g_wow64Result = c.wow64Result;
    EXPECT_EQ(proxymgr::SystemLibraryPath(&FakeWow64, &FakeSystem), c.expected);
  }
}

TEST(SystemLibraryPath, ThisPrefixHasNoWow64FolderSoItIsTheSystemFolder) {
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(proxymgr::SystemLibraryPath(), std::wstring(system) + L"\\version.dll");
}

TEST(ForwardTable, InitializeFillsAndReleaseEmpties) {
  proxymgr manager;
  ASSERT_TRUE(manager.initialize());
  ASSERT_NE(manager.module(), nullptr);
  for (std::size_t i = 0; i < kExportCount; ++i) {
    SCOPED_TRACE(kExportNames[i]);
    void* expected = reinterpret_cast<void*>(GetProcAddress(manager.module(), kExportNames[i]));
    EXPECT_EQ(tarnivelle_forward_table[i], expected != nullptr ? expected : tarnivelle_resolver_stubs[i]);
  }
  manager.release();
  EXPECT_EQ(manager.module(), nullptr);
  for (std::size_t i = 0; i < kExportCount; ++i) {
    EXPECT_EQ(tarnivelle_forward_table[i], tarnivelle_resolver_stubs[i]) << kExportNames[i];
  }
}

TEST(ForwardTable, ConcurrentFirstCallsThroughAnEmptySlotAllGetTheSystemResult) {
  proxymgr manager;
  manager.release();
  ASSERT_EQ(tarnivelle_forward_table[kSizeW], tarnivelle_resolver_stubs[kSizeW]);

  wchar_t file[MAX_PATH];
  GetSystemDirectoryW(file, MAX_PATH);
  wcscat(file, L"\\kernel32.dll");
  HMODULE system = LoadLibraryW(proxymgr::SystemLibraryPath().c_str());
  const DWORD expected =
      reinterpret_cast<SizeW>(reinterpret_cast<void*>(GetProcAddress(system, "GetFileVersionInfoSizeW")))(file,
                                                                                                         nullptr);
  ASSERT_GT(expected, 0u);

  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int n = 0; n < 20; ++n) {
        // Read the slot each time, as the export's jump does.
        auto call = reinterpret_cast<SizeW>(tarnivelle_forward_table[kSizeW]);
        if (call(file, nullptr) != expected) ++wrong;
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  // The first call remembered the function.
  EXPECT_NE(tarnivelle_forward_table[kSizeW], tarnivelle_resolver_stubs[kSizeW]);
  manager.release();
  FreeLibrary(system);
}

TEST(ForwardTable, AMissingFunctionFailsCleanlyAndKeepsTheStackBalanced) {
  using QueryW = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
  auto missing = reinterpret_cast<QueryW>(tarnivelle_missing_stubs[kQueryValueW]);
  // A wrong stdcall argument count would drift the stack on every call.
  for (int n = 0; n < 1000; ++n) {
    SetLastError(0);
    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_FALSE(missing(nullptr, L"\\", &value, &length));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  }
  using InstallA = DWORD(WINAPI*)(DWORD, LPSTR, LPSTR, LPSTR, LPSTR, LPSTR, LPSTR, PUINT);
  auto install = reinterpret_cast<InstallA>(tarnivelle_missing_stubs[11]);
  EXPECT_NE(install(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0u)
      << "VerInstallFile must not report success";
}

}  // namespace
