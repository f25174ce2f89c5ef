// Threads named for a transaction: held while the bytes change, and moved
// out of the bytes that change.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "function_starts.h"
#include "intercept/fault_injection.h"
#include "passthrough.h"
#include "support.h"
#include "support/patience.h"

namespace {

using namespace fixture;

// ------------------------------------------------------ a thread in the bytes

std::atomic<bool> g_parked{false};

__attribute__((noinline)) void CommitStackBelow() {
  volatile char pages[16 * 1024];
  for (std::size_t i = 0; i < sizeof(pages); i += 512) pages[i] = 0;
}

DWORD WINAPI Park(void*) {
  CommitStackBelow();  // room for the frame the test builds below this one
  g_parked = true;
  for (;;) {
  }
}

// A thread stopped exactly at `eip`, as if it had entered a test function
// with argument x (on the stack and in ecx) and would return to fs_landing.
class SteeredThread {
 public:
  SteeredThread(std::uintptr_t eip, int x) {
    g_parked = false;
    handle_ = CreateThread(nullptr, 0, &Park, nullptr, 0, nullptr);
    while (!g_parked) std::this_thread::yield();
    SuspendThread(handle_);
    CONTEXT context{};
    context.ContextFlags = CONTEXT_FULL;
    GetThreadContext(handle_, &context);
    auto* frame = reinterpret_cast<DWORD*>((context.Esp - 1024) & ~DWORD{15});
    frame[0] = reinterpret_cast<DWORD>(&fs_landing);
    frame[1] = static_cast<DWORD>(x);
    context.Esp = reinterpret_cast<DWORD>(frame);
    context.Eip = static_cast<DWORD>(eip);
    context.Ecx = static_cast<DWORD>(x);
    context.Eax = 0;
    SetThreadContext(handle_, &context);
    fs_landing_eax = 0x0BADF00D;
  }
  ~SteeredThread() { CloseHandle(handle_); }

  HANDLE handle() const { return handle_; }
  std::uintptr_t Eip() const {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(handle_, &context);
    return context.Eip;
  }
  // Lets the thread run to fs_landing; its eax there.
  int Finish() {
    ResumeThread(handle_);
    EXPECT_EQ(WaitForSingleObject(handle_, tarnivelle::testing::kPatienceMs), WAIT_OBJECT_0);
    return fs_landing_eax;
  }

