// The forwarding table itself, in this program's own copy of the library code.
#include <windows.h>
#include <winver.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "core/proxymgr/exports.h"
#include "core/proxymgr/proxymgr.h"

using tarnivelle::proxy::kExportCount;
using tarnivelle::proxy::kExportNames;

// From its use here, the helper calls function with count 32-bit arguments taken from arguments,
// returns the result, and stores in popped the number of stack bytes the callee removed.
extern "C" DWORD CallCountingPops(const void* function, const std::uint32_t* arguments, std::uint32_t count,
                                  std::int32_t* popped);

namespace {

// The index of GetFileVersionInfoSizeW in kExportNames and in the forward table.
constexpr std::size_t kSizeW = 7;  // GetFileVersionInfoSizeW

using SizeW = DWORD(WINAPI*)(LPCWSTR, LPDWORD);

// Folder queries for the system-folder choice.
const wchar_t* g_wow64Text = L"";
// FakeWow64 hands back this text and this result; each case sets both before calling
// SystemLibraryPath.
UINT g_wow64Result = 0;
UINT WINAPI FakeWow64(LPWSTR buffer, UINT size) {
  // wcsncpy copies at most size characters into the caller's buffer, the same buffer-and-size
  // shape the real folder queries take.
  wcsncpy(buffer, g_wow64Text, size);
  return g_wow64Result;
}
UINT WINAPI FakeSystem(LPWSTR buffer, UINT size) {
  wcsncpy(buffer, L"C:\\windows\\system32", size);
  // 19 is the length of the text copied, with no terminator counted.
  return 19;
}

TEST(SystemLibraryPath, PrefersTheWow64FolderAndFallsBack) {
  struct Case {
    const wchar_t* wow64Text;
    UINT wow64Result;
    const wchar_t* expected;
  };
  // The WOW64 folder is used only when its query returns nonzero and its text is non-empty; a zero
  // return or empty text falls back to the system folder, and version.dll is appended in every
  // case.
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
  // With no arguments the real folder queries are used, and in this process they must yield the
  // system folder.
  EXPECT_EQ(proxymgr::SystemLibraryPath(), std::wstring(system) + L"\\version.dll");
}

TEST(ForwardTable, InitializeFillsAndReleaseEmpties) {
  proxymgr manager;
  // initialize loads the system library and fills each slot with the matching export, or with the
  // resolver stub where GetProcAddress finds none.
  ASSERT_TRUE(manager.initialize());
  ASSERT_NE(manager.module(), nullptr);
  for (std::size_t i = 0; i < kExportCount; ++i) {
    SCOPED_TRACE(kExportNames[i]);
    void* expected = reinterpret_cast<void*>(GetProcAddress(manager.module(), kExportNames[i]));
    EXPECT_EQ(tarnivelle_forward_table[i], expected != nullptr ? expected : tarnivelle_resolver_stubs[i]);
  }
  // release clears the module and puts every resolver stub back, so no slot still points into the
  // unloaded library.
  manager.release();
  EXPECT_EQ(manager.module(), nullptr);
  for (std::size_t i = 0; i < kExportCount; ++i) {
    EXPECT_EQ(tarnivelle_forward_table[i], tarnivelle_resolver_stubs[i]) << kExportNames[i];
  }
}

TEST(ForwardTable, ConcurrentFirstCallsThroughAnEmptySlotAllGetTheSystemResult) {
  proxymgr manager;
  // A fresh manager released without initialize, so slot 7 holds its resolver stub and the first
  // call through it must resolve.
  manager.release();
  ASSERT_EQ(tarnivelle_forward_table[kSizeW], tarnivelle_resolver_stubs[kSizeW]);

  wchar_t file[MAX_PATH];
  GetSystemDirectoryW(file, MAX_PATH);
  wcscat(file, L"\\kernel32.dll");
  // Loaded separately, so the expected result does not depend on the forward table.
  HMODULE system = LoadLibraryW(proxymgr::SystemLibraryPath().c_str());
  const DWORD expected =
      reinterpret_cast<SizeW>(reinterpret_cast<void*>(GetProcAddress(system, "GetFileVersionInfoSizeW")))(file,
                                                                                                         nullptr);
  ASSERT_GT(expected, 0u);

  // Four threads spin on go so their first calls hit the empty slot together; each makes 20 calls
  // and counts every result that differs from the system's.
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
  // Empties the table again so later tests start from resolver stubs; FreeLibrary drops only this
  // test's own reference.
  manager.release();
  FreeLibrary(system);
}

// Argument bytes a stdcall function removes, from its declared prototype.
template <class F>
struct Stdcall;
template <class R, class... A>
struct Stdcall<R(WINAPI*)(A...)> {
  // Each argument rounds up to a whole four-byte stack slot, so sizes 1, 2 and 4 all count 4 and
  // size 8 stays 8; the fold adds them, and two pointers give 8 bytes.
  static constexpr std::int32_t kArgumentBytes = (0 + ... + static_cast<std::int32_t>((sizeof(A) + 3) & ~3u));
};
template <auto function>
constexpr std::int32_t kArgumentBytes = Stdcall<decltype(function)>::kArgumentBytes;

// Each stand-in for a function the system library lacks fails the call the
// way that function reports failure and removes exactly its arguments.
TEST(ForwardTable, EachMissingFunctionFailsAsDocumentedAndKeepsTheStackBalanced) {
  struct Case {
    std::int32_t argumentBytes;
    DWORD failure;
  };
  // The array is indexed like kExportNames, so its entries must stay in that table's order.
  const Case cases[kExportCount] = {
      {kArgumentBytes<&GetFileVersionInfoA>, FALSE},
      {16, FALSE},  // GetFileVersionInfoByHandle: four arguments, in no header
      {kArgumentBytes<&GetFileVersionInfoExA>, FALSE},
      {kArgumentBytes<&GetFileVersionInfoExW>, FALSE},
      {kArgumentBytes<&GetFileVersionInfoSizeA>, 0},
      {kArgumentBytes<&GetFileVersionInfoSizeExA>, 0},
      {kArgumentBytes<&GetFileVersionInfoSizeExW>, 0},
      {kArgumentBytes<&GetFileVersionInfoSizeW>, 0},
      {kArgumentBytes<&GetFileVersionInfoW>, FALSE},
      // Status flags, where 0 means "install here"; in use means "do not".
      {kArgumentBytes<&VerFindFileA>, VFF_FILEINUSE},
      {kArgumentBytes<&VerFindFileW>, VFF_FILEINUSE},
      {kArgumentBytes<&VerInstallFileA>, VIF_CANNOTREADSRC},
      {kArgumentBytes<&VerInstallFileW>, VIF_CANNOTREADSRC},
      {kArgumentBytes<&VerLanguageNameA>, 0},
      {kArgumentBytes<&VerLanguageNameW>, 0},
      {kArgumentBytes<&VerQueryValueA>, FALSE},
      {kArgumentBytes<&VerQueryValueW>, FALSE},
  };
  // Eight zero words cover the longest argument list here, and only argumentBytes / 4 of them are
  // passed to each call.
  const std::uint32_t arguments[8] = {};
  for (std::size_t i = 0; i < kExportCount; ++i) {
    SCOPED_TRACE(kExportNames[i]);
    // Cleared first, so the ERROR_PROC_NOT_FOUND check proves the stub itself set the error.
    SetLastError(0);
    // -1 marks the count as not yet written by the helper.
    std::int32_t popped = -1;
    const DWORD result = CallCountingPops(tarnivelle_missing_stubs[i], arguments,
                                          static_cast<std::uint32_t>(cases[i].argumentBytes / 4), &popped);
    const DWORD error = GetLastError();
    EXPECT_EQ(result, cases[i].failure);
    // popped equal to argumentBytes means the stub removed exactly its own arguments, as a stdcall
    // callee must, leaving the caller's stack balanced.
    EXPECT_EQ(popped, cases[i].argumentBytes);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  }
}

}  // namespace
