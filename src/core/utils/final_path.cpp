#include "core/utils/final_path.h"

#include <windows.h>

#include <string>

namespace tarnivelle::utils {
namespace fs = std::filesystem;
namespace {

std::error_code LastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

// "\\?\C:\x" becomes "C:\x" and "\\?\UNC\server\share" "\\server\share".
fs::path WithoutLongPrefix(std::wstring text) {
  constexpr std::wstring_view unc = L"\\\\?\\UNC\\";
  constexpr std::wstring_view local = L"\\\\?\\";
  if (text.compare(0, unc.size(), unc) == 0) return L"\\\\" + text.substr(unc.size());
  if (text.compare(0, local.size(), local) == 0) return text.substr(local.size());
  return text;
}

struct Handle {
  HANDLE value;
  ~Handle() {
    if (value != INVALID_HANDLE_VALUE) CloseHandle(value);
  }
};

}  // namespace

ReparseKind ClassifyReparsePoint(std::uint32_t attributes, std::uint32_t tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return ReparseKind::kNone;
  if (tag == 0 || IsReparseTagNameSurrogate(tag)) return ReparseKind::kNameSurrogate;
  return ReparseKind::kOther;
}

ReparseKind ReparseKindOf(const fs::path& path) {
  // A directory search gives the entry's own attributes and, for a reparse
  // point, its tag, without opening the entry or what it leads to.
  WIN32_FIND_DATAW found{};
  const HANDLE search =
      FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) throw fs::filesystem_error("cannot read the attributes", path, LastError());
  FindClose(search);
  return ClassifyReparsePoint(found.dwFileAttributes, found.dwReserved0);
}

std::optional<FinalFile> DescribeOpenFile(void* handle, std::error_code& error) {
  error.clear();
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(handle, &information)) {
    error = LastError();
    return std::nullopt;
  }
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      error = LastError();
      return std::nullopt;
    }
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(length);  // the size it needs, its NUL included
  }
  FinalFile result;
  result.path = WithoutLongPrefix(std::move(name));
  result.size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  result.writeTime = static_cast<std::int64_t>((static_cast<std::uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
                                               information.ftLastWriteTime.dwLowDateTime);
  return result;
}

std::optional<FinalFile> QueryFinalFile(const fs::path& path, std::error_code& error) {
  error.clear();
  // Backup semantics: folders open as well as files.
  const Handle file{CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (file.value == INVALID_HANDLE_VALUE) {
    error = LastError();
    return std::nullopt;
  }
  return DescribeOpenFile(file.value, error);
}

FinalFile QueryFinalFile(const fs::path& path) {
  std::error_code error;
  std::optional<FinalFile> result = QueryFinalFile(path, error);
  if (!result) throw fs::filesystem_error("cannot resolve the final path", path, error);
  return std::move(*result);
}

bool IsWithin(const fs::path& inner, const fs::path& folder) {
  const fs::path relative = inner.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace tarnivelle::utils
