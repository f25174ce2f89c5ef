#pragma once
// Forwarding of the version.dll exports to the system's own library.
#include <windows.h>

#include <string>

class proxymgr {
 public:
  static proxymgr instance;

  // Loads the system's version.dll and fills the forwarding table.
  bool initialize();
  // Empties the table and frees the system library.
  void release();

  HMODULE module() const { return module_; }

  // Where the system's 32-bit version.dll lives: the Wow64 system folder,
  // or the ordinary system folder when that call fails or gives nothing
  // (a 32-bit system). The two folder queries are parameters so both
  // branches can be exercised.
  using FolderQuery = UINT(WINAPI*)(LPWSTR, UINT);
  static std::wstring SystemLibraryPath(FolderQuery wow64Folder = &GetSystemWow64DirectoryW,
                                        FolderQuery systemFolder = &GetSystemDirectoryW);

 private:
  HMODULE module_ = nullptr;
};
