// Transaction rules: all-or-nothing commits, aborts, errors, the scoped
// transaction, and system exports replaced and restored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "function_starts.h"
#include "intercept/attach_failure.h"
#include "intercept/detours.h"
#include "intercept/fault_injection.h"
#include "intercept/transaction.h"
#include "support.h"

namespace {

using namespace fixture;
using tarnivelle::intercept::AttachRule;
using tarnivelle::intercept::LastAttachFailure;
using tarnivelle::intercept::Transaction;

// Two independent interceptions for tests that need a pair.
void* g_real_a = nullptr;
void* g_real_b = nullptr;
// Hit counters are reset in SetUp, and each detour increments only its own counter.
int g_hits_a = 0;
int g_hits_b = 0;

// Forwards to g_real_a, which holds the trampoline once the attach is committed. Each call through
// the patched kFrame therefore adds one hit and returns 2x.
int __cdecl DetourA(int x) {
  ++g_hits_a;
  return reinterpret_cast<Cdecl>(g_real_a)(x);
}
int __cdecl DetourB(int x) {
  ++g_hits_b;
  return reinterpret_cast<Cdecl>(g_real_b)(x);
}

// Passed to the Detour calls as untyped pointers. Tests compare PatchTarget results against them.
void* const kDetourA = reinterpret_cast<void*>(&DetourA);
void* const kDetourB = reinterpret_cast<void*>(&DetourB);
void* const kFrame = reinterpret_cast<void*>(&fs_frame);          // 2x
void* const kHotPatch = reinterpret_cast<void*>(&fs_hotpatch);    // x + 11

// Any non-null PatchTarget counts as patched.
bool IsPatched(void* fn) { return PatchTarget(fn) != nullptr; }

class Transactions : public testing::Test {
 protected:
  // Resets both pointers to their unpatched functions and snapshots both functions' bytes.
  // TearDown checks that every test gives those bytes back.
  void SetUp() override {
    g_real_a = kFrame;
    g_real_b = kHotPatch;
    g_hits_a = g_hits_b = 0;
    frame_bytes_ = Snapshot(kFrame);
    hotpatch_bytes_ = Snapshot(kHotPatch);
  }
  // Whatever a test left attached is removed, so the next one starts clean.
  void TearDown() override {
    // A test that stopped mid-transaction leaves one open on this thread, and the Begin below
    // would then be refused. The abort's own result is ignored, because usually nothing is open.
    DetourTransactionAbort();
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    // A pointer that differs from its function means an attach was committed and not detached.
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
  // The current thread is named so the commit suspends and checks it like any other.
  ASSERT_EQ(DetourUpdateThread(GetCurrentThread()), NO_ERROR);
  ASSERT_EQ(DetourAttach(&g_real_a, kDetourA), NO_ERROR);
  ASSERT_EQ(DetourAttach(&g_real_b, kDetourB), NO_ERROR);
  // Queued only: nothing changes before the commit.
  EXPECT_FALSE(IsPatched(kFrame));
  // The attach is only queued, so the pointer still holds the function until the commit.
  EXPECT_EQ(g_real_a, kFrame);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);

  // Both calls go through their detours: 2 × 4 = 8 and 4 + 11 = 15.
  EXPECT_EQ(reinterpret_cast<Cdecl>(kFrame)(4), 8);
  EXPECT_EQ(reinterpret_cast<Cdecl>(kHotPatch)(4), 15);
  EXPECT_EQ(g_hits_a, 1);
  EXPECT_EQ(g_hits_b, 1);

  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourDetach(&g_real_a, kDetourA), NO_ERROR);
  ASSERT_EQ(DetourDetach(&g_real_b, kDetourB), NO_ERROR);
  // The detaches are only queued, so kFrame stays patched until the commit.
  EXPECT_TRUE(IsPatched(kFrame));
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_EQ(g_real_a, kFrame);
  EXPECT_EQ(g_real_b, kHotPatch);
  EXPECT_EQ(Snapshot(kFrame), frame_bytes_);
  EXPECT_EQ(Snapshot(kHotPatch), hotpatch_bytes_);
}

