// Transaction rules: all-or-nothing commits, aborts, errors, the scoped
// transaction, and system exports replaced and restored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "function_starts.h"
#include "intercept/detours.h"
#include "intercept/transaction.h"
#include "support.h"

namespace {

using namespace fixture;
using tarnivelle::intercept::Transaction;

// Two independent interceptions for tests that need a pair.
void* g_real_a = nullptr;
void* g_real_b = nullptr;
int g_hits_a = 0;
int g_hits_b = 0;

int __cdecl DetourA(int x) {
  ++g_hits_a;
  return reinterpret_cast<Cdecl>(g_real_a)(x);
}
int __cdecl DetourB(int x) {
  ++g_hits_b;
  return reinterpret_cast<Cdecl>(g_real_b)(x);
}

void* const kDetourA = reinterpret_cast<void*>(&DetourA);
void* const kDetourB = reinterpret_cast<void*>(&DetourB);
void* const kFrame = reinterpret_cast<void*>(&fs_frame);          // 2x
void* const kHotPatch = reinterpret_cast<void*>(&fs_hotpatch);    // x + 11

bool IsPatched(void* fn) { return PatchTarget(fn) != nullptr; }

class Transactions : public testing::Test {
 protected:
  void SetUp() override {
    g_real_a = kFrame;
    g_real_b = kHotPatch;
    g_hits_a = g_hits_b = 0;
    frame_bytes_ = Snapshot(kFrame);
    hotpatch_bytes_ = Snapshot(kHotPatch);
  }
  // Whatever a test left attached is removed, so the next one starts clean.
  void TearDown() override {
    DetourTransactionAbort();
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    if (g_real_a != kFrame) DetourDetach(&g_real_a, kDetourA);
    if (g_real_b != kHotPatch) DetourDetach(&g_real_b, kDetourB);
    ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
    EXPECT_EQ(Snapshot(kFrame), frame_bytes_);
    EXPECT_EQ(Snapshot(kHotPatch), hotpatch_bytes_);
  }

  std::vector<std::uint8_t> frame_bytes_;
  std::vector<std::uint8_t> hotpatch_bytes_;
};

TEST_F(Transactions, TwoAttachesApplyInOneCommitAndTwoDetachesRestore) {
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourUpdateThread(GetCurrentThread()), NO_ERROR);
  ASSERT_EQ(DetourAttach(&g_real_a, kDetourA), NO_ERROR);
  ASSERT_EQ(DetourAttach(&g_real_b, kDetourB), NO_ERROR);
  // Queued only: nothing changes before the commit.
  EXPECT_FALSE(IsPatched(kFrame));
  EXPECT_EQ(g_real_a, kFrame);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);

  EXPECT_EQ(reinterpret_cast<Cdecl>(kFrame)(4), 8);
  EXPECT_EQ(reinterpret_cast<Cdecl>(kHotPatch)(4), 15);
  EXPECT_EQ(g_hits_a, 1);
  EXPECT_EQ(g_hits_b, 1);

  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourDetach(&g_real_a, kDetourA), NO_ERROR);
  ASSERT_EQ(DetourDetach(&g_real_b, kDetourB), NO_ERROR);
  EXPECT_TRUE(IsPatched(kFrame));
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_EQ(g_real_a, kFrame);
  EXPECT_EQ(g_real_b, kHotPatch);
  EXPECT_EQ(Snapshot(kFrame), frame_bytes_);
  EXPECT_EQ(Snapshot(kHotPatch), hotpatch_bytes_);
}

// A good attach and an attach of unmovable code in one transaction.
struct FailingTransaction : Transactions {
  ExecutableCode unmovable{Hex("31C0 C3")};
  void* unmovable_real = unmovable.get();

