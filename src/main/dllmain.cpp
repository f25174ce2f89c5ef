// The system entry point of version.dll.
#include <windows.h>

#include "main/install.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      DisableThreadLibraryCalls(instance);
      return tarnivelle::install() ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
      // At process exit every other thread is already gone, possibly in the
      // middle of holding a lock; nothing may wait for them now.
      if (reserved != nullptr) {
        tarnivelle::abandon();
        return TRUE;
      }
      tarnivelle::uninstall();
      return TRUE;
    default:
      return TRUE;
  }
}