// A good attach and an attach of unmovable code in one transaction.
struct FailingTransaction : Transactions {
  // Code the attach refuses with ERROR_INVALID_BLOCK, used to make one attach of the transaction
  // fail.
  ExecutableCode unmovable{Hex("31C0 C3")};
  void* unmovable_real = unmovable.get();

  // The good attach is queued first and the bad one is refused second. The transaction stays open,
  // and the test then closes it by abort or by commit.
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
    // A call of kFrame gives 8 without any hit, so the detour is not reached.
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

// The aborted attach leaves the pointer on kFrame and the entry unpatched.
TEST_F(Transactions, AbortDropsTheQueueAndFreesTheTrampoline) {
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourAttach(&g_real_a, kDetourA), NO_ERROR);
  EXPECT_EQ(DetourTransactionAbort(), NO_ERROR);
  EXPECT_EQ(g_real_a, kFrame);
  EXPECT_FALSE(IsPatched(kFrame));
}

// A thread that was still running through a removed trampoline must find
// the same bytes there: later attaches, committed or aborted, leave it alone.
TEST_F(Transactions, FreedTrampolineKeepsItsBytes) {
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourAttach(&g_real_a, kDetourA), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  // The trampoline's address is kept so its bytes can be watched after the detach.
  auto* freed = static_cast<std::uint8_t*>(g_real_a);
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourDetach(&g_real_a, kDetourA), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  // Snapshot of the trampoline after the detach. Every later round must find these same bytes.
  const auto freed_bytes = Snapshot(freed);

  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourAttach(&g_real_b, kDetourB), NO_ERROR);
  ASSERT_EQ(DetourTransactionAbort(), NO_ERROR);
  EXPECT_EQ(Snapshot(freed), freed_bytes) << "after an aborted attach";
  for (int round = 0; round < 8; ++round) {
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    ASSERT_EQ(DetourAttach(&g_real_b, kDetourB), NO_ERROR);
    ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
    // A new attach of another function must not reuse the removed trampoline's memory.
    EXPECT_NE(g_real_b, freed);
    // The new trampoline runs fs_hotpatch's moved bytes: 1 + 11 = 12.
    EXPECT_EQ(reinterpret_cast<Cdecl>(g_real_b)(1), 12);
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    ASSERT_EQ(DetourDetach(&g_real_b, kDetourB), NO_ERROR);
    ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
    EXPECT_EQ(Snapshot(freed), freed_bytes) << "after attach and detach " << round;
  }
  // The old trampoline still runs fs_frame's moved bytes and continues into the now-restored
  // function: 2 × 5 = 10.
  EXPECT_EQ(reinterpret_cast<Cdecl>(freed)(5), 10) << "the freed trampoline still runs";
}

// ---------------------------------------------------------- failed commits

// A thread named for the transaction that keeps running outside the code
// that changes; the commit suspends it.
class BusyThread {
 public:
  // The thread publishes its id, then spins until stop_ is set. id_ and stop_ are declared before
  // thread_, so they are initialized before the thread starts reading them. The constructor waits
  // for the id because OpenThread needs it.
  BusyThread() : thread_([this] {
    id_ = GetCurrentThreadId();
    while (!stop_) std::this_thread::yield();
  }) {
    while (id_ == 0) std::this_thread::yield();
    handle_ = OpenThread(THREAD_ALL_ACCESS, FALSE, id_);
  }
  // ResumeThread returns the previous suspend count. The loop resumes until that count is 0 or the
  // call fails (-1), so every leftover suspension is undone and join cannot wait forever.
  ~BusyThread() {
    // A commit that left it suspended fails the test, and must not hang it.
    DWORD count = 0;
    do {
      count = ResumeThread(handle_);
    } while (count != 0 && count != static_cast<DWORD>(-1));
    stop_ = true;
    thread_.join();
    CloseHandle(handle_);
  }
  HANDLE handle() const { return handle_; }
  DWORD id() const { return id_; }
  // True when no suspension is left over.
  bool Running() const {
    // SuspendThread returns the count from before this call, so 0 means nothing else held the
    // thread. The following resume undoes only this check's own suspension.
    const DWORD count = SuspendThread(handle_);
    ResumeThread(handle_);
    return count == 0;
  }

