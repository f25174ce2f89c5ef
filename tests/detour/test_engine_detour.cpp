// Detours installed for real on functions of known bytes (targets.S), called
// the way engine code calls them: a stack aligned to 4 bytes only, and for
// stdcall and thiscall the callee taking its arguments off the stack.
#include "core/detour/engine_detour.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "detour/held_transaction.h"
#include "intercept/fault_injection.h"
#include "support/log_capture.h"
#include "support/pacing_clock.h"

extern "C" {
// Targets with known results, going by the cases below: the sum gives 1 + 20 + 300 = 321 for {1,
// 20, 300}, the diff gives 50 - 8 = 42, and the scale gives 6 * 7 = 42 with self pointing at 6.
void dt_cdecl_sum();
void dt_stdcall_diff();
void dt_thiscall_scale();
void dt_too_short();
std::uintptr_t dt_stack_at_call();
// Passes argc ints from argv on a stack aligned to 4 bytes only, hands over self for thiscall, and
// writes how many bytes the callee took off the stack into popped.
int dt_misaligned_call(void* function, const void* self, int argc, const int* argv, int* popped);
// Counts how often a target's own body ran; each test sets it to 0 before the calls it checks.
extern int dt_calls;
}

namespace {

using namespace tarnivelle;
using tarnivelle::testing::LogCapture;

// The pacing of this program's lines reads the test clock from the start.
const bool kPacingClockInstalled = (tarnivelle::testing::PacingClock::Install(), true);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
using CdeclSumFn = int __cdecl(int a, int b, int c);
using StdcallDiffFn = int __stdcall(int a, int b);
using ThiscallScaleFn = int __thiscall(const int* self, int k);
#pragma GCC diagnostic pop

// Gives a target's untyped entry the type of its convention, so it can be passed to Attach or
// compared with Real().
template <class Fn>
Fn* As(void (*entry)()) {
  return reinterpret_cast<Fn*>(entry);
}

// What the last replacement saw.
struct Seen {
  // Stack addresses are multiples of 4, so 1 can never be a real one: if it is still 1 after a
  // call, no replacement ran.
  std::uintptr_t stackAtCall = 1;  // where it called out; 16-byte aligned when the thunk realigned
  const int* self = nullptr;
};
Seen g_seen;

// Every replacement calls this first, so g_seen shows whether it ran, how its stack was aligned,
// and which self it got.
void Note(const int* self = nullptr) {
  g_seen.stackAtCall = dt_stack_at_call();
  g_seen.self = self;
}

// Each replacement calls the function through Original and adds 1000, so a replaced call is easy
// to spot: 321 becomes 1321.
int OnCdecl(Original<CdeclSumFn> sum, int a, int b, int c) {
  Note();
  return sum(a, b, c) + 1000;
}
int OnStdcall(Original<StdcallDiffFn> diff, int a, int b) {
  Note();
  return diff(a, b) + 1000;
}
// self is passed on to the original unchanged; Note keeps it so the test can compare it with
// &factor.
int OnThiscall(Original<ThiscallScaleFn> scale, const int* self, int k) {
  Note(self);
  return scale(self, k) + 1000;
}

using CdeclDetour = EngineDetour<CdeclSumFn, &OnCdecl>;
using StdcallDetour = EngineDetour<StdcallDiffFn, &OnStdcall>;
using ThiscallDetour = EngineDetour<ThiscallScaleFn, &OnThiscall>;

// A call as engine code makes it, straight at the function's entry.
struct Call {
  int result;
  // With the arguments used here: cdecl takes 0, since its caller cleans up; stdcall takes 8 for
  // two ints; thiscall takes 4, because self is not passed on the stack.
  int popped;  // bytes the callee took off the stack
};
// call starts at zero, and the assembly helper fills in popped.
Call EngineCall(void (*entry)(), const std::vector<int>& args, const int* self = nullptr) {
  Call call{};
  call.result = dt_misaligned_call(reinterpret_cast<void*>(entry), self, static_cast<int>(args.size()),
                                   args.data(), &call.popped);
  return call;
}

// Copies the first 8 bytes of the entry, which cover the 5-byte jump an attach writes, so a failed
// attach can be shown to have left the code untouched.
std::vector<std::uint8_t> Entry(void (*entry)()) {
  const auto* code = reinterpret_cast<const std::uint8_t*>(entry);
  return {code, code + 8};
}

TEST(EngineDetour, EachConventionKeepsItsArgumentsResultAndStackSize) {
  const int factor = 6;
  struct Case {
    const char* convention;
    void (*entry)();
    DetourResult (*attach)();
    DetourResult (*detach)();
    bool (*attached)();
    std::vector<int> args;
    const int* self;
    int own;     // the function's own result
    int popped;  // what its convention takes off the stack
  };
  const Case cases[] = {
      {"cdecl", dt_cdecl_sum, [] { return CdeclDetour::Attach(As<CdeclSumFn>(dt_cdecl_sum), "Sum"); },
       &CdeclDetour::Detach, &CdeclDetour::attached, {1, 20, 300}, nullptr, 321, 0},
      {"stdcall", dt_stdcall_diff, [] { return StdcallDetour::Attach(As<StdcallDiffFn>(dt_stdcall_diff), "Diff"); },
       &StdcallDetour::Detach, &StdcallDetour::attached, {50, 8}, nullptr, 42, 8},
      {"thiscall", dt_thiscall_scale,
       [] { return ThiscallDetour::Attach(As<ThiscallScaleFn>(dt_thiscall_scale), "Scale"); },
       &ThiscallDetour::Detach, &ThiscallDetour::attached, {7}, &factor, 42, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.convention);
    ASSERT_TRUE(c.attach());
    EXPECT_TRUE(c.attached());
    // Clears what the last case's replacement saw, so a stale value cannot make this case pass.
    g_seen = {};
    dt_calls = 0;
    const Call replaced = EngineCall(c.entry, c.args, c.self);
    EXPECT_EQ(replaced.result, c.own + 1000);
    EXPECT_EQ(replaced.popped, c.popped);
    EXPECT_EQ(dt_calls, 1);
    // The call came in aligned to 4 bytes only; a multiple of 16 here shows the thunk realigned
    // the stack before the replacement ran.
    EXPECT_EQ(g_seen.stackAtCall % 16, 0u);
    EXPECT_EQ(g_seen.self, c.self);

    // Once detached, the same call must give the function's own result and pop the same number of
    // bytes.
    ASSERT_TRUE(c.detach());
    EXPECT_FALSE(c.attached());
    g_seen = {};
    const Call own = EngineCall(c.entry, c.args, c.self);
    EXPECT_EQ(own.result, c.own);
    EXPECT_EQ(own.popped, c.popped);
    EXPECT_EQ(g_seen.stackAtCall, 1u);  // the replacement is out of the way
    // Detaching something that is not attached still succeeds.
    EXPECT_TRUE(c.detach());            // a second detach has nothing to do
  }
  // After detaching, Real() points at the function itself again and not at a trampoline.
  EXPECT_EQ(CdeclDetour::Real(), As<CdeclSumFn>(dt_cdecl_sum));
}

// How a replacement fails: before it reached the function, or after.
enum class Throw { StandardBefore, OtherBefore, StandardAfter, OtherAfter };

// kind is fixed at compile time. With Before kinds, sum has not run when the throw happens; with
// After kinds, it has run once, giving 1 + 2 + 3 = 6.
template <Throw kind>
int Throwing(Original<CdeclSumFn> sum, int a, int b, int c) {
  // What it throws may quote outside input: the line quotes it escaped.
  if (kind == Throw::StandardBefore) throw std::runtime_error("no\nworld");
  // Not a std::exception, so the log line says "unknown exception".
  if (kind == Throw::OtherBefore) throw 7;
  const int own = sum(a, b, c);
  if (kind == Throw::StandardAfter) throw std::runtime_error("late " + std::to_string(own));
  throw "late";
}

// Each kind and fallback makes a distinct EngineDetour type, so every case in the table has its
// own Attach and Detach.
template <Throw kind, DetourFallback fallback = DetourFallback::Original>
using ThrowingDetour = EngineDetour<CdeclSumFn, &Throwing<kind>, DetourWrites::Journaled, fallback>;
template <Throw kind, DetourFallback fallback = DetourFallback::Original>
DetourResult AttachThrowing() {
  return ThrowingDetour<kind, fallback>::Attach(As<CdeclSumFn>(dt_cdecl_sum), "Sum");
}
template <Throw kind, DetourFallback fallback = DetourFallback::Original>
DetourResult DetachThrowing() {
  return ThrowingDetour<kind, fallback>::Detach();
}
// With this fallback the caller gets an empty result (0) and the original is not run in the
// replacement's place.
constexpr DetourFallback kRefuse = DetourFallback::Nothing;

// The function runs exactly once, or, for a replacement that refuses
// (DetourFallback::Nothing), only if the replacement called it.
TEST(EngineDetour, AThrowingReplacementIsLoggedAndTheFunctionRunsAtMostOnce) {
  struct Case {
    const char* what;
    DetourResult (*attach)();
    DetourResult (*detach)();
    int result;
    int calls;
    const char* logged;
  };
  // Worked through: if the throw comes before sum, the default fallback runs the original, giving
  // 6 with one call. If it comes after, sum has already run once, so the caller gets 0 and no
  // second run. If it refuses before, the result is 0 with no call at all.
  const Case cases[] = {
      {"standard, before", &AttachThrowing<Throw::StandardBefore>, &DetachThrowing<Throw::StandardBefore>, 6, 1,
       "ENGINE_DETOUR:   [ERRR] Sum threw: no\\nworld; the original runs instead"},
      {"other, before", &AttachThrowing<Throw::OtherBefore>, &DetachThrowing<Throw::OtherBefore>, 6, 1,
       "ENGINE_DETOUR:   [ERRR] Sum threw: unknown exception; the original runs instead"},
      {"standard, after", &AttachThrowing<Throw::StandardAfter>, &DetachThrowing<Throw::StandardAfter>, 0, 1,
       "ENGINE_DETOUR:   [ERRR] Sum threw: late 6; its caller gets an empty result"},
      {"other, after", &AttachThrowing<Throw::OtherAfter>, &DetachThrowing<Throw::OtherAfter>, 0, 1,
       "ENGINE_DETOUR:   [ERRR] Sum threw: unknown exception; its caller gets an empty result"},
      {"refusing, standard, before", &AttachThrowing<Throw::StandardBefore, kRefuse>,
       &DetachThrowing<Throw::StandardBefore, kRefuse>, 0, 0,
       "ENGINE_DETOUR:   [ERRR] Sum threw: no\\nworld; its caller gets an empty result"},
      {"refusing, other, before", &AttachThrowing<Throw::OtherBefore, kRefuse>,
       &DetachThrowing<Throw::OtherBefore, kRefuse>, 0, 0,
       "ENGINE_DETOUR:   [ERRR] Sum threw: unknown exception; its caller gets an empty result"},
      {"refusing, standard, after", &AttachThrowing<Throw::StandardAfter, kRefuse>,
       &DetachThrowing<Throw::StandardAfter, kRefuse>, 0, 1,
       "ENGINE_DETOUR:   [ERRR] Sum threw: late 6; its caller gets an empty result"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.attach());
    LogCapture log;
    dt_calls = 0;
    const Call call = EngineCall(dt_cdecl_sum, {1, 2, 3});
    EXPECT_EQ(call.result, c.result);
    // Even on the error paths, a cdecl callee takes nothing off the stack.
    EXPECT_EQ(call.popped, 0);
    EXPECT_EQ(dt_calls, c.calls);
    // The newline in the thrown text appears as a two-character \n in the log.
    EXPECT_EQ(log.texts(), std::vector<std::string>{c.logged});
    ASSERT_TRUE(c.detach());
  }
}

// A replacement that throws on outside input does so on every call of the
// engine's: its lines are paced.
TEST(EngineDetour, AReplacementThrowingOnEveryCallWritesPacedLines) {
  ASSERT_TRUE(AttachThrowing<Throw::StandardBefore>());
  LogCapture log;
  {
    tarnivelle::testing::HeldPacing pacing;
    // Every call falls back to the original, so each one gives 6, yet only 10 of the 50 lines are
    // written while the clock is held.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(EngineCall(dt_cdecl_sum, {1, 2, 3}).result, 6);
    EXPECT_EQ(log.count_containing("Sum threw: no\\nworld"), 10u);
    // Moving the clock on by one lets the next line through; it carries the 50 - 10 = 40 lines
    // held back.
    pacing.Advance(1);
    EngineCall(dt_cdecl_sum, {1, 2, 3});
  }
  EXPECT_EQ(log.count_containing("Sum threw: no\\nworld"), 11u);
  EXPECT_EQ(log.count("ENGINE_DETOUR:   [ERRR] Sum threw: no\\nworld; the original runs instead (40 more held back "
                      "since the last such line.)"),
            1u);
  ASSERT_TRUE(DetachThrowing<Throw::StandardBefore>());
}

std::string Hex(const void* address) {
  char text[16];
  // Prints 32-bit addresses the way the failure text does; "0x" plus 8 digits plus the terminator
  // needs 11 of the 16 bytes.
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address)));
  return text;
}

