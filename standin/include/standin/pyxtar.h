#pragma once
// The stand-in of the publisher's online-service library
// (Pyxtar.Sdk.Cpp.Win32.Client.dll): the session token string and the
// service-address function, at the bytes the engine address table looks for.
#include <cstdint>

#ifdef STANDIN_PYXTAR_BUILD
#define PYXTAR_STANDIN_API __declspec(dllexport)
#else
#define PYXTAR_STANDIN_API __declspec(dllimport)
#endif

extern "C" {

// The game's token string, laid out as the library reads it: the text
// pointer at 0 (out of line from 16 characters on), the length at 0x10.
struct PyxtarTokenString {
  union {
    char inline_text[16];
    char* text;
  };
  std::uint32_t length;
  std::uint32_t capacity;
};
static_assert(sizeof(PyxtarTokenString) == 24);

PYXTAR_STANDIN_API void __cdecl PyxtarStandin_SetToken(const char* token);
PYXTAR_STANDIN_API void __cdecl PyxtarStandin_SetServiceUri(const char* uri);
// Asks the library for the service address the way the game does: through
// the service-address function, a this-call on the core object.
PYXTAR_STANDIN_API const char* __cdecl PyxtarStandin_ServiceUri();
PYXTAR_STANDIN_API PyxtarTokenString* __cdecl PyxtarStandin_Token();
}
