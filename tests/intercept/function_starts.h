#pragma once
// Entry points of function_starts.S. Declared without a signature because
// their calling conventions differ; tests cast them to the shapes below.
#include <cstddef>
#include <cstdint>

extern "C" {
void fs_guarded_main();
void fs_process_event();
void fs_process_internal();
void fs_app_malloc();
void fs_frame();
void fs_hotpatch();
void fs_saved_registers();
void fs_large_frame();
void fs_teb();
void fs_operand_size();
void fs_lock();
void fs_sse();
void fs_table();
void fs_store_immediate();
void fs_enter();
void fs_imul();
void fs_x87();
void fs_stack_realign();
void fs_jcc_short();
void fs_jcc_near();
void fs_jmp_short();
void fs_jmp_near();
void fs_call();
void fs_jecxz();
void fs_loop();
extern int fs_table_data[8];
// Returned into by a thread steered into a test function: stores eax in
// fs_landing_eax and ends the thread.
void fs_landing();
extern int fs_landing_eax;
}

// Free functions and pointers with the engine's this-call convention stand in
// for engine methods; GCC applies the attribute but flags it under -Wpedantic.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"

namespace fixture {

using Cdecl = int(__cdecl*)(int);
using Fastcall = int(__attribute__((fastcall))*)(int);
using GuardedMainFn = int(__cdecl*)(int, int, int, int);

// Engine-like objects read by fs_process_event and fs_process_internal.
struct FakeFunction {
  int value;
};
struct FakeObject;
using VirtualSlot = int(__attribute__((thiscall))*)(FakeObject*, void* node, int code, int zero);
struct FakeObject {
  void** vtable;
  int value;
};
struct FakeNode {
  std::uint8_t pad[0x84];
  int field84;
};
struct FakeFrame {
  std::uint8_t pad[0x10];
  FakeNode* node;
  std::uint8_t pad2[0x1C - 0x14];
  int code;
};
static_assert(offsetof(FakeNode, field84) == 0x84);
static_assert(offsetof(FakeFrame, node) == 0x10);
static_assert(offsetof(FakeFrame, code) == 0x1C);
inline constexpr int kProcessInternalSlot = 0x12C / 4;

using ProcessEventFn = void(__attribute__((thiscall))*)(FakeObject*, FakeFunction*, int*, int*);
using ProcessInternalFn = void(__attribute__((thiscall))*)(FakeObject*, FakeFrame*, int*);

template <typename Fn>
Fn As(void (*entry)()) {
  return reinterpret_cast<Fn>(entry);
}

}  // namespace fixture

#pragma GCC diagnostic pop
