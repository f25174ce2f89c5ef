#pragma once
// Engine globals, bound once on the game thread at start-up from the engine
// address table; nothing else writes them and nothing frees what they point to.
#include <cstddef>
#include <cstdint>

namespace Classes {

class UObject;
class AWorldInfo;

using appMallocFn = void*(__cdecl*)(uint32_t count, uint32_t alignment);
using appReallocFn = void*(__cdecl*)(void* block, uint32_t count, uint32_t alignment);
using appFreeFn = void(__cdecl*)(void* block);
// GCC applies thiscall to pointers to free functions as asked; it only
// remarks that the form is unusual.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
using AddToRootFn = void(__thiscall*)(UObject* object);
#pragma GCC diagnostic pop

inline appMallocFn Real_appMalloc = nullptr;
inline appReallocFn Real_appRealloc = nullptr;
inline appFreeFn Real_appFree = nullptr;
inline AddToRootFn Real_UObject_AddToRoot = nullptr;

// Every buffer handed to the engine is aligned like the engine's own.
inline constexpr uint32_t kEngineAlignment = 8;

namespace globals {
// The engine's command line; the engine owns the text.
inline wchar_t* cmd_line = nullptr;
// Follow the world that last began play with a game info; never cleared.
inline AWorldInfo* world_info = nullptr;
inline UObject* game_info = nullptr;
}  // namespace globals

namespace detail {
// The engine allocator, guarded against use before the globals are bound:
// an unbound allocator gives null, an unbound free leaks rather than crash.
void* EngineRealloc(void* block, size_t bytes);
void EngineFree(void* block);
}  // namespace detail

}  // namespace Classes