 private:
  HANDLE handle_ = nullptr;
};

struct SteerCase {
  const char* name;
  void (*entry)();
  void* detour;
  std::size_t from;  // offset the thread stands at before the commit
  std::size_t to;    // offset it must stand at after it
  int (*expect)(int x);
};

constexpr int kX = 20;

auto Base(void (*entry)()) { return reinterpret_cast<std::uintptr_t>(entry); }

class MovedOnAttach : public testing::TestWithParam<SteerCase> {};

// from: offset in the function; to: offset in the trampoline.
TEST_P(MovedOnAttach, ThreadInsideMovedBytesContinuesInTheTrampoline) {
  const SteerCase& c = GetParam();
  g_real = reinterpret_cast<void*>(c.entry);
  g_hits = 0;
  SteeredThread thread(Base(c.entry) + c.from, kX);
  ASSERT_EQ(Transact(true, c.detour, thread.handle()), NO_ERROR);
  EXPECT_EQ(thread.Eip(), reinterpret_cast<std::uintptr_t>(g_real) + c.to);
  EXPECT_EQ(thread.Finish(), c.expect(kX));
  EXPECT_EQ(g_hits, 0);
  ASSERT_EQ(Transact(false, c.detour), NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Cases, MovedOnAttach, testing::Values(
    SteerCase{"HotPatch", fs_hotpatch, reinterpret_cast<void*>(&CdeclDetour), 2, 2,
              [](int x) { return x + 11; }},
    SteerCase{"AfterWidenedJcc", fs_jcc_short, reinterpret_cast<void*>(&FastcallDetour), 4, 8,
              [](int x) { return x + 3; }},
    SteerCase{"AfterLoop", fs_loop, reinterpret_cast<void*>(&FastcallDetour), 2, 2,
              [](int) { return -1; }}),
    [](const auto& info) { return std::string(info.param.name); });

class MovedOnDetach : public testing::TestWithParam<SteerCase> {};

// from: offset in the trampoline; to: offset in the function.
TEST_P(MovedOnDetach, ThreadInsideTrampolineContinuesInTheFunction) {
  const SteerCase& c = GetParam();
  g_real = reinterpret_cast<void*>(c.entry);
  ASSERT_EQ(Transact(true, c.detour), NO_ERROR);
  SteeredThread thread(reinterpret_cast<std::uintptr_t>(g_real) + c.from, kX);
  ASSERT_EQ(Transact(false, c.detour, thread.handle()), NO_ERROR);
  EXPECT_EQ(thread.Eip(), Base(c.entry) + c.to);
  EXPECT_EQ(thread.Finish(), c.expect(kX));
}

INSTANTIATE_TEST_SUITE_P(Cases, MovedOnDetach, testing::Values(
    SteerCase{"HotPatch", fs_hotpatch, reinterpret_cast<void*>(&CdeclDetour), 2, 2,
              [](int x) { return x + 11; }},
    SteerCase{"AfterWidenedJcc", fs_jcc_short, reinterpret_cast<void*>(&FastcallDetour), 8, 4,
              [](int x) { return x + 3; }},
    // on the jump that stands for "loop taken": continue at the loop's target
    SteerCase{"LoopTaken", fs_loop, reinterpret_cast<void*>(&FastcallDetour), 4, 8,
              [](int x) { return x + 10; }}),
    [](const auto& info) { return std::string(info.param.name); });

// A commit that fails after the thread was moved puts it back where it was.
TEST(FailedCommitWithAThreadInTheMovedBytes, LeavesItWhereItWas) {
  g_real = reinterpret_cast<void*>(&fs_hotpatch);
  g_hits = 0;
  SteeredThread thread(Base(fs_hotpatch) + 2, kX);
  tarnivelle::intercept::testing::FailCommits(ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_EQ(Transact(true, reinterpret_cast<void*>(&CdeclDetour), thread.handle()),
            ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_EQ(g_real, reinterpret_cast<void*>(&fs_hotpatch));
  ASSERT_EQ(thread.Eip(), Base(fs_hotpatch) + 2) << "moved into a trampoline never written";
  EXPECT_EQ(thread.Finish(), kX + 11);
}

// ----------------------------------------------------- calls during commits

// The target branches inside its moved bytes, so a thread can also be
// interrupted there where an emulator only stops between branches.
TEST(ConcurrentCalls, EveryCallIsCorrectWhileAttachingAndDetaching) {
  void* const fn = reinterpret_cast<void*>(&fs_jcc_short);  // x == 0 ? -1 : x + 3
  void* const detour = reinterpret_cast<void*>(&FastcallDetour);
  const auto original = Snapshot(fn);
  g_real = fn;
  g_hits = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::atomic<int> wrong{0};
  std::atomic<DWORD> caller_id{0};
  std::thread caller([&] {
    caller_id = GetCurrentThreadId();
    auto volatile target = reinterpret_cast<Fastcall>(fn);
    for (int i = 0; !stop; ++i) {
      const int x = i & 0xFFFF;
      if (target(x) != (x == 0 ? -1 : x + 3)) ++wrong;
      ++calls;
    }
  });
  while (caller_id == 0) std::this_thread::yield();
  HANDLE handle = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT |
                                 THREAD_QUERY_LIMITED_INFORMATION,
                             FALSE, caller_id);
  ASSERT_NE(handle, nullptr);

  // Each phase waits for two calls so that at least one starts inside it.
  auto let_two_calls_run = [&] {
    const int start = calls;
    const auto deadline = std::chrono::steady_clock::now() + tarnivelle::testing::kPatience;
    while (calls - start < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    return calls - start >= 2;
  };
  constexpr int kRounds = 200;
  int failed_commits = 0;
  bool progressed = true;
  for (int round = 0; round < kRounds && progressed; ++round) {
    if (Transact(true, detour, handle) != NO_ERROR) ++failed_commits;
    progressed = let_two_calls_run();
    if (Transact(false, detour, handle) != NO_ERROR) ++failed_commits;
    progressed = progressed && let_two_calls_run();
  }
  stop = true;
  caller.join();
  CloseHandle(handle);

  EXPECT_TRUE(progressed) << "the calling thread stopped making calls";
  EXPECT_EQ(failed_commits, 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(g_hits, kRounds) << "calls went through the detour while it was attached";
  EXPECT_EQ(g_real, fn);
  EXPECT_EQ(Snapshot(fn), original);
}

}  // namespace
