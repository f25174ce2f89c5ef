// The per-mod limits of the script host: the instruction budget of a call,
// what a failed call costs its mod, and the cap on what a mod writes.
#include <windows.h>

#include <algorithm>
#include <chrono>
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
// Calls in a row stopped by the instruction limit before the mod goes.
constexpr std::int32_t kLimitStopsBeforeUnload = 3;
// The slowest pace a call may keep: charged steps per millisecond of the
// thread's own processor time, after a grace. Ordinary code runs over ten
// thousand steps a millisecond even emulated; a loop comparing long strings
// runs a few hundred. It also bounds a whole call's processor time: the
// grace twice and the budget at this pace, about 27 s for the default
// budget.
constexpr std::uint64_t kMinStepsPerMs = 2000;
constexpr std::chrono::milliseconds kPaceGrace{1000};
// Reading the thread's processor time asks the system; a call behind by the
// clock reads it at most this often.
constexpr std::chrono::milliseconds kPaceReadEvery{100};

std::chrono::milliseconds AllowedFor(std::uint64_t steps) {
  return kPaceGrace + std::chrono::milliseconds(steps / kMinStepsPerMs);
}

// What our Lua build reports of its own work (lua_setworkf), in budget
// steps: one step per byte compared for order (of the longer text), hashed
// or read as a number, per empty slot next walks and per compiler step;
// kCopiedBytesPerStep bytes compared as a block; and 32 steps per slot a
// rehash that does not grow its table allocates and moves. Measured under
// the emulator and natively, each unit takes less than its steps of
// ordinary instructions (a rehash's slots, which miss the cache, 10 to 50
// instructions' time), so a budget of any of them is a budget's time.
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
};
static_assert(LUA_WORKCOMPARE == 0 && LUA_WORKCOLLATE == 1 && LUA_WORKHASH == 2 && LUA_WORKNUMBER == 3 &&
              LUA_WORKNEXT == 4 && LUA_WORKREHASH == 5 && LUA_WORKCODE == 6);

}  // namespace

void scriptmgr::CountInstructions(lua_State* state, lua_Debug*) {
  auto* host = *static_cast<scriptmgr**>(lua_getextraspace(state));
  if (!host->Charge(kCountHookStep)) {
    luaL_error(state, "instruction limit exceeded (%I instructions)",
               static_cast<lua_Integer>(host->limits_.instructions));
  }
  if (!host->KeepsPace()) {
    luaL_error(state, "instruction limit exceeded (too slow: %I steps in %I ms)",
               static_cast<lua_Integer>(host->paceStoppedSteps_),
               static_cast<lua_Integer>(host->paceStoppedTime_.count()));
  }
  // A collection is the host's time, not the call's: its time on the clock,
  // which is at least its processor time, is given back to both measures.
  const auto before = host->limits_.clock();
  if (host->memory_.CollectIfNearLimit(state)) {
    const auto took = host->limits_.clock() - before;
    host->paceStart_ += took;
    host->paceProcessorStart_ += std::chrono::duration_cast<std::chrono::milliseconds>(took);
  }
}