 private:
  std::atomic<DWORD> id_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  HANDLE handle_ = nullptr;
};

// One committed interception (A) and, in the failing transaction, its
// detach, an attach (B) and a thread to hold.
struct FailedCommit : Transactions {
  BusyThread busy;
  void* trampoline_a = nullptr;
  std::vector<std::uint8_t> patched_a;
  DWORD page_a = 0;
  DWORD page_b = 0;

  // The first transaction attaches A and commits. The trampoline, the patched bytes and both page
  // protections are then recorded. The second transaction names busy, detaches A and attaches B,
  // and is left open for the case's arrange and the test's commit.
  void SetUp() override {
    Transactions::SetUp();
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    ASSERT_EQ(DetourAttach(&g_real_a, kDetourA), NO_ERROR);
    ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
    trampoline_a = g_real_a;
    patched_a = Snapshot(kFrame);
    page_a = Protection(kFrame);
    page_b = Protection(kHotPatch);
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    ASSERT_EQ(DetourUpdateThread(busy.handle()), NO_ERROR);
    ASSERT_EQ(DetourDetach(&g_real_a, kDetourA), NO_ERROR);
    ASSERT_EQ(DetourAttach(&g_real_b, kDetourB), NO_ERROR);
  }
  void TearDown() override {
    // Called with NO_ERROR before the base TearDown, whose own commit must succeed.
    tarnivelle::intercept::testing::FailCommits(NO_ERROR, 0);
    if (limited != nullptr) CloseHandle(limited);
    Transactions::TearDown();
  }

  // What a failure case sets up, kept until the test ends.
  std::unique_ptr<ExecutableCode> extra_code;
  void* extra_real = nullptr;
  std::unique_ptr<BusyThread> other;
  HANDLE limited = nullptr;
};

struct FailureCase {
  const char* name;
  // Makes the open transaction's commit fail; the error it must report.
  LONG (*arrange)(FailedCommit& f);
};

// Code that becomes unreadable between the attach and the commit: its
// protection cannot be lifted, after the other changes' pages were.
LONG DecommitAfterAttach(FailedCommit& f) {
  // A separate block, so that decommitting it touches neither test function.
  f.extra_code = std::make_unique<ExecutableCode>(Hex("8BFF 558BEC 8B4508 5DC3"));
  f.extra_real = f.extra_code->get();
  // Returning NO_ERROR when this attach fails makes the test's ASSERT_NE fail, instead of testing
  // a commit with nothing wrong.
  if (DetourAttach(&f.extra_real, kDetourB) != NO_ERROR) return NO_ERROR;
  // The page is decommitted after the attach was queued, so only the commit finds it gone.
  VirtualFree(f.extra_code->get(), 4096, MEM_DECOMMIT);
  return ERROR_INVALID_ADDRESS;
}

// A second thread whose handle may not suspend it: the first is held already.
LONG ThreadWithoutSuspendRight(FailedCommit& f) {
  f.other = std::make_unique<BusyThread>();
  // This handle carries only THREAD_QUERY_LIMITED_INFORMATION. DetourUpdateThread must accept it,
  // and the commit must then fail to suspend the thread.
  f.limited = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, f.other->id());
  if (DetourUpdateThread(f.limited) != NO_ERROR) return NO_ERROR;
  return ERROR_ACCESS_DENIED;
}

LONG Injected(FailedCommit&) {
  // Here nothing is wrong with the code or the threads; the failure is armed directly.
  tarnivelle::intercept::testing::FailCommits(ERROR_NOT_ENOUGH_QUOTA);
  return ERROR_NOT_ENOUGH_QUOTA;
}

class FailedCommits : public FailedCommit, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailedCommits, ChangeNothing) {
  // arrange adds to the transaction SetUp left open and returns the error the commit must report.
  const LONG expected = GetParam().arrange(*this);
  ASSERT_NE(expected, NO_ERROR);
  EXPECT_EQ(DetourTransactionCommit(), expected);

