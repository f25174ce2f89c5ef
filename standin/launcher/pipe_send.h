#pragma once
// Writing one message into a named pipe the way a launcher does: connect,
// write, wait until the server has read it, disconnect. Between two of the
// server's pipe instances the name does not exist for a moment; the writer
// retries until `patienceMs` has passed.
#include <windows.h>

#include <string>

namespace standin::launcher {

// The pipe, opened for writing (and whatever else `access` asks for); an
// invalid handle when it could not be reached in time.
inline HANDLE ConnectPipe(const std::wstring& pipeName, DWORD patienceMs, DWORD access = GENERIC_WRITE) {
  const ULONGLONG deadline = GetTickCount64() + patienceMs;
  for (;;) {
    HANDLE pipe = CreateFileW(pipeName.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return pipe;
    if (GetTickCount64() >= deadline) return INVALID_HANDLE_VALUE;
    if (GetLastError() == ERROR_PIPE_BUSY) {
      WaitNamedPipeW(pipeName.c_str(), 200);
    } else {
      Sleep(5);
    }
  }
}

// True when the whole message was written and read by the server.
inline bool SendPipeMessage(const std::wstring& pipeName, const void* bytes, DWORD size, DWORD patienceMs) {
  HANDLE pipe = ConnectPipe(pipeName, patienceMs);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(pipe, bytes, size, &written, nullptr) && written == size;
  // Returns once the server has read everything (closing before that may
  // drop the message); it fails when the server disconnected first, which
  // it does only after reading.
  if (ok) FlushFileBuffers(pipe);
  CloseHandle(pipe);
  return ok;
}

inline bool SendPipeMessage(const std::wstring& pipeName, const std::wstring& text, DWORD patienceMs) {
  return SendPipeMessage(pipeName, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), patienceMs);
}

}  // namespace standin::launcher