  void QueueGoodAndBad() {
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    ASSERT_EQ(DetourAttach(&g_real_a, kDetourA), NO_ERROR);
    EXPECT_EQ(DetourAttach(&unmovable_real, kDetourB), ERROR_INVALID_BLOCK);
  }
  void ExpectNothingApplied() {
    EXPECT_EQ(g_real_a, kFrame);
    EXPECT_EQ(unmovable_real, unmovable.get());
    EXPECT_EQ(Snapshot(kFrame), frame_bytes_);
    EXPECT_EQ(Snapshot(unmovable.get(), 3), Hex("31C0C3"));
    EXPECT_EQ(reinterpret_cast<Cdecl>(kFrame)(4), 8);
    EXPECT_EQ(g_hits_a, 0);
    // The transaction is closed: a new one can begin.
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    EXPECT_EQ(DetourTransactionAbort(), NO_ERROR);
  }
};

TEST_F(FailingTransaction, AbortAppliesNeither) {
  QueueGoodAndBad();
  EXPECT_EQ(DetourTransactionAbort(), NO_ERROR);
  ExpectNothingApplied();
}

TEST_F(FailingTransaction, CommitReportsTheFailureAndAppliesNeither) {
  QueueGoodAndBad();
  EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_BLOCK);
  ExpectNothingApplied();
}

TEST_F(Transactions, AbortDropsTheQueueAndFreesTheTrampoline) {
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourAttach(&g_real_a, kDetourA), NO_ERROR);
  EXPECT_EQ(DetourTransactionAbort(), NO_ERROR);
  EXPECT_EQ(g_real_a, kFrame);
  EXPECT_FALSE(IsPatched(kFrame));
}

TEST_F(Transactions, DetachFreesTheTrampolineForReuse) {
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourAttach(&g_real_a, kDetourA), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  void* first_trampoline = g_real_a;
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourDetach(&g_real_a, kDetourA), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourAttach(&g_real_b, kDetourB), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_EQ(g_real_b, first_trampoline);
  EXPECT_EQ(reinterpret_cast<Cdecl>(g_real_b)(1), 12);
}

// ------------------------------------------------------------------ errors

TEST_F(Transactions, InterceptedFunctionOrItsTrampolineIsNotInterceptedAgain) {
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourAttach(&g_real_a, kDetourA), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  const auto patched = Snapshot(kFrame);
  void* trampoline = g_real_a;
  void* function = kFrame;
  for (void** target : {&trampoline, &function}) {
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    EXPECT_EQ(DetourAttach(target, kDetourB), ERROR_INVALID_OPERATION);
    EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_OPERATION);
  }
  EXPECT_EQ(Snapshot(kFrame), patched);
  EXPECT_EQ(reinterpret_cast<Cdecl>(kFrame)(2), 4);
  EXPECT_EQ(g_hits_a, 1);
  EXPECT_EQ(g_hits_b, 0);
}

TEST_F(Transactions, CallsOutsideATransactionAreRefused) {
  EXPECT_EQ(DetourAttach(&g_real_a, kDetourA), ERROR_INVALID_OPERATION);
  EXPECT_EQ(DetourDetach(&g_real_a, kDetourA), ERROR_INVALID_OPERATION);
  EXPECT_EQ(DetourUpdateThread(GetCurrentThread()), ERROR_INVALID_OPERATION);
  EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_OPERATION);
  EXPECT_EQ(DetourTransactionAbort(), ERROR_INVALID_OPERATION);
  EXPECT_FALSE(IsPatched(kFrame));
}

TEST_F(Transactions, SecondBeginIsRefusedAndTheFirstStaysOpen) {
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  EXPECT_EQ(DetourTransactionBegin(), ERROR_INVALID_OPERATION);
  EXPECT_EQ(DetourAttach(&g_real_a, kDetourA), NO_ERROR);
  EXPECT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_TRUE(IsPatched(kFrame));
}