void scriptmgr::ChargeLuaWork(lua_State* state, int kind, std::size_t amount, int canRaise) {
  auto* host = *static_cast<scriptmgr**>(lua_getextraspace(state));
  if (host->callDepth_ == 0 || kind < 0 || kind >= static_cast<int>(std::size(kLuaWork))) return;
  const LuaWork& work = kLuaWork[kind];
  const double steps = static_cast<double>(amount) * static_cast<double>(work.steps) / static_cast<double>(work.units);
  if (host->Charge(static_cast<std::uint64_t>(std::min(steps, 1e15)))) return;
  if (canRaise != 0) luaL_error(state, "instruction limit exceeded (in %s)", work.what);
  // No error may be raised here (inside a table lookup): the next
  // instruction raises it.
  host->StopAtNextInstruction();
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
// time, so a call that keeps the pace by it keeps it. On a loaded machine,
// or with the game's thread waiting for a processor, the clock also counts
// that wait: a call behind by it is measured again by its processor time,
// from that moment on.
bool scriptmgr::KeepsPace() {
  if (callDepth_ == 0) return true;
  const auto now = limits_.clock();
  // Measured from the hook's first run in a call, so a call that never
  // reaches it reads no clock.
  if (paceCall_ != callSerial_) {
    paceCall_ = callSerial_;
    paceStart_ = now;
    paceSteps_ = executed_;
    paceOnProcessor_ = false;
    return true;
  }
  if (now - paceStart_ <= AllowedFor(executed_ - paceSteps_)) return true;
  if (!paceOnProcessor_) {
    paceOnProcessor_ = true;
    paceProcessorStart_ = limits_.threadTime();
    paceProcessorSteps_ = executed_;
    paceNextRead_ = now + kPaceReadEvery;
    return true;
  }
  if (now < paceNextRead_) return true;
  paceNextRead_ = now + kPaceReadEvery;
  const auto used = limits_.threadTime() - paceProcessorStart_;
  if (used <= AllowedFor(executed_ - paceProcessorSteps_)) return true;
  paceStoppedSteps_ = executed_ - paceProcessorSteps_;
  paceStoppedTime_ = used;
  budgetSpent_ = true;
  return false;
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

scriptmgr::LuaCall::LuaCall(scriptmgr& host, ScriptMemory::Account* account, std::uint64_t spent)
    : host_(host), previous_(host.memory_.Enter(account)) {
  if (host_.callDepth_++ == 0) {
    host_.executed_ = spent;
    host_.budgetSpent_ = false;
    ++host_.callSerial_;
  }
  if (account != nullptr && account != previous_) {
    account->refused = false;
    host_.memory_.CollectIfNearLimit(host_.state_);
  }
}

scriptmgr::LuaCall::~LuaCall() {
  host_.memory_.Enter(previous_);
  if (--host_.callDepth_ != 0) return;
  host_.RestoreCountHook();
  if (!host_.leftOutPending_) return;
  try {
    host_.ReportLeftOutOutput();
  } catch (...) {
    // Only a log line was lost.
  }
}

scriptmgr::EventBudget::EventBudget(scriptmgr& host) : host_(host), outermost_(host.callDepth_ == 0) {
  if (outermost_) host_.eventSpent_.clear();
}

std::uint64_t scriptmgr::EventBudget::Spent(const ScriptMemory::Account* account) const {
  if (!outermost_) return 0;
  for (const auto& [payer, spent] : host_.eventSpent_) {
    if (payer == account) return spent;
  }
  return 0;
}

bool scriptmgr::EventBudget::SpentOut(const ScriptMemory::Account* account) const {
  return Spent(account) > host_.limits_.instructions;
}

void scriptmgr::EventBudget::Record(const ScriptMemory::Account* account) {
  if (!outermost_) return;
  for (auto& [payer, spent] : host_.eventSpent_) {
    if (payer == account) {
      spent = host_.executed_;
      return;
    }
  }
  host_.eventSpent_.emplace_back(account, host_.executed_);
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
  LOG_ERROR("Mod '{}' ran out of script memory and is unloaded", moduleId);
  UnloadMod(moduleId);
  CollectGarbage();
}

void scriptmgr::CountLimitStops(const std::string& moduleId, const sol::protected_function_result& result) {
  const auto module = modules_.find(moduleId);
  if (module == modules_.end()) return;
  if (result.valid() || !budgetSpent_) {
    module->second.limitStops = 0;
    return;
  }
  if (++module->second.limitStops < kLimitStopsBeforeUnload) return;
  LOG_ERROR("Mod '{}' unloaded: its calls were stopped by the instruction limit {} times in a row", moduleId,
            kLimitStopsBeforeUnload);
  UnloadMod(moduleId);
  CollectGarbage();
}

void scriptmgr::ReportLeftOutOutput() {
  const auto now = limits_.clock();
  leftOutPending_ = false;
  for (auto& [id, module] : modules_) {
    auto& output = module.output;
    if (output.leftOutMessages == 0) continue;
    if (now - output.windowStart >= std::chrono::seconds(1)) {
      output.windowStart = now;
      output.windowBytes = 0;
      output.reportedInWindow = false;
    }
    if (output.reportedInWindow) {
      leftOutPending_ = true;  // its line waits for the next second
      continue;
    }
    LOG_WARN("Mod '{}': {} bytes in {} messages of print and error left out (at most {} bytes a call, {} a second)",
             id, output.leftOutBytes, output.leftOutMessages, limits_.logBytesPerCall, limits_.logBytesPerSecond);
    output.leftOutBytes = 0;
    output.leftOutMessages = 0;
    output.reportedInWindow = true;
  }
}

std::size_t SandboxAccess::AdmitOutput(scriptmgr& host, const std::string& moduleId, std::size_t bytes,
                                       std::size_t minimum) {
  const auto module = host.modules_.find(moduleId);
  if (module == host.modules_.end()) return 0;
  auto& output = module->second.output;
  const auto& limits = host.limits_;
  const auto now = limits.clock();
  if (now - output.windowStart >= std::chrono::seconds(1)) {
    output.windowStart = now;
    output.windowBytes = 0;
    output.reportedInWindow = false;
  }
  if (output.call != host.callSerial_) {
    output.call = host.callSerial_;
    output.callBytes = 0;
  }
  const auto left = [](std::size_t limit, std::size_t used) { return used < limit ? limit - used : 0; };
  std::size_t allowed = std::min({bytes, left(limits.logBytesPerCall, output.callBytes),
                                  left(limits.logBytesPerSecond, output.windowBytes)});
  if (allowed < minimum) allowed = 0;
  output.callBytes += allowed;
  output.windowBytes += allowed;
  if (allowed < bytes) {
    output.leftOutBytes += bytes - allowed;
    ++output.leftOutMessages;
    host.leftOutPending_ = true;
  }
  return allowed;
}

}  // namespace tarnivelle