using Pair = DetourGroup<CdeclDetour, StdcallDetour>;

// The tests pass nullptr or dt_too_short as diff to make the second detour of the pair fail.
DetourResult AttachPair(void (*sum)(), void (*diff)()) {
  return Pair::Attach({As<CdeclSumFn>(sum), "Sum"}, {As<StdcallDiffFn>(diff), "Diff"});
}

// Both functions as the engine calls them: replaced, or their own.
std::vector<int> CallPair() {
  return {EngineCall(dt_cdecl_sum, {1, 20, 300}).result, EngineCall(dt_stdcall_diff, {50, 8}).result};
}
// Each is the own result plus 1000: 321 + 1000 and 42 + 1000.
const std::vector<int> kReplaced = {1321, 1042};
const std::vector<int> kOwn = {321, 42};

TEST(DetourGroup, AttachesAllOrNoneAndTheRealPointersChangeOnlyOnSuccess) {
  struct Case {
    const char* what;
    void (*diff)();  // where the second detour goes
    bool failCommit;
    bool hold;
    DetourStep step;
    std::string failure;
  };
  const Case cases[] = {
      {"one of them cannot be moved", dt_too_short, false, false, DetourStep::Change,
       "Could not intercept Diff: function " + Hex(reinterpret_cast<void*>(dt_too_short)) + ": instruction at " +
           Hex(reinterpret_cast<std::uint8_t*>(dt_too_short) + 2) +
           " (C3): the function ends before the 5-byte jump would (error 9)."},
      {"one of them has no address", nullptr, false, false, DetourStep::Request, "No address to intercept Diff at."},
      {"the commit fails", dt_stdcall_diff, true, false, DetourStep::Commit, "Could not commit the interception of Sum and Diff (5)."},
      {"another thread holds a transaction", dt_stdcall_diff, false, true, DetourStep::Begin,
       "Could not begin intercepting Sum and Diff (4317)."},
  };
  // A working attach and detach first shows that each failure below comes from its case, and it
  // leaves the pair detached.
  ASSERT_TRUE(AttachPair(dt_cdecl_sum, dt_stdcall_diff));
  ASSERT_TRUE(Pair::Detach());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken before each attempt, so the checks below can show the entries are unchanged.
    const std::vector<std::uint8_t> sumEntry = Entry(dt_cdecl_sum);
    const std::vector<std::uint8_t> diffEntry = Entry(dt_stdcall_diff);
    LogCapture log;
    std::optional<detourtest::HeldTransaction> held;
    // Keeps another thread's transaction open, so this thread's transaction cannot begin.
    if (c.hold) held.emplace();
    // ERROR_ACCESS_DENIED is 5, the number at the end of the expected commit failure.
    if (c.failCommit) intercept::testing::FailCommits(ERROR_ACCESS_DENIED);
    const DetourResult result = AttachPair(dt_cdecl_sum, c.diff);
    // Set back to NO_ERROR straight after the attach, before any other commit can happen.
    intercept::testing::FailCommits(NO_ERROR, 0);
    // Ends the other thread's transaction before the checks; the checks do not depend on it.
    held.reset();

    EXPECT_FALSE(result);
    EXPECT_EQ(result.failed_at(), c.step);
    EXPECT_EQ(result.failure(), c.failure);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"ENGINE_DETOUR:   [ERRR] " + c.failure});
    EXPECT_FALSE(CdeclDetour::attached());
    EXPECT_FALSE(StdcallDetour::attached());
    // Checked before any call: a real pointer left at a patched entry would
    // send the call into its own replacement for ever.
    ASSERT_EQ(CdeclDetour::Real(), As<CdeclSumFn>(dt_cdecl_sum));
    ASSERT_EQ(StdcallDetour::Real(), As<StdcallDiffFn>(dt_stdcall_diff));
    EXPECT_EQ(Entry(dt_cdecl_sum), sumEntry);
    EXPECT_EQ(Entry(dt_stdcall_diff), diffEntry);
    // Both calls reach the functions' own code: 321 and 42.
    EXPECT_EQ(CallPair(), kOwn);
  }

  // Nothing was left behind: the pair attaches and detaches as one.
  ASSERT_TRUE(AttachPair(dt_cdecl_sum, dt_stdcall_diff));
  EXPECT_EQ(CallPair(), kReplaced);
  ASSERT_TRUE(Pair::Detach());
  EXPECT_EQ(CallPair(), kOwn);
}