TEST_F(Transactions, OtherThreadsCannotUseTheOpenTransaction) {
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  LONG begin = NO_ERROR, attach = NO_ERROR, commit = NO_ERROR;
  std::thread([&] {
    begin = DetourTransactionBegin();
    attach = DetourAttach(&g_real_b, kDetourB);
    commit = DetourTransactionCommit();
  }).join();
  EXPECT_EQ(begin, ERROR_INVALID_OPERATION);
  EXPECT_EQ(attach, ERROR_INVALID_OPERATION);
  EXPECT_EQ(commit, ERROR_INVALID_OPERATION);
  EXPECT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_FALSE(IsPatched(kHotPatch));
}

struct CallError {
  const char* name;
  LONG (*call)();
  LONG expected;
};

void* g_null = nullptr;
void* g_unattached = kFrame;

const CallError kCallErrors[] = {
    {"NullTargetPointer", [] { return DetourAttach(nullptr, kDetourA); }, ERROR_INVALID_PARAMETER},
    {"NullDetour", [] { return DetourAttach(&g_real_a, nullptr); }, ERROR_INVALID_PARAMETER},
    {"EmptyTarget", [] { return DetourAttach(&g_null, kDetourA); }, ERROR_INVALID_HANDLE},
    {"DetachEmptyTarget", [] { return DetourDetach(&g_null, kDetourA); }, ERROR_INVALID_HANDLE},
    {"DetachNeverAttached", [] { return DetourDetach(&g_unattached, kDetourA); },
     ERROR_INVALID_BLOCK},
    {"UpdateNullThread", [] { return DetourUpdateThread(nullptr); }, ERROR_INVALID_HANDLE},
    {"SameFunctionTwice",
     [] {
       static void* second = kFrame;
       DetourAttach(&g_real_a, kDetourA);
       return DetourAttach(&second, kDetourB);
     },
     ERROR_INVALID_OPERATION},
};

class CallErrors : public testing::TestWithParam<CallError> {};

// The failing call reports its error, and the commit reports it again
// without applying anything queued before it.
TEST_P(CallErrors, FailAndPoisonTheCommit) {
  g_real_a = kFrame;
  const auto before = Snapshot(kFrame);
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  EXPECT_EQ(GetParam().call(), GetParam().expected);
  EXPECT_EQ(DetourTransactionCommit(), GetParam().expected);
  EXPECT_EQ(Snapshot(kFrame), before);
  EXPECT_EQ(g_real_a, kFrame);
}

