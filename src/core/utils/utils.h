#pragma once
// Small helpers shared across the library.
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/utils/text.h"

namespace tarnivelle::utils {

// The folder that holds the process's executable, or the empty path when
// the system cannot tell. Taken from the wide-character module path, so an
// install folder outside the ANSI code page or deeper than MAX_PATH works.
// The module-name query is a parameter so that truncation can be exercised.
using ModuleNameQuery = DWORD(WINAPI*)(HMODULE, LPWSTR, DWORD);
std::filesystem::path GetGameDirectory(ModuleNameQuery query = &GetModuleFileNameW);

// SHA-256 of every byte of `data` as 64 lowercase hexadecimal digits, or the
// empty string when the digest cannot be computed.
std::string Sha256Hex(const std::string& data);

// UTF-16 to UTF-8 and back (Windows' own conversion; invalid input gives "").
std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

// The system's text for an error code (GetLastError), without its line end;
// "error <code>" when the system has none.
std::string SystemErrorText(DWORD code);

}  // namespace tarnivelle::utils
