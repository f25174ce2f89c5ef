// The exports of our version.dll, called through this program's import table
// as the game calls them, against the system library called directly.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/proxymgr/exports.h"
#include "core/proxymgr/proxymgr.h"

namespace {

// Where this program's call of an imported function really lands: the
// linker's import stub is "jmp [import slot]", so follow it.
inline const void* ImportTarget(const void* function) {
  // Only the FF 25 opcode is checked; the double dereference reads the four bytes after it as the
  // slot's absolute address, as a 32-bit build encodes it, and then reads the target from that
  // slot.
  auto bytes = static_cast<const unsigned char*>(function);
  if (bytes[0] == 0xFF && bytes[1] == 0x25) return **reinterpret_cast<const void* const* const*>(bytes + 2);
  // Any other first bytes mean the pointer already is the function, so it is returned unchanged.
  return function;
}

// The library this program's import of GetFileVersionInfoSizeW was bound to.
HMODULE OurLibrary() {
  HMODULE module = nullptr;
  // FROM_ADDRESS looks up the module that contains the address, and UNCHANGED_REFCOUNT takes no
  // reference the test would have to free; module stays null if no module holds the address.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCWSTR>(ImportTarget(reinterpret_cast<const void*>(&GetFileVersionInfoSizeW))), &module);
  return module;
}

HMODULE SystemLibrary() {
  // Loaded once by the full path SystemLibraryPath gives, so the test can compare this handle
  // against the one the program's import was bound to.
  static HMODULE module = LoadLibraryW(proxymgr::SystemLibraryPath().c_str());
  return module;
}

template <typename F>
F SystemFunction(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(SystemLibrary(), name)));
}

std::wstring ModuleFolder(HMODULE module) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(module, path, MAX_PATH);
  std::wstring s(path);
  // Drops everything after the last backslash; with a null handle GetModuleFileNameW gives the
  // program's own path, so the assertion compares folders.
  return s.substr(0, s.find_last_of(L'\\'));
}

// A file that surely carries version information.
std::wstring VersionedFile() {
  wchar_t folder[MAX_PATH];
  GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder) + L"\\kernel32.dll";
}

TEST(Forwarding, OurLibraryIsTheOneLoadedFromTheProgramFolder) {
  ASSERT_NE(OurLibrary(), nullptr);
  ASSERT_NE(SystemLibrary(), nullptr);
  EXPECT_NE(OurLibrary(), SystemLibrary());
  EXPECT_EQ(ModuleFolder(OurLibrary()), ModuleFolder(nullptr));
}

TEST(Forwarding, EveryNameAndOrdinalResolvesToABareJump) {
  for (std::size_t i = 0; i < tarnivelle::proxy::kExportCount; ++i) {
    const char* name = tarnivelle::proxy::kExportNames[i];
    SCOPED_TRACE(name);
    // Ordinals start at 1 in table order: index i is exported as ordinal i + 1, and name and
    // ordinal must reach the same address.
    auto byName = reinterpret_cast<const unsigned char*>(GetProcAddress(OurLibrary(), name));
    auto byOrdinal = reinterpret_cast<const unsigned char*>(
        GetProcAddress(OurLibrary(), MAKEINTRESOURCEA(static_cast<WORD>(i + 1))));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName, byOrdinal);
    // jmp dword ptr [slot]: no prologue of our own.
    EXPECT_EQ(byName[0], 0xFF);
    EXPECT_EQ(byName[1], 0x25);
  }
  // No export exists past the table, so ordinal 18 must give null.
  EXPECT_EQ(GetProcAddress(OurLibrary(), MAKEINTRESOURCEA(18)), nullptr);
}

TEST(Forwarding, SizeAndLastErrorMatchTheSystem) {
  using SizeW = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  auto systemSize = SystemFunction<SizeW>("GetFileVersionInfoSizeW");
  ASSERT_NE(systemSize, nullptr);

  // One file with version data and one missing file; the handle starts at 7 and the error at
  // 0xDEAD for both calls, so a value left unwritten or written differently shows up.
  for (const std::wstring& file : {VersionedFile(), std::wstring(L"C:\\no\\such\\file.dll")}) {
    DWORD handleOurs = 7, handleSystem = 7;
    SetLastError(0xDEAD);
    const DWORD ours = GetFileVersionInfoSizeW(file.c_str(), &handleOurs);
    const DWORD errorOurs = GetLastError();
    SetLastError(0xDEAD);
    const DWORD system = systemSize(file.c_str(), &handleSystem);
    const DWORD errorSystem = GetLastError();
    EXPECT_EQ(ours, system);
    EXPECT_EQ(handleOurs, handleSystem);
    EXPECT_EQ(errorOurs, errorSystem);
  }
  // A null handle pointer is accepted on the failing path, and the last error is still set.
  EXPECT_EQ(GetFileVersionInfoSizeW(L"C:\\no\\such\\file.dll", nullptr), 0u);
  EXPECT_NE(GetLastError(), 0u);
}

TEST(Forwarding, InfoAndQueryMatchTheSystem) {
  using InfoW = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using QueryW = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
  const std::wstring file = VersionedFile();
  // A null handle pointer, since only the size is wanted here.
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), nullptr);
  ASSERT_GT(size, 0u);

  // Both buffers have the reported size, so the equality compares the whole blocks byte for byte.
  std::vector<unsigned char> ours(size), system(size);
  ASSERT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, ours.data()));
  ASSERT_TRUE(SystemFunction<InfoW>("GetFileVersionInfoW")(file.c_str(), 0, size, system.data()));
  EXPECT_EQ(ours, system);

  VS_FIXEDFILEINFO* fixedOurs = nullptr;
  VS_FIXEDFILEINFO* fixedSystem = nullptr;
  UINT lengthOurs = 0, lengthSystem = 0;
  // The root query "\\" returns the fixed file info block; its signature must be the standard
  // VS_FIXEDFILEINFO value.
  ASSERT_TRUE(VerQueryValueW(ours.data(), L"\\", reinterpret_cast<LPVOID*>(&fixedOurs), &lengthOurs));
  ASSERT_TRUE(SystemFunction<QueryW>("VerQueryValueW")(system.data(), L"\\",
                                                       reinterpret_cast<LPVOID*>(&fixedSystem), &lengthSystem));
  EXPECT_EQ(lengthOurs, lengthSystem);
  EXPECT_EQ(fixedOurs->dwFileVersionMS, fixedSystem->dwFileVersionMS);
  EXPECT_EQ(fixedOurs->dwFileVersionLS, fixedSystem->dwFileVersionLS);
  EXPECT_EQ(fixedOurs->dwSignature, 0xFEEF04BDu);
}

TEST(Forwarding, LanguageNameMatchesTheSystem) {
  using LanguageA = DWORD(WINAPI*)(DWORD, LPSTR, DWORD);
  auto systemName = SystemFunction<LanguageA>("VerLanguageNameA");
  // For each language id, including 0xFFFF, both the returned length and the text must equal the
  // system's.
  for (DWORD language : {0x0409u, 0x0407u, 0x0411u, 0xFFFFu}) {
    char ours[128] = {}, system[128] = {};
    EXPECT_EQ(VerLanguageNameA(language, ours, sizeof ours), systemName(language, system, sizeof system));
    EXPECT_STREQ(ours, system);
  }
}

}  // namespace
