// Prints the results of three version.dll functions called through this
// program's imports (our version.dll, found next to the program) beside the
// same calls made straight into the system's library. Exit code 0 when every
// pair agrees.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Where this program's call of an imported function really lands: the
// linker's import stub is "jmp [import slot]", so follow it.
inline const void* ImportTarget(const void* function) {
  // If the first two bytes are the stub's opcode, the operand after them is read as the slot's
  // address and the slot's content is returned. Otherwise the address is taken to be the function
  // itself.
  auto bytes = static_cast<const unsigned char*>(function);
  if (bytes[0] == 0xFF && bytes[1] == 0x25) return **reinterpret_cast<const void* const* const*>(bytes + 2);
  return function;
}

// Counts the disagreeing rows and a differing language-name text; main's exit code is 0 only while
// this stays 0.
int g_mismatches = 0;

void Row(const char* what, unsigned long ours, unsigned long system) {
  std::printf("%-40s forwarded=%-10lu system=%-10lu %s\n", what, ours, system, ours == system ? "same" : "DIFFERENT");
  if (ours != system) ++g_mismatches;
}

}  // namespace

int main() {
  wchar_t folder[MAX_PATH];
  GetSystemDirectoryW(folder, MAX_PATH);
  const std::wstring systemPath = std::wstring(folder) + L"\\version.dll";
  // Both libraries read their version data from kernel32.dll in the system folder.
  const std::wstring file = std::wstring(folder) + L"\\kernel32.dll";

  // The library this program's imports were bound to.
  HMODULE ours = nullptr;
  // FROM_ADDRESS returns the module that contains the jump target. UNCHANGED_REFCOUNT leaves that
  // module's load count alone, so nothing has to be freed.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCWSTR>(ImportTarget(reinterpret_cast<const void*>(&GetFileVersionInfoSizeW))), &ours);
  HMODULE system = LoadLibraryW(systemPath.c_str());
  wchar_t oursPath[MAX_PATH] = L"?";
  GetModuleFileNameW(ours, oursPath, MAX_PATH);
  std::printf("version.dll in use: %ls\nsystem library:     %ls\n\n", oursPath, systemPath.c_str());
  // If the import landed in the system library itself, the forwarding library is not the one
  // loaded and there is nothing to compare.
  if (system == nullptr || ours == nullptr || ours == system) {
    std::printf("the forwarding library is not the one in use\n");
    return 1;
  }

  using SizeW = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
  using InfoW = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using LanguageA = DWORD(WINAPI*)(DWORD, LPSTR, DWORD);
  // Each GetProcAddress result is cast through void* because it cannot be cast directly to an
  // unrelated function-pointer type.
  auto sysSize = reinterpret_cast<SizeW>(reinterpret_cast<void*>(GetProcAddress(system, "GetFileVersionInfoSizeW")));
  auto sysInfo = reinterpret_cast<InfoW>(reinterpret_cast<void*>(GetProcAddress(system, "GetFileVersionInfoW")));
  auto sysLang = reinterpret_cast<LanguageA>(reinterpret_cast<void*>(GetProcAddress(system, "VerLanguageNameA")));

  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), nullptr);
  Row("GetFileVersionInfoSizeW(kernel32.dll)", size, sysSize(file.c_str(), nullptr));

  // The last error is cleared before each call so that each of the two codes compared comes from
  // its own call alone.
  SetLastError(0);
  const DWORD missing = GetFileVersionInfoSizeW(L"C:\\no\\such.dll", nullptr);
  const DWORD missingError = GetLastError();
  SetLastError(0);
  const DWORD sysMissing = sysSize(L"C:\\no\\such.dll", nullptr);
  Row("GetFileVersionInfoSizeW(missing file)", missing, sysMissing);
  Row("  last error", missingError, GetLastError());

  // Both buffers take the size our library reported; if that size differed from the system's, the
  // row above has already counted it.
  std::string a(size, '\0'), b(size, '\0');
  const BOOL okOurs = GetFileVersionInfoW(file.c_str(), 0, size, a.data());
  const BOOL okSystem = sysInfo(file.c_str(), 0, size, b.data());
  Row("GetFileVersionInfoW(kernel32.dll)", okOurs, okSystem);
  // The whole blocks are compared byte for byte, beyond the two success flags.
  Row("  blocks identical (1 = yes)", a == b, 1);

  char nameOurs[64] = {}, nameSystem[64] = {};
  Row("VerLanguageNameA(0x0409)", VerLanguageNameA(0x0409, nameOurs, sizeof nameOurs),
      sysLang(0x0409, nameSystem, sizeof nameSystem));
  std::printf("%-40s forwarded=\"%s\" system=\"%s\"\n", "  text", nameOurs, nameSystem);
  // The names are compared as text as well, since equal return values (the lengths copied) could
  // hide different strings.
  if (std::strcmp(nameOurs, nameSystem) != 0) ++g_mismatches;

  std::printf("\n%s\n", g_mismatches == 0 ? "all forwarded results equal the system's" : "MISMATCH");
  return g_mismatches == 0 ? 0 : 1;
}