  // The trampoline pointer is unchanged, so the detach of A was not applied.
  EXPECT_EQ(g_real_a, trampoline_a) << "the detach was not applied";
  EXPECT_EQ(Snapshot(kFrame), patched_a);
  EXPECT_EQ(g_real_b, kHotPatch) << "the attach was not applied";
  EXPECT_EQ(Snapshot(kHotPatch), hotpatch_bytes_);
  EXPECT_EQ(Protection(kFrame), page_a);
  EXPECT_EQ(Protection(kHotPatch), page_b);
  // A's trampoline stays in place, still executable and read-only, because A is still attached.
  EXPECT_EQ(Protection(trampoline_a), static_cast<DWORD>(PAGE_EXECUTE_READ));
  // The commit suspended busy before failing and must have resumed it.
  EXPECT_TRUE(busy.Running()) << "the held thread was resumed";
  // kFrame still runs through detour A, which is the one hit counted next: 2 × 4 = 8. kHotPatch
  // runs unpatched: 4 + 11 = 15.
  EXPECT_EQ(reinterpret_cast<Cdecl>(kFrame)(4), 8);
  EXPECT_EQ(reinterpret_cast<Cdecl>(kHotPatch)(4), 15);
  EXPECT_EQ(g_hits_a, 1);
  EXPECT_EQ(g_hits_b, 0);
  // Closed, and the next commit is not failed.
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourAttach(&g_real_b, kDetourB), NO_ERROR);
  EXPECT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_EQ(reinterpret_cast<Cdecl>(kHotPatch)(4), 15);
  EXPECT_EQ(g_hits_b, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedCommits, testing::Values(
    FailureCase{"PageStaysReadOnly", &DecommitAfterAttach},
    FailureCase{"ThreadCannotBeHeld", &ThreadWithoutSuspendRight},
    FailureCase{"InjectedWhenAllIsHeld", &Injected}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ errors

TEST_F(Transactions, InterceptedFunctionOrItsTrampolineIsNotInterceptedAgain) {
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourAttach(&g_real_a, kDetourA), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  const auto patched = Snapshot(kFrame);
  void* trampoline = g_real_a;
  void* function = kFrame;
  // Both the patched function and its trampoline are refused. The commit then repeats the refusal
  // rather than reporting success.
  for (void** target : {&trampoline, &function}) {
    ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
    EXPECT_EQ(DetourAttach(target, kDetourB), ERROR_INVALID_OPERATION);
    EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_OPERATION);
  }
  EXPECT_EQ(Snapshot(kFrame), patched);
  // kFrame still goes through detour A alone: 2 × 2 = 4, and g_hits_a reaches exactly 1.
  EXPECT_EQ(reinterpret_cast<Cdecl>(kFrame)(2), 4);
  EXPECT_EQ(g_hits_a, 1);
  EXPECT_EQ(g_hits_b, 0);
}

// With no transaction open, every call is refused and nothing is patched.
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
  // The refused second Begin leaves the first one open, so the attach and commit below succeed on
  // it.
  EXPECT_EQ(DetourTransactionBegin(), ERROR_INVALID_OPERATION);
  EXPECT_EQ(DetourAttach(&g_real_a, kDetourA), NO_ERROR);
  EXPECT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_TRUE(IsPatched(kFrame));
}

TEST_F(Transactions, OtherThreadsCannotUseTheOpenTransaction) {
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  LONG begin = NO_ERROR, attach = NO_ERROR, commit = NO_ERROR;
  // Runs on another thread, for which this thread's open transaction does not count.
  std::thread([&] {
    begin = DetourTransactionBegin();
    attach = DetourAttach(&g_real_b, kDetourB);
    commit = DetourTransactionCommit();
  }).join();
  EXPECT_EQ(begin, ERROR_INVALID_OPERATION);
  EXPECT_EQ(attach, ERROR_INVALID_OPERATION);
  EXPECT_EQ(commit, ERROR_INVALID_OPERATION);
  // The main thread's commit succeeds, and kHotPatch stays unpatched. So the other thread's attach
  // was not queued into it.
  EXPECT_EQ(DetourTransactionCommit(), NO_ERROR);
  EXPECT_FALSE(IsPatched(kHotPatch));
}

