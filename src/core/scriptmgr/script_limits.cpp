// The per-mod limits of the script host: the instruction budget and the
// time bound of a call, what a failed call costs its mod, and the cap on what
// a mod writes.
#include <windows.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "core/logmgr/log.h"
#include "core/scriptmgr/library_cost.h"
#include "core/scriptmgr/sandbox.h"
#include "core/scriptmgr/script_host_internal.h"
#include "core/scriptmgr/scriptmgr.h"

namespace tarnivelle {
namespace {

using script_host::ErrorText;
using script_host::kCountHookStep;

// Lua's message for a failed allocation, which the engine memory refusal
// uses too.
constexpr std::string_view kOutOfMemory = "not enough memory";
// A mod goes once the budget or the time bound stopped this many of its
// last kRecentCalls calls.
constexpr int kStopsBeforeUnload = 3;
constexpr int kRecentCalls = 10;
// Reading the thread's processor time asks the system: a call reads it
// first once it has run this long by the clock, and again at most this often.
constexpr std::chrono::milliseconds kTimeReadEvery{100};
// The calibration's runs; the fastest is the one least disturbed.
constexpr int kCalibrationRuns = 3;

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// What our Lua build reports of its own work (lua_setworkf), in budget
// steps: one step per byte compared for order (of the longer text), hashed
// or read as a number, per empty slot next walks, per compiler step, per
// value copied for '...' and per node passed looking for a free one (nodes
// side by side); kCopiedBytesPerStep bytes compared as a block; 32 steps per
// slot a rehash that does not grow its table allocates and moves, and per
// node passed along a chain (a node may be anywhere in its table); and a
// compile's tokens and the bytes of its text, at 64 and 8 steps. Measured
// under the emulator and natively, each unit takes less than its steps of
// ordinary instructions (a rehash's slots and a chain's nodes, which may
// miss the cache, 10 to 50 instructions' time; a token 5 to 45, a byte of
// a long text or numeral up to 5), so a budget of any of them is a
// budget's time.
struct LuaWork {
  std::uint64_t steps;  // per `units`
  std::uint64_t units;
  const char* what;
};
constexpr LuaWork kLuaWork[] = {
    {1, library_cost::kCopiedBytesPerStep, "a comparison of texts"},  // LUA_WORKCOMPARE
    {1, 1, "a comparison of texts"},                                   // LUA_WORKCOLLATE
    {1, 1, "hashing a text"},                                          // LUA_WORKHASH
    {1, 1, "reading a number"},                                        // LUA_WORKNUMBER
    {1, 1, "walking a table"},                                         // LUA_WORKNEXT
    {32, 1, "resizing a table"},                                       // LUA_WORKREHASH
    {1, 1, "compiling"},                                               // LUA_WORKCODE
    {1, 1, "passing values"},                                          // LUA_WORKMOVE
    {32, 1, "looking up a key"},                                       // LUA_WORKCHAIN
    {1, 1, "adding a key"},                                            // LUA_WORKFREE
    {64, 1, "compiling"},                                              // LUA_WORKTOKEN
    {8, 1, "compiling"},                                               // LUA_WORKSOURCE
};
static_assert(LUA_WORKCOMPARE == 0 && LUA_WORKCOLLATE == 1 && LUA_WORKHASH == 2 && LUA_WORKNUMBER == 3 &&
              LUA_WORKNEXT == 4 && LUA_WORKREHASH == 5 && LUA_WORKCODE == 6 && LUA_WORKMOVE == 7 &&
              LUA_WORKCHAIN == 8 && LUA_WORKFREE == 9 && LUA_WORKTOKEN == 10 && LUA_WORKSOURCE == 11);
// A compile runs no count hook: its work reads the clock instead, each time
// the call's steps pass a multiple of this many.
constexpr std::uint64_t kCompileStepsPerClockRead = 1 << 16;

lua_Integer Milliseconds(nanoseconds time) {
  return static_cast<lua_Integer>(duration_cast<milliseconds>(time).count());
}

// The error of a call the time bound stopped, in `line`; a plain buffer, so
// that the count hook can raise it.
void TooSlow(char (&line)[96], nanoseconds used, nanoseconds allowance, const char* where = "") {
  std::snprintf(line, sizeof line, "instruction limit exceeded (too slow%s: %lld ms used, at most %lld ms)", where,
                static_cast<long long>(Milliseconds(used)), static_cast<long long>(Milliseconds(allowance)));
}

}  // namespace

namespace {

// The system keeps its tick count in the page of data it shares read-only
// with every process (its "user shared data", at the same address in every
// process, Wine's included), where GetTickCount64 reads it: at 0x320 the
// count's low part and two copies of its high part, which the system writes
// second copy, low part, first copy, so that a reader who finds the two
// copies equal read one count; at 0x4 the multiplier that makes it
// milliseconds, in units of 2^-24.
constexpr std::uintptr_t kSharedUserData = 0x7ffe0000;

std::uint64_t SharedTickCount() {
  const auto* page = reinterpret_cast<const volatile std::uint32_t*>(kSharedUserData);
  std::uint32_t high = 0;
  std::uint32_t low = 0;
  do {
    high = page[0x324 / 4];
    low = page[0x320 / 4];
  } while (high != page[0x328 / 4]);
  const std::uint64_t multiplier = page[0x4 / 4];
  return ((low * multiplier) >> 24) + ((high * multiplier) << 8);
}

// Whether the page is there and its count is the system's, checked once:
// otherwise the count is asked of the system.
bool SharedTickCountKept() {
  MEMORY_BASIC_INFORMATION page{};
  if (VirtualQuery(reinterpret_cast<const void*>(kSharedUserData), &page, sizeof page) != sizeof page ||
      page.State != MEM_COMMIT || (page.Protect & (PAGE_READONLY | PAGE_READWRITE)) == 0 ||
      (page.Protect & PAGE_GUARD) != 0) {
    return false;
  }
  const std::uint64_t before = GetTickCount64();
  const std::uint64_t shared = SharedTickCount();
  const std::uint64_t after = GetTickCount64();
  return before <= shared + 16 && shared <= after + 16;
}

}  // namespace

bool script_host::TickCountRead() {
  static const bool kept = SharedTickCountKept();
  return kept;
}

std::uint64_t script_host::TickCount() { return TickCountRead() ? SharedTickCount() : GetTickCount64(); }

// A call's time is read as it starts and ends, so its reading is part of
// every call: the system's own clock is read through its tick count (steps
// of 10 to 16 ms, far below the least allowance; only differences are
// used), read from memory where the precise clock costs tens to hundreds
// of nanoseconds and even GetTickCount64, a call into the system's library,
// a tenth of a short call's dispatch under Wine and the emulator. A clock
// of the caller's (a test's) is read as it is.
std::chrono::steady_clock::time_point scriptmgr::CallClock() const {
  if (callTicks_ == CallTicks::kRead) return std::chrono::steady_clock::time_point(milliseconds(SharedTickCount()));
  if (callTicks_ == CallTicks::kAsked) return std::chrono::steady_clock::time_point(milliseconds(GetTickCount64()));
  return limits_.clock();
}

void scriptmgr::CountInstructions(lua_State* state, lua_Debug*) {
  auto* host = *static_cast<scriptmgr**>(lua_getextraspace(state));
  if (host->callDepth_ == 0) return;  // the host's own code
  if (!host->Charge(kCountHookStep)) {
    luaL_error(state, "instruction limit exceeded (%I instructions)",
               static_cast<lua_Integer>(host->limits_.instructions));
  }
  // A collection that the call's allocations brought about is the call's
  // time, like all it made the host do: nothing of it is given back, and it
  // counts at once.
  host->memory_.CollectIfNearLimit(state);
  if (!host->WithinTime()) {
    char line[96];
    TooSlow(line, host->time_.stoppedAt, host->timeAllowance_);
    luaL_error(state, "%s", line);
  }
}

void scriptmgr::ChargeLuaWork(lua_State* state, int kind, std::size_t amount, int canRaise) {
  auto* host = *static_cast<scriptmgr**>(lua_getextraspace(state));
  if (host->callDepth_ == 0 || kind < 0 || kind >= static_cast<int>(std::size(kLuaWork))) return;
  const LuaWork& work = kLuaWork[kind];
  const double steps = static_cast<double>(amount) * static_cast<double>(work.steps) / static_cast<double>(work.units);
  const std::uint64_t before = host->executed_;
  if (host->Charge(static_cast<std::uint64_t>(std::min(steps, 1e15)))) {
    const bool compiling = kind == LUA_WORKCODE || kind == LUA_WORKTOKEN || kind == LUA_WORKSOURCE;
    if (!compiling || canRaise == 0 ||
        before / kCompileStepsPerClockRead == host->executed_ / kCompileStepsPerClockRead || host->WithinTime()) {
      return;
    }
    char line[96];
    TooSlow(line, host->time_.stoppedAt, host->timeAllowance_, " in compiling");
    luaL_error(state, "%s", line);
  }
  if (canRaise != 0) luaL_error(state, "instruction limit exceeded (in %s)", work.what);
  // No error may be raised here (inside a table lookup): the next
  // instruction raises it.
  host->StopAtNextInstruction();
}

void scriptmgr::Calibrate() {
  // Ordinary instructions (an addition and the loop's own step), run in this
  // state with the count hook as a mod's call runs them.
  sol::protected_function loop =
      lua_.load("local x = 0 for i = 1, ... do x = x + i end", "=calibration", sol::load_mode::text);
  nanoseconds fastest = nanoseconds::max();
  for (int run = 0; run < kCalibrationRuns; ++run) {
    const auto start = limits_.clock();
    if (!loop(kCalibrationInstructions / 2).valid()) return;
    fastest = std::min<nanoseconds>(fastest, limits_.clock() - start);
  }
  // Twice the whole budget's time, extrapolated; within an hour whatever
  // the clock said.
  const double budget = static_cast<double>(std::max<std::int64_t>(fastest.count(), 0)) *
                        static_cast<double>(limits_.instructions) / static_cast<double>(kCalibrationInstructions);
  const double allowance = std::min(2 * budget, 3.6e12);
  timeAllowance_ = std::max<nanoseconds>(kMinTimeAllowance, nanoseconds(static_cast<std::int64_t>(allowance)));
  LOG_INFO("Script host: a call may use {} ms of processor time ({} instructions took {} us here)",
           Milliseconds(timeAllowance_), kCalibrationInstructions,
           std::chrono::duration_cast<std::chrono::microseconds>(fastest).count());
}

std::chrono::milliseconds scriptmgr::ThreadTime() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return {};
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return std::chrono::milliseconds((ticks(kernel) + ticks(user)) / 10'000);  // 100 ns units
}

// The clock, cheap to read, never runs slower than the thread's processor
// time (within a tick): a call within its allowance by the clock is within
// it. On a loaded machine, or with the game's thread waiting for a
// processor, the clock also counts that wait. So once a call has run
// kTimeReadEvery by the clock, or the clock says its mod's time for the
// event may have passed, it reads its thread's processor time, and is judged
// from then on by that, the clock's time until then counted as used (a total
// needs a start, and reading the processor time as every call starts would
// cost more than most calls); it reads it again only when the clock says the
// allowance may have passed, and at most every kTimeReadEvery. The clock is
// read as the call starts, at the count hook and as it ends (EndCallTime).
bool scriptmgr::WithinTime() {
  if (callDepth_ == 0) return true;
  const auto now = CallClock();
  const auto stop = [this](nanoseconds used) {
    StopForTime(used);
    return false;
  };
  const nanoseconds elapsed = now - time_.clockStart;
  if (!time_.onProcessor) {
    if (elapsed < kTimeReadEvery && time_.before + elapsed <= timeAllowance_) return true;
    time_.onProcessor = true;
    time_.byClock = elapsed;
    time_.processorStart = limits_.threadTime();
    time_.nextRead = now + kTimeReadEvery;
    return time_.before + elapsed <= timeAllowance_ || stop(time_.before + elapsed);
  }
  if (time_.before + elapsed <= timeAllowance_ || now < time_.nextRead) return true;
  time_.nextRead = now + kTimeReadEvery;
  const nanoseconds used = TimeUsed(now);
  return used <= timeAllowance_ || stop(used);
}

nanoseconds scriptmgr::TimeUsed(std::chrono::steady_clock::time_point now) {
  if (!time_.onProcessor) return time_.before + (now - time_.clockStart);
  return time_.before + time_.byClock + (limits_.threadTime() - time_.processorStart);
}

// Whatever the count hook did not see (one instruction's long job, a
// compile, a collection since its last run) is in this reading. A call
// judged by the clock alone reads no processor time here either.
void scriptmgr::EndCallTime() {
  time_.used = TimeUsed(CallClock());
}

// The time the call's end records for its mod's event is past the allowance
// too (see EventBudget).
void scriptmgr::StopForTime(nanoseconds used) {
  time_.stoppedAt = used;
  budgetSpent_ = true;
}

std::string scriptmgr::TooSlowText() const {
  char line[96];
  TooSlow(line, time_.stoppedAt, timeAllowance_);
  return line;
}

bool scriptmgr::Charge(std::uint64_t steps) {
  executed_ += steps;
  if (callDepth_ > 0 && executed_ > limits_.instructions) {
    budgetSpent_ = true;
    return false;
  }
  return true;
}

void scriptmgr::ChargeWork(std::uint64_t steps) {
  if (!Charge(steps)) throw std::runtime_error("instruction limit exceeded");
}

void* scriptmgr::Allocate(void* self, void* block, std::size_t oldSize, std::size_t newSize) {
  auto& host = *static_cast<scriptmgr*>(self);
  // A new string is text the running call built (a concatenation in the
  // virtual machine, a library's result): its bytes are the call's work.
  if (block == nullptr && oldSize == LUA_TSTRING && host.callDepth_ > 0) {
    host.ChargeBuilt(newSize / library_cost::kCopiedBytesPerStep);
  }
  return ScriptMemory::Allocate(&host.memory_, block, oldSize, newSize);
}

void scriptmgr::ChargeBuilt(std::size_t bytes) {
  // No error can be raised inside an allocation.
  if (!Charge(bytes)) StopAtNextInstruction();
}

void scriptmgr::StopAtNextInstruction() {
  if (hookShortened_) return;
  // The budget's error comes at the next instruction instead of a thousand
  // later.
  lua_sethook(state_, &CountInstructions, LUA_MASKCOUNT, 1);
  hookShortened_ = true;
}

void scriptmgr::RestoreCountHook() {
  if (!hookShortened_) return;
  lua_sethook(state_, &CountInstructions, LUA_MASKCOUNT, kCountHookStep);
  hookShortened_ = false;
}

ScriptMemory::Account* scriptmgr::AccountOf(const std::string& moduleId) {
  const auto module = modules_.find(moduleId);
  return module != modules_.end() ? module->second.memory : nullptr;
}

void scriptmgr::AfterFailedCall(const std::string& moduleId, const sol::protected_function_result& result) {
  // Out of memory: Lua's memory error, engine memory refused, or text built
  // in a buffer that could not grow (raised with Lua's memory message).
  const ScriptMemory::Account* account = AccountOf(moduleId);
  const bool outOfMemory = result.status() == sol::call_status::memory || (account != nullptr && account->refused) ||
                           ErrorText(result) == kOutOfMemory;
  if (!outOfMemory) return;
  if (account != nullptr && account->overTotal) {
    LOG_ERROR("Mod '{}' is unloaded: all mods together reached their memory total of {} MB", moduleId,
              limits_.totalMemoryBytes >> 20);
  } else {
    LOG_ERROR("Mod '{}' ran out of script memory and is unloaded", moduleId);
  }
  UnloadMod(moduleId);
  CollectGarbage();
}

void scriptmgr::CountLimitStops(const std::string& moduleId, bool stopped) {
  const auto module = modules_.find(moduleId);
  if (module == modules_.end()) return;
  auto& recent = module->second.ledger->stoppedCalls;
  recent = static_cast<std::uint16_t>(((recent << 1) | (stopped ? 1u : 0u)) & ((1u << kRecentCalls) - 1));
  if (!stopped || std::popcount(recent) < kStopsBeforeUnload) return;
  LOG_ERROR("Mod '{}' unloaded: its calls were stopped by the instruction limit in {} of its last {} calls", moduleId,
            kStopsBeforeUnload, kRecentCalls);
  UnloadMod(moduleId);
  CollectGarbage();
}

}  // namespace tarnivelle
