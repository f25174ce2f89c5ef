// C++ bodies of the engine functions whose entry code lives in
// engine_code.S, and the allocator behind appMalloc and friends.
#include <malloc.h>

#include <cstring>

#include "engine/world_state.h"
#include "standin/engine.h"

// This-call bodies are free functions; the convention applies all the same.
#pragma GCC diagnostic ignored "-Wattributes"

// Entered from assembly, where the stack is only 4-byte aligned.
#define STANDIN_ENTRY extern "C" __attribute__((force_align_arg_pointer))

namespace standin {
namespace {

// Shared by both entry points: finds the registered native and parameter size under state.mutex,
// then releases it before recording and calling, so a native that dispatches further calls does
// not wait on that lock.
void Dispatch(RecordedCall::Path path, UObject* self, UFunction* function, void* parameters,
              void* result) {
  World::State& state = World::Get().state();
  Native native;
  std::uint16_t size = 0;
  {
    std::lock_guard lock(state.mutex);
    // A function with no registration leaves native empty and size 0: the call is still recorded,
    // with no parameter bytes, and nothing runs.
    if (const auto found = state.functions.find(function); found != state.functions.end()) {
      native = found->second.native;
      size = found->second.parameters_size;
    }
  }
  if (state.recording) {
    // A null function records flags of 0.
    RecordedCall call{path, self, function, {}, function != nullptr ? function->FunctionFlags : 0};
    // Copies exactly the registered size, no matter how large the caller's block is.
    if (parameters != nullptr && size != 0) {
      const auto* bytes = static_cast<const std::uint8_t*>(parameters);
      call.parameters.assign(bytes, bytes + size);
    }
    // Appending takes calls_mutex, separate from the lookup lock.
    std::lock_guard lock(state.calls_mutex);
    state.calls.push_back(std::move(call));
  }
  // The native receives the caller's own pointers, so whatever it writes lands in the caller's
  // parameter block and result.
  if (native) native(self, function, parameters, result);
}

}  // namespace

// A snapshot taken under the allocator lock: blocks still live, successful allocations counted
// from every realloc as well as malloc, and rejected frees.
AllocatorStats World::Allocations() const {
  std::lock_guard lock(state_.allocator_mutex);
  return {state_.live_blocks.size(), state_.allocations, state_.bad_frees};
}

// The set only grows; standin_add_to_root_body inserts into it and nothing here removes.
bool World::IsRooted(const UObject* object) const {
  std::lock_guard lock(state_.mutex);
  return state_.rooted.contains(object);
}

void CallProcessEvent(UObject* object, UFunction* function, void* parameters, void* result) {
  using ProcessEventFn = void(__attribute__((thiscall))*)(UObject*, UFunction*, void*, void*);
  // The call goes through the object's own vtable slot kProcessEventSlot, so whatever ProcessEvent
  // that object's class installs is what runs.
  reinterpret_cast<ProcessEventFn>(object->VTable[kProcessEventSlot])(object, function, parameters, result);
}

void CallProcessInternal(UObject* object, UFunction* function, void* locals, void* result) {
  // Only Node, Object and Locals are filled; the rest of the frame stays zeroed, and the internal
  // body reads Node and Locals.
  FFrame frame{};
  frame.Node = function;
  frame.Object = object;
  frame.Locals = static_cast<std::uint8_t*>(locals);
  standin_ProcessInternal(object, &frame, result);
}

}  // namespace standin

using namespace standin;

STANDIN_ENTRY void __cdecl standin_process_event_body(UObject* self, UFunction* function,
                                                      void* parameters, void* result) {
  Dispatch(RecordedCall::Path::Event, self, function, parameters, result);
}

STANDIN_ENTRY void __cdecl standin_process_internal_body(UObject* self, FFrame* stack, void* result) {
  Dispatch(RecordedCall::Path::Internal, self, static_cast<UFunction*>(stack->Node), stack->Locals,
           result);
}

STANDIN_ENTRY void __attribute__((thiscall)) standin_add_to_root_body(UObject* self) {
  World::State& state = World::Get().state();
  std::lock_guard lock(state.mutex);
  state.rooted.insert(self);
}

STANDIN_ENTRY std::uint32_t __attribute__((thiscall)) standin_game_engine_init_body(UObject*) {
  World::Get().CreateWorld();
  return 1;
}

STANDIN_ENTRY LRESULT __stdcall standin_static_wnd_proc_body(HWND window, UINT message, WPARAM w,
                                                             LPARAM l) {
  // Closing destroys the window; destruction then posts quit code 0 to end the message loop;
  // everything else takes the default handling.
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

// The engine creates its allocator on first use.
STANDIN_ENTRY void __cdecl standin_create_malloc() {
  // The static int's address is what becomes GMalloc; allocation itself goes through the bodies
  // below.
  static int allocator;
  standin_GMalloc = &allocator;
}

// Alignment is raised to at least 8. A block the tracker does not know is counted as a bad free
// and null is returned, leaving that block alone. A size of 0 is treated as 1, so it still yields
// a tracked block. If the realloc fails, null is returned and the old block stays tracked.
// Example: (p, 100, 4) reallocates p to 100 bytes, 8-aligned.
STANDIN_ENTRY void* __cdecl standin_realloc_body(void* block, std::uint32_t size, std::uint32_t alignment) {
  World::State& state = World::Get().state();
  if (alignment < 8) alignment = 8;
  std::lock_guard lock(state.allocator_mutex);
  if (block != nullptr && !state.live_blocks.contains(block)) {
    ++state.bad_frees;
    return nullptr;
  }
  void* grown = _aligned_realloc(block, size == 0 ? 1 : size, alignment);
  if (grown == nullptr) return nullptr;
  if (block != nullptr) state.live_blocks.erase(block);
  state.live_blocks.insert(grown);
  ++state.allocations;
  return grown;
}

// Allocation is a realloc of null, so it shares the tracking and counting.
STANDIN_ENTRY void* __cdecl standin_malloc_body(std::uint32_t size, std::uint32_t alignment) {
  return standin_realloc_body(nullptr, size, alignment);
}

// Null is ignored; only blocks found in live_blocks are released.
STANDIN_ENTRY void __cdecl standin_free_body(void* block) {
  if (block == nullptr) return;
  World::State& state = World::Get().state();
  std::lock_guard lock(state.allocator_mutex);
  if (state.live_blocks.erase(block) == 0) {
    ++state.bad_frees;  // freed twice, or never ours: counted, not touched
    return;
  }
  _aligned_free(block);
}