// rule is set only for the calls whose refusal must be recorded by LastAttachFailure.
struct CallError {
  const char* name;
  LONG (*call)();
  LONG expected;
  std::optional<AttachRule> rule = std::nullopt;  // for a refused attach
};

// g_null is a target pointer that holds null, unlike the null pointer-to-pointer in
// NullTargetPointer. g_unattached points at kFrame, which these tests do not attach.
void* g_null = nullptr;
void* g_unattached = kFrame;

const CallError kCallErrors[] = {
    {"NullTargetPointer", [] { return DetourAttach(nullptr, kDetourA); }, ERROR_INVALID_PARAMETER,
     AttachRule::NullArgument},
    {"NullDetour", [] { return DetourAttach(&g_real_a, nullptr); }, ERROR_INVALID_PARAMETER,
     AttachRule::NullArgument},
    {"EmptyTarget", [] { return DetourAttach(&g_null, kDetourA); }, ERROR_INVALID_HANDLE,
     AttachRule::NullArgument},
    {"DetachEmptyTarget", [] { return DetourDetach(&g_null, kDetourA); }, ERROR_INVALID_HANDLE},
    {"DetachNeverAttached", [] { return DetourDetach(&g_unattached, kDetourA); },
     ERROR_INVALID_BLOCK},
    {"UpdateNullThread", [] { return DetourUpdateThread(nullptr); }, ERROR_INVALID_HANDLE},
    {"SameFunctionTwice",
     [] {
       // static so the pointer's address stays valid after the lambda returns.
       static void* second = kFrame;
       // The first attach of kFrame is queued and its result ignored. The second attach of the
       // same function in the same transaction is the one that must be refused.
       DetourAttach(&g_real_a, kDetourA);
       return DetourAttach(&second, kDetourB);
     },
     ERROR_INVALID_OPERATION, AttachRule::AlreadyIntercepted},
};

class CallErrors : public testing::TestWithParam<CallError> {};

