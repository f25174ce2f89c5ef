/*
 * Wraps the Windows calls that report what the file system itself sees. It classifies reparse
 * points, converts between plain and long-path forms, lists a folder in one directory search, and
 * describes an open handle by its final path, size and write time. QueryFinalFile opens a path
 * with attribute-only access and passes the handle to DescribeOpenFile. DescribeOpenFile asks
 * GetFinalPathNameByHandleW for the resolved name and falls back to ObjectDosName on
 * ERROR_MORE_DATA. Paths leave here without the long-path prefix.
 */
#include "core/utils/final_path.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace tarnivelle::utils {
namespace fs = std::filesystem;
namespace {

// Reads the calling thread's last error, so it must run straight after the failing call, before
// anything else can reset it.
std::error_code LastError() { return {static_cast<int>(GetLastError()), std::system_category()}; }

constexpr std::wstring_view kUncPrefix = L"\\\\?\\UNC\\";
constexpr std::wstring_view kLongPrefix = L"\\\\?\\";

bool StartsWith(std::wstring_view text, std::wstring_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// An open file's name as the object manager holds it, when that is a DOS
// path ("\??\C:\..." or "\??\UNC\..."), in the long-path form.
std::optional<std::wstring> ObjectDosName(HANDLE handle) {
  using QueryObject = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  // Looked up once on first use; when the export is absent it stays null and every call returns
  // nullopt.
  static const auto query = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (query == nullptr) return std::nullopt;
  struct Name {
    USHORT length;  // in bytes
    USHORT capacity;
    const wchar_t* text;
  };
  constexpr int kObjectNameInformation = 1;
  // Room for the header plus 65538 bytes, more than the 65535 a USHORT byte length can describe,
  // so any name fits in one call.
  std::vector<std::uint8_t> buffer(sizeof(Name) + 2 * 32768 + 2);
  ULONG written = 0;
  if (query(handle, kObjectNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &written) < 0) {
    return std::nullopt;
  }
  Name name;
  std::memcpy(&name, buffer.data(), sizeof name);
  const std::wstring_view text(name.text, name.length / sizeof(wchar_t));
  constexpr std::wstring_view kDosDevices = L"\\??\\";
  if (!StartsWith(text, kDosDevices)) return std::nullopt;
  return std::wstring(kLongPrefix) + std::wstring(text.substr(kDosDevices.size()));
}

// Closes the handle on every return of QueryFinalFile, after DescribeOpenFile has read all it
// needs; INVALID_HANDLE_VALUE is left alone.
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

fs::path LongPathForm(const fs::path& path) {
  const std::wstring& text = path.native();
  if (StartsWith(text, kLongPrefix)) return path;
  // When the buffer is too small, GetFullPathNameW returns the size it needs with the NUL, and the
  // call repeats; a 300-character result first returns 301, then 300 fits.
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) throw fs::filesystem_error("cannot make the path absolute", path, LastError());
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);  // the size it needs, its NUL included
  }
  if (StartsWith(full, L"\\\\.\\")) return full;  // a device: no file path to lengthen
  // "\\server\share\x" becomes "\\?\UNC\server\share\x": the two leading backslashes are replaced,
  // not kept.
  if (StartsWith(full, L"\\\\")) return std::wstring(kUncPrefix) + full.substr(2);
  return std::wstring(kLongPrefix) + full;
}

fs::path WithoutLongPrefix(const fs::path& path) {
  const std::wstring& text = path.native();
  // The UNC prefix is checked first because it also starts with kLongPrefix; the other order would
  // yield "UNC\server\...".
  if (StartsWith(text, kUncPrefix)) return L"\\\\" + text.substr(kUncPrefix.size());
  if (StartsWith(text, kLongPrefix)) return text.substr(kLongPrefix.size());
  return path;
}

bool FolderEntry::IsFolder() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

ReparseKind FolderEntry::Kind() const { return ClassifyReparsePoint(attributes, reparseTag); }

void ForEachFolderEntry(const fs::path& folder, const std::function<void(const FolderEntry&)>& visit) {
  // The search gives each entry's own attributes and, for a reparse point,
  // its tag, without opening the entry or what it leads to.
  WIN32_FIND_DATAW found{};
  // FindExInfoBasic leaves out the short 8.3 names, and the "*" pattern lists every entry.
  const HANDLE search = FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const std::error_code error = LastError();
    if (error.value() == ERROR_FILE_NOT_FOUND) return;  // nothing in it, not even "." (a drive's root)
    throw fs::filesystem_error("cannot read the folder", WithoutLongPrefix(folder), error);
  }
  struct Search {
    HANDLE handle;
    ~Search() { FindClose(handle); }
  } const closer{search};
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // name views found.cFileName, which the next FindNextFileW overwrites, so visit must copy it
    // to keep it; dwReserved0 holds the tag of a reparse point.
    visit(FolderEntry{name, found.dwFileAttributes, found.dwReserved0});
  } while (FindNextFileW(search, &found));
  const std::error_code error = LastError();
  // Only ERROR_NO_MORE_FILES means the listing finished; any other failure of FindNextFileW is
  // thrown.
  if (error.value() != ERROR_NO_MORE_FILES) throw fs::filesystem_error("cannot read the folder", WithoutLongPrefix(folder), error);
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
      // Some systems (Wine) refuse a name longer than MAX_PATH here whatever
      // the buffer; the object's own name, which the query is built on, is
      // the same path.
      std::optional<std::wstring> objectName;
      if (error.value() == ERROR_MORE_DATA) objectName = ObjectDosName(handle);
      if (!objectName) return std::nullopt;
      name = std::move(*objectName);
      // The fallback name counts as success, so the error from the refused call is dropped.
      error.clear();
      break;
    }
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(length);  // the size it needs, its NUL included
  }
  FinalFile result;
  result.path = WithoutLongPrefix(fs::path(std::move(name)));
  // For example, a high word of 1 and a low word of 5 give 4294967301 bytes.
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
  // The relative path is empty when the two share no root and starts with ".." when inner lies
  // outside; "C:\a\b" against "C:\a" gives "b", and "C:\a" against itself gives ".", both within.
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace tarnivelle::utils
