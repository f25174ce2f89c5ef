#include "core/proxymgr/proxymgr.h"

#include <cwchar>
#include <winver.h>

#include "core/logmgr/log.h"
#include "core/proxymgr/exports.h"
#include "core/utils/utils.h"

using tarnivelle::proxy::kExportCount;
using tarnivelle::proxy::kExportNames;

proxymgr proxymgr::instance;

std::wstring proxymgr::SystemLibraryPath(FolderQuery wow64Folder, FolderQuery systemFolder) {
  wchar_t buffer[MAX_PATH] = {};
  UINT length = wow64Folder(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH || buffer[0] == L'\0') {
    buffer[0] = L'\0';
    length = systemFolder(buffer, MAX_PATH);
    if (length >= MAX_PATH) buffer[0] = L'\0';
  }
  // Appending is bounded by the buffer, as the system's own path limit is.
  wcsncat(buffer, L"\\version.dll", MAX_PATH - wcslen(buffer) - 1);
  return buffer;
}

bool proxymgr::initialize() {
  LOG_DEBUG("Initializing the version.dll proxy..");
  const std::wstring path = SystemLibraryPath();
  LOG_TRACE("Native version.dll at {}", tarnivelle::utils::WideToUtf8(path));

  module_ = LoadLibraryW(path.c_str());
  if (module_ == nullptr) return false;

  for (std::size_t i = 0; i < kExportCount; ++i) {
    void* function = reinterpret_cast<void*>(GetProcAddress(module_, kExportNames[i]));
    // A name the system library lacks keeps its slot empty.
    InterlockedExchangePointer(&tarnivelle_forward_table[i],
                               function != nullptr ? function : tarnivelle_resolver_stubs[i]);
  }
  LOG_DEBUG("Proxy initialized correctly");
  return true;
}

void proxymgr::release() {
  for (std::size_t i = 0; i < kExportCount; ++i) {
    InterlockedExchangePointer(&tarnivelle_forward_table[i], tarnivelle_resolver_stubs[i]);
  }
  if (module_ != nullptr) FreeLibrary(module_);
  module_ = nullptr;
}

namespace {

// The system library as loaded for calls that find their slot empty. It is
// loaded once, on the first such call, and never freed: a thread may still
// be inside one of its functions when the proxy is released.
HMODULE LazySystemLibrary() {
  static const HMODULE module = LoadLibraryW(proxymgr::SystemLibraryPath().c_str());
  return module;
}

}  // namespace

// Called by the resolver stubs (forward_table.S) for a call that found its
// slot empty. Returns the function to run, never null.
extern "C" void* tarnivelle_resolve_export(int index) {
  void* const stub = tarnivelle_resolver_stubs[index];
  void* current = tarnivelle_forward_table[index];
  if (current != stub) return current;  // filled meanwhile by initialize

  HMODULE module = LazySystemLibrary();
  void* function = module != nullptr
                       ? reinterpret_cast<void*>(GetProcAddress(module, kExportNames[index]))
                       : nullptr;
  if (function == nullptr) return tarnivelle_missing_stubs[index];
  // Remember it, unless initialize filled the slot in the meantime.
  InterlockedCompareExchangePointer(&tarnivelle_forward_table[index], function, stub);
  return function;
}

// Result of an export whose function the system library does not have: the
// value by which that function reports failure. Most return FALSE or a zero
// size or length.
extern "C" DWORD tarnivelle_export_missing(int index) {
  SetLastError(ERROR_PROC_NOT_FOUND);
  const std::string_view name = kExportNames[index];
  // VerInstallFile returns flags, zero meaning installed; this one is an error.
  if (name.starts_with("VerInstallFile")) return VIF_CANNOTREADSRC;
  // VerFindFile returns flags too, and zero means "install into the folder
  // returned", which was never filled. It has no error value: "in use"
  // is the one flag that tells the caller not to go ahead (a buffer being
  // too small would invite a retry with larger ones, forever).
  if (name.starts_with("VerFindFile")) return VFF_FILEINUSE;
  return 0;
}