// The failing call reports its error, and the commit reports it again
// without applying anything queued before it.
TEST_P(CallErrors, FailAndPoisonTheCommit) {
  // This fixture has no SetUp, so the pointer is reset here.
  g_real_a = kFrame;
  const auto before = Snapshot(kFrame);
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  EXPECT_EQ(GetParam().call(), GetParam().expected);
  EXPECT_EQ(DetourTransactionCommit(), GetParam().expected);
  EXPECT_EQ(Snapshot(kFrame), before);
  EXPECT_EQ(g_real_a, kFrame);
  const auto why = LastAttachFailure();
  // Only refused attaches keep a failure record. Detach and update errors leave LastAttachFailure
  // empty.
  ASSERT_EQ(why.has_value(), GetParam().rule.has_value()) << "only a refused attach is kept";
  if (why) {
    EXPECT_EQ(why->rule, *GetParam().rule);
    EXPECT_EQ(why->error, GetParam().expected);
    // None of these refusals concerns an instruction, so none is recorded.
    EXPECT_EQ(why->instruction, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CallErrors, testing::ValuesIn(kCallErrors),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnmovableCase {
  const char* name;
  const char* bytes;
  AttachRule rule;
  std::size_t at;            // offset of the refused instruction
  const char* insn;          // its bytes (the first ones, for an unknown one)
  const char* says;          // what the description says of the rule
};

class Unmovable : public testing::TestWithParam<UnmovableCase> {};

// The refused attach and then the commit report ERROR_INVALID_BLOCK. The failure record names the
// function, the refused instruction at offset at, its leading bytes, and a description.
TEST_P(Unmovable, AttachIsRefusedWithItsReasonAndNothingIsPatched) {
  const UnmovableCase& c = GetParam();
  ExecutableCode code(Hex(c.bytes));
  const auto before = Snapshot(code.get());
  void* real = code.get();
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  EXPECT_EQ(DetourAttach(&real, kDetourA), ERROR_INVALID_BLOCK);
  EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_BLOCK);
  EXPECT_EQ(real, code.get());
  EXPECT_EQ(Snapshot(code.get()), before);

  const auto why = LastAttachFailure();
  ASSERT_TRUE(why.has_value());
  EXPECT_EQ(why->error, ERROR_INVALID_BLOCK);
  EXPECT_EQ(why->rule, c.rule);
  EXPECT_EQ(why->function, code.get());
  EXPECT_EQ(why->instruction, code.get() + c.at);
  const auto insn = Hex(c.insn);
  // Only the first bytes of the instruction are compared, so an unknown instruction can be
  // recorded with more bytes than the case lists.
  ASSERT_GE(why->byte_count, insn.size());
  EXPECT_TRUE(std::equal(insn.begin(), insn.end(), why->bytes.begin()));
  const std::string text = why->Describe();
  EXPECT_THAT(text, testing::HasSubstr(AddressText(code.get() + c.at)));
  // insn is written with spaces in the cases that list more than one byte, the form the
  // description is expected to contain.
  EXPECT_THAT(text, testing::HasSubstr(c.insn));
  EXPECT_THAT(text, testing::HasSubstr(c.says));
}

INSTANTIATE_TEST_SUITE_P(Cases, Unmovable, testing::Values(
    UnmovableCase{"ShorterThanThePatch", "31C0 C3", AttachRule::EndsBeforeJump, 2, "C3",
                  "ends before"},
    UnmovableCase{"UnknownInstruction", "C5F877 C3", AttachRule::UnknownInstruction, 0,
                  "C5 F8 77 C3", "not known"},
    UnmovableCase{"UnknownAfterAMovedOne", "8BFF 0F0FC1B4 C3", AttachRule::UnknownInstruction,
                  2, "0F 0F C1 B4", "not known"},
    UnmovableCase{"MovedBranchIntoMovedBytes", "85C9 7400 40 C3",
                  AttachRule::JumpIntoMovedBytes, 2, "74 00", "lands inside"},
    UnmovableCase{"JumpBackIntoMovedBytes", "31C0 40 39C8 7CFB C3",
                  AttachRule::JumpIntoMovedBytes, 5, "7C FB", "lands inside"}),
    [](const auto& info) { return std::string(info.param.name); });

// A static data array serves as a target that is not executable. The attach must be refused with
// ERROR_INVALID_ADDRESS, and the record must name that address.
TEST(InterceptMemory, CodeThatCannotBeExecutedIsRefused) {
  static int data[8] = {};
  void* real = data;
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  EXPECT_EQ(DetourAttach(&real, kDetourA), ERROR_INVALID_ADDRESS);
  // The record is read after an abort, so it survives the transaction's close.
  EXPECT_EQ(DetourTransactionAbort(), NO_ERROR);
  const auto why = LastAttachFailure();
  ASSERT_TRUE(why.has_value());
  EXPECT_EQ(why->rule, AttachRule::NotExecutable);
  EXPECT_EQ(why->function, data);
  EXPECT_THAT(why->Describe(), testing::HasSubstr(AddressText(data)));
}

// The first refusal of a transaction is what its commit reports; it stays
// until this thread begins again and is not seen by other threads.
TEST(LastAttachFailureOf, ThisThreadsTransaction) {
  ExecutableCode unmovable(Hex("31C0 C3"));
  static int data[8] = {};
  void* first = unmovable.get();
  void* second = data;
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  EXPECT_FALSE(LastAttachFailure().has_value());
  EXPECT_EQ(DetourAttach(&first, kDetourA), ERROR_INVALID_BLOCK);
  // A second refusal, with a different error, does not replace the first record.
  EXPECT_EQ(DetourAttach(&second, kDetourB), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DetourTransactionAbort(), NO_ERROR);
  ASSERT_TRUE(LastAttachFailure().has_value());
  EXPECT_EQ(LastAttachFailure()->rule, AttachRule::EndsBeforeJump);

  bool seen_elsewhere = true;
  // The record belongs to this thread; a new thread sees none.
  std::thread([&] { seen_elsewhere = LastAttachFailure().has_value(); }).join();
  EXPECT_FALSE(seen_elsewhere);

  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  EXPECT_FALSE(LastAttachFailure().has_value()) << "a new transaction starts clean";
  EXPECT_EQ(DetourTransactionAbort(), NO_ERROR);
  // An attach with no transaction open is refused, and that refusal also sets the record.
  EXPECT_EQ(DetourAttach(&first, kDetourA), ERROR_INVALID_OPERATION);
  ASSERT_TRUE(LastAttachFailure().has_value());
  EXPECT_EQ(LastAttachFailure()->rule, AttachRule::NoTransaction);
}

// ------------------------------------------------------- scoped transaction

TEST_F(Transactions, ScopedTransactionAbortsUnlessCommitted) {
  {
    // The transaction begins in the constructor and converts to true while open. Leaving the scope
    // without a commit aborts it, as the checks after this block require.
    Transaction txn;
    ASSERT_TRUE(txn);
    EXPECT_EQ(txn.UpdateThread(GetCurrentThread()), NO_ERROR);
    // g_real_a is passed as a reference to a function pointer, so Attach updates g_real_a itself.
    EXPECT_EQ(txn.Attach(reinterpret_cast<Cdecl&>(g_real_a), &DetourA), NO_ERROR);
  }
  EXPECT_FALSE(IsPatched(kFrame));
  EXPECT_EQ(g_real_a, kFrame);

  {
    Transaction txn;
    EXPECT_EQ(txn.Attach(reinterpret_cast<Cdecl&>(g_real_a), &DetourA), NO_ERROR);
    EXPECT_EQ(txn.Commit(), NO_ERROR);
    // A committed transaction is closed, so a second Commit is refused.
    EXPECT_FALSE(txn);
    EXPECT_EQ(txn.Commit(), ERROR_INVALID_OPERATION);
  }
  EXPECT_TRUE(IsPatched(kFrame));
  EXPECT_EQ(reinterpret_cast<Cdecl>(kFrame)(3), 6);
  EXPECT_EQ(g_hits_a, 1);

  // Committed before TearDown runs, so TearDown finds g_real_a back on kFrame and detaches
  // nothing.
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

  // Moving transfers the open transaction; the source converts to false afterwards.
  Transaction moved(std::move(outer));
  EXPECT_FALSE(outer);
  EXPECT_EQ(moved.Attach(reinterpret_cast<Cdecl&>(g_real_a), &DetourA), NO_ERROR);
  // nested was never open, so assigning to it takes over the one open transaction, which then
  // commits.
  nested = std::move(moved);  // the open transaction survives the move
  EXPECT_EQ(nested.Commit(), NO_ERROR);
  EXPECT_TRUE(IsPatched(kFrame));
}

// ------------------------------------------------------------ system exports

void* g_real_export = nullptr;
int g_export_hits = 0;

// Each detour counts a hit and forwards to g_real_export. One shared pointer is enough because
// each test attaches a single export.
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
  // Each call returns a value that stays the same between calls, so the results before, during and
  // after the interception can be compared.
  DWORD (*call)(void* fn);  // the export's result, widened
};

const ExportCase kExports[] = {
    {"kernel32.dll", "AllocConsole", reinterpret_cast<void*>(&AllocConsoleDetour),
     [](void* fn) { return static_cast<DWORD>(reinterpret_cast<BOOL(WINAPI*)()>(fn)()); }},
    {"kernel32.dll", "GetTickCount", reinterpret_cast<void*>(&TickDetour),
     [](void* fn) {  // 1: within a minute of the system's tick count
       const auto ticks = static_cast<long long>(reinterpret_cast<DWORD(WINAPI*)()>(fn)());
       // GetTickCount wraps at 32 bits, so only the low 32 bits of the 64-bit count are compared,
       // with a tolerance of 60000 ms.
       const auto now = static_cast<long long>(GetTickCount64() & 0xFFFFFFFF);
       return static_cast<DWORD>(std::llabs(ticks - now) < 60000);
     }},
    {"kernel32.dll", "GetCurrentProcessId", reinterpret_cast<void*>(&ProcessIdDetour),
     [](void* fn) { return reinterpret_cast<DWORD(WINAPI*)()>(fn)(); }},
    {"user32.dll", "GetSystemMetrics", reinterpret_cast<void*>(&MetricsDetour),
     [](void* fn) {
       // Asks for a metric that does not change between calls.
       return static_cast<DWORD>(reinterpret_cast<int(WINAPI*)(int)>(fn)(SM_CMOUSEBUTTONS));
     }},
    {"user32.dll", "GetDoubleClickTime", reinterpret_cast<void*>(&DoubleClickDetour),
     [](void* fn) { return static_cast<DWORD>(reinterpret_cast<UINT(WINAPI*)()>(fn)()); }},
};

// The code a call of `fn` runs first: behind an import thunk when there is one.
std::uint8_t* BehindThunk(void* fn) {
  auto* bytes = static_cast<std::uint8_t*>(fn);
  // When the first two bytes are FF 25, the next bytes are read as the address of a cell, and the
  // cell's content is returned. Any other start is returned unchanged.
  if (bytes[0] != 0xFF || bytes[1] != 0x25) return bytes;
  std::uint8_t** cell = nullptr;
  std::memcpy(&cell, bytes + 2, sizeof(cell));
  return *cell;
}

class Exports : public testing::TestWithParam<ExportCase> {};

TEST_P(Exports, ReplacedAndRestored) {
  const ExportCase& c = GetParam();
  // LoadLibraryA also covers user32.dll, which may not be loaded yet.
  HMODULE module = LoadLibraryA(c.module);
  ASSERT_NE(module, nullptr);
  void* fn = reinterpret_cast<void*>(GetProcAddress(module, c.name));
  ASSERT_NE(fn, nullptr);
  std::uint8_t* code = BehindThunk(fn);
  const auto entry_bytes = Snapshot(fn, 16);
  const auto code_bytes = Snapshot(code, 16);
  // The first call gives the expected value, and the second confirms it is stable before any
  // patch.
  const DWORD expected = c.call(fn);  // (AllocConsole: after this the answer stays the same)
  ASSERT_EQ(c.call(fn), expected);

  g_real_export = fn;
  g_export_hits = 0;
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourUpdateThread(GetCurrentThread()), NO_ERROR);
  ASSERT_EQ(DetourAttach(&g_real_export, c.detour), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  // The patch goes on the code behind the thunk, not on the thunk.
  EXPECT_EQ(PatchTarget(code), c.detour) << "the code that runs is patched";
  if (code != fn) {
    EXPECT_EQ(Snapshot(fn, 16), entry_bytes) << "the thunk itself is untouched";
  }

  EXPECT_EQ(c.call(fn), expected);
  // At least one hit: while attached, any other caller of the export in the process also runs the
  // detour.
  EXPECT_GE(g_export_hits, 1);
  const int hits = g_export_hits;
  // A call through the trampoline reaches the export without the detour.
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
  // static so the thunk's indirect cell outlives this function's stack frame.
  static void* cell = pid;
  std::vector<std::uint8_t> thunk = Hex("FF25");
  void* cell_address = &cell;
  thunk.resize(6);
  // Four bytes of the cell's address follow FF 25, which completes the 6-byte thunk.
  std::memcpy(thunk.data() + 2, &cell_address, 4);
  ExecutableCode code(thunk);
  const auto pid_bytes = Snapshot(pid, 16);

  g_real_export = code.get();
  g_export_hits = 0;
  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourAttach(&g_real_export, reinterpret_cast<void*>(&ProcessIdDetour)), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  // The attach goes through the thunk: the system function itself is patched.
  EXPECT_EQ(PatchTarget(pid), reinterpret_cast<void*>(&ProcessIdDetour));
  EXPECT_EQ(reinterpret_cast<DWORD(WINAPI*)()>(code.get())(), GetCurrentProcessId());
  EXPECT_GE(g_export_hits, 1);

  ASSERT_EQ(DetourTransactionBegin(), NO_ERROR);
  ASSERT_EQ(DetourDetach(&g_real_export, reinterpret_cast<void*>(&ProcessIdDetour)), NO_ERROR);
  ASSERT_EQ(DetourTransactionCommit(), NO_ERROR);
  // After the detach, the caller's pointer holds the thunk again, not the function behind it.
  EXPECT_EQ(g_real_export, code.get()) << "the caller's pointer is given back as it was";
  EXPECT_EQ(Snapshot(pid, 16), pid_bytes);
}

}  // namespace
