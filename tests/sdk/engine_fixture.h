#pragma once
// The sdk's tests run against the stand-in engine: its name table, object
// array, allocator and ProcessEvent (with its call recorder) are bound to the
// sdk's globals exactly as the bootstrap binds the real engine's.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/sdk.h"
#include "standin/engine.h"

namespace sdktest {

// Binds the sdk's engine globals to the stand-in (idempotent).
void BindStandin();

// Sits between the sdk and the stand-in's allocator to see what the sdk
// asks for (sizes, alignment) and to make one allocation fail on demand.
struct Allocator {
  struct Request {
    size_t bytes;
    uint32_t alignment;
  };
  static std::vector<Request>& Requests();
  static bool& FailNext();
  // Blocks handed out through the sdk and not yet freed.
  static std::map<void*, size_t>& Live();
  // The stand-in's own books.
  static size_t EngineLiveBlocks() { return standin::World::Get().Allocations().live_blocks; }
  static size_t EngineBadFrees() { return standin::World::Get().Allocations().bad_frees; }
};

// The stand-in's objects seen through the sdk's types.
template <class T = Classes::UObject>
T* Sdk(void* standinObject) {
  return reinterpret_cast<T*>(standinObject);
}

}  // namespace sdktest
