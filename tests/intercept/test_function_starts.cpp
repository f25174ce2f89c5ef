// Every function start of the table is intercepted, called through the
// detour and through the trampoline, and restored byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "function_starts.h"
#include "passthrough.h"
#include "support.h"

// Free functions with the engine's this-call convention stand in for engine
// methods; GCC applies the attribute but flags it under -Wpedantic.
#pragma GCC diagnostic ignored "-Wattributes"

namespace {

using namespace fixture;

// Counts one hit and forwards all four arguments to g_real. After the commit, g_real holds the
// trampoline, so a call through the patched entry returns the function's own result plus exactly
// one hit.
int __cdecl GuardedMainDetour(int a, int b, int c, int d) {
  ++g_hits;
  return reinterpret_cast<GuardedMainFn>(g_real)(a, b, c, d);
}
// Declared thiscall like the function it replaces, so the self pointer arrives in ecx and is
// passed on in ecx to the trampoline unchanged.
void __attribute__((thiscall)) ProcessEventDetour(FakeObject* self, FakeFunction* fn, int* params,
                                                  int* result) {
  ++g_hits;
  reinterpret_cast<ProcessEventFn>(g_real)(self, fn, params, result);
}
void __attribute__((thiscall)) ProcessInternalDetour(FakeObject* self, FakeFrame* frame,
                                                     int* result) {
  ++g_hits;
  reinterpret_cast<ProcessInternalFn>(g_real)(self, frame, result);
}

// These adapters give every row one calling shape, int(void*, int). The same adapter then calls
// the entry, the patched entry and the trampoline.
int CallCdecl(void* fn, int x) { return reinterpret_cast<Cdecl>(fn)(x); }
int CallFastcall(void* fn, int x) { return reinterpret_cast<Fastcall>(fn)(x); }
// The table expects 6x + 3, which is the sum of these four arguments: for x = 5, 5 + 6 + 7 + 15 =
// 33.
int CallGuardedMain(void* fn, int x) {
  return reinterpret_cast<GuardedMainFn>(fn)(x, x + 1, x + 2, 3 * x);
}
// The result is read back through the pointer the function is given, and it starts at 0. The
// expected x + 107 is at least 107 for every argument in kArgs, so a result that was never written
// cannot pass.
int CallProcessEvent(void* fn, int x) {
  FakeObject self{nullptr, 7};
  FakeFunction function{x};
  int params = 100;
  int result = 0;
  reinterpret_cast<ProcessEventFn>(fn)(&self, &function, &params, &result);
  return result;
}
// Stands in for the virtual slot the function calls. With the values CallProcessInternal sets up,
// it yields 3 + x + 1000. A nonzero fourth argument adds 1 << 20, so a wrong argument shows up in
// the result.
int __attribute__((thiscall)) ScriptSlot(FakeObject* self, void* node, int code, int zero) {
  return self->value + code + static_cast<FakeNode*>(node)->field84 + (zero == 0 ? 0 : 1 << 20);
}
int CallProcessInternal(void* fn, int x) {
  // The table is sized so that kProcessInternalSlot is its last index. Every other entry stays
  // null, and only ScriptSlot is reachable through it.
  void* vtable[kProcessInternalSlot + 1] = {};
  vtable[kProcessInternalSlot] = reinterpret_cast<void*>(&ScriptSlot);
  FakeObject self{vtable, 3};
  FakeNode node{};
  node.field84 = 1000;
  FakeFrame frame{};
  frame.node = &node;
  frame.code = x;
  int result = 0;
  reinterpret_cast<ProcessInternalFn>(fn)(&self, &frame, &result);
  return result;
}

// One row per function start: the entry, the detour to attach, an adapter that calls any address
// with the entry's convention, and the expected result as a function of x.
struct StartCase {
  const char* name;
  void (*entry)();
  void* detour;
  int (*call)(void* fn, int x);
  int (*expect)(int x);
  const char* pattern = "";  // bytes the start must have, "??" for any
};

const StartCase kCases[] = {
    {"GuardedMain", fs_guarded_main, reinterpret_cast<void*>(&GuardedMainDetour), CallGuardedMain,
     [](int x) { return 6 * x + 3; },
     "6AFF68????????64A1000000005083EC18535657A1????????33C4508D44242864A300000000E8????????"
     "8D4424"},
    {"ProcessEvent", fs_process_event, reinterpret_cast<void*>(&ProcessEventDetour),
     CallProcessEvent, [](int x) { return x + 107; },
     "558BEC6AFF68????????64A1000000005083EC54A1????????33C58945F053"},
    {"ProcessInternal", fs_process_internal, reinterpret_cast<void*>(&ProcessInternalDetour),
     CallProcessInternal, [](int x) { return x + 2003; },
     "6AFF68????????64A1000000005083EC5CA1????????33C489??????53555657A1????????33C4508D??????"
     "64A3000000008B????????????8B46108BA8840000008B????????????8BF98B4E1C8B178B922C0100006A00"
     "51508BCF"},
    {"AppMalloc", fs_app_malloc, reinterpret_cast<void*>(&CdeclDetour), CallCdecl,
     [](int x) { return x + 1000; }, "8B0D????????85C975??E8"},
    {"FramePointer", fs_frame, reinterpret_cast<void*>(&CdeclDetour), CallCdecl,
     [](int x) { return 2 * x; }, "558BEC83EC10"},
    {"HotPatch", fs_hotpatch, reinterpret_cast<void*>(&CdeclDetour), CallCdecl,
     [](int x) { return x + 11; }, "8BFF558BEC"},
    {"SavedRegisters", fs_saved_registers, reinterpret_cast<void*>(&CdeclDetour), CallCdecl,
     [](int x) { return x + 13; }},
    {"LargeFrame", fs_large_frame, reinterpret_cast<void*>(&CdeclDetour), CallCdecl,
     [](int x) { return x + 17; }},
    {"FsSegment", fs_teb, reinterpret_cast<void*>(&CdeclDetour), CallCdecl,
     [](int x) { return static_cast<int>(GetCurrentThreadId()) + x; }},
    {"OperandSize", fs_operand_size, reinterpret_cast<void*>(&CdeclDetour), CallCdecl,
     [](int x) { return x + 0x1234; }},
    {"Lock", fs_lock, reinterpret_cast<void*>(&CdeclDetour), CallCdecl,
     [](int x) { return x + 100; }},
    {"RepSse", fs_sse, reinterpret_cast<void*>(&CdeclDetour), CallCdecl,
     [](int x) { return 2 * x; }},
    {"SibNoBase", fs_table, reinterpret_cast<void*>(&CdeclDetour), CallCdecl,
     [](int x) { return fs_table_data[x]; }},
    {"StoreImmediate", fs_store_immediate, reinterpret_cast<void*>(&CdeclDetour), CallCdecl,
     [](int x) { return x + 5; }},
    {"Enter", fs_enter, reinterpret_cast<void*>(&CdeclDetour), CallCdecl,
     [](int x) { return 4 * x; }},
    {"Imul", fs_imul, reinterpret_cast<void*>(&CdeclDetour), CallCdecl,
     [](int x) { return 1000 * x; }},
    {"X87", fs_x87, reinterpret_cast<void*>(&CdeclDetour), CallCdecl,
     [](int x) { return 2 * x; }},
    {"StackRealign", fs_stack_realign, reinterpret_cast<void*>(&CdeclDetour), CallCdecl,
     [](int x) { return x + 19; }},
    {"JccShort", fs_jcc_short, reinterpret_cast<void*>(&FastcallDetour), CallFastcall,
     [](int x) { return x == 0 ? -1 : x + 3; }},
    {"JccNear", fs_jcc_near, reinterpret_cast<void*>(&FastcallDetour), CallFastcall,
     [](int x) { return x == 0 ? -1 : x + 4; }},
    {"JmpShort", fs_jmp_short, reinterpret_cast<void*>(&FastcallDetour), CallFastcall,
     [](int x) { return x + 5; }},
    {"JmpNear", fs_jmp_near, reinterpret_cast<void*>(&FastcallDetour), CallFastcall,
     [](int x) { return x + 6; }},
    {"CallRel32", fs_call, reinterpret_cast<void*>(&FastcallDetour), CallFastcall,
     [](int x) { return 2 * x + 1; }},
    {"Jecxz", fs_jecxz, reinterpret_cast<void*>(&FastcallDetour), CallFastcall,
     [](int x) { return x == 0 ? 42 : x + 7; }},
    {"Loop", fs_loop, reinterpret_cast<void*>(&FastcallDetour), CallFastcall,
     [](int x) { return x - 1 != 0 ? x + 9 : -1; }},
};

// Arguments that take both sides of every branch in the table.
constexpr int kArgs[] = {1, 0, 5};

// Parameterized over kCases, and each instantiated test is named after its row.
class FunctionStarts : public testing::TestWithParam<StartCase> {};

// Each row goes through three phases: unpatched, attached and restored. Every phase calls the
// entry with each of kArgs and compares against the row's expect, so a call that goes through the
// detour must give the same result as one that doesn't.
TEST_P(FunctionStarts, InterceptedThroughDetourAndTrampolineThenRestored) {
  const StartCase& c = GetParam();
  void* fn = reinterpret_cast<void*>(c.entry);
  // EXPECT rather than ASSERT: a changed shape is reported, but the interception is still
  // exercised.
  EXPECT_TRUE(Matches(fn, c.pattern)) << "the test function lost its shape";
  // Taken before any patch, so that after the detach the bytes can be compared byte for byte.
  const auto original = Snapshot(fn);
  // The baseline must hold unpatched; otherwise a later mismatch could come from the test function
  // rather than from the interception.
  for (int x : kArgs) ASSERT_EQ(c.call(fn, x), c.expect(x)) << "unpatched, x=" << x;

  // The entry and the last byte of its jump, which may lie on the next page.
  auto* const jump_end = static_cast<std::uint8_t*>(fn) + 4;
  // Both protections are recorded before the commit. The commit and the restore must each leave
  // them as they found them.
  const DWORD entry_page = Protection(fn);
  const DWORD jump_end_page = Protection(jump_end);

  // Before the attach, g_real holds the function itself, and the commit must replace it with the
  // trampoline, which is what the next ASSERT_NE checks.
  g_real = fn;
  g_hits = 0;
  ASSERT_EQ(Transact(true, c.detour), NO_ERROR);
  ASSERT_NE(g_real, fn);
  void* const trampoline = g_real;
  EXPECT_EQ(PatchTarget(fn), c.detour);
  EXPECT_EQ(Protection(fn), entry_page) << "patched page protected again";
  EXPECT_EQ(Protection(jump_end), jump_end_page);
  // The trampoline page must be executable and read-only, both while attached and after the
  // detach.
  EXPECT_EQ(Protection(trampoline), static_cast<DWORD>(PAGE_EXECUTE_READ));
  for (int x : kArgs) {
    // Per argument, the call through the patched entry must add exactly one hit. The call through
    // the trampoline runs the moved bytes without the detour, so it must add none.
    const int hits = g_hits;
    EXPECT_EQ(c.call(fn, x), c.expect(x)) << "through the detour, x=" << x;
    EXPECT_EQ(g_hits, hits + 1);
    EXPECT_EQ(c.call(g_real, x), c.expect(x)) << "through the trampoline, x=" << x;
    EXPECT_EQ(g_hits, hits + 1);
  }

  // The detach must give g_real back as the function's own address and restore the original bytes.
  ASSERT_EQ(Transact(false, c.detour), NO_ERROR);
  EXPECT_EQ(g_real, fn);
  EXPECT_EQ(Snapshot(fn), original);
  EXPECT_EQ(Protection(fn), entry_page) << "restored page protected again";
  EXPECT_EQ(Protection(jump_end), jump_end_page);
  EXPECT_EQ(Protection(trampoline), static_cast<DWORD>(PAGE_EXECUTE_READ));
  // After the restore, no call may reach the detour, so the hit count stays where it was.
  const int hits = g_hits;
  for (int x : kArgs) EXPECT_EQ(c.call(fn, x), c.expect(x)) << "restored, x=" << x;
  EXPECT_EQ(g_hits, hits);
}

// The test names come from the row names, so a failure names the function start it concerns.
INSTANTIATE_TEST_SUITE_P(Table, FunctionStarts, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