INSTANTIATE_TEST_SUITE_P(Cases, CallErrors, testing::ValuesIn(kCallErrors),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnmovableCase {
  const char* name;
  const char* bytes;
};

class Unmovable : public testing::TestWithParam<UnmovableCase> {};

TEST_P(Unmovable, AttachIsRefusedAndNothingIsPatched) {
  ExecutableCode code(Hex(GetParam().bytes));
  const auto before = Snapshot(code.get());
  void* real = code.get();
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  EXPECT_EQ(DetourAttach(&real, kDetourA), ERROR_INVALID_BLOCK);
  EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_BLOCK);
  EXPECT_EQ(real, code.get());
  EXPECT_EQ(Snapshot(code.get()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, Unmovable, testing::Values(
    UnmovableCase{"ShorterThanThePatch", "31C0 C3"},
    UnmovableCase{"UnknownInstruction", "C5F877 C3"},
    UnmovableCase{"JumpBackIntoMovedBytes", "31C0 40 39C8 7CFB C3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InterceptMemory, CodeThatCannotBeExecutedIsRefused) {
  static int data[8] = {};
  void* real = data;
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  EXPECT_EQ(DetourAttach(&real, kDetourA), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DetourTransactionAbort(), NO_ERROR);
}

// ------------------------------------------------------- scoped transaction

TEST_F(Transactions, ScopedTransactionAbortsUnlessCommitted) {
  {
    Transaction txn;
    ASSERT_TRUE(txn);
    EXPECT_EQ(txn.UpdateThread(GetCurrentThread()), NO_ERROR);
    EXPECT_EQ(txn.Attach(reinterpret_cast<Cdecl&>(g_real_a), &DetourA), NO_ERROR);
  }
  EXPECT_FALSE(IsPatched(kFrame));
  EXPECT_EQ(g_real_a, kFrame);

  {
    Transaction txn;
    EXPECT_EQ(txn.Attach(reinterpret_cast<Cdecl&>(g_real_a), &DetourA), NO_ERROR);
    EXPECT_EQ(txn.Commit(), NO_ERROR);
    EXPECT_FALSE(txn);
    EXPECT_EQ(txn.Commit(), ERROR_INVALID_OPERATION);
  }
  EXPECT_TRUE(IsPatched(kFrame));
  EXPECT_EQ(reinterpret_cast<Cdecl>(kFrame)(3), 6);
  EXPECT_EQ(g_hits_a, 1);

  Transaction detach;
  EXPECT_EQ(detach.Detach(reinterpret_cast<Cdecl&>(g_real_a), &DetourA), NO_ERROR);
  EXPECT_EQ(detach.Commit(), NO_ERROR);
  EXPECT_FALSE(IsPatched(kFrame));
}

TEST_F(Transactions, ScopedTransactionMovesOwnershipAndRefusesWhenNotOpen) {
  Transaction outer;
  ASSERT_TRUE(outer);
  Transaction nested;  // a second begin on this thread fails
  EXPECT_FALSE(nested);
  EXPECT_EQ(nested.error(), ERROR_INVALID_OPERATION);
  EXPECT_EQ(nested.Attach(reinterpret_cast<Cdecl&>(g_real_a), &DetourA), ERROR_INVALID_OPERATION);

  Transaction moved(std::move(outer));
  EXPECT_FALSE(outer);
  EXPECT_EQ(moved.Attach(reinterpret_cast<Cdecl&>(g_real_a), &DetourA), NO_ERROR);
  nested = std::move(moved);  // the open transaction survives the move
  EXPECT_EQ(nested.Commit(), NO_ERROR);
  EXPECT_TRUE(IsPatched(kFrame));
}

// ------------------------------------------------------------ system exports

void* g_real_export = nullptr;
int g_export_hits = 0;

DWORD WINAPI TickDetour() {
  ++g_export_hits;
  return reinterpret_cast<DWORD(WINAPI*)()>(g_real_export)();
}
DWORD WINAPI ProcessIdDetour() {
  ++g_export_hits;
  return reinterpret_cast<DWORD(WINAPI*)()>(g_real_export)();
}
BOOL WINAPI AllocConsoleDetour() {
  ++g_export_hits;
  return reinterpret_cast<BOOL(WINAPI*)()>(g_real_export)();
}
int WINAPI MetricsDetour(int index) {
  ++g_export_hits;
  return reinterpret_cast<int(WINAPI*)(int)>(g_real_export)(index);
}
UINT WINAPI DoubleClickDetour() {
  ++g_export_hits;
  return reinterpret_cast<UINT(WINAPI*)()>(g_real_export)();
}

struct ExportCase {
  const char* module;
  const char* name;
  void* detour;
  DWORD (*call)(void* fn);  // the export's result, widened
};

const ExportCase kExports[] = {
    {"kernel32.dll", "AllocConsole", reinterpret_cast<void*>(&AllocConsoleDetour),
     [](void* fn) { return static_cast<DWORD>(reinterpret_cast<BOOL(WINAPI*)()>(fn)()); }},
    {"kernel32.dll", "GetTickCount", reinterpret_cast<void*>(&TickDetour),
     [](void* fn) {  // 1: within a minute of the system's tick count
       const auto ticks = static_cast<long long>(reinterpret_cast<DWORD(WINAPI*)()>(fn)());
       const auto now = static_cast<long long>(GetTickCount64() & 0xFFFFFFFF);
       return static_cast<DWORD>(std::llabs(ticks - now) < 60000);
     }},
    {"kernel32.dll", "GetCurrentProcessId", reinterpret_cast<void*>(&ProcessIdDetour),
     [](void* fn) { return reinterpret_cast<DWORD(WINAPI*)()>(fn)(); }},
    {"user32.dll", "GetSystemMetrics", reinterpret_cast<void*>(&MetricsDetour),
     [](void* fn) {
       return static_cast<DWORD>(reinterpret_cast<int(WINAPI*)(int)>(fn)(SM_CMOUSEBUTTONS));
     }},
    {"user32.dll", "GetDoubleClickTime", reinterpret_cast<void*>(&DoubleClickDetour),
     [](void* fn) { return static_cast<DWORD>(reinterpret_cast<UINT(WINAPI*)()>(fn)()); }},
};

// The code a call of `fn` runs first: behind an import thunk when there is one.
std::uint8_t* BehindThunk(void* fn) {
  auto* bytes = static_cast<std::uint8_t*>(fn);
  if (bytes[0] != 0xFF || bytes[1] != 0x25) return bytes;
  std::uint8_t** cell = nullptr;
  std::memcpy(&cell, bytes + 2, sizeof(cell));
  return *cell;
}

class Exports : public testing::TestWithParam<ExportCase> {};

TEST_P(Exports, ReplacedAndRestored) {
  const ExportCase& c = GetParam();
  HMODULE module = LoadLibraryA(c.module);
  ASSERT_NE(module, nullptr);
  void* fn = reinterpret_cast<void*>(GetProcAddress(module, c.name));
  ASSERT_NE(fn, nullptr);
  std::uint8_t* code = BehindThunk(fn);
  const auto entry_bytes = Snapshot(fn, 16);
  const auto code_bytes = Snapshot(code, 16);
  const DWORD expected = c.call(fn);  // (AllocConsole: after this the answer stays the same)
  ASSERT_EQ(c.call(fn), expected);

  g_real_export = fn;
  g_export_hits = 0;
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourUpdateThread(GetCurrentThread()), NO_ERROR);
  ASSERT_EQ(DetourAttach(&g_real_export, c.detour), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_EQ(PatchTarget(code), c.detour) << "the code that runs is patched";
  if (code != fn) {
    EXPECT_EQ(Snapshot(fn, 16), entry_bytes) << "the thunk itself is untouched";
  }

  EXPECT_EQ(c.call(fn), expected);
  EXPECT_GE(g_export_hits, 1);
  const int hits = g_export_hits;
  EXPECT_EQ(c.call(g_real_export), expected);
  EXPECT_EQ(g_export_hits, hits);

  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourDetach(&g_real_export, c.detour), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_EQ(g_real_export, fn);
  EXPECT_EQ(Snapshot(fn, 16), entry_bytes);
  EXPECT_EQ(Snapshot(code, 16), code_bytes);
  EXPECT_EQ(c.call(fn), expected);
}

INSTANTIATE_TEST_SUITE_P(System, Exports, testing::ValuesIn(kExports),
                         [](const auto& info) { return std::string(info.param.name); });

// The library's own import of a system function may be a jmp [cell] thunk.
TEST(ImportThunk, InterceptsTheFunctionBehindIt) {
  void* pid = reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetCurrentProcessId"));
  static void* cell = pid;
  std::vector<std::uint8_t> thunk = Hex("FF25");
  void* cell_address = &cell;
  thunk.resize(6);
  std::memcpy(thunk.data() + 2, &cell_address, 4);
  ExecutableCode code(thunk);
  const auto pid_bytes = Snapshot(pid, 16);

  g_real_export = code.get();
  g_export_hits = 0;
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourAttach(&g_real_export, reinterpret_cast<void*>(&ProcessIdDetour)), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_EQ(PatchTarget(pid), reinterpret_cast<void*>(&ProcessIdDetour));
  EXPECT_EQ(reinterpret_cast<DWORD(WINAPI*)()>(code.get())(), GetCurrentProcessId());
  EXPECT_GE(g_export_hits, 1);

  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourDetach(&g_real_export, reinterpret_cast<void*>(&ProcessIdDetour)), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_EQ(g_real_export, code.get()) << "the caller's pointer is given back as it was";
  EXPECT_EQ(Snapshot(pid, 16), pid_bytes);
}

}  // namespace