TEST(DetourGroup, AFailedRemovalLeavesBothWorkingUntilTheNextOne) {
  ASSERT_TRUE(AttachPair(dt_cdecl_sum, dt_stdcall_diff));
  // After a successful attach, Real() points at the trampoline; a failed removal must leave that
  // pointer exactly as it is.
  const CdeclSumFn* trampoline = CdeclDetour::Real();
  {
    LogCapture log;
    intercept::testing::FailCommits(ERROR_ACCESS_DENIED);
    const DetourResult result = Pair::Detach();
    intercept::testing::FailCommits(NO_ERROR, 0);
    EXPECT_EQ(result.failure(), "Could not commit the removal of Sum and Diff (5).");
    EXPECT_EQ(result.failed_at(), DetourStep::Commit);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"ENGINE_DETOUR:   [ERRR] " + result.failure()});
  }
  // The failed commit left both detours in place and both still marked as attached.
  EXPECT_TRUE(CdeclDetour::attached());
  EXPECT_TRUE(StdcallDetour::attached());
  EXPECT_EQ(CdeclDetour::Real(), trampoline);
  EXPECT_EQ(CallPair(), kReplaced);

  // Attached already: refused, and still working.
  EXPECT_EQ(CdeclDetour::Attach(As<CdeclSumFn>(dt_cdecl_sum), "Sum").failure(), "Sum is intercepted already.");
  // The refused attach changed nothing, so both calls are still replaced.
  EXPECT_EQ(CallPair(), kReplaced);

  // The next removal succeeds, and the functions give their own results again.
  ASSERT_TRUE(Pair::Detach());
  EXPECT_EQ(CallPair(), kOwn);
}

}  // namespace
