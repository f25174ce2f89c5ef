// Stand-in of the publisher's online-service library.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/target_table.h"
#include "standin/pyxtar.h"

// This-call bodies are free functions; the convention applies all the same.
#pragma GCC diagnostic ignored "-Wattributes"

#define STANDIN_TARGET(key, modules, symbol) extern "C" const unsigned char symbol[];
#include "standin_module_targets.inc"
#undef STANDIN_TARGET

extern "C" PyxtarTokenString standin_pyxtar_token;
extern "C" const unsigned char standin_pyxtar_GetPyxtarUri[];

namespace {

std::mutex mutex;
std::string token_text;
std::string service_uri = "http://127.0.0.1:8787/api/";
int core_object;  // the `this` of the service-address function

void StoreToken(std::string_view token) {
  token_text.assign(token);
  PyxtarTokenString& out = standin_pyxtar_token;
  std::memset(&out, 0, sizeof out);
  out.length = static_cast<std::uint32_t>(token_text.size());
  if (token_text.size() < 16) {
    std::memcpy(out.inline_text, token_text.data(), token_text.size());
    out.capacity = 15;
  } else {
    out.text = token_text.data();
    out.capacity = static_cast<std::uint32_t>(token_text.capacity());
  }
}

const standin::TargetAddress kTargets[] = {
#define STANDIN_TARGET(key, modules, symbol) {key, symbol},
#include "standin_module_targets.inc"
#undef STANDIN_TARGET
};

// A test may have the library crash as the real one could, by naming the
// place in PYXTAR_STANDIN_FAULT: "service-address" faults when the engine
// asks for the service address, shortly after start-up.
bool FaultRequested(const wchar_t* place) {
  wchar_t value[32] = {};
  const DWORD length = GetEnvironmentVariableW(L"PYXTAR_STANDIN_FAULT", value, 32);
  return length > 0 && length < 32 && std::wcscmp(value, place) == 0;
}

void Fault() {
  // Volatile both ways, so the compiler keeps a real write to address 0.
  volatile int* volatile nowhere = nullptr;
  *nowhere = 0;
}

}  // namespace

extern "C" __attribute__((force_align_arg_pointer)) const char* __attribute__((thiscall))
standin_pyxtar_get_uri_body(void*) {
  if (FaultRequested(L"service-address")) Fault();
  std::lock_guard lock(mutex);
  return service_uri.c_str();
}

extern "C" __declspec(dllexport) const void* __cdecl PyxtarStandin_Target(const char* key) {
  return standin::FindTarget(kTargets, key);
}

extern "C" void __cdecl PyxtarStandin_SetToken(const char* token) {
  std::lock_guard lock(mutex);
  StoreToken(token != nullptr ? token : "");
}

extern "C" void __cdecl PyxtarStandin_SetServiceUri(const char* uri) {
  std::lock_guard lock(mutex);
  service_uri = uri != nullptr ? uri : "";
}

extern "C" const char* __cdecl PyxtarStandin_ServiceUri() {
  using GetUriFn = const char*(__attribute__((thiscall))*)(void*);
  return reinterpret_cast<GetUriFn>(const_cast<unsigned char*>(standin_pyxtar_GetPyxtarUri))(&core_object);
}

extern "C" PyxtarTokenString* __cdecl PyxtarStandin_Token() { return &standin_pyxtar_token; }

// A test or the demo points the game at a backend of its own through
// PYXTAR_STANDIN_SERVICE_URI and PYXTAR_STANDIN_TOKEN.
static std::string FromEnvironment(const char* name, const char* fallback) {
  char value[1024] = {};
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string(fallback);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    service_uri = FromEnvironment("PYXTAR_STANDIN_SERVICE_URI", service_uri.c_str());
    StoreToken(FromEnvironment("PYXTAR_STANDIN_TOKEN", "standin-session-token-0123456789abcdef"));
  }
  return TRUE;
}
