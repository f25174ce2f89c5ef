#include "sdk/engine_fixture.h"

#include <utility>

namespace sdktest {

using namespace Classes;

namespace {

void* __cdecl RecordingRealloc(void* block, uint32_t bytes, uint32_t alignment) {
  Allocator::Requests().push_back({bytes, alignment});
  // std::exchange clears the flag as it reads it, so exactly one request fails, and that request
  // has already been logged.
  if (std::exchange(Allocator::FailNext(), false)) return nullptr;
  void* grown = standin::standin_appRealloc(block, bytes, alignment);
  if (grown != nullptr) {
    Allocator::Live().erase(block);
    Allocator::Live()[grown] = bytes;
  }
  return grown;
}

void* __cdecl RecordingMalloc(uint32_t bytes, uint32_t alignment) {
  return RecordingRealloc(nullptr, bytes, alignment);
}

void __cdecl RecordingFree(void* block) {
  Allocator::Live().erase(block);
  standin::standin_appFree(block);
}

}  // namespace

std::vector<Allocator::Request>& Allocator::Requests() {
  static std::vector<Request> requests;
  return requests;
}
bool& Allocator::FailNext() {
  static bool fail = false;
  return fail;
}
std::map<void*, size_t>& Allocator::Live() {
  static std::map<void*, size_t> live;
  return live;
}

void BindStandin() {
  Real_appMalloc = &RecordingMalloc;
  Real_appRealloc = &RecordingRealloc;
  Real_appFree = &RecordingFree;
  Real_UObject_AddToRoot = reinterpret_cast<AddToRootFn>(&standin::standin_AddToRoot);
  // The stand-in's tables are read through the sdk's layouts: this is where
  // the two sides must agree.
  FName::GNames = reinterpret_cast<TRawArray<FNameEntry*>*>(&standin::standin_GNames);
  UObject::GObjects = reinterpret_cast<TRawArray<UObject*>*>(&standin::standin_GObjObjects);
  globals::cmd_line = standin::standin_GCmdLine;
}

}  // namespace sdktest
